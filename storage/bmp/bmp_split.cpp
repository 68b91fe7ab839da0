// Page splits of a bmplet: the full block keeps its first rows and a new
// block takes the rest, the pending row goes into its half, and the new
// block's separator climbs the path, cutting parents in turn; a full root
// is split into two new blocks under a rebuilt type-9 root. Every block a
// split changes stays held until its records are registered as one redo
// group. The caller holds the store lock X (or is a copy's applier).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/bmp/bmp_int.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/btree/bt_int.h"

namespace {

int row_len(const uint8_t *r, bool leaf) { return leaf ? bmp_lrow_len(r) : bmp_nlrow_len(r); }

// Inserts `row` at `slot` of a held block as one change of the group.
void logged_insert(BtSplitCtx &grp, Block *b, int16_t blk, int slot, const uint8_t *row, int len) {
  if (slot < 0 || slot > blk_slot_num(b) || len + 4 >= blk_free_size(b)) ipg_blk_error(grp.sto(), blk, ERROR);
  uint64_t lsn = ipg_next_lsn(grp.sto());
  if (grp.redo()) {
    set_blk_version(b, lsn);
    grp.add_item(make_xbmp_insert(lsn, grp.sto()->store_no, blk, (int16_t)slot, row, len));
  }
  blk_insert_nth_tup_i(b, slot, row, len);
}

// A block copy in the current memory context, freed at the end of scope.
struct BlkCopy {
  uint8_t *p = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
  ~BlkCopy() { mc_free(curr_mem(), p); }
  const Block *blk() const { return (const Block *)p; }
};

}  // namespace

int bmp_split_insert(Store *sto, VStack *stack, int16_t blk, int16_t slot, Buffer *buf, const uint8_t *row, int n) {
  BtSplitCtx grp(sto);
  grp.hold(buf, true);
  if (blk <= 0) ipg_blk_error(sto, blk);
  // Every block the split may take is there before anything changes: one
  // per level cut below the root, two for the root.
  int levels = stack->depth / 2 - 1;
  if (ipg_free_blks(sto) < levels + 2) zm_raise(ERROR, ERR_DISK_SPACE);
  Buffer *root = ipg_lock_blk(sto, 0, 2);
  grp.hold(root, true);

  uint8_t pend[BMP_MAX_ROW + 64], sep[BMP_MAX_ROW + 64];
  int plen = bmp_lrow_len(row);
  if (plen < BMP_SENTINEL_LEN || plen > BMP_MAX_ROW) ipg_blk_error(sto, blk);
  memcpy(pend, row, (size_t)plen);
  Buffer *cut_buf = buf;
  int16_t p = blk;
  int s = slot;
  bool leaf = true;
  BlkCopy copy;
  for (;;) {
    Block *cut = cut_buf->data;
    int cnt = blk_slot_num(cut);
    if (s < 0 || s > cnt) ipg_blk_error(sto, p);
    int16_t q = ipg_take_blk(sto);
    Buffer *qbuf = ipg_lock_blk(sto, q, 2, BUFF_NEW);
    grp.hold(qbuf, false);
    Block *nb = qbuf->data;
    int type = blk_type(cut);
    ipg_format_blk(sto, nb, type, blk_next(cut), 0);
    int k = ipg_split_keep(cut);

    memcpy(copy.p, cut, (size_t)g_blk_size);
    ipg_format_blk(sto, cut, type, q, blk_version(copy.blk()));
    ipg_append_rows(copy.blk(), 0, k, cut);
    uint64_t lsn = ipg_next_lsn(sto);
    if (grp.redo()) {
      set_blk_version(cut, lsn);
      grp.add_item(make_xbmp_split1(lsn, sto->store_no, p, q, k));
    }
    ipg_append_rows(copy.blk(), k, cnt, nb);
    lsn = ipg_next_lsn(sto);
    if (grp.redo()) {
      set_blk_version(nb, lsn);
      grp.add_item(make_xbmp_split2(lsn, sto->store_no, q, nb));
    }
    if (s < k)
      logged_insert(grp, cut, p, s, pend, plen);
    else
      logged_insert(grp, nb, q, s - k, pend, plen);

    int flen = 0;
    const uint8_t *first = blk_get_tup(nb, 0, &flen);
    if (!first || row_len(first, leaf) > flen) ipg_blk_error(sto, q);
    int slen = bmp_make_sep(first, leaf, q, n, sep);

    int b = -1, j = -1;
    if (!vstack_pop(stack, &b, &j) || b < 0) ipg_blk_error(sto, p);
    Buffer *pbuf = root;
    if (b != 0) {
      pbuf = ipg_lock_blk(sto, b, 2);
      grp.hold(pbuf, true);
    }
    if (slen + 4 < blk_free_size(pbuf->data)) {
      logged_insert(grp, pbuf->data, (int16_t)b, j + 1, sep, slen);
      break;
    }
    if (b == 0) {
      bmplet_split_root_page(sto, root, sep, j + 1, grp);
      break;
    }
    cut_buf = pbuf;
    p = (int16_t)b;
    s = j + 1;
    memcpy(pend, sep, (size_t)slen);
    plen = slen;
    leaf = false;
  }
  grp.done();
  return 0;
}

