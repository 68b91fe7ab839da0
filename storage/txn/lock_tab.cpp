// The lock table: the three mode tables, hashing, the striped buckets, the
// item and owner record pools, owner lookup on transactions and the queue
// links. See lock.h and lock_int.h.
//
// Records come from `lock_mem` (binned, 1 MiB pieces, locked) and return to
// per-stripe free lists of at most 2000 records each, so most lock calls
// allocate nothing.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/task_pool.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/txn/lock_int.h"
#include "storage/txn/trans_pool.h"

// Turns a lock id into a bucket and a stripe, and keeps the records that say who holds the id and
// who waits for it. An owner record sits in two lists, its item's under the stripe and its
// transaction's under trans_op_lock, and separate functions make and undo each link. A waiter
// likewise has two queues, the item's and a node-wide ring. Modes run from 1 to 5 with 0 for none,
// so the 5 by 5 tables are indexed by mode - 1. init_lock_mgr must run first, because finding a
// bucket or stripe divides by the sizes it sets.
const char *const lockt_names[5] = {"S", "X", "IS", "IX", "SIX"};

const uint8_t lock_compatible_tab[5][5] = {
    //  S  X  IS IX SIX
    {1, 0, 1, 0, 0},  // S
    {0, 0, 0, 0, 0},  // X
    {1, 0, 1, 1, 1},  // IS
    {0, 0, 1, 1, 0},  // IX
    {0, 0, 1, 0, 0},  // SIX
};

// The weakest mode that covers both row and column. Indexes are mode - 1 but entries are modes: S
// with IX gives SIX, as neither covers the other.
const int32_t lock_merge_tab[5][5] = {
    {LOCK_S, LOCK_X, LOCK_S, LOCK_SIX, LOCK_SIX},
    {LOCK_X, LOCK_X, LOCK_X, LOCK_X, LOCK_X},
    {LOCK_S, LOCK_X, LOCK_IS, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_IX, LOCK_IX, LOCK_SIX},
    {LOCK_SIX, LOCK_X, LOCK_SIX, LOCK_SIX, LOCK_SIX},
};

// 1 where the row's mode covers the column's. Unlike the tables above it is indexed by the mode
// itself, 0 being no hold: IX covers IS but not S.
const uint8_t lock_ge_tab[6][6] = {
    // none S  X  IS IX SIX
    {1, 0, 0, 0, 0, 0},  // none
    {1, 1, 0, 1, 0, 0},  // S
    {1, 1, 1, 1, 1, 1},  // X
    {1, 0, 0, 1, 0, 0},  // IS
    {1, 0, 0, 1, 1, 0},  // IX
    {1, 1, 0, 1, 1, 1},  // SIX
};

LockStripeCap lock_stripe_cap;
LockBucket *lock_table;
uint32_t lock_tab_size;
uint32_t lock_para_num;
Mutex lock_tab_spin[LOCK_STRIPES];
MemCtx *lock_mem;
std::atomic<int32_t> lock_n[5];
std::atomic<int64_t> lock_req_n;
std::atomic<int32_t> lock_wait_n;
std::atomic<int32_t> dead_lock_n;
Mutex wait_que_lock;
Thd lock_wait_list;

namespace {

// The storage state of the wait queue's head (its links only).
StoThd lock_wait_sto;

// Per-stripe free lists of records; the count keeps each at most
// LOCK_FREE_KEEP long.
struct FreeItems {
  Mutex mu;
  LockItem *first GUARDED_BY(mu);   // through bucket_next
  int32_t num GUARDED_BY(mu);
};
struct FreeOwners {
  Mutex mu;
  LockOwner *first GUARDED_BY(mu);  // through item_next
  int32_t num GUARDED_BY(mu);
};
FreeItems free_lock_list[LOCK_STRIPES];
FreeOwners free_owner_list[LOCK_STRIPES];

uint32_t stripe_no(uint64_t id) { return lock_bucket_of(id) % lock_para_num; }

LockOwner *find_owner(TransCtl *t, uint64_t id) REQUIRES(trans_op_lock[t->pool_no & 0xFF]) {
  for (LockOwner *o = t->owner_list.first; o; o = o->trans_next)
    if (o->item->id == id) return o;
  return nullptr;
}

}  // namespace

