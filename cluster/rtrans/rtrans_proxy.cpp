// Proxy transactions: the proxy table, binding a serving thread to a
// transaction named by a request, and the participant side of the root's
// actions (rtrans.h).
#include <unistd.h>

#include <atomic>
#include <new>
#include <set>
#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/rtrans/rtrans_int.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/lock_share.h"
#include "storage/txn/own_ins.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_kill.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/undo/undo.h"

namespace {

// Fixed by the first init_trans_proxy; bucket b under locks[b % para].
TransCtl **proxy_tab = nullptr;
uint32_t proxy_size = 0;
Mutex *proxy_locks = nullptr;
uint32_t proxy_para = 1;
std::atomic<int32_t> proxy_count{0};

// Proxies kept in doubt at their root's death: only these may be settled
// by asking the root, since a live root answers "not committed" for a
// transaction it is still committing.
Mutex lost_mu = {PTHREAD_MUTEX_INITIALIZER};
std::set<std::pair<uint16_t, uint64_t>> lost_roots GUARDED_BY(lost_mu);

uint32_t proxy_bucket(uint16_t root, uint64_t tid) {
  return ((uint32_t)root + (uint32_t)tid + (uint32_t)(tid >> 32)) % proxy_size;
}

// A bucket chains its proxies through commit_link.next (the field chains
// the record on a commit queue only once it has left the table).
TransCtl *&bucket_head(uint16_t root, uint64_t tid) { return proxy_tab[proxy_bucket(root, tid)]; }

// The proxy, under the caller's stripe, with its link slot.
TransCtl **find_slot(uint16_t root, uint64_t tid) {
  for (TransCtl **s = &bucket_head(root, tid); *s; s = &(*s)->commit_link.next)
    if ((*s)->root_node == root && (*s)->root_tid == tid) return s;
  return nullptr;
}

void relink(TransCtl *p) {
  MutexLock g(proxy_stripe(p->root_node, p->root_tid));
  TransCtl *&h = bucket_head(p->root_node, p->root_tid);
  p->commit_link.next = h;
  h = p;
  proxy_count.fetch_add(1, std::memory_order_relaxed);
}

bool has_participant(TransCtl *t, uint16_t node) {
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->participants; s; s = s->next)
    if (s->node == node) return true;
  return false;
}

// The local transaction a header names (this node its root): bound only
// for this node itself or one of its participants.
int bind_local(uint16_t from, uint64_t tid, BoundTrans *bound = nullptr) {
  TransCtl *t = get_trans_ctl(tid);
  if (!t || t->root_node != (uint16_t)my_node_id) return 0;
  if (from != (uint16_t)my_node_id && !has_participant(t, from)) {
    reg_sys_trace("TRANS", "node %d is no participant of trans %ld: binding refused", (int)from, (long)tid);
    zm_raise(ERROR, 245);
  }
  bind_trans(t);
  // Its own thread ends and resets the record without the table's lock:
  // read under the hash bucket, where it is still this transaction's.
  if (bound) bound->tid = get_trans_check_tid(tid, bound->check_tid) ? tid : 0;
  return 1;
}

// Steps 3 and 4 of a binding: the request's isolation, snapshot, begin,
// savepoint level and command.
// Several threads work for one proxy at once (a call worker on a major
// beside data-sync lines on copies): all for the root's current command,
// which ends only once they all answered. So a binding writes a field only
// when the root moved on, and never under another thread's feet.
void enter_proxy(TransCtl *p, int sp_level, int32_t cmd_no, int iso_level, bool begin_ro, bool cmd_ro,
                 uint64_t clock, bool fold) {
  bind_trans(p);
  if (p->iso_level != iso_level) p->iso_level = iso_level;
  if (p->cmd_clock != clock) p->cmd_clock = clock;
  begin_trans(begin_ro);
  if (p->sp_level != sp_level) p->sp_level = sp_level;
  if (cmd_no != p->cmd_no) {
    if (fold) {
      MutexLock g(trans_op_mutex(p));
      fold_cmd_row_deltas(p);
    }
    p->cmd_no = cmd_no;
    begin_command(cmd_ro);
  }
}

}  // namespace

