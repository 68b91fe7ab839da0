// The smallest and the largest live key of a btlet (btlet_get_min_val,
// btlet_get_max_val). Dead rows (position -1) and the minimum row are
// passed over, and a NULL key column is handed back as NULL. Readers: one
// block at a time, shared, no store lock.
#include <atomic>
#include <cstring>

#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "types/zm_var.h"

namespace {

bool live(const uint8_t *r, int len) {
  return len >= BT_LROW_HEAD + 2 && bt_lrow_len(r) <= len && !bt_lrow_is_min(r) && bt_lrow_pos(r) != -1;
}

void empty_cells(ZMVar *cells, int k) {
  for (int i = 0; i < k; ++i) {
    var_release(&cells[i]);
    var_set_null(&cells[i]);
  }
}

void fill_cells(ZMVar *cells, const uint8_t *row, int k) {
  BtKeyRow key = bt_leaf_key(row);
  for (int i = 0; i < k; ++i) {
    int len = 0;
    const uint8_t *p = bt_key_col(key, i, k, &len);
    if (p) SetData(&cells[i], p, (uint32_t)len);
  }
}

}  // namespace

void btlet_get_min_val(uint32_t store_no, ZMVar *cells, int k) {
  empty_cells(cells, k);
  Store *s = get_store(store_no);
  if (!s || std::atomic_ref<int16_t>(s->root_blk_no).load(std::memory_order_acquire) != 0) return;
  int bpc = blks_per_chunk();
  BuffHandle h;
  int blk = 1;
  for (int passed = 0; passed < bpc; ++passed) {
    h.reset(bt_lock_blk(s, blk, 1));
    const Block *b = h->data;
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (r && live(r, len)) {
        fill_cells(cells, r, k);
        return;
      }
    }
    int16_t next = blk_next(b);
    h.release(1, false);
    if (next < 1 || next >= bpc) return;
    blk = next;
  }
}

void btlet_get_max_val(uint32_t store_no, ZMVar *cells, int k) {
  empty_cells(cells, k);
  Store *s = get_store(store_no);
  if (!s || std::atomic_ref<int16_t>(s->root_blk_no).load(std::memory_order_acquire) != 0) return;
  int bpc = blks_per_chunk();
  BuffHandle h;
  // The rightmost leaf: its last live row is the largest.
  h.reset(bt_lock_blk(s, 0, 1));
  for (int passed = 0; blk_type(h->data) != BT_LEAF; ++passed) {
    int n = blk_slot_num(h->data), len = 0;
    const uint8_t *r = n > 0 ? blk_get_tup(h->data, n - 1, &len) : nullptr;
    if (!r || passed > BT_MAX_DESCENT) bt_blk_error(s, 0);
    int child = bt_nlrow_child(r);
    h.release(1, false);
    h.reset(bt_lock_blk(s, child, 1));
  }
  for (int i = blk_slot_num(h->data) - 1; i >= 0; --i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(h->data, i, &len);
    if (r && live(r, len)) {
      fill_cells(cells, r, k);
      return;
    }
  }
  h.release(1, false);
  // Only dead rows there: the last live row of the whole chain.
  uint8_t last[1024 + 16];
  bool found = false;
  int blk = 1;
  for (int passed = 0; passed < bpc; ++passed) {
    h.reset(bt_lock_blk(s, blk, 1));
    const Block *b = h->data;
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (r && live(r, len) && bt_lrow_len(r) <= (int)sizeof last) {
        memcpy(last, r, (size_t)bt_lrow_len(r));
        found = true;
      }
    }
    int16_t next = blk_next(b);
    h.release(1, false);
    if (next < 1 || next >= bpc) break;
    blk = next;
  }
  if (found) fill_cells(cells, last, k);
}
