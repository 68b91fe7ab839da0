// Killing transactions (trans_kill.h).
#include "storage/txn/trans_kill.h"

#include <unistd.h>

#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "storage/door_fn.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"

namespace {

DoorFn<void (*)(int32_t, int)> lock_waiter_fn;
DoorFn<void (*)(Thd *, uint64_t)> call_waiter_fn;
DoorFn<void (*)(Thd *, uint64_t)> rpc_waiter_fn;
DoorFn<void (*)(Thd *, uint64_t)> stage_waiter_fn;
DoorFn<void (*)(TransCtl *, uint64_t)> proxy_workers_fn;
DoorFn<void (*)(TransCtl *, uint64_t)> proxy_transs_fn;

Mutex &kill_bucket_lock(uint64_t tid) { return trans_hash_lock[(tid % trans_hash_size) % trans_para_num]; }
TransList &kill_bucket(uint64_t tid) { return trans_hash_tab[tid % trans_hash_size]; }

// Binds the calling thread back to the record it worked for on entry,
// whatever the kill raised.
class BindBack {
 public:
  BindBack() : was_(sto_thd(curr_thd)->curr_trans) {}
  ~BindBack() {
    if (was_ && sto_thd(curr_thd)->curr_trans != was_) bind_trans(was_);
  }
  BindBack(const BindBack &) = delete;
  BindBack &operator=(const BindBack &) = delete;

 private:
  TransCtl *was_;
};

void kill_proxies(TransCtl *t, uint64_t tid) {
  if (auto fn = proxy_workers_fn.get()) fn(t, tid);
  if (auto fn = proxy_transs_fn.get()) fn(t, tid);
}

void kill_event(uint64_t tid) { reg_sys_event("KILL_TRANS", "SYSTEM", "", "Kill transaction %ld", (long)tid); }

// The record's id no longer names the transaction asked for (it ended and
// the record went on): nothing is aborted.
bool tid_moved(TransCtl *t, uint64_t tid) {
  if (t->tid == tid) return false;
  reg_sys_trace("KILL_TRANS", "transid change kill_tid=%ld curr_tid=%ld", (long)tid, (long)t->tid);
  return true;
}

// Waits 14, 24 and 25: the thread is still the record's waiter of that
// kind; the record is found again by id.
bool end_answer_wait(Thd *thd, uint64_t tid, int ws) {
  Thd *TransCtl::*waiter = ws == 14 ? &TransCtl::sync_waiter : ws == 24 ? &TransCtl::rt_waiter : &TransCtl::modi_waiter;
  bool ended = false;
  {
    MutexLock g(kill_bucket_lock(tid));
    for (TransCtl *t = kill_bucket(tid).first; t && !ended; t = t->hash_link.next) {
      if (t->tid != tid) continue;
      MutexLock o(trans_op_mutex(t));
      if (t->*waiter != thd) continue;
      t->wait_err = 1;
      t->*waiter = nullptr;
      ended = true;
    }
  }
  if (!ended) return false;
  thd->wait_state.store(1, std::memory_order_relaxed);
  thd->wait_item.store(0, std::memory_order_relaxed);
  thd_wake(thd);
  return true;
}

bool through(const DoorFn<void (*)(Thd *, uint64_t)> &door, Thd *thd, uint64_t tid) {
  auto fn = door.get();
  if (!fn) return false;
  fn(thd, tid);
  return true;
}

}  // namespace

void set_trans_kill_if(const TransKillIf &kif) {
  lock_waiter_fn = kif.abort_lock_waiter;
  call_waiter_fn = kif.abort_call_waiter;
  rpc_waiter_fn = kif.abort_rpc_waiter;
  stage_waiter_fn = kif.abort_stage_waiter;
  proxy_workers_fn = kif.kill_proxy_workers;
  proxy_transs_fn = kif.kill_proxy_transs;
}

int kill_trans_thd(Thd *thd, uint64_t tid) {
  int ws = thd->wait_state.load(std::memory_order_relaxed);
  if (ws >= 4 && ws <= 9) {
    auto fn = lock_waiter_fn.get();
    if (!fn) return 0;
    fn(thd->tid, CANCEL_KILLED);
    return 1;
  }
  if (ws == 14 || ws == 24 || ws == 25) return end_answer_wait(thd, tid, ws) ? 1 : 0;
  if (ws >= 15 && ws <= 18) return through(call_waiter_fn, thd, tid) ? 1 : 0;
  if (ws == 19 || ws == 20) return through(rpc_waiter_fn, thd, tid) ? 1 : 0;
  if (ws >= 21 && ws <= 23) return through(stage_waiter_fn, thd, tid) ? 1 : 0;
  return 0;
}