void bmplet_split_root_page(Store *sto, Buffer *root_buf, const uint8_t *row, int slot, BtSplitCtx &grp) {
  Block *root = root_buf->data;
  int cnt = blk_slot_num(root);
  int k = ipg_split_keep(root);
  if (slot < 0 || slot > cnt) ipg_blk_error(sto, 0);
  int16_t lb = ipg_take_blk(sto);
  int16_t rb = ipg_take_blk(sto);
  Buffer *lbuf = ipg_lock_blk(sto, lb, 2, BUFF_NEW);
  grp.hold(lbuf, false);
  Buffer *rbuf = ipg_lock_blk(sto, rb, 2, BUFF_NEW);
  grp.hold(rbuf, false);
  int type = blk_type(root);
  Block *left = lbuf->data, *right = rbuf->data;
  ipg_format_blk(sto, left, type, rb, 0);
  ipg_format_blk(sto, right, type, 0, 0);

  ipg_append_rows(root, 0, k, left);
  uint64_t lsn = ipg_next_lsn(sto);
  if (grp.redo()) {
    set_blk_version(left, lsn);
    grp.add_item(make_xbmp_split2(lsn, sto->store_no, lb, left));
  }
  ipg_append_rows(root, k, cnt, right);
  lsn = ipg_next_lsn(sto);
  if (grp.redo()) {
    set_blk_version(right, lsn);
    grp.add_item(make_xbmp_split2(lsn, sto->store_no, rb, right));
  }
  int rlen = bmp_nlrow_len(row);
  if (slot < k)
    logged_insert(grp, left, lb, slot, row, rlen);
  else
    logged_insert(grp, right, rb, slot - k, row, rlen);

  uint8_t lsep[BMP_MAX_ROW + 64], rsep[BMP_MAX_ROW + 64];
  int ll = 0, rl = 0;
  const uint8_t *lf = blk_get_tup(left, 0, &ll);
  const uint8_t *rf = blk_get_tup(right, 0, &rl);
  if (!lf || !rf || bmp_nlrow_len(lf) > ll || bmp_nlrow_len(rf) > rl) ipg_blk_error(sto, 0);
  ll = bmp_make_sep(lf, false, lb, 0, lsep);
  rl = bmp_make_sep(rf, false, rb, 0, rsep);
  lsn = ipg_next_lsn(sto);
  uint64_t ver = blk_version(root);
  if (grp.redo()) {
    grp.add_item(make_xbmp_root(lsn, sto->store_no, lsep, ll, rsep, rl));
    ver = lsn;
  }
  ipg_format_blk(sto, root, BMP_NLEAF, rb, ver);
  blk_insert_tup(root, lsep, (int16_t)ll);
  blk_insert_tup(root, rsep, (int16_t)rl);
}
