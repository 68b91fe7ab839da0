// The checkpoint threads: chkpt_gather_daem (kind 0x22) takes a sample
// every 10 s; chkpt_maint_daem (kind 0x23) runs a smooth checkpoint every
// 10 wakes and a forced one whenever the redo barrier is up. Errors raised
// inside a checkpoint are logged by the raise and swallowed here. See
// chkpt.h.
#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include "runtime/err.h"
#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/block/chkpt.h"
#include "storage/log/xlog.h"

extern sem_t chkpt_maint_sema;

namespace {

volatile uint8_t chkpt_stop;
volatile int32_t chkpt_running;

bool stopping() { return chkpt_stop || g_b_exiting; }

void reset_mem(Thd *thd) {
  if (thd) thd->own_mem.reset(&thd->own_mem);
}

}  // namespace

void chkpt_gather_daem() {
  __atomic_add_fetch(&chkpt_running, 1, __ATOMIC_SEQ_CST);
  Thd *thd = curr_thd;
  sleep(1);
  for (int wake = 1; !stopping(); ++wake) {
    reset_mem(thd);
    sleep(1);
    if (thd) ++thd->loops;
    if (wake % 10 != 0) continue;
    try {
      create_checkpoint();
    } catch (ZMEx &) {
      if (thd) FreeAllRs(thd);
    }
  }
  __atomic_sub_fetch(&chkpt_running, 1, __ATOMIC_SEQ_CST);
}

void chkpt_maint_daem() {
  __atomic_add_fetch(&chkpt_running, 1, __ATOMIC_SEQ_CST);
  Thd *thd = curr_thd;
  for (int wake = 1; !stopping(); ++wake) {
    if (thd) thd->busy = 0;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += 1;
    while (sem_timedwait(&chkpt_maint_sema, &ts) != 0 && errno == EINTR) {
    }
    if (stopping()) break;
    if (thd) {
      thd->busy = 1;
      ++thd->loops;
    }
    try {
      if (wake % 10 == 0)
        smoothly_checkpoint();
      else if (xlog_barriar)
        forcibly_checkpoint(false);
    } catch (ZMEx &) {
      if (thd) FreeAllRs(thd);
    }
    reset_mem(thd);
  }
  __atomic_sub_fetch(&chkpt_running, 1, __ATOMIC_SEQ_CST);
}

void stop_chkpt_thds() {
  chkpt_stop = 1;
  sem_post(&chkpt_maint_sema);
  while (__atomic_load_n(&chkpt_running, __ATOMIC_SEQ_CST) > 0) usleep(10 * 1000);
  chkpt_stop = 0;
}
