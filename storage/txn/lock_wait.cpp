// Waiting for holders to leave (wait_unlock) and the cancel-code helper
// shared by the waits of lock and wait_unlock (the waits themselves are
// runtime/thd_wait.h's). A waiter drains its semaphore after a timed wait,
// so that a late post does not end its next wait early.
#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include "base/err.h"
#include "base/thd.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_int.h"

void lock_check_cancel(Thd *thd) {
  StoThd *st = sto_thd(thd);
  if (!st->cancel_code.load(std::memory_order_relaxed)) return;
  int32_t code = st->cancel_code.exchange(0, std::memory_order_acquire);
  if (code == 101) zm_raise(ABORT, ERR_ABORT);
}

namespace {

bool held_by_us(const TransCtl *holder) {
  for (const TransCtl *t = sto_thd(curr_thd)->curr_trans; t; t = t->parent)
    if (t == holder) return true;
  return false;
}

}  // namespace

void sleep_while_queued(uint32_t bucket, const StoThd *st, const LockItem *item, const struct timespec *deadline) {
  Thd *thd = curr_thd;
  // A grant, a deadlock victim's or a kill's release takes the waiter off
  // the item under the stripe lock before the post, so a post that finds
  // the thread still queued is one left over from an earlier wait.
  for (;;) {
    bool posted = true;
    if (deadline)
      posted = thd_wait_until(thd, *deadline);
    else
      thd_wait(thd);
    if (!posted) return;
    StripeLock g(bucket);
    if (st->wait_litem != item) return;
  }
}

namespace {

void after_wait_cancel(Thd *thd) {
  StoThd *st = sto_thd(thd);
  int32_t code = st->cancel_code.exchange(0, std::memory_order_acquire);
  if (code == 102) zm_raise(DLOCK, ERR_DEADLOCK);
  if (code == 101) zm_raise(ABORT, ERR_ABORT);
}

}  // namespace

int wait_unlock(uint64_t id, int wait) {
  Thd *thd = curr_thd;
  StoThd *st = sto_thd(thd);
  lock_check_cancel(thd);
  uint32_t bucket = lock_bucket_of(id);
  StripeLock g(bucket);
  LockItem *item = find_lock_item(bucket, id);
  if (!item || !item->owner_first || held_by_us(item->owner_first->trans)) return 1;
  if (wait == 0) return 0;
  st->cancel_code.store(0, std::memory_order_relaxed);
  st->gdl_reported = 0;
  // Queued as if asking for X: woken only when no hold at all is left.
  add_lock_waiter(item, thd, LOCK_X, nullptr);
  thd->wait_item = id;
  if (wait < 0) {
    thd->wait_state = 8;
    g.unlock();
    join_lock_wait_queue(thd);
    sleep_while_queued(bucket, st, item, nullptr);
    leave_lock_wait_queue(thd);
    after_wait_cancel(thd);
    return -1;
  }
  thd->wait_state = 9;
  const struct timespec deadline = thd_deadline_ms(wait);
  g.unlock();
  join_lock_wait_queue(thd);
  sleep_while_queued(bucket, st, item, &deadline);
  int result = -1;
  LockWakeList wake;
  g.lock();
  if (st->wait_litem == item) {
    unlink_lock_waiter(item, thd);
    wakeup_lwaiters(item, wake);
    if (st->gdl_reported) {
      cancel_gdl_check(thd->tid);
      st->gdl_reported = 0;
    }
    result = 0;
  }
  thd->wait_item = 0;
  st->wait_litem = nullptr;
  st->wait_mode = 0;
  thd->wait_state = 1;
  g.unlock();
  wakeup_waiters(wake);
  thd_sem_drain(&thd->sem);
  leave_lock_wait_queue(thd);
  after_wait_cancel(thd);
  return result;
}