void init_lock_mgr(int size) {
  int parts = cata_parti_num;
  // Both values end up as divisors, so neither may be 0; the stripe count also may not pass the
  // length of the mutex and free-list arrays.
  if (parts < 1) parts = 1;
  if (parts > LOCK_STRIPES) parts = LOCK_STRIPES;
  if (size < 1) size = 1;
  lock_para_num = (uint32_t)parts;
  lock_mem = create_bin_mem(g_mem, 1048576, true);
  lock_table = (LockBucket *)mc_alloc0(lock_mem, (uint32_t)(sizeof(LockBucket) * (uint32_t)size));
  for (int i = 0; i < LOCK_STRIPES; ++i) {
    lock_tab_spin[i].init();
    FreeItems &fi = free_lock_list[i];
    FreeOwners &fo = free_owner_list[i];
    fi.mu.init();
    fo.mu.init();
    MutexLock gi(fi.mu);
    MutexLock go(fo.mu);
    fi.first = nullptr;
    fi.num = 0;
    fo.first = nullptr;
    fo.num = 0;
  }
  wait_que_lock.init();
  {
    MutexLock g(wait_que_lock);
    lock_wait_list.sto = &lock_wait_sto;
    // An empty ring is the head linked to itself, so joining and leaving have no null neighbour to
    // handle. The head needs its own sto because both reach neighbours through sto_thd.
    lock_wait_sto.wait_que_next = lock_wait_sto.wait_que_prev = &lock_wait_list;
  }
  for (std::atomic<int32_t> &n : lock_n) n.store(0, std::memory_order_relaxed);
  lock_req_n.store(0, std::memory_order_relaxed);
  lock_wait_n.store(0, std::memory_order_relaxed);
  dead_lock_n.store(0, std::memory_order_relaxed);
  lock_tab_size = (uint32_t)size;
  set_trans_reuse_fn(release_leftover_owners);
  set_trans_end_fn(trace_owners_on_end);
  // The storage base's transaction locks are this manager's from now on.
  set_lock_if({[](uint64_t id, int mode, int wait) { return lock(id, (LockT)mode, wait); },
               [](uint64_t id, int mode) { unlock(id, (LockT)mode); },
               [](uint64_t id, int mode) {
                 // Answers 0 for no hold, -1 when the hold covers the wanted mode, else the mode
                 // held. Asked for S, a hold of X gives -1 and a hold of IX gives 4.
                 int32_t m = 0;
                 if (!curr_thd || !curr_thd->sto || !trans_get_owner(id, &m)) return 0;
                 return lock_ge_tab[m][mode] ? -1 : (int)m;
               },
               [](uint64_t id, int mode) { degrade_lock(id, (LockT)mode); }});
}

// The low word is sign-extended, then mixed with the high word times 37: high 2 and low 5 give 5 ^
// 74 = 79. Results stay below 1048583, so a larger table leaves its further buckets empty.
uint64_t lock_hash(uint64_t id) {
  uint64_t lo = (uint64_t)(int64_t)(int32_t)(uint32_t)id;
  return (lo ^ ((id >> 32) * 37)) % 1048583;
}

LockItem *find_lock_item(uint32_t bucket, uint64_t id) {
  for (LockItem *it = lock_table[bucket].first; it; it = it->bucket_next)
    if (it->id == id) return it;
  return nullptr;
}

// Does not look for an existing item: the caller must have missed in find_lock_item under the same
// hold of the stripe, or one id would get two items.
LockItem *make_lock_item(uint32_t bucket, uint64_t id) {
  FreeItems &fl = free_lock_list[bucket % lock_para_num];
  LockItem *it = nullptr;
  {
    MutexLock g(fl.mu);
    if ((it = fl.first)) {
      fl.first = it->bucket_next;
      --fl.num;
    }
  }
  if (!it) it = (LockItem *)mc_alloc(lock_mem, sizeof(LockItem));
  // A recycled record still carries its old links, queue and counts.
  memset((void *)it, 0, sizeof *it);
  it->id = id;
  LockBucket &b = lock_table[bucket];
  it->bucket_prev = b.last;
  if (b.last)
    b.last->bucket_next = it;
  else
    b.first = it;
  b.last = it;
  return it;
}

