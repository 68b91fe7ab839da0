// Releasing locks and waking waiters: unlock (by id and by owner record),
// free_trans_locks at a transaction's end, the release of owners left on a
// pooled transaction record, and the strict first-in first-out grant of
// queued waiters (wakeup_lwaiters / wakeup_waiters). See lock_int.h for the
// lock order.
#include <semaphore.h>

#include "runtime/log.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_int.h"
#include "storage/txn/trans_pool.h"

void unlink_from_bucket(uint32_t bucket, LockItem *item) {
  LockBucket &b = lock_table[bucket];
  if (item->bucket_prev)
    item->bucket_prev->bucket_next = item->bucket_next;
  else
    b.first = item->bucket_next;
  if (item->bucket_next)
    item->bucket_next->bucket_prev = item->bucket_prev;
  else
    b.last = item->bucket_prev;
  item->bucket_prev = item->bucket_next = nullptr;
}

namespace {

void release_any(LockOwner *o) {
  if (o->item->id & LOCK_GLOBAL_BIT)
    gunlock(o);
  else
    unlock(o);
}

}  // namespace

void release_leftover_owners(TransCtl *t) {
  LockOwner *first;
  {
    MutexLock g(trans_op_mutex(t));
    first = t->owner_list.first;
    t->owner_list.first = t->owner_list.last = nullptr;
  }
  if (!first) return;
  // The record is the calling thread's now: its holds' modes are its own.
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on creating",
                (int)t->pool_no, (long)t->tid, (int)first->ref, (int)held_mode(first), (long)first->item->id);
  while (first) {
    LockOwner *o = first;
    first = o->trans_next;
    o->trans_prev = o->trans_next = nullptr;
    reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld unlock on creating", (int)t->pool_no,
                  (long)t->tid, (int)o->ref, (int)held_mode(o), (long)o->item->id);
    release_any(o);
  }
}

void trace_owners_on_end(TransCtl *t) {
  LockOwner *first;
  {
    MutexLock g(trans_op_mutex(t));
    first = t->owner_list.first;
  }
  if (!first) return;
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on deleting",
                (int)t->pool_no, (long)t->tid, (int)first->ref, (int)held_mode(first), (long)first->item->id);
}

void wakeup_lwaiters(LockItem *item, LockWakeList &wake) {
  while (Thd *w = item->waiters.first) {
    StoThd *ws = sto_thd(w);
    // Every waiter here is a server thread; an incompatible head blocks
    // everybody behind it.
    if (!item_compatible_but(item, ws->wait_mode, ws->wait_owner)) break;
    unlink_lock_waiter(item, w);
    if (w->wait_state == 6 || w->wait_state == 7) {
      if (LockOwner *o = ws->wait_owner) {
        // A conversion's kept hold takes the mode it waited for.
        ws->wait_owner = nullptr;
        count_hold(item, o->mode, -1);
        count_hold(item, ws->wait_mode, 1);
        set_held_mode(o, ws->wait_mode);
      } else {
        grant_new(item, ws->curr_trans, (LockT)ws->wait_mode);
      }
    }
    w->wait_item = 0;
    ws->wait_litem = nullptr;
    ws->wait_mode = 0;
    if (ws->gdl_reported) {
      cancel_gdl_check(w->tid);
      ws->gdl_reported = 0;
    }
    if (w->wait_state == 6 || w->wait_state == 8) {
      w->wait_state = 1;
      wake.push_back(w);
    } else {
      // Timed waiters re-take the mutex and look whether they are queued.
      w->wait_state = 1;
      w->wait_item = 0;
      thd_wake(w);
    }
  }
}

void wakeup_waiters(LockWakeList &wake) {
  thd_wake_all(wake, [](Thd *w) {
    w->wait_state = 1;
    w->wait_item = 0;
  });
}

void release_owner(LockOwner *owner) {
  LockItem *item = owner->item;
  uint32_t bucket = lock_bucket_of(item->id);
  LockWakeList wake;
  {
    StripeLock g(bucket);
    count_hold(item, owner->mode, -1);
    item_unlink_owner(item, owner);
    free_lock_owner(owner);
    wakeup_lwaiters(item, wake);
    if (!item->owner_first && item->waiters.empty()) {
      unlink_from_bucket(bucket, item);
      free_lock_item(item);
    }
  }
  wakeup_waiters(wake);
}

void unlock(uint64_t id, LockT mode) {
  if (id & LOCK_GLOBAL_BIT) {
    gunlock(id, mode);
    return;
  }
  if (mode == LOCK_NONE) return;
  unlock_local(id);
}

void unlock_local(uint64_t id) {
  LockOwner *o = trans_remove_owner(id);
  if (o) release_owner(o);
}

void unlock(LockOwner *owner) { release_owner(owner); }

void free_trans_locks(TransCtl *trans) {
  LockOwner *list;
  {
    MutexLock g(trans_op_mutex(trans));
    list = trans->owner_list.first;
    trans->owner_list.first = trans->owner_list.last = nullptr;
  }
  LockOwner *kept = nullptr;
  while (list) {
    LockOwner *o = list;
    list = o->trans_next;
    o->trans_prev = o->trans_next = nullptr;
    if (o->ref > 0) {
      o->trans_next = kept;
      kept = o;
      continue;
    }
    release_any(o);
  }
  while (kept) {
    LockOwner *o = kept;
    kept = o->trans_next;
    trans_link_owner(trans, o);
  }
}
