// Internals of the lock table, shared with the global lock manager and the
// deadlock checker: the item and owner records, the striped table, the
// record pools, the node-wide wait queue and the building blocks that queue
// and wake waiters. Other folders include lock.h only.
//
// Lock order (outer first): a stripe mutex lock_tab_spin[s]; then a
// transaction's trans_op_lock; then a free-list mutex. trans_get_owner and
// trans_remove_owner take trans_op_lock alone, before any stripe mutex;
// wait_que_lock is taken only while no stripe mutex is held.
//
// Guarded fields:
//   - an item's bucket links, waiter queue, owner list and counts, the
//     owners' item links and modes, and the wait fields of the threads
//     queued on it (StoThd, storage/sto_thd.h): the stripe mutex of its
//     bucket;
//   - an owner's trans links: its transaction's trans_op_lock;
//   - the free lists: their free-list mutexes;
//   - lock_wait_list and lock_wait_n: wait_que_lock;
//   - lock_n and lock_req_n: whichever stripe mutex the operation holds
//     (statistics only).
#pragma once

#include <pthread.h>
#include <cstdint>

#include "storage/txn/lock.h"

struct Thd;
struct TransCtl;
struct MemCtx;

struct LockItem {
  uint64_t id;
  LockItem *bucket_prev, *bucket_next;   // bucket; free list while free
  Thd *wait_last, *wait_first;           // StoThd::lock_wait_next / _prev
  LockOwner *owner_last, *owner_first;   // LockOwner::item_next / _prev
  int16_t hold_count[5];                 // holds granted per mode - 1
  uint16_t own_modes, req_modes, revoke_modes;  // global locks only
};

struct LockOwner {
  LockItem *item;
  int32_t mode;
  int32_t ref;                           // global holds (inc/dec_lock_ref of the commit path)
  LockOwner *item_prev, *item_next;      // item's owners; free list
  LockOwner *trans_prev, *trans_next;    // transaction's owner_list
  TransCtl *trans;
};

struct LockBucket {
  LockItem *first, *last;
};

// Threads to be posted once the stripe mutex is released, linked through
// StoThd::lock_wait_next.
struct WakeList {
  Thd *first = nullptr;
  Thd *last = nullptr;
};

inline constexpr int LOCK_STRIPES = 256;
inline constexpr int LOCK_FREE_KEEP = 2000;

extern LockBucket *lock_table;
extern uint32_t lock_tab_size;
extern uint32_t lock_para_num;
extern pthread_mutex_t lock_tab_spin[LOCK_STRIPES];
extern MemCtx *lock_mem;
extern int32_t lock_n[5];
extern int64_t lock_req_n;
extern int32_t lock_wait_n;
extern int32_t dead_lock_n;
extern Thd lock_wait_list;               // head; circular through StoThd::wait_que_next/prev
extern pthread_mutex_t wait_que_lock;

uint64_t lock_hash(uint64_t id);
inline uint32_t lock_bucket_of(uint64_t id) { return (uint32_t)(lock_hash(id) % lock_tab_size); }
inline pthread_mutex_t *lock_stripe_of(uint32_t bucket) { return &lock_tab_spin[bucket % lock_para_num]; }

// REQUIRES for the next three: the bucket's stripe mutex.
LockItem *find_lock_item(uint32_t bucket, uint64_t id);
LockItem *make_lock_item(uint32_t bucket, uint64_t id);
// The item is already unlinked from its bucket.
void free_lock_item(LockItem *item);
LockOwner *make_lock_owner(TransCtl *trans, LockItem *item, LockT mode);
void free_lock_owner(LockOwner *owner);

// No stripe mutex: each transaction's list under its trans_op_lock.
LockOwner *trans_get_owner(uint64_t id);
LockOwner *trans_remove_owner(uint64_t id);
void trans_link_owner(TransCtl *trans, LockOwner *owner);
void trans_unlink_owner(TransCtl *trans, LockOwner *owner);

// REQUIRES: the stripe mutex.
void add_lock_waiter(LockItem *item, Thd *thd, LockT mode, LockOwner *owner);
void unlink_lock_waiter(LockItem *item, Thd *thd);
void item_link_owner(LockItem *item, LockOwner *owner);
void item_unlink_owner(LockItem *item, LockOwner *owner);
// Does every mode held on the item let `mode` be granted.
bool item_compatible(const LockItem *item, int mode);
void wakeup_lwaiters(LockItem *item, WakeList &wake);
void wakeup_waiters(WakeList &wake);

void join_lock_wait_queue(Thd *thd);
void leave_lock_wait_queue(Thd *thd);

// Lock and release by full id (bit 59 included), with no hand-over to the
// global manager: the paths behind lock/unlock and the single-node glock.
int lock_local(uint64_t id, LockT mode, int wait);
void unlock_local(uint64_t id);
// Releases one hold: counts, owner list, waiters, the item when unused.
void release_owner(LockOwner *owner);
// Owners left on a record taken again from the pool: traced and released
// (registered with the pool by init_lock_mgr).
void release_leftover_owners(TransCtl *t);
// Owners still on a thread's own record when the thread ends: the first is
// traced (registered with the pool; the next taker releases them).
void trace_owners_on_end(TransCtl *t);

// Waits of lock and wait_unlock.
void lock_check_cancel(Thd *thd);
// Absolute CLOCK_REALTIME deadline `ms` milliseconds from now.
void lock_deadline(int ms, struct timespec *ts);
// Waits on the thread's semaphore; false when the deadline passed.
void lock_sem_wait(Thd *thd, const struct timespec *deadline);
void lock_sem_drain(Thd *thd);
