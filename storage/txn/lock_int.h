// Internals of the local lock manager: the records' pools and links that
// only it changes, the lock and release paths by full id and the hooks it
// registers with the transaction-record pool. Included only inside this
// folder: callers of locks include lock.h; the global lock manager and
// the deadlock checker (cluster/glock/) include lock_share.h, which also
// gives the lock order and the guarded fields of the lock table.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/txn/lock_share.h"

struct MemCtx;

extern MemCtx *lock_mem;

LockOwner *make_lock_owner(TransCtl *trans, LockItem *item, LockT mode) REQUIRES(lock_stripe_cap);

// Also under a stripe (trans_op_lock comes after it).
void trans_link_owner(TransCtl *trans, LockOwner *owner);
void trans_unlink_owner(TransCtl *trans, LockOwner *owner);

void item_link_owner(LockItem *item, LockOwner *owner) REQUIRES(lock_stripe_cap);
// Does every mode held on the item let `mode` be granted.
bool item_compatible(const LockItem *item, int mode) REQUIRES(lock_stripe_cap);
// The same, not counting `own` (a converting hold; null: none).
bool item_compatible_but(const LockItem *item, int mode, const LockOwner *own) REQUIRES(lock_stripe_cap);

// Lock and release by full id (bit 59 included), with no hand-over to the
// global manager: the paths behind lock/unlock and the single-node glock.
int lock_local(uint64_t id, LockT mode, int wait);
void unlock_local(uint64_t id);
// Releases one hold: counts, owner list, waiters, the item when unused.
void release_owner(LockOwner *owner) EXCLUDES(lock_stripe_cap);
// Owners left on a record taken again from the pool: traced and released
// (registered with the pool by init_lock_mgr).
void release_leftover_owners(TransCtl *t);
// Owners still on a thread's own record when the thread ends: the first is
// traced (registered with the pool; the next taker releases them).
void trace_owners_on_end(TransCtl *t);
