// A transaction's commit that fails at its prepare: the session door's
// `strict_commit` slot, which the commit calls on the committing thread,
// makes a made-up participant (node 2, standing for a copy elsewhere whose
// stream joined the transaction) of the first transaction committed once
// armed, and the stand-in for the control messages refuses the first
// prepare, so that commit raises 1125. Both doors are put back when it
// goes out of scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock_share.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "tests/storage/tx_worker.h"

struct RefusedSplitCommit {
  // Set on the call's worker, read once the call is answered.
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> refused{false};
  static inline std::atomic<uint64_t> tid{0};
  static inline std::vector<uint64_t> held;   // the split transaction's locks as its commit began

  // On the committing thread: the worker's split, once armed.
  static bool strict(Thd *thd) {
    if (!armed.exchange(false)) return false;
    TransCtl *t = sto_thd(thd)->curr_trans;
    tid = t->tid;
    TransStub *s = alloc_trans_stub();
    s->node = 2;
    MutexLock g(trans_op_mutex(t));
    for (LockOwner *o = t->owner_list.first; o; o = o->trans_next) held.push_back(o->item->id);
    s->next = t->participants;
    t->participants = s;
    return false;
  }
  // The first prepare refused; every other action answered.
  static void send(TransCtl *t, int action, int) {
    MutexLock g(trans_op_mutex(t));
    t->rt_sent = t->rt_done = 0;
    for (TransStub *s = t->participants; s; s = s->next) {
      ++t->rt_sent;
      const bool refuse = action == RT_PREPARE && !refused.load();
      s->stub_state = refuse ? STUB_REFUSED : STUB_ANSWERED;
      if (refuse) refused = true;
      ++t->rt_done;
    }
  }
  static bool alive(uint16_t) { return true; }
  // Whether lock `id` is taken at once by transaction `other` on `w`.
  static bool free_for(txn_test::TxWorker &w, uint64_t other, uint64_t id) {
    return w.run([other, id] {
      TransCtl *t = sto_thd(curr_thd)->curr_trans;
      t->tid = t->root_tid = other;
      int r = lock(id, LOCK_X, 0);
      free_trans_locks(t);
      t->tid = 0;
      return r != 0;
    });
  }

  RtransIf saved_rt = rtrans_if_now();
  TransSessIf saved_sess = trans_sess_if_now();
  RefusedSplitCommit() {
    refused = false;
    tid = 0;
    held.clear();
    set_rtrans_if({send, nullptr, alive, nullptr});
    TransSessIf sif = saved_sess;
    sif.strict_commit = strict;
    set_trans_sess_if(sif);
    armed = true;
  }
  ~RefusedSplitCommit() {
    armed = false;
    set_trans_sess_if(saved_sess);
    set_rtrans_if(saved_rt);
  }
};
