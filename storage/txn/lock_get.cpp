// Taking locks: lock (new holds and conversions, immediate or after a wait
// without limit or with a time limit) and degrade_lock. See lock.h for the
// results and errors, lock_int.h for the lock order.
//
// A conversion that must wait gives up its former hold while it waits and
// queues at the head with its owner record; it is granted the requested
// mode, not the merged one. A new request never overtakes a queued waiter.
#include <time.h>

#include "base/err.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_int.h"

void count_hold(LockItem *item, int mode, int delta) {
  item->hold_count[mode - 1] = (int16_t)(item->hold_count[mode - 1] + delta);
  lock_n[mode - 1].fetch_add(delta, std::memory_order_relaxed);
}

void grant_new(LockItem *item, TransCtl *trans, LockT mode) {
  count_hold(item, mode, 1);
  LockOwner *o = make_lock_owner(trans, item, mode);
  item_link_owner(item, o);
  trans_link_owner(trans, o);
}

namespace {

bool only_owner(const LockItem *item, const LockOwner *o) REQUIRES(lock_stripe_cap) {
  return item->owner_first == o && item->owner_last == o;
}

// After a wait: the kill and deadlock tests of the waiter.
void after_wait_cancel(Thd *thd) {
  StoThd *st = sto_thd(thd);
  int32_t code = st->cancel_code.exchange(0, std::memory_order_acquire);
  if (code == 102) zm_raise(DLOCK, ERR_DEADLOCK);
  if (code == 101) zm_raise(ABORT, ERR_ABORT);
}

}  // namespace

int lock(uint64_t id, LockT mode, int wait) { return lock_local(id, mode, wait); }

int lock_local(uint64_t id, LockT mode, int wait) {
  if (mode == LOCK_NONE) return 1;
  Thd *thd = curr_thd;
  StoThd *st = sto_thd(thd);
  lock_check_cancel(thd);
  TransCtl *trans = st->curr_trans;
  LockOwner *owner = trans_get_owner(id);
  if (owner && lock_ge_tab[held_mode(owner)][mode]) return 3;

  uint32_t bucket = lock_bucket_of(id);
  StripeLock g(bucket);
  if (enable_monitor & 8) lock_req_n.fetch_add(1, std::memory_order_relaxed);
  LockItem *item = find_lock_item(bucket, id);
  if (!item) item = make_lock_item(bucket, id);

  if (!item->owner_first) {
    grant_new(item, trans, mode);
    return 1;
  }

  WakeList wake;
  if (owner) {
    int target = lock_merge_tab[owner->mode - 1][mode - 1];
    if (only_owner(item, owner) || item_compatible(item, target)) {
      count_hold(item, owner->mode, -1);
      count_hold(item, target, 1);
      owner->mode = target;
      return 3;
    }
    if (wait == 0) return 0;
    for (Thd *w = item->waiters.first; w; w = sto_thd(w)->lock_wait_next) {
      int32_t wm = sto_thd(w)->wait_mode;
      if (wm > 0 && !lock_compatible_tab[wm - 1][mode - 1]) zm_raise(ERROR, ERR_LOCK_TIMEOUT);
    }
    // Give up the former hold while waiting; others may fit now.
    count_hold(item, owner->mode, -1);
    item_unlink_owner(item, owner);
    trans_unlink_owner(owner->trans, owner);
    wakeup_lwaiters(item, wake);
  } else if (!item->waiters.empty() || !item_compatible(item, mode)) {
    if (wait == 0) return 0;
  } else {
    grant_new(item, trans, mode);
    return 1;
  }

  // Queue.
  const bool conversion = owner != nullptr;
  st->cancel_code.store(0, std::memory_order_relaxed);
  st->gdl_reported = 0;
  add_lock_waiter(item, thd, mode, owner);
  thd->wait_item = id;

  if (wait < 0) {
    thd->wait_state = 6;
    g.unlock();
    wakeup_waiters(wake);
    join_lock_wait_queue(thd);
    thd_wait(thd);
    leave_lock_wait_queue(thd);
    after_wait_cancel(thd);
    return conversion ? 7 : 5;
  }

  thd->wait_state = 7;
  const struct timespec deadline = thd_deadline_ms(wait);
  g.unlock();
  wakeup_waiters(wake);
  join_lock_wait_queue(thd);
  thd_wait_until(thd, deadline);
  int result = conversion ? 7 : 5;
  g.lock();
  if (st->wait_litem == item) {
    // Not granted: out of the queue; a conversion has lost its former hold.
    unlink_lock_waiter(item, thd);
    wakeup_lwaiters(item, wake);
    if (st->wait_owner) free_lock_owner(st->wait_owner);
    st->wait_owner = nullptr;
    if (st->gdl_reported) {
      cancel_gdl_check(thd->tid);
      st->gdl_reported = 0;
    }
    thd->wait_item = 0;
    st->wait_litem = nullptr;
    st->wait_mode = 0;
    thd->wait_state = 1;
    result = 0;
  }
  g.unlock();
  wakeup_waiters(wake);
  leave_lock_wait_queue(thd);
  thd_sem_drain(&thd->sem);
  after_wait_cancel(thd);
  if (result == 0 && conversion) zm_raise(DLOCK, ERR_LOCK_TIMEOUT);
  return result;
}

void degrade_lock(uint64_t id, LockT mode) {
  if (mode == LOCK_NONE) return;
  LockOwner *owner = trans_get_owner(id);
  if (!owner || held_mode(owner) == mode) return;
  uint32_t bucket = lock_bucket_of(id);
  WakeList wake;
  {
    StripeLock g(bucket);
    LockItem *item = owner->item;
    count_hold(item, owner->mode, -1);
    count_hold(item, mode, 1);
    owner->mode = mode;
    if (!item->waiters.empty()) wakeup_lwaiters(item, wake);
  }
  wakeup_waiters(wake);
}
