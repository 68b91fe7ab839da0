// The insert descent (bmp_find_insert_page) and setting a row position's
// bit in the major copy (bmplet_insert): in place under the store lock IX,
// by a split under the store lock X while at least IPG_MIN_FREE_BLKS blocks
// of the chunk are free; else the full flag is set and 47 returned.
#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp_int.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/bmp/bmp_sync.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"
#include "storage/txn/lock.h"

namespace {

// Is the searched row (key, then position) below block row r?
bool below(const BmpKey &key, int64_t pos, const uint8_t *r, bool leaf, const uint8_t *types, int n) {
  BmpKey rk = leaf ? bmp_leaf_key(r) : bmp_sep_key(r);
  if (bmp_is_min(rk)) return false;
  int c = bmp_key_cmp(key, rk, types, n);
  return c < 0 || (c == 0 && pos < bmp_row_pos(r));
}

// The last slot from 1 on whose row is not above the searched one, or 0;
// row 0 is never compared.
int last_not_above(Store *sto, int blk, const Block *b, const BmpKey &key, int64_t pos, const uint8_t *types,
                   int n) {
  bool leaf = blk_type(b) == BMP_LEAF;
  int lo = 0, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, mid, &len);
    if (!r) ipg_blk_error(sto, blk);
    if (below(key, pos, r, leaf, types, n))
      hi = mid - 1;
    else
      lo = mid;
  }
  return lo;
}

// The key and window of `row` equal to those of block row r.
bool same_entry(const uint8_t *row, const uint8_t *r, const uint8_t *types, int n) {
  BmpKey rk = bmp_leaf_key(r);
  if (bmp_is_min(rk)) return false;
  return bmp_row_pos(r) == bmp_row_pos(row) && bmp_key_cmp(bmp_leaf_key(row), rk, types, n) == 0;
}

// Sets bit `bit` of row h of the held leaf as one logged change.
void set_bit_in_place(Store *sto, Buffer *leaf, int16_t blk, int16_t h, int bit) {
  bmp_change_bit(leaf->data, h, bit, true);
  MutexLock g(op_mutex1[sto->store_no & 127]);
  sync_bmplet_set_bit(sto, blk, h, bit);
  uint64_t lsn = ipg_next_lsn(sto);
  if (ipg_keeps_redo(sto)) {
    set_blk_version(leaf->data, lsn);
    uint64_t pos = xlog_reg_bmp_bit(XK_BMP_SET_BIT, lsn, sto->store_no, blk, h, bit);
    if (pos) leaf->redo_pos = pos;
  }
}

// Inserts the row at `slot` of the held leaf as one logged change.
void insert_in_place(Store *sto, Buffer *leaf, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  {
    MutexLock g(op_mutex1[sto->store_no & 127]);
    sync_bmplet_insert(sto, blk, slot, row, len);
    uint64_t lsn = ipg_next_lsn(sto);
    if (ipg_keeps_redo(sto)) {
      set_blk_version(leaf->data, lsn);
      uint64_t pos = xlog_reg_bmplet_insert(lsn, sto->store_no, blk, slot, row, len);
      if (pos) leaf->redo_pos = pos;
    }
  }
  blk_insert_nth_tup_i(leaf->data, slot, row, len);
}

// In place when row h carries the key and window or the row fits: true
// when done.
bool try_in_place(Store *sto, Buffer *leaf, int16_t blk, int h, const uint8_t *row, int len, int bit,
                  const uint8_t *types, int n) {
  int rl = 0;
  const uint8_t *r = blk_get_tup(leaf->data, h, &rl);
  if (r && same_entry(row, r, types, n)) {
    set_bit_in_place(sto, leaf, blk, (int16_t)h, bit);
    return true;
  }
  if (len + 4 < blk_free_size(leaf->data)) {
    insert_in_place(sto, leaf, blk, (int16_t)(h + 1), row, len);
    return true;
  }
  return false;
}

}  // namespace

