// Global locks on the requesting node: glock / gunlock / degrade_glock for
// this node's transactions, granted from the node-level grants the node
// holds (an item's own_modes), with requests, cancels and returns to the
// acting master and the handlers of its grants and revokes.
//
// A conversion that must wait keeps its former hold and waits for the
// merged mode at the head of the queue: giving the hold up while waiting
// would let a conflicting writer in between the transaction's read and its
// write (a lost update). Its own hold does not count against it when the
// node grants it or asks the master; the node still returns an unheld
// node-level grant that conflicts, as the master wants.
#include <semaphore.h>

#include <cstring>

#include "cluster/glock/gdl.h"
#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_share.h"

namespace {

std::atomic<void (*)(int32_t)> gdl_cancel_fn{nullptr};

inline uint16_t bit(int m) { return (uint16_t)(1u << m); }

// Is a mode held on the item (not counting `own`, a waiting conversion's
// kept hold) incompatible with m.
bool held_conflicts(const LockItem *item, int m, const LockOwner *own) REQUIRES(lock_stripe_cap) {
  for (int h = 1; h <= 5; ++h) {
    int n = item->hold_count[h - 1];
    if (own && own->mode == h) --n;
    if (n > 0 && !lock_compatible_tab[h - 1][m - 1]) return true;
  }
  return false;
}

void revert_conflict_glocks(LockItem *item, int m, const LockOwner *own) REQUIRES(lock_stripe_cap) {
  for (int i = 1; i <= 5; ++i) {
    if (!(item->own_modes & bit(i))) continue;
    int n = item->hold_count[i - 1];
    if (own && own->mode == i) --n;
    if (n == 0 && !lock_compatible_tab[i - 1][m - 1]) {
      revert_glock(item->id, (LockT)i);
      item->own_modes = (uint16_t)(item->own_modes & ~bit(i));
    }
  }
}

void revert_all_glocks(LockItem *item) REQUIRES(lock_stripe_cap) {
  for (int i = 1; i <= 5; ++i)
    if (item->req_modes & bit(i)) cancel_glock(item->id, (LockT)i);
  item->req_modes = 0;
  for (int i = 1; i <= 5; ++i)
    if (item->own_modes & bit(i)) revert_glock(item->id, (LockT)i);
  item->own_modes = 0;
  item->revoke_modes = 0;
}

// Asks the master for the first waiter's mode when nothing local stands
// in the way.
void request_node_glocks(LockItem *item) REQUIRES(lock_stripe_cap) {
  Thd *t = item->waiters.first;
  if (!t) return;
  StoThd *ts = sto_thd(t);
  int m = ts->wait_mode;
  if (m < 1 || m > 5) return;
  if (item->own_modes & bit(m)) return;
  if (item->own_modes) revert_conflict_glocks(item, m, ts->wait_owner);
  if (item->req_modes & bit(m)) return;
  if (held_conflicts(item, m, ts->wait_owner)) return;
  for (int r = 1; r <= 5; ++r)
    if ((item->req_modes & bit(r)) && !lock_compatible_tab[r - 1][m - 1]) return;
  request_glock(item->id, (LockT)m);
  item->req_modes = (uint16_t)(item->req_modes | bit(m));
}

// X and SIX grants without a holder go back; an item with no owner, no
// waiter and no grant leaves the table.
void settle_item(uint32_t bucket, LockItem *item) REQUIRES(lock_stripe_cap) {
  for (int m : {LOCK_X, LOCK_SIX}) {
    if ((item->own_modes & bit(m)) && item->hold_count[m - 1] == 0) {
      revert_glock(item->id, (LockT)m);
      item->own_modes = (uint16_t)(item->own_modes & ~bit(m));
    }
  }
  if (!item->owner_first && !item->waiters.first && !item->own_modes) {
    revert_all_glocks(item);
    unlink_from_bucket(bucket, item);
    free_lock_item(item);
  }
}

void after_wait_cancel(Thd *thd) {
  int32_t code = sto_thd(thd)->cancel_code.exchange(0, std::memory_order_acquire);
  if (code == 102) zm_raise(DLOCK, ERR_DEADLOCK);
  if (code == 101) zm_raise(ABORT, ERR_ABORT);
}

void clear_wait(Thd *thd) {
  StoThd *st = sto_thd(thd);
  thd->wait_item = 0;
  st->wait_litem = nullptr;
  st->wait_mode = 0;
}

void withdraw_gdl(Thd *thd) {
  StoThd *st = sto_thd(thd);
  if (!st->gdl_reported) return;
  st->gdl_reported = 0;
  if (auto fn = gdl_cancel_fn.load(std::memory_order_acquire)) fn(thd->tid);
}

// How long a timed waiter goes on waiting past its deadline for a grant
// its own master has already made, and how often it looks again meanwhile
// (the grant itself posts the waiter at once).
constexpr int GRANT_ON_WAY_MAX_MS = 10000;
constexpr int GRANT_ON_WAY_LOOK_MS = 100;

// Is a grant for one of the item's outstanding requests on its way: this
// node is the acting master and its table already gives this node the
// mode, but the grant message has not been taken in yet (it travels
// through the service thread's queue, which a loaded machine may leave
// waiting for a long while). Such a request has no conflict to wait for.
bool grant_on_way(const LockItem *item) REQUIRES(lock_stripe_cap) {
  const uint16_t me = (uint16_t)my_node_id;
  if (!item->req_modes || glock_master_node() != me) return false;
  MutexLock g(glock_tab_spin);
  GLockItem *it = find_glock_item(item->id);
  if (!it) return false;
  for (GLockOwner *o = it->owner_first; o; o = o->next)
    if (o->node_id == me) return (o->modes & item->req_modes) != 0;
  return false;
}

}  // namespace

