// The split of a whole piece into two new local stores (split_btlet,
// btlet.h): two passes over the old piece's leaf chain, the rows streamed
// into fresh leaves of each half, the upper levels rebuilt from them.
#include <atomic>
#include <cstring>
#include <functional>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"

namespace {

// Leaf rows kept by a split: the chain's first row, then every live row.
bool kept(const uint8_t *r, bool first) { return first || bt_lrow_pos(r) != -1; }

// Walks the leaf chain of `s` (from block 0 in the layout without
// non-leaf blocks), calling f(row, len) for each kept row in order.
template <typename F>
void walk_rows(Store *s, F f) {
  int blk;
  {
    BuffHandle b0(bt_lock_blk(s, 0, 1), 1, false);
    blk = blk_type(b0->data) == BT_LEAF ? 0 : 1;
  }
  bool first = true;
  for (int passed = 0; blk >= 0; ++passed) {
    if (passed > blks_per_chunk()) bt_blk_error(s, blk);
    BuffHandle b(bt_lock_blk(s, blk, 1), 1, false);
    if (blk_type(b->data) != BT_LEAF) bt_blk_error(s, blk);
    for (int i = 0; i < blk_slot_num(b->data); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b->data, i, &len);
      if (!r || len < BT_MIN_LROW_LEN || bt_lrow_len(r) > len) bt_blk_error(s, blk);
      if (kept(r, first)) f(r, bt_lrow_len(r));
      first = false;
    }
    int16_t next = blk_next(b->data);
    blk = next >= 1 ? next : -1;
  }
}

}  // namespace

BtLoader::BtLoader(Store *s, int k, bool redo, int min_free) : s_(s), k_(k), redo_(redo), min_free_(min_free) {
  MutexLock lk(store_latch(s->store_no));
  std::atomic_ref<int16_t>(s->root_blk_no).store(-1, std::memory_order_release);
  s->hot_blk_no = 0;
}

void BtLoader::add(const uint8_t *r, int len) {
  if (!cur_.get()) {
    next_leaf();
  } else {
    int free = blk_free_size(cur_->data);
    bool full = min_free_ > 0 ? free < min_free_ || len + 4 > free : len + 4 + g_blk_size / 10 >= free;
    if (full) next_leaf();
  }
  blk_insert_tup(cur_->data, r, (int16_t)len);
  if (blk_slot_num(cur_->data) == 1) est_ += bt_lrow_is_min(r) ? 10 : 8 + 2 * k_ + bt_key_bytes(bt_leaf_key(r), k_);
}

void BtLoader::end_leaves() {
  if (ended_) return;
  if (!cur_.get()) next_leaf();
  close_cur();
  ended_ = true;
}

void BtLoader::finish() {
  end_leaves();
  btlet_rebuild_nlblks(s_, k_, est_, redo_);
}

void BtLoader::next_leaf() {
  // A full chunk fails the load: nothing is written beyond it.
  int16_t n = bt_new_blk(s_);
  if (n < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  if (cur_.get()) {
    set_blk_next(cur_->data, n);
    close_cur();
  }
  cur_.reset(bt_lock_blk(s_, n, 2, BUFF_NEW));
  bt_format_blk(s_, cur_->data, BT_LEAF, -1, bt_next_lsn(s_));
  blk_ = n;
}

void BtLoader::close_cur() {
  // The block is done: to the copies, then whole into the redo log.
  if (bt_keeps_redo(s_)) {
    sync_block_data(s_, blk_, cur_->data, redo_);
    if (redo_) {
      uint64_t pos = xlog_reg_copy_blk(s_->store_no, blk_, cur_->data);
      if (pos) cur_->redo_pos = pos;
    }
  }
  cur_.reset();
}

void btlet_walk_blocks(Store *s, const std::function<void(int blk, const Block *b)> &fn) {
  int blk;
  {
    BuffHandle b0(bt_lock_blk(s, 0, 1), 1, false);
    blk = blk_type(b0->data) == BT_LEAF ? 0 : 1;
  }
  for (int passed = 0; blk >= 0; ++passed) {
    if (passed > blks_per_chunk()) bt_blk_error(s, blk);
    BuffHandle b(bt_lock_blk(s, blk, 1), 1, false);
    if (blk_type(b->data) != BT_LEAF) bt_blk_error(s, blk);
    fn(blk, b->data);
    int16_t next = blk_next(b->data);
    blk = next >= 1 ? next : -1;
  }
}

uint8_t *split_btlet(Store *from, Store *lo, Store *hi, int k) {
  int64_t n = 0;
  walk_rows(from, [&](const uint8_t *, int) { ++n; });
  if (n < 2) zm_raise(ERROR, ERR_DISK_SPACE);
  int64_t half = n / 2, i = 0;
  // Once, before any latch: a checkpoint the barrier waits for may need
  // the blocks this split holds.
  bt_wait_barrier();
  BtLoader wlo(lo, k), whi(hi, k);
  uint8_t *desc = nullptr;
  walk_rows(from, [&](const uint8_t *r, int len) {
    if (i == half) desc = make_btlet(r, hi->gsto_no, k);
    (i++ < half ? wlo : whi).add(r, len);
  });
  // Both halves let go of their leaves first: each rebuild waits at the
  // redo barrier, and the checkpoint it waits for may need the other
  // half's open leaf.
  wlo.end_leaves();
  whi.end_leaves();
  wlo.finish();
  whi.finish();
  return desc;
}