void init_proxy_tab(int size) {
  if (proxy_tab) return;
  proxy_para = cata_parti_num > 0 ? (uint32_t)cata_parti_num : 1;
  proxy_locks = new Mutex[proxy_para];
  for (uint32_t i = 0; i < proxy_para; ++i) proxy_locks[i].init();
  proxy_size = size > 0 ? (uint32_t)size : 8192;
  proxy_tab = new TransCtl *[proxy_size]();
}

bool proxy_tab_ready() { return proxy_tab != nullptr; }

Mutex &proxy_stripe(uint16_t root, uint64_t tid) { return proxy_locks[proxy_bucket(root, tid) % proxy_para]; }

TransCtl *proxy_lookup_locked(uint16_t root, uint64_t tid) {
  TransCtl **s = find_slot(root, tid);
  return s ? *s : nullptr;
}

TransCtl *proxy_unlink(uint16_t root, uint64_t tid) {
  if (!proxy_tab) return nullptr;
  MutexLock g(proxy_stripe(root, tid));
  TransCtl **s = find_slot(root, tid);
  if (!s) return nullptr;
  TransCtl *p = *s;
  *s = p->commit_link.next;
  p->commit_link.next = nullptr;
  proxy_count.fetch_sub(1, std::memory_order_relaxed);
  return p;
}

TransCtl *find_proxy_trans(uint16_t root, uint64_t tid) {
  if (!proxy_tab) return nullptr;
  MutexLock g(proxy_stripe(root, tid));
  return proxy_lookup_locked(root, tid);
}

int proxy_trans_num() { return proxy_count.load(std::memory_order_relaxed); }

bool proxy_prepared(const TransCtl *p) { return p->active && p->state.load(std::memory_order_acquire) == 2; }

void rebind_own_trans() {
  StoThd *s = sto_thd(curr_thd);
  if (s->curr_trans != s->own_trans) bind_trans(s->own_trans);
}

void proxy_give_back(TransCtl *p) {
  if (!undo_log_empty(p->undo_log)) delay_free_undo(p->undo_log);
  bool owners;
  {
    MutexLock g(trans_op_mutex(p));
    owners = p->owner_list.first != nullptr;
    if (owners) {
      LockOwner *o = p->owner_list.first;
      reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on deleting",
                    (int)p->pool_no, (long)p->tid, (int)o->ref, (int)held_mode(o), (long)o->item->id);
    }
  }
  if (owners) sleep(2);
  give_trans_ctl(p);
}

OwnInserts *mark_trans_inserts(uint16_t root, uint64_t tid, MemCtx *mem, int32_t later_cmd) {
  if (root == (uint16_t)my_node_id) {
    // Asked in the transaction's own command, which it cannot end meanwhile.
    TransCtl *t = get_trans_ctl(tid);
    return mark_own_inserts(t && t->root_node == root ? t : nullptr, mem, later_cmd);
  }
  if (!proxy_tab) return mark_own_inserts(nullptr, mem, later_cmd);
  // A commit unlinks the proxy under its stripe before it resets it.
  MutexLock g(proxy_stripe(root, tid));
  return mark_own_inserts(proxy_lookup_locked(root, tid), mem, later_cmd);
}

int touch_proxy_trans(uint16_t from, uint16_t root, uint64_t tid, uint64_t parent_tid, int sp_level,
                      int32_t cmd_no, int iso_level, bool begin_ro, bool cmd_ro, uint64_t clock,
                      BoundTrans *bound) {
  if (root == (uint16_t)my_node_id) return bind_local(from, tid, bound);
  if (!proxy_tab || root == 0) zm_raise(ERROR, 245);
  TransCtl *p;
  {
    MutexLock g(proxy_stripe(root, tid));
    p = proxy_lookup_locked(root, tid);
    if (!p) {
      // take_trans_ctl releases and traces what a reused record still owns.
      p = take_trans_ctl(root);
      p->root_tid = tid;
      p->no_write = begin_ro ? 1 : 0;
      p->cmd_read_only = p->stmt_read_only = cmd_ro ? 1 : 0;
      TransCtl *&h = bucket_head(root, tid);
      p->commit_link.next = h;
      h = p;
      proxy_count.fetch_add(1, std::memory_order_relaxed);
    }
    enter_proxy(p, sp_level, cmd_no, iso_level, begin_ro, cmd_ro, clock, true);
    // A commit unlinks the proxy under this stripe before it resets it.
    if (bound) *bound = {p->tid, p->check_tid};
  }
  if (parent_tid) {
    MutexLock g(proxy_stripe(root, parent_tid));
    p->no_write = 0;
    p->cmd_read_only = p->stmt_read_only = 0;
    if (TransCtl *par = proxy_lookup_locked(root, parent_tid)) {
      p->parent = par;
      par->child.store(p, std::memory_order_release);
    }
  }
  return 1;
}

