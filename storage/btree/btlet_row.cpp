// Rows of a btlet: key columns, the order rule (btlet.h), separators made
// from a block's first row, piece descriptors and the descent path.
#include <algorithm>

#include "base/err.h"
#include "runtime/event_center.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/store/store.h"
#include "types/ttype.h"

// Reads, compares and re-bases the key part of index rows: k signed 16-bit offsets, then the
// column bytes. A negative offset marks a NULL column, and its magnitude still tells where the
// column before it ends. bt_key_cmp walks two keys through bt_key_col and bt_col_cmp, while
// bt_make_sep and make_btlet carry a leaf row's key behind another fixed part. vstack_push records
// the descent path, which a split later pops.
const uint8_t *bt_key_col(const BtKeyRow &r, int i, int k, int *len) {
  int off = bt_rd16(r.row, r.head + 2 * i);
  int end = i + 1 < k ? bt_abs(bt_rd16(r.row, r.head + 2 * (i + 1))) : r.len;
  int l = end - bt_abs(off);
  *len = l > 0 ? l : 0;
  return off > 0 ? r.row + off : nullptr;
}

int bt_col_cmp(uint8_t type_byte, const void *a, int la, const void *b, int lb) {
  int r;
  if (!a || !b) {
    r = (a ? 0 : 1) - (b ? 0 : 1);     // NULL above every value
  } else {
    int tid = type_byte & 0x7F;
    TType *t = tid > 0 && tid < SYS_DTYPE_NUM ? sys_dtypes[tid] : nullptr;
    if (t && t->cmp_func) {
      r = t->cmp_func(a, la, b, lb);
    } else {
      r = memcmp(a, b, (size_t)std::min(la, lb));
      if (r == 0) r = la - lb;
    }
  }
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  // The flip covers the NULL result too, so NULL sorts below every value in a descending column.
  return type_byte & BT_DESC_FLAG ? -r : r;
}

int bt_key_cmp(const BtKeyRow &a, const BtKeyRow &b, const uint8_t *types, int k) {
  bool amin = bt_is_min(a), bmin = bt_is_min(b);
  // The minimum row is settled before the columns, so no descending flag can lift it above a keyed
  // row; two minimum rows are equal.
  if (amin || bmin) return (amin ? 0 : 1) - (bmin ? 0 : 1);
  for (int i = 0; i < k; ++i) {
    int la, lb;
    const uint8_t *pa = bt_key_col(a, i, k, &la);
    const uint8_t *pb = bt_key_col(b, i, k, &lb);
    int r = bt_col_cmp(types[i], pa, la, pb, lb);
    if (r) return r;
  }
  return 0;
}

// Copies the key part of `src` (fixed part `head`) behind a fixed part of
// `out_head` bytes in `out`, recounting the offsets; the new length.
static int recount_key(const BtKeyRow &src, int k, uint8_t *out, int out_head) {
  int delta = out_head - src.head;
  for (int i = 0; i < k; ++i) {
    int off = bt_rd16(src.row, src.head + 2 * i);
    int moved = bt_abs(off) + delta;
    // The sign goes back on after the shift: with delta -6, offset -24 becomes -18 and still reads
    // as NULL.
    bt_wr16(out, out_head + 2 * i, (int16_t)(off < 0 ? -moved : moved));
  }
  int kb = bt_key_bytes(src, k);
  memcpy(out + out_head + 2 * k, src.row + src.head + 2 * k, (size_t)kb);
  return out_head + 2 * k + kb;
}

// A leaf's row position is left out of the separator. k is read only for a leaf row, so the root
// split can pass 0.
int bt_make_sep(const uint8_t *first, bool leaf, int16_t blk, int k, uint8_t *out) {
  if (!leaf) {
    int len = bt_nlrow_len(first);
    memmove(out, first, (size_t)len);
    bt_set_nlrow_child(out, blk);
    return len;
  }
  bt_set_nlrow_child(out, blk);
  if (bt_lrow_is_min(first)) {
    bt_wr16(out, 2, BT_MIN_NLROW_LEN);
    bt_wr16(out, 4, 0);
    return BT_MIN_NLROW_LEN;
  }
  int len = recount_key(bt_leaf_key(first), k, out, BT_NLROW_HEAD);
  bt_wr16(out, 2, (int16_t)len);
  return len;
}

// The caller owns the descriptor, taken from the current memory context.
uint8_t *make_btlet(const uint8_t *lrow, uint32_t gsto_no, int k) {
  if (bt_lrow_is_min(lrow)) {
    uint8_t *d = (uint8_t *)mc_alloc0(curr_mem(), BT_MIN_DESC_LEN);
    memcpy(d, &gsto_no, 4);
    bt_wr16(d, 4, BT_MIN_DESC_LEN);
    return d;
  }
  BtKeyRow r = bt_leaf_key(lrow);
  int len = BT_DESC_HEAD + 2 * k + bt_key_bytes(r, k);
  uint8_t *d = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  memcpy(d, &gsto_no, 4);
  recount_key(r, k, d, BT_DESC_HEAD);
  bt_wr16(d, 4, (int16_t)len);
  return d;
}

void vstack_push(VStack *s, const Store *sto, int blk, int slot) {
  // 40 pairs cannot fill within one chunk; a full path means a damaged tree.
  if (s->depth + 2 > 80) {
    report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)blk);
    zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)sto->store_no, blk);
  }
  s->v[s->depth] = blk;
  s->v[s->depth + 1] = slot;
  s->depth += 2;
}
