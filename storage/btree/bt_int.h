// Internal to the btlet modules (storage/btree/btlet_*.cpp): block locks of
// a store's chunk, the change counter, the redo barrier wait, the store
// lock and block formatting. Other folders include btlet.h only.
#pragma once

#include <cstdint>

#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/store/store.h"

// Block `blk` of the store's chunk locked in `mode` (1 shared, 2
// exclusive; flags of lock_space_buff). When it cannot be had the store
// error is reported and 329 raised (level 7).
Buffer *bt_lock_blk(const Store *sto, int blk, int mode, int flags = 0);
// Raises 329 (level 7) for block `blk` after reporting the store error.
[[noreturn]] void bt_blk_error(const Store *sto, int blk);

// Sets the changed flag and raises the change counter by one under the
// record latch; the new value.
uint64_t bt_next_lsn(Store *sto);
// Replay: the counter becomes `lsn`, the changed flag is set.
void bt_set_lsn(Store *sto, uint64_t lsn);
// Temporary stores (numbered from TMP_STORE_BASE) keep no redo; told by
// the number, which never changes, not by the flags byte that checkpoints
// rewrite under the record's latch.
inline bool bt_keeps_redo(const Store *sto) { return sto->store_no < TMP_STORE_BASE; }

// Hands out the next block of the chunk (saving the store control with
// its redo item); -1 when the chunk has none left.
int16_t bt_new_blk(Store *sto);

// Bisection of the descent in a block: the last slot whose row is not
// above the sought key as not_above(row) says, 0 when none is; -1 for a
// slot without a row.
template <typename NotAbove>
int bt_last_not_above(const Block *b, NotAbove not_above) {
  int lo = 0, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, mid, &len);
    if (!r) return -1;
    if (not_above(r))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// A split's helpers, shared with the iotlets' (same slotted layout). The
// split point of a block: the largest number of leading rows whose sizes
// (length + 4) add up to less than half the row area.
int bt_split_point(const Block *b);
// Appends rows [from, to) of `src` to `dst`.
void bt_append_rows(const Block *src, int from, int to, Block *dst);
// The store's next block; ERR_DISK_SPACE when the chunk has none left.
int16_t bt_take_blk(Store *sto);

// Formats a block of a btlet: zeroed, the store's encryptor, `type`,
// next-block, free size block size - 24, version.
void bt_format_blk(const Store *sto, Block *b, int type, int16_t next, uint64_t version);

// Waits while the redo barrier is up, 10 ms at a time, unless the thread
// was cancelled.
void bt_wait_barrier();

// What a split holds (btlet_split.cpp): every buffer it locked, each with
// the block's image from before the split for the blocks that existed,
// and the redo items in the order of the changes. Until done() the end of
// the scope puts the old images back (an error in the middle leaves no
// unlogged change behind), then releases every buffer and frees the items.
class BtSplitCtx {
 public:
  explicit BtSplitCtx(Store *sto) : sto_(sto) {}
  ~BtSplitCtx();
  // Takes over the hold of buf, also when it raises (buf released unchanged).
  void hold(Buffer *buf, bool keep_image);
  void add_item(uint8_t *item);
  // Registers the items as one group and makes its position the redo
  // position of every held buffer; the split is kept.
  void done();
  Store *sto() const { return sto_; }
  bool redo() const { return bt_keeps_redo(sto_); }
  BtSplitCtx(const BtSplitCtx &) = delete;
  BtSplitCtx &operator=(const BtSplitCtx &) = delete;

 private:
  // Enough for the deepest split path of every page kind that uses it
  // (B-tree, bitmap, full-text and R-tree pieces).
  static constexpr int MAX_HELD = 128;
  Store *sto_;
  BuffHandle bufs_[MAX_HELD];
  uint8_t *before_[MAX_HELD];
  int n_ = 0;
  uint8_t **items_ = nullptr;
  int item_n_ = 0, item_cap_ = 0;
  bool kept_ = false;
};

// The root split with the separator going to `slot` of the old root;
// REQUIRES the root held in `ctx`.
void btlet_split_root_page(Store *sto, Buffer *root, const uint8_t *sep, int slot, BtSplitCtx &ctx);
