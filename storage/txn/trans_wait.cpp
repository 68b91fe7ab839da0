// The waits of a transaction's end: the answer wait for participant and
// modify-log nodes (trans_answer_wait) and the replica-sync wait
// (wait_sync_finish). The answering side (cluster services, the kill and
// clear routines) changes the counters and takes the waiter under the
// record's trans_op_lock and posts the waiter's semaphore after releasing
// it.
#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"

namespace {

// Takes the thread's cancel code; a kill raises error 1.
void check_killed(Thd *thd) {
  if (sto_thd(thd)->cancel_code.exchange(0, std::memory_order_acquire) == CANCEL_KILLED) zm_raise(ABORT, ERR_ABORT);
}

}  // namespace

void trans_answer_wait(TransCtl *t, AnswerKind kind) {
  int32_t TransCtl::*done = kind == ANS_PARTICIPANTS ? &TransCtl::rt_done : &TransCtl::modi_done;
  int32_t TransCtl::*sent = kind == ANS_PARTICIPANTS ? &TransCtl::rt_sent : &TransCtl::modi_sent;
  Thd *TransCtl::*waiter = kind == ANS_PARTICIPANTS ? &TransCtl::rt_waiter : &TransCtl::modi_waiter;
  Thd *thd = curr_thd;
  {
    MutexLock g(trans_op_mutex(t));
    if (t->*done >= t->*sent) return;
    t->*waiter = thd;
    thd->wait_state.store(kind == ANS_PARTICIPANTS ? 24 : 25, std::memory_order_relaxed);
    thd->wait_item.store(0, std::memory_order_relaxed);
  }
  // The semaphore serves every wait of the thread: a post left over from
  // another wait must not end this one, so the condition is tested again.
  for (;;) {
    thd_wait(thd);
    MutexLock g(trans_op_mutex(t));
    bool answered = t->*done >= t->*sent;
    bool cancelled = sto_thd(thd)->cancel_code.load(std::memory_order_acquire) != 0;
    if (answered || cancelled || t->*waiter != thd) {
      if (t->*waiter == thd) t->*waiter = nullptr;
      break;
    }
  }
  thd->wait_state.store(1, std::memory_order_relaxed);
  t->wait_err = 0;
  check_killed(thd);
}

int wait_sync_finish(TransCtl *t) {
  Thd *thd = curr_thd;
  int res = 0;
  std::vector<uint16_t> nodes;
  bool waited = false, dead = false;
  {
    MutexLock g(trans_op_mutex(t));
    if (t->sync_done >= t->sync_want) {
      t->sync_done = t->sync_want = 0;
      return 0;
    }
    if (t->part_dead) {
      dead = true;
      // Meet the live participants so that their acknowledgements in flight
      // are counted before deciding.
      for (TransStub *s = t->participants; s; s = s->next) {
        if (!trans_node_alive(s->node)) continue;
        bool seen = false;
        for (uint16_t x : nodes) seen = seen || x == s->node;
        if (!seen) nodes.push_back(s->node);
      }
      if (!nodes.empty()) nodes.push_back((uint16_t)my_node_id);
    } else if (t->sync_done < t->sync_want) {
      t->sync_waiter = thd;
      thd->wait_state.store(14, std::memory_order_relaxed);
      thd->wait_item.store(0, std::memory_order_relaxed);
      waited = true;
    }
  }
  if (waited) {
    for (;;) {
      thd_wait(thd);
      MutexLock g(trans_op_mutex(t));
      bool done = t->sync_done >= t->sync_want;
      bool cancelled = sto_thd(thd)->cancel_code.load(std::memory_order_acquire) != 0;
      if (done || cancelled || t->sync_waiter != thd) {
        if (t->sync_waiter == thd) t->sync_waiter = nullptr;
        break;
      }
    }
    thd->wait_state.store(1, std::memory_order_relaxed);
    res = t->wait_err;
    t->wait_err = 0;
    if (sto_thd(thd)->cancel_code.exchange(0, std::memory_order_acquire) == CANCEL_KILLED) {
      t->sync_done = t->sync_want = 0;
      zm_raise(ABORT, ERR_ABORT);
    }
  } else if (dead) {
    if (!nodes.empty()) rmc_sync_barrier(nodes.data(), (int)nodes.size());
    MutexLock g(trans_op_mutex(t));
    if (t->sync_done < t->sync_want) {
      printf("Cancel sync wait(trans_id=%lld)\r\n", (long long)t->tid);
      res = 1125;
    }
  }
  MutexLock g(trans_op_mutex(t));
  t->sync_done = t->sync_want = 0;
  return res;
}