void free_lock_item(LockItem *item) {
  FreeItems &fl = free_lock_list[stripe_no(item->id)];
  {
    MutexLock g(fl.mu);
    if (fl.num < LOCK_FREE_KEEP) {
      item->bucket_next = fl.first;
      fl.first = item;
      ++fl.num;
      // Null now means the free list took the record; otherwise it goes back to lock_mem after the
      // list's mutex is released.
      item = nullptr;
    }
  }
  if (item) mc_free(lock_mem, item);
}

// Only fills the record; linking it to the item and the transaction and counting the hold are
// separate steps.
LockOwner *make_lock_owner(TransCtl *trans, LockItem *item, LockT mode) {
  FreeOwners &fl = free_owner_list[stripe_no(item->id)];
  LockOwner *o = nullptr;
  {
    MutexLock g(fl.mu);
    if ((o = fl.first)) {
      fl.first = o->item_next;
      --fl.num;
    }
  }
  if (!o) o = (LockOwner *)mc_alloc(lock_mem, sizeof(LockOwner));
  memset((void *)o, 0, sizeof *o);
  o->trans = trans;
  o->mode = mode;
  o->item = item;
  return o;
}

void free_lock_owner(LockOwner *owner) {
  // Reads the id through the owner's item, so an owner must be freed before its item is.
  FreeOwners &fl = free_owner_list[stripe_no(owner->item->id)];
  {
    MutexLock g(fl.mu);
    if (fl.num < LOCK_FREE_KEEP) {
      owner->item_next = fl.first;
      fl.first = owner;
      ++fl.num;
      owner = nullptr;
    }
  }
  if (owner) mc_free(lock_mem, owner);
}

// Searches the current transaction, then its parents, so a nested transaction finds a hold of an
// outer one. Each guard ends before the next parent is locked; transactions whose pool_no share
// the low eight bits use the same lock.
LockOwner *trans_get_owner(uint64_t id, int32_t *mode) NO_THREAD_SAFETY_ANALYSIS {
  for (TransCtl *t = sto_thd(curr_thd)->curr_trans; t; t = t->parent) {
    MutexLock g(trans_op_mutex(t));
    if (LockOwner *o = find_owner(t, id)) {
      if (mode) *mode = o->mode;
      return o;
    }
  }
  return nullptr;
}

LockOwner *trans_find_owner(uint64_t id) {
  for (TransCtl *t = sto_thd(curr_thd)->curr_trans; t; t = t->parent) {
    MutexLock g(trans_op_mutex(t));
    if (LockOwner *o = find_owner(t, id)) return o;
  }
  return nullptr;
}

// Leaves hold_count alone; the caller must move the count too, since item_compatible_but subtracts
// a hold by its recorded mode.
void set_held_mode(LockOwner *o, int32_t mode) {
  MutexLock g(trans_op_mutex(o->trans));
  o->mode = mode;
}

bool trans_holds_lock(uint64_t id) {
  if (!curr_thd || !curr_thd->sto) return false;
  return trans_get_owner(id) != nullptr;
}

// Looks only at the current transaction, so a hold that trans_get_owner finds in a parent gives
// null here. The record stays on its item's list and stays counted.
LockOwner *trans_remove_owner(uint64_t id) {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  if (!t) return nullptr;
  MutexLock g(trans_op_mutex(t));
  LockOwner *o = find_owner(t, id);
  if (o) {
    if (o->trans_prev)
      o->trans_prev->trans_next = o->trans_next;
    else
      t->owner_list.first = o->trans_next;
    if (o->trans_next)
      o->trans_next->trans_prev = o->trans_prev;
    else
      t->owner_list.last = o->trans_prev;
    o->trans_prev = o->trans_next = nullptr;
  }
  return o;
}

void trans_link_owner(TransCtl *trans, LockOwner *owner) {
  MutexLock g(trans_op_mutex(trans));
  owner->trans_next = nullptr;
  owner->trans_prev = trans->owner_list.last;
  if (trans->owner_list.last)
    trans->owner_list.last->trans_next = owner;
  else
    trans->owner_list.first = owner;
  trans->owner_list.last = owner;
}