void set_gdl_cancel_fn(void (*fn)(int32_t thd_id)) { gdl_cancel_fn.store(fn, std::memory_order_release); }

uint16_t glock_master_node() {
  int m = clu_acting_master(0);
  return (uint16_t)(m > 0 ? m : my_node_id);
}

namespace {

void to_master(int kind, uint64_t gid, LockT mode) {
  uint16_t master = glock_master_node();
  if (master == (uint16_t)my_node_id) {
    GlockOutbox out;
    MutexLock g(glock_tab_spin);
    if (kind == MSG_GLOCK_REQ)
      sys_glock_i(master, gid, mode);
    else if (kind == MSG_GLOCK_CANCEL)
      sys_cancel_glock_i(master, gid, mode);
    else
      sys_gunlock_i(master, gid, mode);
    return;
  }
  uint8_t body[16] = {};
  memcpy(body, &gid, 8);
  int32_t m = mode;
  memcpy(body + 8, &m, 4);
  glock_post(master, kind, body, 16);
}

}  // namespace

void request_glock(uint64_t gid, LockT mode) {
  if (mode != LOCK_NONE) to_master(MSG_GLOCK_REQ, gid, mode);
}
void cancel_glock(uint64_t gid, LockT mode) {
  if (mode != LOCK_NONE) to_master(MSG_GLOCK_CANCEL, gid, mode);
}
void revert_glock(uint64_t gid, LockT mode) {
  if (mode != LOCK_NONE) to_master(MSG_GLOCK_RETURN, gid, mode);
}

