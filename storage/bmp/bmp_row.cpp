// Rows of a bmplet: key fields, the key order, separators made from a
// block's first row and piece descriptors. See bmp.h.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/bmp/bmp.h"

// Offsets are signed: a positive one is where the field starts, zero or a negative one marks a
// null. The field ends where the next begins, or at the row's end. With two fields, offsets 24 and
// -30 and length 30, field 0 has 6 bytes and field 1 is null with length 0.
const uint8_t *bmp_key_field(const BmpKey &r, int i, int n, int *len) {
  int off = bmp_rd16(r.row, r.head + 2 * i);
  int end = i + 1 < n ? bmp_abs(bmp_rd16(r.row, r.head + 2 * (i + 1))) : r.len;
  int l = end - bmp_abs(off);
  *len = l > 0 ? l : 0;
  return off > 0 ? r.row + off : nullptr;
}

int bmp_key_cmp(const BmpKey &a, const BmpKey &b, const uint8_t *types, int n) {
  bool amin = bmp_is_min(a), bmin = bmp_is_min(b);
  // Two minimum rows are equal, and a minimum row sorts before any other: a alone gives -1, b
  // alone gives 1.
  if (amin || bmin) return (amin ? 0 : 1) - (bmin ? 0 : 1);
  for (int i = 0; i < n; ++i) {
    int la, lb;
    const uint8_t *pa = bmp_key_field(a, i, n, &la);
    const uint8_t *pb = bmp_key_field(b, i, n, &lb);
    int r = bt_col_cmp(types[i], pa, la, pb, lb);
    if (r) return r;
  }
  return 0;
}

void bmp_check_types(const Store *sto, const uint8_t *types, int n) {
  for (int i = 0; i < n; ++i)
    if (types[i] > BMP_MAX_TYPE_ID) ipg_blk_error(sto, 0, ERROR);
}

// Copies the key part of `src` behind offsets starting at `out_head` in
// `out`, each offset moved by the difference of the heads; the new length.
static int move_key(const BmpKey &src, int n, uint8_t *out, int out_head) {
  // With a head moving from 18 to 12, offset 22 becomes 16 and a null's -22 becomes -16, so nulls
  // stay marked.
  int delta = out_head - src.head;
  for (int i = 0; i < n; ++i) {
    int off = bmp_rd16(src.row, src.head + 2 * i);
    int moved = bmp_abs(off) + delta;
    bmp_wr16(out, out_head + 2 * i, off <= 0 ? -moved : moved);
  }
  int kb = src.len - src.head - 2 * n;
  if (kb < 0) kb = 0;
  memmove(out + out_head + 2 * n, src.row + src.head + 2 * n, (size_t)kb);
  return out_head + 2 * n + kb;
}

int bmp_make_sep(const uint8_t *first, bool leaf, int16_t blk, int n, uint8_t *out) {
  int64_t pos = bmp_row_pos(first);
  // A non-leaf row already has separator form, so only the child number changes. `n` is not used
  // on this path, which lets the root split pass 0.
  if (!leaf) {
    int len = bmp_nlrow_len(first);
    memmove(out, first, (size_t)len);
    bmp_wr16(out, 8, blk);
    return len;
  }
  BmpKey k = bmp_leaf_key(first);
  // Only the fixed part is written, with zeroed key bytes, so that the separator still counts as
  // the minimum.
  if (bmp_is_min(k)) {
    memset(out, 0, BMP_MIN_NLROW_LEN);
    bmp_set_row_pos(out, pos);
    bmp_wr16(out, 8, blk);
    bmp_wr16(out, 10, BMP_MIN_NLROW_LEN);
    return BMP_MIN_NLROW_LEN;
  }
  // The leaf row's bytes from 16 on, 6 toward the start.
  int len = k.len - 6;
  // Drops the 8-byte bit map and makes room for the 2-byte child. A 40-byte leaf row gives a
  // 34-byte separator. The old length field lands at 10 and is overwritten below, so the move
  // comes first.
  memmove(out + 10, first + 16, (size_t)(k.len - 16));
  bmp_set_row_pos(out, pos);
  bmp_wr16(out, 8, blk);
  bmp_wr16(out, 10, len);
  for (int i = 0; i < n; ++i) {
    int off = bmp_rd16(first, BMP_LROW_HEAD + 2 * i);
    int moved = bmp_abs(off) - 6;
    bmp_wr16(out, BMP_NLROW_HEAD + 2 * i, off <= 0 ? -moved : moved);
  }
  return len;
}

uint8_t *make_bmplet(const uint8_t *row, uint32_t gsto_no, int n) {
  BmpKey k = bmp_leaf_key(row);
  if (bmp_is_min(k)) {
    uint8_t *d = (uint8_t *)mc_alloc0(curr_mem(), BMP_MIN_DESC_LEN);
    memcpy(d, &gsto_no, 4);
    bmp_wr16(d, 4, BMP_MIN_DESC_LEN);
    return d;
  }
  // Relies on the first field starting right behind the n offsets; then this is exactly the length
  // move_key fills.
  int len = k.len - bmp_abs(bmp_rd16(row, BMP_LROW_HEAD)) + BMP_DESC_HEAD + 2 * n;
  uint8_t *d = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  memcpy(d, &gsto_no, 4);
  move_key(k, n, d, BMP_DESC_HEAD);
  bmp_wr16(d, 4, len);
  return d;
}
