// Range reads over one bmplet (bmplet_get_rowposs) and the rebuild of the
// non-leaf levels over a bulk-built leaf chain (bmplet_rebuild_nlblks).
#include "base/err.h"
#include "storage/bmp/bmp_int.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "types/zm_var.h"

namespace {

// A bound against a block row's key: negative when the bound is below the
// row, 0 when every slot compares equal, positive above. Per slot the flag
// decides first (1 above, -1 below), then the value; a row with first key
// offset 0 is below every bound.
int bound_cmp(const Key *b, const BmpKey &row, int n) {
  if (bmp_is_min(row)) return 1;
  // Only the slots both sides have are compared, so a short bound acts as a prefix: one slot
  // holding 5 returns 0 for each row whose first field is 5, whatever follows.
  int m = b->count < n ? b->count : n;
  for (int j = 0; j < m; ++j) {
    const KeyEntry &e = b->ent[j];
    if (e.bound > 0) return 1;
    if (e.bound < 0) return -1;
    int lr;
    const uint8_t *pr = bmp_key_field(row, j, n, &lr);
    // A null value goes in as a null pointer, the same form bmp_key_field returns for a null
    // field, so bt_col_cmp sees nulls alike on both sides.
    const void *pv = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
    int r = bt_col_cmp((uint8_t)e.type_id, pv, (int)var_len(&e.val), pr, lr);
    if (r) return r;
  }
  return 0;
}

// Only slots with flag 0 are compared by value, so only their types are checked. It must run
// before bound_cmp, which narrows type_id to one byte.
void check_bound(const Store *sto, const Key *b, int n) {
  int m = b->count < n ? b->count : n;
  for (int j = 0; j < m; ++j)
    if (b->ent[j].bound == 0 && (b->ent[j].type_id < 0 || b->ent[j].type_id > BMP_MAX_TYPE_ID))
      ipg_blk_error(sto, 0, ERROR);
}

// The descent's bisection: the last row from 1 on that the low bound is
// not below (an equal bound counts as below), or 0.
int bound_slot(Store *sto, int blk, const Block *b, const Key *low, int n) {
  bool leaf = blk_type(b) == BMP_LEAF;
  // The answer stays within lo..hi, and row 0 is returned without being tested. mid rounds up so
  // that lo = mid makes progress. With first fields min, 10, 20, 20, 30 and a low bound of 20, mid
  // 2 compares equal and hi becomes 1; mid 1 is below the bound and lo becomes 1. The descent
  // enters the child at 10, whose last rows may also be 20.
  int lo = 0, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, mid, &len);
    if (!r) ipg_blk_error(sto, blk);
    BmpKey rk = leaf ? bmp_leaf_key(r) : bmp_sep_key(r);
    if (low->count == 0 || bound_cmp(low, rk, n) <= 0)
      hi = mid - 1;
    else
      lo = mid;
  }
  return lo;
}

}  // namespace

// Descends from block 0 to the leaf where the low bound can first match, then follows the leaf
// chain until a row lies above the high bound. Each block is released before the next is locked.
// Positions are appended to `out`, which is not cleared; a bound with no slots is open on that
// side.
void bmplet_get_rowposs(Store *sto, const Key *low, const Key *high, int n, XVector1K *out) {
  check_bound(sto, low, n);
  check_bound(sto, high, n);
  BuffHandle h(ipg_lock_blk(sto, 0, 1), 1, false);
  int blk = 0;
  for (int levels = 0; blk_type(h->data) != BMP_LEAF; ++levels) {
    const Block *b = h->data;
    if (!bmp_blk_type_ok(b) || blk_slot_num(b) == 0 || levels >= IPG_MAX_NLEVELS) ipg_blk_error(sto, blk, ERROR);
    int lo = bound_slot(sto, blk, b, low, n);
    int len = 0;
    const uint8_t *r = blk_get_tup(b, lo, &len);
    int child = r ? bmp_nlrow_child(r) : -1;
    h.release(1, false);
    h.reset(ipg_lock_blk(sto, child, 1));
    blk = child;
  }
  int bpc = blks_per_chunk();
  // The start slot may still lie below the low bound, as bisection stops one row early; the loop
  // below drops such rows.
  int i = blk_slot_num(h->data) > 0 ? bound_slot(sto, blk, h->data, low, n) : 0;
  for (int links = 0;;) {
    const Block *b = h->data;
    for (int cnt = blk_slot_num(b); i < cnt; ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (!r) ipg_blk_error(sto, blk);
      BmpKey rk = bmp_leaf_key(r);
      if (bmp_is_min(rk)) continue;
      if (low->count > 0 && (low->ent[0].bound > 0 || bound_cmp(low, rk, n) > 0)) continue;
      // The chain is in key order, so the first row above the high bound ends the whole read. Rows
      // equal to the bound are kept.
      if (high->count > 0 && (high->ent[0].bound < 0 || bound_cmp(high, rk, n) < 0)) return;
      int64_t base = bmp_row_pos(r);
      // Bytes 8 to 15 of a leaf row are a 64-bit map relative to its base position. With base 128
      // and byte 10 equal to 5, bits 0 and 2 give 128 + 16 + 0 = 144 and 146.
      for (int j = 0; j < 8; ++j) {
        uint8_t byte = r[8 + j];
        for (int m = 0; byte && m < 8; ++m)
          if ((byte >> m) & 1) out->push_back(base + 8 * j + m);
      }
    }
    int16_t next = blk_next(b);
    if (next <= 0) return;
    // A chain cannot have more links than a chunk has blocks, so a higher count means a loop.
    if (next >= bpc || ++links > bpc) ipg_blk_error(sto, next, ERROR);
    h.release(1, false);
    h.reset(ipg_lock_blk(sto, next, 1));
    if (blk_type(h->data) != BMP_LEAF) ipg_blk_error(sto, next, ERROR);
    blk = next;
    i = 0;
  }
}