void wakeup_gwaiters(LockItem *item, LockWakeList &wake) {
  for (;;) {
    // Revocations first: nothing is granted locally while one waits for
    // local holders to leave.
    while (item->revoke_modes) {
      bool honoured = false;
      for (int i = 1; i <= 5; ++i) {
        if (!(item->revoke_modes & bit(i)) || held_conflicts(item, i, nullptr)) continue;
        if (item->own_modes) revert_conflict_glocks(item, i, nullptr);
        item->revoke_modes = (uint16_t)(item->revoke_modes & ~bit(i));
        honoured = true;
      }
      if (!honoured) return;
    }
    Thd *t = item->waiters.first;
    if (!t) return;
    StoThd *ts = sto_thd(t);
    int m = ts->wait_mode;
    LockOwner *own = ts->wait_owner;
    if (m < 1 || m > 5 || !(item->own_modes & bit(m)) || held_conflicts(item, m, own)) {
      request_node_glocks(item);
      return;
    }
    unlink_lock_waiter(item, t);
    if (own) {
      // The conversion's kept hold takes the merged mode.
      count_hold(item, own->mode, -1);
      count_hold(item, m, 1);
      set_held_mode(own, m);
      ts->wait_owner = nullptr;
    } else {
      grant_new(item, ts->curr_trans, (LockT)m);
    }
    clear_wait(t);
    withdraw_gdl(t);
    if (t->wait_state == 4) {
      t->wait_state = 1;
      wake.push_back(t);
    } else {
      t->wait_state = 1;
      thd_wake(t);
    }
  }
}

void cancel_glock_req(LockItem *item, Thd *thd) {
  if (item->waiters.first != thd) return;
  int m = sto_thd(thd)->wait_mode;
  if (m < 1 || m > 5 || !(item->req_modes & bit(m))) return;
  cancel_glock(item->id, (LockT)m);
  item->req_modes = (uint16_t)(item->req_modes & ~bit(m));
}

void abort_gwaiter(LockItem *item, Thd *thd, LockWakeList &wake) {
  cancel_glock_req(item, thd);
  unlink_lock_waiter(item, thd);
  sto_thd(thd)->wait_owner = nullptr;   // a conversion's hold stays; its transaction ends it
  clear_wait(thd);
  wakeup_gwaiters(item, wake);
  settle_item(lock_bucket_of(item->id), item);
}

