// Thread record set-up and release (`curr_thd` itself is in thd_curr.cpp).
// The thread manager makes records for the threads it starts; the boot
// thread builds its own on its stack.
#include "base/thd.h"
#include "runtime/thd_init.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>

#include "text/charset.h"

void thd_res_init(Thd *thd) {
  thd->res_list.next = &thd->res_list;
  thd->res_list.prev = &thd->res_list;
  thd->res_list.release = nullptr;
}

void thd_init(Thd *thd, uint8_t kind, uint32_t piece_size) {
  thd->marker = 1;
  thd->tid = (int32_t)syscall(SYS_gettid);
  thd->kind = kind;
  thd->run_state = 1;
  thd->mutex.init();
  sem_init(&thd->sem, 0, 0);
  init_bin_mem(&thd->own_mem, piece_size, false, nullptr);
  thd->curr_mem = &thd->own_mem;
  // Text in value cells is utf8 until a session names its database's set.
  thd->db_cs = &zm_charset_utf8_general_ci;
  thd_res_init(thd);
  curr_thd = thd;
}

void thd_release(Thd *thd) {
  if (curr_thd == thd) curr_thd = nullptr;
  thd->own_mem.clear(&thd->own_mem);
  sem_destroy(&thd->sem);
  thd->mutex.destroy();
  thd->marker = 0;
}