namespace {

// The target block of a level being written, formatted fresh.
Buffer *new_target(Store *sto, int blk, int level) {
  Buffer *b = ipg_lock_blk(sto, blk, 2, BUFF_NEW);
  ipg_format_blk(sto, b->data, level == 0 ? BMP_NLEAF1 : BMP_NLEAF, -1, ipg_next_lsn(sto));
  return b;
}

// Sends a written block to the copies and, with `log`, logs it whole.
void close_target(Store *sto, int16_t blk, Buffer *b, bool log) {
  if (!ipg_keeps_redo(sto)) return;
  sync_block_data(sto, blk, b->data, log);
  if (log) {
    uint64_t pos = xlog_reg_copy_blk(sto->store_no, blk, b->data);
    if (pos) b->redo_pos = pos;
  }
}

// The 4 is the slot entry. Summed over a level's blocks, this estimates the size of the level
// above, which gets one separator per block.
int first_row_size(const Block *b) { return blk_slot_num(b) > 0 ? ipg_slot_len(b, 0) + 4 : 0; }

}  // namespace

// Builds one level per pass, reading the chain that starts at `a` and writing one separator per
// non-empty block. `size` is the expected byte size of the level about to be written, slot entries
// included.
void bmplet_rebuild_nlblks(Store *sto, int n, int size, bool log) {
  int bpc = blks_per_chunk();
  int a = 1;
  uint8_t sep[BMP_MAX_ROW + 64];
  for (int level = 0; a != 0 && level < 100; ++level) {
    ipg_wait_barrier();
    // A level that fits one block with a tenth to spare goes into block 0 and is the last. With
    // 8192-byte blocks, a size of 5000 counts as 5819 and becomes the root.
    int16_t tblk = size + g_blk_size / 10 < g_blk_size - SLOT_HEAD_SIZE ? 0 : ipg_take_blk(sto);
    int first = tblk, next_size = 0;
    BuffHandle t(new_target(sto, tblk, level), 1, true);
    int blk = a;
    for (int links = 0; blk > 0; ++links) {
      if (blk >= bpc || links > bpc) ipg_blk_error(sto, blk, ERROR);
      int16_t next;
      {
        BuffHandle c(ipg_lock_blk(sto, blk, 2), 1, false);
        next = blk_next(c->data);
        int len = 0;
        const uint8_t *r = blk_get_tup(c->data, 0, &len);
        // An empty block has no first row to make a separator from, so the level above does not
        // point to it.
        if (!r) {
          blk = next;
          continue;
        }
        int slen = bmp_make_sep(r, level == 0, (int16_t)blk, n, sep);
        // Keeps the same spare tenth as the root test above, so a level that was judged to fit
        // does not spill out of block 0.
        if (slen + g_blk_size / 10 + 4 >= blk_free_size(t->data)) {
          int16_t nb = ipg_take_blk(sto);
          // The link is set before the block is sent and logged, so that both images contain it.
          set_blk_next(t->data, nb);
          close_target(sto, tblk, t.get(), log);
          next_size += first_row_size(t->data);
          t.reset();
          t = BuffHandle(new_target(sto, nb, level), 1, true);
          tblk = nb;
        }
        blk_insert_tup(t->data, sep, (int16_t)slen);
      }
      blk = next;
    }
    close_target(sto, tblk, t.get(), log);
    next_size += first_row_size(t->data);
    t.release(1, true);
    // Block 0 as the first block of this level means the root is written, and the loop ends.
    a = first;
    size = next_size;
  }
  {
    MutexLock lk(store_latch(sto->store_no));
    sto->store_flags |= STO_F_CHANGED;
    ++sto->lsn;
    sto->root_blk_no = 0;
  }
  sync_store_ctl(sto);
  save_store_ctl(sto, true, false);
}
