// The split of a whole iotlet into two new local stores (split_iotlet,
// iot.h): every row of the old leaf chain streamed, in order, into fresh
// leaves of the two halves, then their upper levels rebuilt. The upper
// half's block 0 starts with its lowest row, which names the new piece
// when its descriptor is read again. Rows keep
// their transaction bytes and undo positions, so open transactions' rows
// and the versions readers follow move with them.
#include <atomic>
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"

namespace {

// Calls f(row, slot length) for every row of the leaf chain from block 0,
// in order: the first one is the minimum row of a partition's first
// iotlet, or the lowest row of an iotlet a split cut off.
template <typename F>
void walk_iot_rows(Store *s, F f) {
  iot_walk_leaves(s, [&](int blk, const Block *b) {
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (!r || len < IOT_MIN_ROW_LEN || GetRowLen(r) > len) bt_blk_error(s, blk);
      // The slot as stored: an updated row keeps the room it was given.
      f(r, len);
    }
    return true;
  });
}

}  // namespace

void iot_walk_leaves(Store *s, const std::function<bool(int, const Block *)> &f) {
  int blk = 0;
  for (int passed = 0; blk >= 0; ++passed) {
    if (passed > blks_per_chunk()) bt_blk_error(s, blk);
    BuffHandle b(iot_lock_blk(s, blk, 1), 1, false);
    if (blk_type(b.blk()) != IOT_LEAF) bt_blk_error(s, blk);
    if (!f(blk, b.blk())) return;
    int16_t next = blk_next(b.blk());
    blk = next > 0 ? next : -1;
  }
}

struct IotLeafLoad::Impl {
  Store *s;
  int reserve, tail;
  bool to_copies;
  BuffHandle cur;
  int16_t blk = 0;

  void next_leaf() {
    int16_t n = bt_new_blk(s);
    if (n < 0) zm_raise(ERROR, ERR_DISK_SPACE);
    if (cur.get()) {
      set_blk_next(cur.blk(), n);
      close_cur();
    }
    cur.reset(iot_lock_blk(s, n, 2, BUFF_NEW));
    bt_format_blk(s, cur.blk(), IOT_LEAF, -1, bt_next_lsn(s));
    blk = n;
  }
  // The block is done: to the copies when asked, then whole into the redo log.
  void close_cur() {
    if (!cur.get()) return;
    if (bt_keeps_redo(s)) {
      if (to_copies) sync_block_data(s, blk, cur.blk(), true);
      uint64_t pos = xlog_reg_copy_blk(s->store_no, blk, cur.blk());
      if (pos) cur->redo_pos = pos;
    }
    cur.reset();
  }
};

IotLeafLoad::IotLeafLoad(Store *s, int reserve, int tail, bool to_copies)
    : p_(new Impl{s, reserve, tail, to_copies, {}, 0}) {
  MutexLock lk(store_latch(s->store_no));
  std::atomic_ref<int16_t>(s->root_blk_no).store(-1, std::memory_order_release);
  s->hot_blk_no = -1;
}

IotLeafLoad::~IotLeafLoad() { delete p_; }

void IotLeafLoad::add(const uint8_t *r, int len) {
  if (!p_->cur.get() || blk_free_size(p_->cur.blk()) < p_->reserve || len + 4 + p_->tail >= blk_free_size(p_->cur.blk()))
    p_->next_leaf();
  blk_insert_tup(p_->cur.blk(), r, (int16_t)len);
}

void IotLeafLoad::finish(const uint8_t *types, int k) {
  // An empty stream still leaves a leaf 0 with next -1.
  if (!p_->cur.get()) p_->next_leaf();
  p_->close_cur();
  iotlet_rebuild_nlblks(p_->s, types, k);
}

uint8_t *split_iotlet(Store *from, Store *lo, Store *hi, int k, const uint8_t *types) {
  if (from->root_blk_no < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  // The cut counts keyed rows: the first half stays with the first row
  // (the minimum row or the piece's own lowest row), the upper half
  // starts a new piece whose lowest row names it.
  int64_t n = 0;
  walk_iot_rows(from, [&](const uint8_t *r, int) { n += !iot_row_is_min(r); });
  if (n < 2) zm_raise(ERROR, ERR_DISK_SPACE);
  int64_t half = n / 2, i = 0;
  // Once, before any latch: a checkpoint the barrier waits for may need
  // the blocks this split holds.
  bt_wait_barrier();
  IotLeafLoad wlo(lo, 0, g_blk_size / 10, true), whi(hi, 0, g_blk_size / 10, true);
  uint8_t *desc = nullptr;
  walk_iot_rows(from, [&](const uint8_t *r, int len) {
    if (iot_row_is_min(r)) {
      wlo.add(r, len);
      return;
    }
    if (i == half) desc = make_iotlet(r, hi->gsto_no, k);
    (i++ < half ? wlo : whi).add(r, len);
  });
  wlo.finish(types, k);
  whi.finish(types, k);
  return desc;
}