bool kill_trans_thds(uint64_t tid) {
  Thd *self = curr_thd;
  bool any = false;
  std::vector<Thd *> thds;
  for (;;) {
    thds.clear();
    {
      MutexLock g(kill_bucket_lock(tid));
      for (TransCtl *t = kill_bucket(tid).first; t; t = t->hash_link.next) {
        if (t->tid != tid) continue;
        MutexLock o(trans_op_mutex(t));
        for (Thd *x = t->thd_list; x; x = sto_thd(x)->tr_next) {
          if (x == self) continue;
          sto_thd(x)->cancel_code.store(CANCEL_KILLED, std::memory_order_release);
          thds.push_back(x);
        }
      }
    }
    if (thds.empty()) return any;
    any = true;
    for (Thd *x : thds) kill_trans_thd(x, tid);
    // Threads may bind to the transaction while it is being killed.
    usleep(500 * 1000);
  }
}

int cancel_trans_thds(TransCtl *t) {
  Thd *self = curr_thd;
  std::vector<Thd *> thds;
  uint64_t tid = 0;
  {
    // Read where the record's own thread publishes it (trans_ctl.h).
    MutexLock a(trans_act_lock);
    if (t->active) tid = t->tid;
  }
  {
    MutexLock o(trans_op_mutex(t));
    if (t->killed.load(std::memory_order_relaxed)) return 0;
    for (Thd *x = t->thd_list; x; x = sto_thd(x)->tr_next) {
      if (x == self) continue;
      sto_thd(x)->cancel_code.store(CANCEL_KILLED, std::memory_order_release);
      thds.push_back(x);
    }
  }
  for (Thd *x : thds) kill_trans_thd(x, tid);
  return (int)thds.size();
}

namespace {
int kill_root_locked(uint64_t tid) REQUIRES(trans_maint_lock);
}  // namespace

int kill_root_trans(uint64_t tid) {
  MutexLock m(trans_maint_lock);
  return kill_root_locked(tid);
}

namespace {

int kill_root_locked(uint64_t tid) REQUIRES(trans_maint_lock) {
  BindBack back;
  TransCtl *t = nullptr;
  {
    MutexLock g(kill_bucket_lock(tid));
    // In the hash: registered and not yet ended.
    for (TransCtl *x = kill_bucket(tid).first; x && !t; x = x->hash_link.next)
      if (x->tid == tid && x->root_tid == tid) t = x;
    if (!t) zm_raise(ERROR, 38);
    if (t->child.load(std::memory_order_acquire)) zm_raise(ERROR, 45);
    t->killed = 1;
    bind_trans(t);
  }
  if (kill_trans_thds(tid)) sleep(1);
  kill_proxies(t, tid);
  if (!tid_moved(t, tid)) abort_trans(t);
  kill_event(tid);
  return 0;
}

// The transaction is killed because it holds the redo log back, so the
// checkpoint cannot make room before its rollback ends: the rollback may
// use the log's reserve instead of waiting for room (as a checkpoint does).
class HolderKill {
 public:
  HolderKill() : was_(xlog_in_chkpt()) { xlog_set_in_chkpt(true); }
  ~HolderKill() { xlog_set_in_chkpt(was_); }
  HolderKill(const HolderKill &) = delete;
  HolderKill &operator=(const HolderKill &) = delete;

 private:
  bool was_;
};

// Kills the local root transaction tid for holding the log back. False
// when the kill failed with an error that is ignored (level 3 or below).
bool kill_holder(uint64_t tid) REQUIRES(trans_maint_lock) {
  HolderKill room;
  try {
    kill_root_locked(tid);
    return true;
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
    return false;
  }
}

struct Holder {
  TransCtl *rec;
  uint64_t tid;
  uint64_t root_tid;
  uint16_t root_node;
};

// The writers whose first redo record is not above pos, oldest first. A
// reader that wrote late has a later first record than younger writers:
// the walk passes over it rather than stopping, as the oldest redo
// position the checkpoint reads is the least over all of them.
std::vector<Holder> log_holders(uint64_t pos) {
  std::vector<Holder> v;
  MutexLock g(trans_act_lock);
  for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
    if (t->no_write) continue;
    const uint64_t first = t->first_xpos.load(std::memory_order_relaxed);
    if (first == 0 || first > pos) continue;
    v.push_back({t, t->tid, t->root_tid, t->root_node});
  }
  return v;
}

