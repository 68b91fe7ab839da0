// Helpers shared by the gstore cache and the master's control area.
#pragma once

#include <cstdint>
#include <optional>

#include "cluster/gstore/gstore.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

struct Tablespace;

// Word-wise copies of an entry (acquire loads and release stores of its
// words; see gstore_cache.cpp).
void gs_copy_out(const GStore *src, GStore &dst);
void gs_copy_in(GStore *dst, const GStore &src);
// The same for the start's thread alone, while it makes, loads and checks
// a master's control areas: no other thread reads or writes the tables
// then, and those started later see its writes through their start, so
// the words need no order. (Each ordered word costs a sanitizer one
// synchronisation record: over 720,000 for the first page of a group,
// most of a sanitized start's time and memory.)
void gs_copy_out_alone(const GStore *src, GStore &dst);
void gs_copy_in_alone(GStore *dst, const GStore &src);
// cache_set_gstore with gs_copy_in_alone.
void cache_set_gstore_alone(const GStore &e);
// Table and position of n; null for 0, temporary numbers or no groups.
GStoreTab *gs_tab_of(uint32_t n, int32_t *pos);
// The slot of position q, its page allocated when missing and the page
// count raised; under the table's write lock.
GStore *gs_alloc_slot(GStoreTab *tab, int32_t q) REQUIRES(tab->lock);
// The master space of group g (from 1); null when this node has none.
Tablespace *gs_space(int g);
// Is this node the major or the spare master of group g (from 1).
bool gs_serves_grp(int g);
bool gs_tmp_info(uint32_t n, uint16_t *node, uint32_t *store_no, uint64_t *obj_id);

// An exclusive store lock of the calling transaction (classes 6 and 7:
// replication, duplicate builds, the major's hand-over), 5000 ms at most,
// released on every way out; id 0 takes nothing.
class StoreXLock {
 public:
  explicit StoreXLock(uint64_t id) : id_(id) { held_ = id_ && lock(id_, LOCK_X, 5000) != 0; }
  ~StoreXLock() {
    if (held_) unlock(id_, LOCK_X);
  }
  StoreXLock(const StoreXLock &) = delete;
  StoreXLock &operator=(const StoreXLock &) = delete;
  bool held() const { return held_; }

 private:
  uint64_t id_;
  bool held_;
};

// The store type of index pieces (bits 0-2 of store_flags).
inline constexpr int STORE_TYPE_INDEX = 1;

// A store's two locks in X (5 s each), none of its writers left inside:
// heap writers keep the store lock (class 6) in IX until their
// transaction ends and take the change lock (class 7) per change; index
// writers keep the change lock and take the store lock per change. Each
// kind's kept lock comes first, in the order its writers take them.
class StoreGuard {
 public:
  explicit StoreGuard(const Store &s) {
    const uint64_t l6 = LOCK_KIND_STORE | s.store_no, l7 = LOCK_KIND_STORE_INS | s.store_no;
    const bool index = store_type(&s) == STORE_TYPE_INDEX;
    first_.emplace(index ? l7 : l6);
    if (first_->held()) second_.emplace(index ? l6 : l7);
  }
  bool held() const { return second_ && second_->held(); }

 private:
  std::optional<StoreXLock> first_, second_;
};