int node_glock(uint64_t id, LockT mode, int timeout) {
  if (mode == LOCK_NONE) return 1;
  Thd *thd = curr_thd;
  StoThd *st = sto_thd(thd);
  lock_check_cancel(thd);
  const uint64_t gid = id | LOCK_GLOBAL_BIT;
  TransCtl *trans = st->curr_trans;
  int32_t held = 0;
  LockOwner *owner = trans_get_owner(gid, &held);
  if (owner && lock_ge_tab[held][mode]) return 3;
  if (timeout >= 0 && timeout < 10) timeout = 10;

  const uint32_t bucket = lock_bucket_of(gid);
  GlockOutbox out;   // the request leaves once the stripe is released
  StripeLock g(bucket);
  if (owner) {
    owner = trans_find_owner(gid);
    if (owner && lock_ge_tab[owner->mode][mode]) return 3;
  }
  if (enable_monitor & 8) lock_req_n.fetch_add(1, std::memory_order_relaxed);
  LockItem *item = find_lock_item(bucket, gid);
  if (!item) item = make_lock_item(bucket, gid);

  LockWakeList wake;
  int want = mode;
  if (owner) {
    // A conversion: the merged mode, in place when the node's grant and
    // the other holders allow it.
    want = lock_merge_tab[owner->mode - 1][mode - 1];
    if (!item->revoke_modes && (item->own_modes & bit(want)) && !held_conflicts(item, want, owner)) {
      count_hold(item, owner->mode, -1);
      count_hold(item, want, 1);
      set_held_mode(owner, want);
      return 3;
    }
    // Two conversions waiting for each other would never end: a deadlock,
    // the later one is the victim (its hold stays until it rolls back).
    for (Thd *w = item->waiters.first; w; w = sto_thd(w)->lock_wait_next) {
      StoThd *ws = sto_thd(w);
      if (ws->wait_owner && ws->wait_mode > 0 && !lock_compatible_tab[ws->wait_mode - 1][want - 1]) {
        dead_lock_n.fetch_add(1, std::memory_order_relaxed);
        zm_raise(DLOCK, ERR_DEADLOCK);
      }
    }
  } else if (!item->revoke_modes && (item->own_modes & bit(mode))) {
    if (!item->owner_first || (!item->waiters.first && !held_conflicts(item, mode, nullptr))) {
      grant_new(item, trans, mode);
      return 1;
    }
  }

  // Queue: a conversion at the front with its hold, a new request behind.
  const bool conversion = owner != nullptr;
  st->cancel_code.store(0, std::memory_order_relaxed);
  st->gdl_reported = 0;
  add_lock_waiter(item, thd, (LockT)want, owner);
  thd->wait_item = gid;
  thd->wait_state = timeout < 0 ? 4 : 5;
  if (item->waiters.first == thd && !item->revoke_modes) request_node_glocks(item);
  // The grant may already be here (a conversion whose holders are gone).
  wakeup_gwaiters(item, wake);

  if (timeout < 0) {
    if (st->wait_litem == item) {
      g.unlock();
      out.flush();
      wakeup_waiters(wake);
      join_lock_wait_queue(thd);
      thd_wait(thd);
      leave_lock_wait_queue(thd);
    } else {
      g.unlock();
      out.flush();
      wakeup_waiters(wake);
      thd_sem_drain(&thd->sem);
    }
    after_wait_cancel(thd);
    return conversion ? 7 : 5;
  }

  const struct timespec deadline = thd_deadline_ms(timeout);
  g.unlock();
  out.flush();
  wakeup_waiters(wake);
  join_lock_wait_queue(thd);
  thd_wait_until(thd, deadline);
  int result = conversion ? 7 : 5;
  g.lock();
  // The time-out refuses a wait for holders or other nodes, never one for
  // a grant already made here: that grant is awaited, within a bound, and
  // a kill still ends the wait.
  if (st->wait_litem == item && grant_on_way(item)) {
    const struct timespec limit = thd_deadline_ms(GRANT_ON_WAY_MAX_MS);
    while (st->wait_litem == item && grant_on_way(item) && !thd_deadline_passed(limit) &&
           !st->cancel_code.load(std::memory_order_acquire)) {
      g.unlock();
      thd_wait_until(thd, thd_deadline_ms(GRANT_ON_WAY_LOOK_MS));
      g.lock();
    }
  }
  if (st->wait_litem == item) {
    // Not granted: out of the queue, its request withdrawn; a conversion
    // keeps its former hold until its transaction rolls back.
    cancel_glock_req(item, thd);
    unlink_lock_waiter(item, thd);
    st->wait_owner = nullptr;
    withdraw_gdl(thd);
    clear_wait(thd);
    thd->wait_state = 1;
    wakeup_gwaiters(item, wake);
    settle_item(bucket, item);
    result = 0;
  }
  g.unlock();
  out.flush();
  wakeup_waiters(wake);
  leave_lock_wait_queue(thd);
  thd_sem_drain(&thd->sem);
  after_wait_cancel(thd);
  if (result == 0 && conversion) zm_raise(DLOCK, ERR_LOCK_TIMEOUT);
  return result;
}

void node_gunlock_owner(LockOwner *owner) {
  LockItem *item = owner->item;
  const uint32_t bucket = lock_bucket_of(item->id);
  GlockOutbox out;   // posts leave after the stripe
  LockWakeList wake;
  {
    StripeLock g(bucket);
    if (owner->mode) count_hold(item, owner->mode, -1);
    item_unlink_owner(item, owner);
    free_lock_owner(owner);
    wakeup_gwaiters(item, wake);
    settle_item(bucket, item);
  }
  wakeup_waiters(wake);
}

void node_gunlock(uint64_t id, LockT mode) {
  const uint64_t gid = id | LOCK_GLOBAL_BIT;
  LockOwner *o = mode == LOCK_NONE ? nullptr : trans_remove_owner(gid);
  if (!o) {
    reg_sys_trace("UNGLK", "not owned(id=%ld type=%d)", (long)gid, (int)mode);
    return;
  }
  node_gunlock_owner(o);
}

