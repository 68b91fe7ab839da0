// The lock table as the local lock manager shares it with the global
// lock manager and the deadlock checker (cluster/glock/): the item and
// owner records, the striped table, the node-wide wait queue, and the
// building blocks that count holds, grant new ones, unlink items from
// their buckets and queue, wait for and wake waiters. Callers of locks
// include lock.h; the local manager's own internals (lock_int.h) stay in
// this folder.
//
// Lock order (outer first):
//   1. a stripe mutex lock_tab_spin[s], taken through StripeLock, one at a
//      time;
//   2. a transaction's trans_op_lock (storage/trans_ctl.h);
//   3. a free-list mutex (FreeItems / FreeOwners::mu), innermost.
// trans_get_owner and trans_remove_owner take trans_op_lock alone, before
// any stripe mutex; trans_find_owner and set_held_mode take it under the
// stripe; wait_que_lock is taken only while no stripe mutex is held.
//
// Guarded fields:
//   - an item's bucket links, waiter queue, owner list and counts, the
//     owners' item links and modes, and the wait fields of the threads
//     queued on it (StoThd, storage/sto_thd.h): the stripe mutex of its
//     bucket (`lock_stripe_cap` in the annotations, see below); an item's
//     id and an owner's item and trans are fixed while they are in use;
//   - an owner's trans links: its transaction's trans_op_lock; its mode
//     is written under both the stripe and that lock, so either lets it be
//     read (stage and remote-call threads bound to one transaction look
//     up its holds side by side);
//   - the free lists: their own mutexes;
//   - lock_wait_list: wait_que_lock;
//   - the counters lock_n, lock_req_n, lock_wait_n and dead_lock_n are
//     statistics changed by threads under different locks: relaxed atomics
//     (lock_wait_n changes under wait_que_lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "runtime/thd_wait.h"
#include "storage/txn/lock.h"

struct Thd;
struct StoLockLink;
struct TransCtl;

// The lock analysis cannot name the mutex that guards an item: the stripe
// is a hash of the id. `lock_stripe_cap` stands for "the stripe mutex of
// the bucket in hand"; StripeLock takes the real mutex and this capability
// together, and the fields and helpers below require it. The analysis
// checks that a stripe is held; that it is the item's own follows from
// reaching items only through their bucket, under its stripe.
struct CAPABILITY("lock-table stripe") LockStripeCap {};
extern LockStripeCap lock_stripe_cap;

struct LockItem {
  uint64_t id;
  LockItem *bucket_prev GUARDED_BY(lock_stripe_cap);  // bucket; free list while free
  LockItem *bucket_next GUARDED_BY(lock_stripe_cap);
  ThdWaitList<StoLockLink> waiters GUARDED_BY(lock_stripe_cap);  // StoThd::lock_wait_next / _prev
  LockOwner *owner_last GUARDED_BY(lock_stripe_cap);   // LockOwner::item_next / _prev
  LockOwner *owner_first GUARDED_BY(lock_stripe_cap);
  int16_t hold_count[5] GUARDED_BY(lock_stripe_cap);   // holds granted per mode - 1
  uint16_t own_modes, req_modes, revoke_modes;  // global locks only (their manager's)
};

struct LockOwner {
  LockItem *item;
  int32_t mode GUARDED_BY(lock_stripe_cap);
  int32_t ref;                           // global holds (inc/dec_lock_ref of the commit path)
  LockOwner *item_prev GUARDED_BY(lock_stripe_cap);   // item's owners; free list
  LockOwner *item_next GUARDED_BY(lock_stripe_cap);
  LockOwner *trans_prev, *trans_next;    // transaction's owner_list (its trans_op_lock)
  TransCtl *trans;
};

struct LockBucket {
  LockItem *first GUARDED_BY(lock_stripe_cap);
  LockItem *last GUARDED_BY(lock_stripe_cap);
};

// The mode of a hold for traces of a transaction's leftover holds, read
// without the stripe once no thread works for the transaction.
inline int32_t held_mode(const LockOwner *o) NO_THREAD_SAFETY_ANALYSIS { return o->mode; }
// Changes a hold's mode under its stripe and its transaction's
// trans_op_lock (see the guarded fields).
void set_held_mode(LockOwner *o, int32_t mode) REQUIRES(lock_stripe_cap);

// Threads to be posted once the stripe mutex is released, oldest first,
// linked through StoThd::lock_wait_next.
using LockWakeList = ThdWaitList<StoLockLink>;

inline constexpr int LOCK_STRIPES = 256;
inline constexpr int LOCK_FREE_KEEP = 2000;

