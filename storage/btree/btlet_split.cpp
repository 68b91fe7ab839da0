// Page splits of a btlet: a full block is cut at its split point into
// itself and a new block, the pending row goes into its half, and the new
// block's separator climbs into the parent, cutting parents in turn and
// splitting the root into two new blocks under a rebuilt root at the top.
// All of a split's buffers stay held until its end, when its redo items
// are registered as one group (btlet_redo.h). The caller holds the store
// lock X, so no other writer runs in the btlet.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/btlet_redo.h"
#include "storage/log/xlog.h"

BtSplitCtx::~BtSplitCtx() {
  MemCtx *mem = curr_mem();
  for (int i = n_ - 1; i >= 0; --i) {
    if (before_[i]) {
      if (!kept_) memcpy(bufs_[i]->data, before_[i], (size_t)g_blk_size);
      mc_free(mem, before_[i]);
    }
    bufs_[i].reset();
  }
  for (int i = 0; i < item_n_; ++i) mc_free(mem, items_[i]);
  if (items_) mc_free(mem, items_);
}

void BtSplitCtx::hold(Buffer *buf, bool keep_image) {
  // Until it is held here, an error releases it unchanged.
  BuffHandle h(buf, 1, false);
  if (n_ == MAX_HELD) bt_blk_error(sto_, 0);
  uint8_t *img = nullptr;
  if (keep_image) {
    img = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    memcpy(img, buf->data, (size_t)g_blk_size);
  }
  bufs_[n_] = BuffHandle(h.give(), 1, true);
  before_[n_] = img;
  ++n_;
}

void BtSplitCtx::add_item(uint8_t *item) {
  if (item_n_ == item_cap_) {
    int cap = item_cap_ ? item_cap_ * 2 : 16;
    uint8_t **p = (uint8_t **)mc_alloc(curr_mem(), (uint32_t)(cap * sizeof(uint8_t *)));
    if (items_) {
      memcpy(p, items_, (size_t)item_n_ * sizeof(uint8_t *));
      mc_free(curr_mem(), items_);
    }
    items_ = p;
    item_cap_ = cap;
  }
  items_[item_n_++] = item;
}

void BtSplitCtx::done() {
  if (item_n_ > 0) {
    uint64_t pos = reg_xgroup((void *const *)items_, item_n_);
    if (pos)
      for (int i = 0; i < n_; ++i) bufs_[i]->redo_pos = pos;
  }
  kept_ = true;
}

int bt_split_point(const Block *b) {
  int half = (g_blk_size - SLOT_HEAD_SIZE) / 2, sum = 0, n = blk_slot_num(b);
  for (int i = 0; i < n; ++i) {
    int size = (int)((blk_slot_word(b, i) >> 16) & 0x7FFF) + 4;
    if (sum + size >= half) return i;
    sum += size;
  }
  return n;
}

void bt_append_rows(const Block *src, int from, int to, Block *dst) {
  for (int i = from; i < to; ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(src, i, &len);
    blk_insert_tup(dst, r, (int16_t)len);
  }
}