void degrade_glock(uint64_t id, LockT mode) {
  const uint64_t gid = id | LOCK_GLOBAL_BIT;
  int32_t held = 0;
  if (mode == LOCK_NONE || !trans_get_owner(gid, &held) || held == mode) return;
  const uint32_t bucket = lock_bucket_of(gid);
  GlockOutbox out;   // posts leave after the stripe
  LockWakeList wake;
  {
    StripeLock g(bucket);
    LockOwner *owner = trans_find_owner(gid);
    if (!owner || owner->mode == mode) return;
    LockItem *item = owner->item;
    count_hold(item, owner->mode, -1);
    count_hold(item, mode, 1);
    set_held_mode(owner, mode);
    wakeup_gwaiters(item, wake);
  }
  wakeup_waiters(wake);
}

void on_grant_glock(uint64_t gid, LockT mode, int /*flag: not read*/) {
  if (mode < LOCK_S || mode > LOCK_SIX) return;
  const uint32_t bucket = lock_bucket_of(gid);
  GlockOutbox out;   // posts leave after the stripe
  LockWakeList wake;
  {
    StripeLock g(bucket);
    LockItem *item = find_lock_item(bucket, gid);
    if (!item) {
      revert_glock(gid, mode);
      return;
    }
    item->own_modes = (uint16_t)(item->own_modes | bit(mode));
    item->req_modes = (uint16_t)(item->req_modes & ~bit(mode));
    wakeup_gwaiters(item, wake);
    settle_item(bucket, item);
  }
  wakeup_waiters(wake);
}

void on_revoke_glock(uint64_t gid, LockT mode) {
  if (mode < LOCK_S || mode > LOCK_SIX) return;
  const uint32_t bucket = lock_bucket_of(gid);
  GlockOutbox out;   // posts leave after the stripe
  LockWakeList wake;
  {
    StripeLock g(bucket);
    LockItem *item = find_lock_item(bucket, gid);
    if (!item || (item->revoke_modes & bit(mode))) return;
    item->revoke_modes = (uint16_t)(item->revoke_modes | bit(mode));
    wakeup_gwaiters(item, wake);
    settle_item(bucket, item);
  }
  wakeup_waiters(wake);
}

void on_cancel_revoke_glock(uint64_t gid, LockT mode) {
  if (mode < LOCK_S || mode > LOCK_SIX) return;
  const uint32_t bucket = lock_bucket_of(gid);
  GlockOutbox out;   // posts leave after the stripe
  LockWakeList wake;
  {
    StripeLock g(bucket);
    LockItem *item = find_lock_item(bucket, gid);
    if (!item || !(item->revoke_modes & bit(mode))) return;
    item->revoke_modes = (uint16_t)(item->revoke_modes & ~bit(mode));
    wakeup_gwaiters(item, wake);
  }
  wakeup_waiters(wake);
}

void glock_resend_requests() {
  for (uint32_t b = 0; b < lock_tab_size; ++b) {
    GlockOutbox out;   // the requests leave after the stripe
    StripeLock g(b);
    for (LockItem *it = lock_table[b].first; it; it = it->bucket_next) {
      if (!(it->id & LOCK_GLOBAL_BIT)) continue;
      for (int m = 1; m <= 5; ++m)
        if (it->req_modes & bit(m)) request_glock(it->id, (LockT)m);
    }
  }
}

void lock_on_node_dead() {
  glock_resend_requests();
  gdl_on_node_dead();
}

void glock_node_init() {
  set_glock_if({node_glock, node_gunlock, node_gunlock_owner,
                [](int32_t thd_no) {
                  if (auto fn = gdl_cancel_fn.load(std::memory_order_acquire)) fn(thd_no);
                }});
}

auto gdl_cancel_fn_now() -> void (*)(int32_t thd_id) { return gdl_cancel_fn.load(std::memory_order_acquire); }
