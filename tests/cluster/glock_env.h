// Set-up of the global-lock tests: one node with the lock manager and
// the message dispatch, a fresh global lock manager, a service
// thread, and workers with a transaction each whose steps the test orders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/wait_for.h"
#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "runtime/log.h"
#include "storage/svc_if.h"
#include "storage/txn/glock_if.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/tx_worker.h"

namespace glock_test {

// Threads, storage's thread state and the message dispatch; no call
// service (the dispatch tests look for requests released unserved).
inline void ensure_glock_env() {
  static bool done = [] {
    ensure_thd_mgr();
    init_sto_thd();
    ensure_msg_env();
    return true;
  }();
  (void)done;
}

// The test thread: a thread record with storage's state and a transaction.
class GThdScope {
 public:
  GThdScope() { thd_take_trans(scope_.get(), my_node_id); }
  ~GThdScope() { thd_give_trans(scope_.get()); }

 private:
  bool env_ = (ensure_glock_env(), true);   // before the thread record
  StoThdScope scope_;
};

// Workers with a transaction each, and the blocked-step check.
using GWorker = txn_test::TxWorker;
using txn_test::blocked;

// A fresh global lock manager with its service thread, in a temporary
// working directory (for the trace log); the glock door is emptied again
// at scope end.
class GlockEnv {
 public:
  GlockEnv() {
    init_err_mgr();   // the logs in the temporary directory
    init_lock_mgr(lock_hash_size);
    init_glock_mgr(lock_hash_size);
    srv_ = std::thread([] {
      StoThdScope t;
      thd_take_trans(t.get(), my_node_id);
      glock_msg_handle_daem(t.get());
      thd_give_trans(t.get());
    });
  }
  ~GlockEnv() {
    glock_srv_stop();
    srv_.join();
    set_glock_if({nullptr, nullptr, nullptr, nullptr});
    set_glock_post_fn(nullptr);
    // Storage's own locks go back to their stand-in, as for the tests that
    // never start the lock manager.
    set_lock_if(LockIf{});
    close_err_mgr();
  }

 private:
  bool env_ = (ensure_glock_env(), true);
  TempDir dir_;
  std::thread srv_;
};

// The node's view of an item: granted, requested and revoked masks; -1 when
// the item is gone.
struct NodeView {
  int own = -1, req = -1, revoke = -1, owners = 0;
};
inline NodeView node_view(uint64_t id) {
  uint64_t gid = id | LOCK_GLOBAL_BIT;
  uint32_t b = lock_bucket_of(gid);
  StripeLock g(b);
  NodeView v;
  if (LockItem *it = find_lock_item(b, gid)) {
    v.own = it->own_modes;
    v.req = it->req_modes;
    v.revoke = it->revoke_modes;
    v.owners = 0;
    for (LockOwner *o = it->owner_first; o; o = o->item_next) ++v.owners;
  }
  return v;
}

// The master's modes of `node` on id (0 none, -1 no entry).
inline int master_modes(uint64_t id, uint16_t node) {
  MutexLock g(glock_tab_spin);
  GLockItem *it = find_glock_item(id | LOCK_GLOBAL_BIT);
  if (!it) return -1;
  for (GLockOwner *o = it->owner_first; o; o = o->next)
    if (o->node_id == node) return o->modes;
  return 0;
}

}  // namespace glock_test
