// Taking locks: lock (new holds and conversions, immediate or after a wait
// without limit or with a time limit) and degrade_lock. See lock.h for the
// results and errors, lock_int.h for the lock order.
//
// A conversion that must wait keeps its former hold and queues at the head
// for the merged mode: giving the hold up while waiting would let another
// holder convert at once and write on what this transaction read (a lost
// update). Two converters that would wait for each other are a deadlock:
// the later one is the victim (error 32), its hold stays until its
// transaction rolls back. A new request never overtakes a queued waiter.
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

// After a wait: the kill and deadlock tests of the waiter.
void after_wait_cancel(Thd *thd) {
  StoThd *st = sto_thd(thd);
  int32_t code = st->cancel_code.exchange(0, std::memory_order_acquire);
  if (code == 102) zm_raise(DLOCK, ERR_DEADLOCK);
  if (code == CANCEL_KILLED) zm_raise(ABORT, ERR_ABORT);
}

}  // namespace

int lock(uint64_t id, LockT mode, int wait) { return lock_local(id, mode, wait); }

int lock_local(uint64_t id, LockT mode, int wait) {
  if (mode == LOCK_NONE) return 1;
  Thd *thd = curr_thd;
  StoThd *st = sto_thd(thd);
  lock_check_cancel(thd);
  TransCtl *trans = st->curr_trans;
  int32_t held = 0;
  LockOwner *owner = trans_get_owner(id, &held);
  if (owner && lock_ge_tab[held][mode]) return 3;

  uint32_t bucket = lock_bucket_of(id);
  StripeLock g(bucket);
  if (owner) {
    owner = trans_find_owner(id);
    if (owner && lock_ge_tab[owner->mode][mode]) return 3;
  }
  if (enable_monitor & 8) lock_req_n.fetch_add(1, std::memory_order_relaxed);
  LockItem *item = find_lock_item(bucket, id);
  if (!item) item = make_lock_item(bucket, id);

  if (!item->owner_first) {
    grant_new(item, trans, mode);
    return 1;
  }

  LockWakeList wake;
  int want = mode;
  if (owner) {
    // The conversion's own hold never stands in its way.
    want = lock_merge_tab[owner->mode - 1][mode - 1];
    if (item_compatible_but(item, want, owner)) {
      count_hold(item, owner->mode, -1);
      count_hold(item, want, 1);
      set_held_mode(owner, want);
      return 3;
    }
    if (wait == 0) return 0;
    for (Thd *w = item->waiters.first; w; w = sto_thd(w)->lock_wait_next) {
      StoThd *ws = sto_thd(w);
      int32_t wm = ws->wait_mode;
      if (wm <= 0 || lock_compatible_tab[wm - 1][want - 1]) continue;
      if (ws->wait_owner) {
        // That converter waits for this hold, this one would wait for it.
        dead_lock_n.fetch_add(1, std::memory_order_relaxed);
        zm_raise(DLOCK, ERR_DEADLOCK);
      }
      zm_raise(ERROR, ERR_LOCK_TIMEOUT);
    }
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
  add_lock_waiter(item, thd, (LockT)want, owner);
  thd->wait_item = id;

  if (wait < 0) {
    thd->wait_state = 6;
    g.unlock();
    join_lock_wait_queue(thd);
    sleep_while_queued(bucket, st, item, nullptr);
    leave_lock_wait_queue(thd);
    after_wait_cancel(thd);
    return conversion ? 7 : 5;
  }

  thd->wait_state = 7;
  const struct timespec deadline = thd_deadline_ms(wait);
  g.unlock();
  join_lock_wait_queue(thd);
  sleep_while_queued(bucket, st, item, &deadline);
  int result = conversion ? 7 : 5;
  g.lock();
  if (st->wait_litem == item) {
    // Not granted: out of the queue; a conversion keeps its former hold
    // until its transaction rolls back.
    unlink_lock_waiter(item, thd);
    st->wait_owner = nullptr;
    wakeup_lwaiters(item, wake);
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
  int32_t held = 0;
  if (!trans_get_owner(id, &held) || held == mode) return;
  uint32_t bucket = lock_bucket_of(id);
  LockWakeList wake;
  {
    StripeLock g(bucket);
    LockOwner *owner = trans_find_owner(id);
    if (!owner || owner->mode == mode) return;
    LockItem *item = owner->item;
    count_hold(item, owner->mode, -1);
    count_hold(item, mode, 1);
    set_held_mode(owner, mode);
    if (!item->waiters.empty()) wakeup_lwaiters(item, wake);
  }
  wakeup_waiters(wake);
}
