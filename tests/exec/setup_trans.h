// The test thread's own transaction for the storage set-up of a fixture
// once the lock manager is on: the call environment keeps it on for the
// rest of the process, and from then on making a space takes transaction
// locks, which need the thread's transaction record.
#pragma once

#include "base/thd.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/txn/trans_pool.h"

class SetupTrans {
 public:
  // A record for the calling thread when locks need one and it has none.
  void take() {
    Thd *t = curr_thd;
    if (!sto_lock_mgr_set() || !t->sto || t->sto->curr_trans) return;
    thd_take_trans(t, my_node_id);
    thd_ = t;
  }
  // Gives back the record take() took, if any.
  void give() {
    if (thd_) thd_give_trans(thd_);
    thd_ = nullptr;
  }

 private:
  Thd *thd_ = nullptr;
};
