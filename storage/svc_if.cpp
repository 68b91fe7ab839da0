// Doors to services of other subsystems; see svc_if.h.
#include "storage/svc_if.h"

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/door_fn.h"

// Keeps the functions that other subsystems install and calls them through wrappers that have a
// fixed answer while a slot is empty. Lookups then return null, freeing and formatting do nothing,
// and creating or appending a temporary store raises an error. StoLock goes through
// sto_scoped_lock, which notes what the transaction held before, and hands that note to
// sto_scoped_unlock on release.
std::atomic<int64_t> g_trace_print{1};

namespace {

// Each function of a door is swapped on its own (door_fn.h).
DoorFn<int (*)(uint64_t, int, int)> lock_fn;
DoorFn<void (*)(uint64_t, int)> unlock_fn;
DoorFn<int (*)(uint64_t, int)> held_fn;
DoorFn<void (*)(uint64_t, int)> degrade_fn;
// Stands in for the lock manager until it is set (see StoLock).
Mutex local_lock = {PTHREAD_MUTEX_INITIALIZER};
DoorFn<MasterGroupsFn> master_groups_fn;
DoorFn<Store *(*)(uint32_t)> tmp_get_fn;
DoorFn<Store *(*)(uint32_t, int, int, uint32_t, uint32_t, int)> tmp_create_fn;
DoorFn<Store *(*)(Store *, int)> tmp_append_fn;
DoorFn<FreeOvBlksFn> free_ov_fn;
DoorFn<LobInitBmpFn> lob_bmp_fn;

constexpr int LOCK_X = 2;

}  // namespace

void set_lock_if(const LockIf &lif) {
  lock_fn = lif.lock;
  unlock_fn = lif.unlock;
  held_fn = lif.held;
  degrade_fn = lif.degrade;
}

LockIf lock_if_now() { return {lock_fn.get(), unlock_fn.get(), held_fn.get(), degrade_fn.get()}; }

// The stand-in mutex is held for the object's scope or until release():
// the analysis cannot follow a lock an object holds only in one mode.
StoLock::StoLock(uint64_t id) NO_THREAD_SAFETY_ANALYSIS : id_(id) {
  if (sto_lock_mgr_set()) {
    // When the transaction's own hold already covers the mode, back_ is -1 and held_ stays false,
    // so release() leaves that hold alone.
    held_ = sto_scoped_lock(id, LOCK_X, -1, &back_) != 0 && back_ >= 0;
  } else {
    local_lock.lock();
    held_ = local_ = true;
  }
}

StoLock::~StoLock() NO_THREAD_SAFETY_ANALYSIS {
  // A lock taken from the lock manager is not given back here; it stays with the transaction.
  if (local_ && held_) local_lock.unlock();
}

void StoLock::release() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  // Cleared first, so that a second release() or the destructor does not unlock again.
  held_ = false;
  // local_ was fixed at construction, so a lock manager installed in the meantime does not change
  // which lock is given back.
  if (local_)
    local_lock.unlock();
  else
    sto_scoped_unlock(id_, LOCK_X, back_);
}

bool sto_lock_mgr_set() { return lock_fn.get() != nullptr; }

int sto_lock_call(uint64_t id, int mode, int wait_ms) {
  auto fn = lock_fn.get();
  return fn ? fn(id, mode, wait_ms) : 0;
}

void sto_unlock_call(uint64_t id, int mode) {
  if (auto fn = unlock_fn.get()) fn(id, mode);
}

int sto_scoped_lock(uint64_t id, int mode, int wait_ms, int *back) {
  auto held = held_fn.get();
  // Asked before locking, because afterwards the earlier mode could no longer be told from the new
  // one. Without a held function the prior hold counts as none.
  const int prior = held ? held(id, mode) : 0;
  if (prior < 0) {
    *back = -1;
    return 1;
  }
  // With no prior hold *back becomes 0 and the unlock releases everything; with a prior mode m it
  // becomes m and the unlock degrades to it. A refused lock gives -1, so the unlock does nothing.
  int r = sto_lock_call(id, mode, wait_ms);
  *back = r != 0 ? prior : -1;
  return r;
}

void sto_scoped_unlock(uint64_t id, int mode, int back) {
  if (back < 0) return;
  if (back == 0) {
    sto_unlock_call(id, mode);
    return;
  }
  if (auto fn = degrade_fn.get()) fn(id, back);
}

// Unsigned arithmetic gives the bits of a wrapping signed product without signed overflow. "ab"
// and "AB" both give 65, then 65 * 37 xor 66 = 2343.
uint32_t lock_name_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p) {
    // Bytes from 0x80 up are sign-extended, so they also flip the upper bits of h.
    uint32_t c = (*p >= 'a' && *p <= 'z') ? *p - 32u : (uint32_t)(int32_t)(signed char)*p;
    h = (h * 37u) ^ c;
  }
  int32_t s = (int32_t)h;
  // The remainder is taken signed: an h of -1 gives 4294967295, not a value below the divisor.
  return (uint32_t)(s % 1048583);
}

void set_master_groups_fn(MasterGroupsFn fn) { master_groups_fn = fn; }

int my_master_groups(int *groups, int max) {
  if (auto fn = master_groups_fn.get()) return fn(groups, max);
  // With no room for an entry, groups is left untouched.
  if (!(my_node_flags & 1) || max < 1) return 0;
  groups[0] = 1;
  return 1;
}

void set_tmp_store_if(const TmpStoreIf &tif) {
  tmp_get_fn = tif.get;
  tmp_create_fn = tif.create;
  tmp_append_fn = tif.append;
}

Store *get_tmp_store(uint32_t store_no) {
  auto fn = tmp_get_fn.get();
  // With no function installed each temporary number reads as not found, which get_store passes on
  // as null.
  return fn ? fn(store_no) : nullptr;
}

Store *create_tmp_store(uint32_t gsto_no, int type, int encry_id, uint32_t head, uint32_t prev,
                        int space) {
  auto fn = tmp_create_fn.get();
  if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
  return fn(gsto_no, type, encry_id, head, prev, space);
}

Store *append_tmp_store(Store *sto, int space) {
  auto fn = tmp_append_fn.get();
  if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
  return fn(sto, space);
}

void set_free_ov_blks_fn(FreeOvBlksFn fn) { free_ov_fn = fn; }

void free_ov_blks(uint32_t ov_sto_no, int16_t ov_blk_no) {
  auto fn = free_ov_fn.get();
  // Store number 0 means there is no overflow chain, so callers may pass a record's fields
  // unchecked.
  if (fn && ov_sto_no) fn(ov_sto_no, ov_blk_no);
}

void set_loblet_init_bmp_fn(LobInitBmpFn fn) { lob_bmp_fn = fn; }

void loblet_init_bmp(Store *sto) {
  if (auto fn = lob_bmp_fn.get()) fn(sto);
}

TmpStoreIf tmp_store_if_now() {
  TmpStoreIf s{};
  s.get = tmp_get_fn.get();
  s.create = tmp_create_fn.get();
  s.append = tmp_append_fn.get();
  return s;
}

MasterGroupsFn master_groups_fn_now() { return master_groups_fn.get(); }

FreeOvBlksFn free_ov_blks_fn_now() { return free_ov_fn.get(); }

LobInitBmpFn loblet_init_bmp_fn_now() { return lob_bmp_fn.get(); }
