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
  int blk = 0;
  for (int passed = 0; blk >= 0; ++passed) {
    if (passed > blks_per_chunk()) bt_blk_error(s, blk);
    BuffHandle b(iot_lock_blk(s, blk, 1), 1, false);
    if (blk_type(b.blk()) != IOT_LEAF) bt_blk_error(s, blk);
    for (int i = 0; i < blk_slot_num(b.blk()); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b.blk(), i, &len);
      if (!r || len < IOT_MIN_ROW_LEN || GetRowLen(r) > len) bt_blk_error(s, blk);
      // The slot as stored: an updated row keeps the room it was given.
      f(r, len);
    }
    int16_t next = blk_next(b.blk());
    blk = next > 0 ? next : -1;
  }
}

// Fills the leaves of a new iotlet from block 0 on, then builds its upper
// levels. The first row added is what get_iotlet_info names the iotlet by.
class IotLeafWriter {
 public:
  explicit IotLeafWriter(Store *s) : s_(s) {
    MutexLock lk(store_latch(s->store_no));
    std::atomic_ref<int16_t>(s->root_blk_no).store(-1, std::memory_order_release);
    s->hot_blk_no = -1;
  }
  void add(const uint8_t *r, int len) {
    if (!cur_.get() || len + 4 + g_blk_size / 10 >= blk_free_size(cur_.blk())) next_leaf();
    blk_insert_tup(cur_.blk(), r, (int16_t)len);
  }
  // The last leaf is done; no block of the store stays latched.
  void close() { close_cur(); }
  void build_root(const uint8_t *types, int k) { iotlet_rebuild_nlblks(s_, types, k); }

 private:
  void next_leaf() {
    int16_t n = bt_new_blk(s_);
    if (n < 0) zm_raise(ERROR, ERR_DISK_SPACE);
    if (cur_.get()) {
      set_blk_next(cur_.blk(), n);
      close_cur();
    }
    cur_.reset(iot_lock_blk(s_, n, 2, BUFF_NEW));
    bt_format_blk(s_, cur_.blk(), IOT_LEAF, -1, bt_next_lsn(s_));
    blk_ = n;
  }
  // The block is done: to the copies, then whole into the redo log.
  void close_cur() {
    if (!cur_.get()) return;
    if (bt_keeps_redo(s_)) {
      sync_block_data(s_, blk_, cur_.blk(), true);
      uint64_t pos = xlog_reg_copy_blk(s_->store_no, blk_, cur_.blk());
      if (pos) cur_->redo_pos = pos;
    }
    cur_.reset();
  }

  Store *s_;
  BuffHandle cur_;
  int16_t blk_ = 0;
};

}  // namespace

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
  IotLeafWriter wlo(lo), whi(hi);
  uint8_t *desc = nullptr;
  walk_iot_rows(from, [&](const uint8_t *r, int len) {
    if (iot_row_is_min(r)) {
      wlo.add(r, len);
      return;
    }
    if (i == half) desc = make_iotlet(r, hi->gsto_no, k);
    (i++ < half ? wlo : whi).add(r, len);
  });
  wlo.close();
  whi.close();
  wlo.build_root(types, k);
  whi.build_root(types, k);
  return desc;
}