int try_touch_proxy_trans(uint16_t from, uint16_t root, uint64_t tid, int sp_level, int32_t cmd_no,
                          int iso_level, bool begin_ro, bool cmd_ro, uint64_t clock) {
  if (root == (uint16_t)my_node_id) return bind_local(from, tid);
  if (!proxy_tab) return 0;
  MutexLock g(proxy_stripe(root, tid));
  TransCtl *p = proxy_lookup_locked(root, tid);
  if (!p) return 0;
  enter_proxy(p, sp_level, cmd_no, iso_level, begin_ro, cmd_ro, clock, false);
  return 1;
}

void prepare_proxy_trans(uint16_t root, uint64_t tid) {
  TransCtl *p = find_proxy_trans(root, tid);
  if (!p) return rt_answer(root, tid, true);
  bool ok = false;
  try {
    ok = prepare_proxy_trans(p) != 0;
  } catch (ZMEx &) {
    ok = false;
  }
  rt_answer(root, tid, ok);
}

void commit_proxy_trans(uint16_t root, uint64_t tid, bool defer, uint64_t clock) {
  TransCtl *p = proxy_unlink(root, tid);
  if (!p) return rt_answer(root, tid, true);
  p->commit_clock = clock;
  bind_trans(p);
  int done;
  try {
    done = commit_proxy_trans(p, defer);
  } catch (ZMEx &e) {
    // The root has decided: the proxy stays in the table, in doubt, for
    // the root's recovery or an administrator.
    rebind_own_trans();
    relink(p);
    reg_sys_trace("TRANS", "proxy commit err_no:%d,err_level:%d,root %d,trans %ld", e.no, e.level, (int)root,
                  (long)tid);
    rt_answer(root, tid, false);
    return;
  }
  if (!done) return;   // the redo writer hands it to its line (on_rtrans_commited)
  rt_answer(root, tid, true);
  rebind_own_trans();
  proxy_give_back(p);
}

void proxy_create_savepoint(uint16_t root, uint64_t tid, int level) {
  if (TransCtl *p = find_proxy_trans(root, tid)) {
    bind_trans(p);
    p->sp_level = level;
    try {
      if (p->active && !p->no_write) undo_reg_savepoint(p);
    } catch (ZMEx &) {
      rebind_own_trans();
      throw;
    }
    rebind_own_trans();
  }
  rt_answer(root, tid, true);
}

namespace {

// Runs `fn` bound to the proxy, then answers done (also without a proxy).
template <class Fn>
void with_proxy(uint16_t root, uint64_t tid, Fn fn) {
  if (TransCtl *p = find_proxy_trans(root, tid)) {
    bind_trans(p);
    try {
      fn(p);
    } catch (ZMEx &) {
      rebind_own_trans();
      throw;
    }
    rebind_own_trans();
  }
  rt_answer(root, tid, true);
}

}  // namespace

void rollback_proxy_trans(uint16_t root, uint64_t tid) {
  with_proxy(root, tid, [](TransCtl *p) {
    rollback_trans(p);
    // Rolled back by its root: no longer in doubt.
    p->state.store(0, std::memory_order_release);
  });
}

void rollback_proxy_trans_to(uint16_t root, uint64_t tid, int level) {
  with_proxy(root, tid, [level](TransCtl *p) {
    if (p->active) rollback_trans_to(level);
  });
}

void rollback_proxy_trans_cmd(uint16_t root, uint64_t tid, int cmd_no) {
  with_proxy(root, tid, [cmd_no](TransCtl *p) {
    if (p->active && !p->no_write) rollback_cmd((unsigned)cmd_no);
  });
}