// The table is made by init_lock_mgr before any lock is taken; its
// buckets are guarded by their stripes.
extern LockBucket *lock_table;
extern uint32_t lock_tab_size;
extern uint32_t lock_para_num;
extern Mutex lock_tab_spin[LOCK_STRIPES];
extern std::atomic<int64_t> lock_req_n;
// Holds granted on this node per mode S, X, IS, IX, SIX.
extern std::atomic<int32_t> lock_n[5];
extern std::atomic<int32_t> lock_wait_n;
extern std::atomic<int32_t> dead_lock_n;
extern Mutex wait_que_lock;
extern Thd lock_wait_list;               // head; circular through StoThd::wait_que_next/prev

uint64_t lock_hash(uint64_t id);
inline uint32_t lock_bucket_of(uint64_t id) { return (uint32_t)(lock_hash(id) % lock_tab_size); }
inline Mutex &lock_stripe_of(uint32_t bucket) { return lock_tab_spin[bucket % lock_para_num]; }

// The stripe mutex of a bucket, held as `lock_stripe_cap`. A guard may
// give the stripe back early (unlock) and take it again (lock); errors
// raised while it is held release it.
class SCOPED_CAPABILITY StripeLock {
 public:
  explicit StripeLock(uint32_t bucket) ACQUIRE(lock_stripe_cap) NO_THREAD_SAFETY_ANALYSIS
      : g_(lock_stripe_of(bucket)) {}
  ~StripeLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
  void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { g_.unlock(); }
  void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { g_.lock(); }
  StripeLock(const StripeLock &) = delete;
  StripeLock &operator=(const StripeLock &) = delete;

 private:
  MutexLock g_;
};

LockItem *find_lock_item(uint32_t bucket, uint64_t id) REQUIRES(lock_stripe_cap);
LockItem *make_lock_item(uint32_t bucket, uint64_t id) REQUIRES(lock_stripe_cap);
// The item is already unlinked from its bucket.
void free_lock_item(LockItem *item) REQUIRES(lock_stripe_cap);
void free_lock_owner(LockOwner *owner) REQUIRES(lock_stripe_cap);
// Adds delta holds of `mode` to the item's counts and to lock_n.
void count_hold(LockItem *item, int mode, int delta) REQUIRES(lock_stripe_cap);
// A new hold for `trans`: counted and linked into both owner lists.
void grant_new(LockItem *item, TransCtl *trans, LockT mode) REQUIRES(lock_stripe_cap);
// Takes the item out of its bucket's chain (the item stays allocated).
void unlink_from_bucket(uint32_t bucket, LockItem *item) REQUIRES(lock_stripe_cap);

// No stripe mutex: each transaction's list under its trans_op_lock. The
// hold's mode, when asked for, is read under that lock too: another thread
// bound to the transaction may release the hold as soon as it is found,
// so the record is only used again under the item's stripe, found anew
// by trans_find_owner.
LockOwner *trans_get_owner(uint64_t id, int32_t *mode = nullptr) EXCLUDES(lock_stripe_cap);
LockOwner *trans_find_owner(uint64_t id) REQUIRES(lock_stripe_cap);
LockOwner *trans_remove_owner(uint64_t id) EXCLUDES(lock_stripe_cap);

void add_lock_waiter(LockItem *item, Thd *thd, LockT mode, LockOwner *owner) REQUIRES(lock_stripe_cap);
void unlink_lock_waiter(LockItem *item, Thd *thd) REQUIRES(lock_stripe_cap);
void item_unlink_owner(LockItem *item, LockOwner *owner) REQUIRES(lock_stripe_cap);
// Grants the queue's head waiters that fit; the untimed ones are collected
// in `wake` to be posted by wakeup_waiters once the stripe is released.
void wakeup_lwaiters(LockItem *item, LockWakeList &wake) REQUIRES(lock_stripe_cap);
void wakeup_waiters(LockWakeList &wake);

void join_lock_wait_queue(Thd *thd) EXCLUDES(lock_stripe_cap, wait_que_lock);
void leave_lock_wait_queue(Thd *thd) EXCLUDES(lock_stripe_cap, wait_que_lock);

// Waits of lock and wait_unlock.
void lock_check_cancel(Thd *thd);
// Sleeps until a post finds the calling thread no longer queued on `item`
// (looked at under the stripe of `bucket`) or the deadline (none: for
// ever) has passed.
void sleep_while_queued(uint32_t bucket, const StoThd *st, const LockItem *item, const struct timespec *deadline)
    EXCLUDES(lock_stripe_cap);
