// Releasing what a thread holds for the work in hand; see held_res.h.
#include "runtime/held_res.h"

#include <pthread.h>

#include <atomic>

#include "base/thd.h"
#include "runtime/thd_init.h"

namespace {

// Registered by the buffer pools at their start (release/acquire with the
// workers that release latches).
std::atomic<LatchRelease> buff_release{nullptr};

}  // namespace

void set_buff_latch_release(LatchRelease fn) { buff_release.store(fn, std::memory_order_release); }

void FreeAllRs(Thd *thd) { FreeRsTo(thd, 0); }

void FreeRsTo(Thd *thd, int32_t depth) {
  if (depth < 0) depth = 0;
  // With latch_num 5 and depth 3, entries 4 and 3 are released and 0 to 2 stay held; a depth at or
  // above latch_num releases nothing.
  while (thd->latch_num > depth) {
    HeldLatch &l = thd->latches[--thd->latch_num];
    if (l.kind == LATCH_MUTEX) {
      pthread_mutex_unlock((pthread_mutex_t *)l.obj);
    } else if (l.kind == LATCH_BUFF) {
      if (LatchRelease release = buff_release.load(std::memory_order_acquire)) release(l.obj);
    }
    l.kind = 0;
    l.obj = nullptr;
  }
}

void add_held_res(Thd *thd, HeldRes *res) {
  // The list is a ring closed by the head inside the thread record, so neither end needs a null
  // check, but the head must already be linked.
  HeldRes *head = &thd->res_list;
  res->prev = head;
  res->next = head->next;
  head->next->prev = res;
  head->next = res;
}

void del_held_res(HeldRes *res) {
  // A null next marks an entry that is on no list, which makes a second removal harmless.
  if (!res->next) return;
  res->prev->next = res->next;
  res->next->prev = res->prev;
  res->next = res->prev = nullptr;
}

void run_held_res(Thd *thd) {
  HeldRes *head = &thd->res_list;
  // A null link means the ring was never set up; the loop would take that null for an entry.
  if (!head->next) thd_res_init(thd);
  while (head->next != head) {
    HeldRes *res = head->next;
    del_held_res(res);
    if (res->release) res->release(res);
  }
}

LatchRelease buff_latch_release_now() { return buff_release.load(std::memory_order_acquire); }