int16_t bt_take_blk(Store *sto) {
  int16_t b = bt_new_blk(sto);
  if (b < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  return b;
}

namespace {

// Length of a leaf or separator row as the row itself says.
int row_len(const uint8_t *r, bool leaf) { return leaf ? bt_lrow_len(r) : bt_nlrow_len(r); }

// Inserts `row` at `slot` of a held block as one logged change.
void logged_insert(BtSplitCtx &ctx, Block *b, int16_t blk, int slot, const uint8_t *row, int len) {
  uint64_t v = bt_next_lsn(ctx.sto());
  if (ctx.redo()) {
    set_blk_version(b, v);
    ctx.add_item(make_xbt_insert(v, ctx.sto()->store_no, blk, (int16_t)slot, row, len));
  }
  blk_insert_nth_tup_i(b, slot, row, len);
}

}  // namespace

void btlet_split_insert(Store *sto, VStack *path, int16_t blk, int16_t slot, Buffer *buf, const uint8_t *lrow,
                        int k) {
  BtSplitCtx ctx(sto);
  ctx.hold(buf, true);
  // Block 0 as the full block would be locked twice: only a btlet in the
  // layout before conversion has its leaf there, and it is converted first.
  if (blk <= 0) bt_blk_error(sto, blk);
  // Every block the split may take is there before anything changes: one
  // per level cut below the root, two for the root.
  int levels = path->depth / 2 - 1;
  if (btlet_free_blks(sto) < levels + 2) zm_raise(ERROR, ERR_DISK_SPACE);
  Buffer *root = bt_lock_blk(sto, 0, 2);
  ctx.hold(root, true);

  uint8_t pend[2 * 1024 + 64], sep[2 * 1024 + 64];
  int plen = bt_lrow_len(lrow);
  if (plen < BT_MIN_LROW_LEN || plen > (int)sizeof pend) bt_blk_error(sto, blk);
  memcpy(pend, lrow, (size_t)plen);
  Buffer *cut_buf = buf;
  int16_t cut_blk = blk;
  int pos = slot;
  bool leaf = true;
  uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
  struct FreeCopy {
    uint8_t *p;
    ~FreeCopy() { mc_free(curr_mem(), p); }
  } free_copy{copy};

  for (;;) {
    Block *cut = cut_buf->data;
    int n = blk_slot_num(cut);
    int m = bt_split_point(cut);
    if (pos < 0 || pos > n || (m == n && pos < m)) bt_blk_error(sto, cut_blk);
    int16_t nb = bt_take_blk(sto);
    Buffer *nbuf = bt_lock_blk(sto, nb, 2, BUFF_NEW);
    ctx.hold(nbuf, false);
    Block *nblk = nbuf->data;
    int type = blk_type(cut);
    bt_format_blk(sto, nblk, type, blk_next(cut), 0);

    memcpy(copy, cut, (size_t)g_blk_size);
    const Block *old = (const Block *)copy;
    bt_format_blk(sto, cut, type, nb, blk_version(old));
    bt_append_rows(old, 0, m, cut);
    uint64_t v = bt_next_lsn(sto);
    if (ctx.redo()) {
      set_blk_version(cut, v);
      ctx.add_item(make_xbt_split1(v, sto->store_no, cut_blk, nb, m));
    }
    bt_append_rows(old, m, n, nblk);
    v = bt_next_lsn(sto);
    if (ctx.redo()) {
      set_blk_version(nblk, v);
      ctx.add_item(make_xbt_split2(v, sto->store_no, nb, nblk));
    }
    if (pos < m)
      logged_insert(ctx, cut, cut_blk, pos, pend, plen);
    else
      logged_insert(ctx, nblk, nb, pos - m, pend, plen);

    int flen = 0;
    const uint8_t *first = blk_get_tup(nblk, 0, &flen);
    if (!first || row_len(first, leaf) > flen) bt_blk_error(sto, nb);
    int slen = bt_make_sep(first, leaf, nb, k, sep);

    int pblk = -1, j = -1;
    if (!vstack_pop(path, &pblk, &j) || pblk < 0) bt_blk_error(sto, cut_blk);
    Buffer *pbuf = root;
    if (pblk != 0) {
      pbuf = bt_lock_blk(sto, pblk, 2);
      ctx.hold(pbuf, true);
    }
    if (slen + 4 < blk_free_size(pbuf->data)) {
      logged_insert(ctx, pbuf->data, (int16_t)pblk, j + 1, sep, slen);
      break;
    }
    if (pblk == 0) {
      btlet_split_root_page(sto, root, sep, j + 1, ctx);
      break;
    }
    cut_buf = pbuf;
    cut_blk = (int16_t)pblk;
    pos = j + 1;
    memcpy(pend, sep, (size_t)slen);
    plen = slen;
    leaf = false;
  }
  ctx.done();
}

void btlet_split_root_page(Store *sto, Buffer *root_buf, const uint8_t *sep, int slot, BtSplitCtx &ctx) {
  Block *root = root_buf->data;
  int n = blk_slot_num(root);
  int b = bt_split_point(root);
  if (slot < 0 || slot > n || b == 0 || b == n) bt_blk_error(sto, 0);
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

  bt_append_rows(root, 0, b, left);
  uint64_t v = bt_next_lsn(sto);
  if (ctx.redo()) {
    set_blk_version(left, v);
    ctx.add_item(make_xbt_split2(v, sto->store_no, lb, left));
  }
  bt_append_rows(root, b, n, right);
  v = bt_next_lsn(sto);
  if (ctx.redo()) {
    set_blk_version(right, v);
    ctx.add_item(make_xbt_split2(v, sto->store_no, rb, right));
  }
  int slen = bt_nlrow_len(sep);
  if (slot < b)
    logged_insert(ctx, left, lb, slot, sep, slen);
  else
    logged_insert(ctx, right, rb, slot - b, sep, slen);

  uint8_t lrow[2 * 1024 + 64], rrow[2 * 1024 + 64];
  int ll = 0, rl = 0;
  const uint8_t *lf = blk_get_tup(left, 0, &ll);
  const uint8_t *rf = blk_get_tup(right, 0, &rl);
  if (!lf || !rf || bt_nlrow_len(lf) > ll || bt_nlrow_len(rf) > rl) bt_blk_error(sto, 0);
  ll = bt_make_sep(lf, false, lb, 0, lrow);
  rl = bt_make_sep(rf, false, rb, 0, rrow);
  v = bt_next_lsn(sto);
  uint64_t ver = blk_version(root);
  if (ctx.redo()) {
    ctx.add_item(make_xbt_root(v, sto->store_no, lrow, ll, rrow, rl));
    ver = v;
  }
  bt_format_blk(sto, root, BT_NLEAF, rb, ver);
  blk_insert_tup(root, lrow, (int16_t)ll);
  blk_insert_tup(root, rrow, (int16_t)rl);
}
