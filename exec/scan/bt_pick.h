// Choosing the pieces of a B-tree index's piece list that a key range can
// touch, and the copy of each to read: the range form of pick_btlets the
// index scans use.
//
// A list (`Index::idx_partis[slot]`, slot = partition x subparti_num +
// sub-partition) holds piece descriptors (btlet.h `Btlet`) in ascending
// order of their low keys; the first piece has none and covers everything
// below the second's. Keys compare with the low keys by the one order rule
// of btlet.h (`bt_col_cmp` with the search Key's type bytes), so the choice
// agrees with the pieces it describes, NULLs and descending columns
// included.
//
// Concurrency: the list is read under the shared stripe lock
// op_rwlock1[address of the slot record % 127] (bt_list_lock), released
// on every way out; the copy choice runs under it. The one-key form can
// leave the lock to a caller that holds it across many keys.
#pragma once

#include <cstdint>

#include "exec/scan/rowpos.h"

struct Index;
struct Key;
struct Table;

// Appends to `out`, in list order, the chosen copy of every piece of list
// `slot` whose key span overlaps [low, high]; nothing when high lies below
// low or the list is empty. Copy mode bit 0 (with the setting
// enable_read_copy2 on) lets a readable copy stand for the major one.
// Raises 847 (level 3) for a piece with no usable copy.
void pick_btlets(Index *idx, int slot, const Key *low, const Key *high, int copy_mode, TabletTab &out);
// The pieces that can hold `key`; the stripe lock is taken here when
// `lock` is set, else the caller holds it shared (the lock prefers
// writers, so it must not be taken twice).
void pick_btlets(Index *idx, int slot, const Key *key, int copy_mode, TabletTab &out, bool lock);

// The global S lock of an automatically partitioned table, held while
// its index positions are collected so that no partition is added
// meanwhile; released on every way out. Nothing for other tables.
class BtPartiLock {
 public:
  BtPartiLock(const Table *tab, int32_t db, int32_t tab_id);
  ~BtPartiLock();
  BtPartiLock(const BtPartiLock &) = delete;
  BtPartiLock &operator=(const BtPartiLock &) = delete;

 private:
  uint64_t id_ = 0;
  bool held_ = false;
};