namespace {

constexpr int PROXY_STOP_WAIT_MS = 10000;

// Interrupts the other threads working for an unlinked proxy, as a kill
// does, and waits for them to let it go: a worker still bound would write
// beside the rollback, or into the record once it is back in the pool.
// Bounded, so that a thread in a wait no kill ends cannot hold the caller
// (the node-death pass among them) for good; traced when it runs out.
void stop_proxy_workers(TransCtl *p, uint16_t root, uint64_t tid) {
  for (int waited = 0;; waited += 100) {
    const int bound = cancel_trans_thds(p);
    if (bound == 0) return;
    if (waited >= PROXY_STOP_WAIT_MS) {
      reg_sys_trace("TRANS", "proxy abort root %d,trans %ld: %d threads still bound after %d ms", (int)root,
                    (long)tid, bound, waited);
      return;
    }
    usleep(100 * 1000);
  }
}

}  // namespace

bool abort_proxy_trans(uint16_t root, uint64_t tid) {
  TransCtl *p = proxy_unlink(root, tid);
  if (!p) return false;
  stop_proxy_workers(p, root, tid);
  bind_trans(p);
  try {
    rollback_trans(p);
    end_rolled_back(p);
  } catch (ZMEx &e) {
    reg_sys_trace("TRANS", "proxy abort err_no:%d,err_level:%d,root %d,trans %ld", e.no, e.level, (int)root,
                  (long)tid);
    // Never left half ended in the table: the record is cleaned as recovery would.
    try {
      clean_trans(p);
    } catch (ZMEx &) {
    }
  }
  rebind_own_trans();
  proxy_give_back(p);
  return true;
}

int abort_proxy_unless_prepared(uint16_t root, uint64_t tid) {
  {
    if (!proxy_tab) return 0;
    MutexLock g(proxy_stripe(root, tid));
    TransCtl *p = proxy_lookup_locked(root, tid);
    if (!p) return 0;
    if (proxy_prepared(p)) {
      reg_sys_trace("TRANS", "proxy of root %d,trans %ld is prepared: kept in doubt", (int)root, (long)tid);
      return -1;
    }
  }
  return abort_proxy_trans(root, tid) ? 1 : 0;
}

void kill_xtrans_thds(uint16_t root, uint64_t tid) {
  uint64_t local = 0;
  {
    if (!proxy_tab) return;
    MutexLock g(proxy_stripe(root, tid));
    if (TransCtl *p = proxy_lookup_locked(root, tid)) local = p->tid;
  }
  if (local) kill_trans_thds(local);
}

void note_root_lost(uint16_t root, uint64_t tid) {
  MutexLock g(lost_mu);
  lost_roots.insert({root, tid});
}

bool root_was_lost(uint16_t root, uint64_t tid) {
  MutexLock g(lost_mu);
  return lost_roots.count({root, tid}) != 0;
}

bool settle_in_doubt_proxy(uint16_t root, uint64_t tid, bool committed) {
  {
    MutexLock g(lost_mu);
    lost_roots.erase({root, tid});
  }
  {
    if (!proxy_tab) return false;
    MutexLock g(proxy_stripe(root, tid));
    TransCtl *p = proxy_lookup_locked(root, tid);
    if (!p || !proxy_prepared(p)) return false;
  }
  if (!committed) {
    reg_sys_trace("TRANS", "in doubt proxy of root %d,trans %ld: not committed there, rolled back", (int)root,
                  (long)tid);
    return abort_proxy_trans(root, tid);
  }
  TransCtl *p = proxy_unlink(root, tid);
  if (!p) return false;
  alloc_pesudo_clock(p->commit_clock, false);
  bind_trans(p);
  try {
    (void)commit_proxy_trans(p, false);
  } catch (ZMEx &e) {
    rebind_own_trans();
    relink(p);
    reg_sys_trace("TRANS", "in doubt proxy commit err_no:%d,err_level:%d,root %d,trans %ld", e.no, e.level,
                  (int)root, (long)tid);
    return false;
  }
  rebind_own_trans();
  proxy_give_back(p);
  // The root forgets its decision once told: the commit must outlive a
  // crash of this node from here.
  flush_redo_log(0);
  reg_sys_trace("TRANS", "in doubt proxy of root %d,trans %ld: committed there, committed", (int)root, (long)tid);
  return true;
}