void trans_unlink_owner(TransCtl *trans, LockOwner *owner) {
  MutexLock g(trans_op_mutex(trans));
  // A sole owner has two null links just like an unlinked one, so the list head is compared too.
  // This lets an owner already taken out pass through harmlessly.
  bool linked = owner->trans_prev || owner->trans_next || trans->owner_list.first == owner;
  if (linked) {
    if (owner->trans_prev)
      owner->trans_prev->trans_next = owner->trans_next;
    else
      trans->owner_list.first = owner->trans_next;
    if (owner->trans_next)
      owner->trans_next->trans_prev = owner->trans_prev;
    else
      trans->owner_list.last = owner->trans_prev;
  }
  owner->trans_prev = owner->trans_next = nullptr;
}

void item_link_owner(LockItem *item, LockOwner *owner) {
  owner->item_next = nullptr;
  owner->item_prev = item->owner_last;
  if (item->owner_last)
    item->owner_last->item_next = owner;
  else
    item->owner_first = owner;
  item->owner_last = owner;
}

// The owner must be on this item's list: with both links null it is taken for the only one, and
// both list ends become null.
void item_unlink_owner(LockItem *item, LockOwner *owner) {
  if (owner->item_prev)
    owner->item_prev->item_next = owner->item_next;
  else
    item->owner_first = owner->item_next;
  if (owner->item_next)
    owner->item_next->item_prev = owner->item_prev;
  else
    item->owner_last = owner->item_prev;
  owner->item_prev = owner->item_next = nullptr;
}

bool item_compatible(const LockItem *item, int mode) { return item_compatible_but(item, mode, nullptr); }

// Leaves out the caller's own hold, for a conversion. With two S holds, one of them own, X is
// refused because one S remains; with only the own S it fits. The mode must be 1 to 5.
bool item_compatible_but(const LockItem *item, int mode, const LockOwner *own) {
  for (int m = 0; m < 5; ++m) {
    int n = item->hold_count[m];
    if (own && own->mode == m + 1) --n;
    if (n > 0 && !lock_compatible_tab[m][mode - 1]) return false;
  }
  return true;
}

void add_lock_waiter(LockItem *item, Thd *thd, LockT mode, LockOwner *owner) {
  StoThd *st = sto_thd(thd);
  st->wait_mode = mode;
  // sleep_while_queued takes the wait as going on while this still names the item, so it is set
  // before the stripe is released.
  st->wait_litem = item;
  st->wait_owner = owner;
  st->wait_start = sys_time;
  // A waiting conversion goes ahead of every new request.
  if (owner)
    item->waiters.push_front(thd);
  else
    item->waiters.push_back(thd);
}

void unlink_lock_waiter(LockItem *item, Thd *thd) { item->waiters.unlink(thd); }

void join_lock_wait_queue(Thd *thd) {
  // The holder's next request may be queued behind every busy worker.
  if (thd == curr_thd) task_worker_blocking();
  StoThd *st = sto_thd(thd);
  MutexLock g(wait_que_lock);
  // Inserts just before the head, which is the ring's tail, so the ring runs from the oldest
  // waiter to the newest.
  st->wait_que_prev = lock_wait_sto.wait_que_prev;
  st->wait_que_next = &lock_wait_list;
  sto_thd(lock_wait_sto.wait_que_prev)->wait_que_next = thd;
  lock_wait_sto.wait_que_prev = thd;
  lock_wait_n.fetch_add(1, std::memory_order_relaxed);
}

void leave_lock_wait_queue(Thd *thd) {
  StoThd *st = sto_thd(thd);
  MutexLock g(wait_que_lock);
  // Links are never null inside the ring, so null means not queued; a repeated leave then neither
  // relinks nor lowers the count twice.
  if (st->wait_que_next) {
    sto_thd(st->wait_que_prev)->wait_que_next = st->wait_que_next;
    sto_thd(st->wait_que_next)->wait_que_prev = st->wait_que_prev;
    st->wait_que_next = st->wait_que_prev = nullptr;
    lock_wait_n.fetch_sub(1, std::memory_order_relaxed);
  }
}