// The last transaction the checkpoint's own thread asked the maintenance
// thread to kill: asked once, however often its wait for room comes back.
std::atomic<uint64_t> self_reported{0};

void kill_old_locked(uint64_t pos) REQUIRES(trans_maint_lock) {
  TransCtl *mine = curr_thd ? sto_thd(curr_thd)->curr_trans : nullptr;
  for (const Holder &h : log_holders(pos)) {
    if (h.root_tid == 0) return;
    if (h.rec == mine) {
      // The checkpoint runs on the holder's own thread, in the middle of
      // its statement: it cannot roll itself back here. The maintenance
      // thread kills it (kill_old_trans); this thread's wait for room
      // then ends with the kill's error.
      if (self_reported.exchange(h.tid, std::memory_order_relaxed) != h.tid) report_old_trans(h.tid);
      return;
    }
    // Rooted on another node: killed there by the cluster's remote
    // calls, which this node cannot make yet.
    if (h.root_node != (uint16_t)my_node_id) return;
    // A kill that failed would meet the same transaction again.
    if (!kill_holder(h.root_tid)) return;
  }
}

}  // namespace

void kill_old_transs(uint64_t pos) {
  // One kill at a time; a kill already at work (perhaps on this very
  // thread, whose rollback wants room) is not waited for: the next forced
  // checkpoint comes back.
  if (!trans_maint_lock.try_lock()) return;
  try {
    kill_old_locked(pos);
  } catch (...) {
    trans_maint_lock.unlock();
    throw;
  }
  trans_maint_lock.unlock();
}

void kill_old_trans(uint64_t tid) {
  uint64_t root = 0;
  {
    MutexLock g(kill_bucket_lock(tid));
    for (TransCtl *t = kill_bucket(tid).first; t; t = t->hash_link.next)
      if (t->tid == tid) {
        if (t->root_node == (uint16_t)my_node_id) root = t->root_tid;
        break;
      }
  }
  if (root == 0) return;
  MutexLock m(trans_maint_lock);
  kill_holder(root);
  // Gone now: a later holder's thread may ask again.
  self_reported.store(0, std::memory_order_relaxed);
}

int kill_root_trans(TransCtl *t) {
  MutexLock m(trans_maint_lock);
  BindBack back;
  bind_trans(t);
  uint64_t tid = 0;
  {
    // The record's own thread may be ending it: read where it publishes it.
    MutexLock a(trans_act_lock);
    if (t->active) tid = t->tid;
  }
  // No transaction, or one running an autonomous child: nothing to do,
  // and the session's next request is not told of a kill.
  if (tid == 0 || t->child.load(std::memory_order_acquire)) return 0;
  t->killed = 1;
  bool woke = kill_trans_thds(tid);
  if (t->child.load(std::memory_order_acquire)) return 0;
  if (woke) usleep(500 * 1000);
  kill_proxies(t, tid);
  if (tid_moved(t, tid)) {
    // It ended on its own while its threads were stopped.
    t->killed = 0;
    return 0;
  }
  {
    // Answers still outstanding are not waited for by the abort.
    MutexLock o(trans_op_mutex(t));
    t->sync_done = t->sync_want;
    t->rt_done = t->rt_sent;
  }
  abort_trans(t);
  kill_event(tid);
  return 0;
}

TransKillIf trans_kill_if_now() {
  TransKillIf s{};
  s.abort_lock_waiter = lock_waiter_fn.get();
  s.abort_call_waiter = call_waiter_fn.get();
  s.abort_rpc_waiter = rpc_waiter_fn.get();
  s.abort_stage_waiter = stage_waiter_fn.get();
  s.kill_proxy_workers = proxy_workers_fn.get();
  s.kill_proxy_transs = proxy_transs_fn.get();
  return s;
}
