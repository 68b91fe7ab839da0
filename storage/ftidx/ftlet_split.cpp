// Page splits of an ftlet: the full block is cut into itself and a new
// block, the pending row goes into its half, and the new block's separator
// climbs the path, cutting parents in turn and splitting the root under a
// new type-12 root at the top. Every buffer stays held until the split's
// records are registered as one redo group.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/ftidx/ftlet_redo.h"

namespace {

// The largest leaf row: a full word and a full array of items. pend is sized from it, and a longer
// row is refused before it is copied there.
constexpr int MAX_ROW = 2 + FT_MAX_WORD + FT_ITEM * FT_MAX_ITEMS;

int row_len(const uint8_t *r, bool leaf) { return leaf ? ft_lrow_len(r) : ft_nlrow_len(r); }

// Takes a change number even when no redo is kept; only the version and the record depend on
// ctx.redo(). The record is collected in ctx with the split's others, not registered here.
void logged_insert(BtSplitCtx &ctx, Block *b, int16_t blk, int slot, const uint8_t *row, int len) {
  uint64_t v = bt_next_lsn(ctx.sto());
  if (ctx.redo()) {
    set_blk_version(b, v);
    ctx.add_item(make_xft_insert(v, ctx.sto()->store_no, blk, (int16_t)slot, row, len));
  }
  blk_insert_nth_tup_i(b, slot, row, len);
}

}  // namespace

// `stack` is used up: each turn pops a parent block and the slot followed in it, nearest parent
// first. leaf_buf passes to ctx, so the caller must not release it. Failures raise; the return
// value is 0.
int ft_split_insert(Store *sto, VStack *stack, int16_t blk, int16_t slot, Buffer *leaf_buf, const uint8_t *row) {
  BtSplitCtx ctx(sto);
  ctx.hold(leaf_buf, true);
  if (blk <= 0) bt_blk_error(sto, blk);
  int levels = stack->depth / 2 - 1;
  if (btlet_free_blks(sto) < levels + 2) zm_raise(ERROR, ERR_DISK_SPACE);
  // Block 0 is locked once, here; pbuf reuses this buffer when the climb reaches it.
  Buffer *root = bt_lock_blk(sto, 0, 2);
  ctx.hold(root, true);

  uint8_t pend[MAX_ROW + 16], sep[FT_NLROW_HEAD + FT_MAX_WORD + 16];
  bool leaf = true;
  int plen = ft_lrow_len(row);
  if (plen > MAX_ROW) bt_blk_error(sto, blk);
  memcpy(pend, row, (size_t)plen);
  Buffer *cut_buf = leaf_buf;
  int16_t cut_blk = blk;
  int pos = slot;
  for (;;) {
    Block *cut = cut_buf->data;
    int n = blk_slot_num(cut);
    int k = bt_split_point(cut);
    if (pos < 0 || pos > n) bt_blk_error(sto, cut_blk);
    int16_t nb = bt_take_blk(sto);
    Buffer *nbuf = bt_lock_blk(sto, nb, 2, BUFF_NEW);
    ctx.hold(nbuf, false);
    Block *nblk = nbuf->data;
    int type = blk_type(cut);
    // The new block takes over the old next link, so this must come before ft_cut_block, which is
    // given nb as the cut block's next.
    bt_format_blk(sto, nblk, type, blk_next(cut), 0);

    uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    // ft_cut_block drops the rows from k on, so the new block is filled from this copy.
    memcpy(copy, cut, (size_t)g_blk_size);
    ft_cut_block(sto, cut, k, nb);
    uint64_t v = bt_next_lsn(sto);
    if (ctx.redo()) {
      set_blk_version(cut, v);
      ctx.add_item(make_xft_split1(v, sto->store_no, cut_blk, nb, k));
    }
    bt_append_rows((const Block *)copy, k, n, nblk);
    mc_free(curr_mem(), copy);
    v = bt_next_lsn(sto);
    if (ctx.redo()) {
      set_blk_version(nblk, v);
      ctx.add_item(make_xft_split2(v, sto->store_no, nb, nblk));
    }
    // With n = 10 and k = 5, pos 3 stays in the cut block, pos 7 becomes slot 2 of the new one and
    // pos 5 its slot 0. The separator is made after this, because the pending row may be the new
    // block's first.
    if (pos < k)
      logged_insert(ctx, cut, cut_blk, pos, pend, plen);
    else
      logged_insert(ctx, nblk, nb, pos - k, pend, plen);

    int flen = 0;
    const uint8_t *first = ft_row_at(nblk, 0, &flen);
    if (!first || row_len(first, leaf) > flen) bt_blk_error(sto, nb);
    int slen = ft_make_sep(first, leaf, nb, sep);

    int pblk = -1, j = -1;
    if (!vstack_pop(stack, &pblk, &j) || pblk < 0) bt_blk_error(sto, cut_blk);
    Buffer *pbuf = root;
    if (pblk != 0) {
      pbuf = bt_lock_blk(sto, pblk, 2);
      ctx.hold(pbuf, true);
    }
    // The extra 4 bytes are the row's slot entry. When the separator fits, the levels above stay
    // unchanged and the climb ends.
    if (slen + 4 < blk_free_size(pbuf->data)) {
      logged_insert(ctx, pbuf->data, (int16_t)pblk, j + 1, sep, slen);
      break;
    }
    if (pblk == 0) {
      ftlet_split_root_page(sto, root, sep, j + 1, ctx);
      break;
    }
    cut_buf = pbuf;
    cut_blk = (int16_t)pblk;
    pos = j + 1;
    // The next turn overwrites sep, so the separator moves to pend first.
    memcpy(pend, sep, (size_t)slen);
    plen = slen;
    leaf = false;
  }
  ctx.done();
  return 0;
}

