// A thread of the torture node's own (workers, the checkpoint driver, the
// verifier) made into a server thread: its thread record with storage's
// state, its own transaction record and a place in the thread list, as
// every server thread has, for the life of the object.
// REQUIRES: the server is up (sys_state 1).
#pragma once

#include <cstring>

#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"

namespace torture {

class NodeThd {
 public:
  NodeThd() {
    memset((void *)&thd_, 0, sizeof thd_);
    // No kind of its own: it works like a session's thread.
    thd_init(&thd_, THD_BOOT, 64 * 1024);
    thd_.sto = &sto_;
    thd_take_trans(&thd_, my_node_id);
    thd_list_add(&thd_);
  }
  ~NodeThd() {
    thd_list_del(&thd_);
    thd_give_trans(&thd_);
    thd_release(&thd_);
  }
  NodeThd(const NodeThd &) = delete;
  NodeThd &operator=(const NodeThd &) = delete;

  Thd *thd() { return &thd_; }
  TransCtl *trans() { return sto_.own_trans; }
  // After a raise: the latches and resources the failed step still holds.
  void release_held() {
    FreeAllRs(&thd_);
    run_held_res(&thd_);
  }

 private:
  Thd thd_;
  StoThd sto_{};
};

}  // namespace torture