Buffer *bmp_find_insert_page(Store *sto, const uint8_t *row, const uint8_t *types, int n, VStack *stack) {
  ipg_push(stack, sto, -1, -1);
  BmpKey key = bmp_leaf_key(row);
  int64_t pos = bmp_row_pos(row);
  BuffHandle h(ipg_lock_blk(sto, 0, 1), 2, false);
  int blk = 0, parent = 0;
  for (int levels = 0;; ++levels) {
    const Block *b = h->data;
    int t = blk_type(b);
    // A leaf is changed, so it must have been reached X, under a type 10.
    if (!bmp_blk_type_ok(b) || (t == BMP_LEAF) != (parent == BMP_NLEAF1)) ipg_blk_error(sto, blk);
    if (blk_slot_num(b) == 0) ipg_blk_error(sto, blk, ERROR);
    int lo = last_not_above(sto, blk, b, key, pos, types, n);
    ipg_push(stack, sto, blk, lo);
    if (t == BMP_LEAF) {
      // Only a bulk-built leftmost leaf may start with a keyed row: a lower
      // row goes in front of it.
      if (lo == 0 && blk == 1) {
        int len = 0;
        const uint8_t *r0 = blk_get_tup(b, 0, &len);
        if (r0 && below(key, pos, r0, true, types, n)) stack->v[stack->depth - 1] = -1;
      }
      return h.give();
    }
    if (levels >= IPG_MAX_NLEVELS) ipg_blk_error(sto, blk, ERROR);
    int len = 0;
    const uint8_t *r = blk_get_tup(b, lo, &len);
    int child = r ? bmp_nlrow_child(r) : -1;
    h.release(2, false);
    h.reset(ipg_lock_blk(sto, child, t == BMP_NLEAF1 ? 2 : 1));
    blk = child;
    parent = t;
  }
}

int bmplet_insert(Store *sto, uint8_t *row, const uint8_t *types, int n) {
  int len = bmp_lrow_len(row);
  if (len > BMP_MAX_ROW) zm_raise(ERROR, ERR_IDX_DATA);
  bmp_check_types(sto, types, n);
  ipg_wait_barrier();
  int64_t p = bmp_row_pos(row);
  int bit = (int)(p & 63);
  bmp_set_row_pos(row, p & ~(int64_t)63);
  memset(row + 8, 0, 8);
  row[8 + ((p >> 3) & 7)] = (uint8_t)(1u << (p & 7));
  sto_redo_room((uint32_t)len + 64);
  VStack stack;
  int blk = 0, h = 0;
  {
    IpgStoreLock ix(sto->store_no, LOCK_IX);
    if (ipg_store_state(sto) != STO_MAJOR) return 1132;
    if (ipg_is_full(sto)) return ERR_DISK_SPACE;
    vstack_clear(&stack);
    BuffHandle leaf(bmp_find_insert_page(sto, row, types, n, &stack), 1, true);
    vstack_pop(&stack, &blk, &h);
    if (try_in_place(sto, leaf.get(), (int16_t)blk, h, row, len, bit, types, n)) return 0;
  }
  IpgStoreLock x(sto->store_no, LOCK_X);
  if (ipg_store_state(sto) != STO_MAJOR) return 1132;
  vstack_clear(&stack);
  BuffHandle leaf(bmp_find_insert_page(sto, row, types, n, &stack), 1, true);
  vstack_pop(&stack, &blk, &h);
  // Another writer may have made the row of this key and window meanwhile:
  // a second row of one window would leave its bits split over two rows.
  if (try_in_place(sto, leaf.get(), (int16_t)blk, h, row, len, bit, types, n)) return 0;
  if (sto->hot_blk_no < blks_per_chunk() - IPG_MIN_FREE_BLKS) {
    sync_bmplet_split_insert(sto, &stack, (int16_t)blk, (int16_t)(h + 1), row, len, n);
    return bmp_split_insert(sto, &stack, (int16_t)blk, (int16_t)(h + 1), leaf.give(), row, n);
  }
  leaf.release(1, false);
  ipg_set_full(sto);
  return ERR_DISK_SPACE;
}