void ftlet_split_root_page(Store *sto, Buffer *root_buf, const uint8_t *row, int slot, BtSplitCtx &ctx) {
  Block *root = root_buf->data;
  int n = blk_slot_num(root);
  int k = bt_split_point(root);
  // Neither half may be empty, since a separator is made from the first row of each.
  if (slot < 0 || slot > n || k == 0 || k == n) bt_blk_error(sto, 0);
  int16_t lb = bt_take_blk(sto);
  int16_t rb = bt_take_blk(sto);
  Buffer *lbuf = bt_lock_blk(sto, lb, 2, BUFF_NEW);
  ctx.hold(lbuf, false);
  Buffer *rbuf = bt_lock_blk(sto, rb, 2, BUFF_NEW);
  ctx.hold(rbuf, false);
  int type = blk_type(root);
  Block *left = lbuf->data, *right = rbuf->data;
  bt_format_blk(sto, left, type, rb, 0);
  bt_format_blk(sto, right, type, 0, 0);
  // No copy is needed here: the root keeps its rows until it is formatted below.
  bt_append_rows(root, 0, k, left);
  uint64_t v = bt_next_lsn(sto);
  if (ctx.redo()) {
    set_blk_version(left, v);
    ctx.add_item(make_xft_split2(v, sto->store_no, lb, left));
  }
  bt_append_rows(root, k, n, right);
  v = bt_next_lsn(sto);
  if (ctx.redo()) {
    set_blk_version(right, v);
    ctx.add_item(make_xft_split2(v, sto->store_no, rb, right));
  }
  int rlen = ft_nlrow_len(row);
  if (slot < k)
    logged_insert(ctx, left, lb, slot, row, rlen);
  else
    logged_insert(ctx, right, rb, slot - k, row, rlen);

  uint8_t lsep[FT_NLROW_HEAD + FT_MAX_WORD + 16], rsep[FT_NLROW_HEAD + FT_MAX_WORD + 16];
  int ll = 0, rl = 0;
  const uint8_t *lf = ft_row_at(left, 0, &ll);
  const uint8_t *rf = ft_row_at(right, 0, &rl);
  if (!lf || !rf || ft_nlrow_len(lf) > ll || ft_nlrow_len(rf) > rl) bt_blk_error(sto, 0);
  ll = ft_make_sep(lf, false, lb, lsep);
  rl = ft_make_sep(rf, false, rb, rsep);
  v = bt_next_lsn(sto);
  // Formatting rewrites the root's header, so its present version is carried over when no redo
  // record brings a new one.
  uint64_t ver = blk_version(root);
  if (ctx.redo()) {
    ctx.add_item(make_xft_root(v, sto->store_no, lsep, ll, rsep, rl));
    ver = v;
  }
  bt_format_blk(sto, root, FT_NLEAF, rb, ver);
  blk_insert_tup(root, lsep, (int16_t)ll);
  blk_insert_tup(root, rsep, (int16_t)rl);
}
