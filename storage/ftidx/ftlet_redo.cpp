// Redo records of ftlets (kinds 62-69): builders and replay. See
// ftlet_redo.h.
#include "storage/ftidx/ftlet_redo.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/ftidx/ftlet_sync.h"
#include "storage/log/xdispatch.h"
#include "storage/redo_if.h"

namespace {

void put_head(uint8_t *b, uint64_t lsn, uint32_t store_no) {
  redo_put<uint64_t>(b, 8, lsn);
  redo_put<uint32_t>(b, 16, store_no);
}

// Zeroed memory keeps the reserved and spare bytes 0. The record lives in the current memory
// context.
uint8_t *new_rec(uint16_t kind, uint64_t lsn, uint32_t store_no, int len) {
  uint8_t *b = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  redo_set_kind(b, kind);
  put_head(b, lsn, store_no);
  return b;
}

// Copies bytes because fields need not be aligned: the 64-bit position sits at offset 28.
template <typename T>
T get(const uint8_t *b, int off) {
  T v;
  memcpy(&v, b + off, sizeof v);
  return v;
}
template <typename T>
void put(uint8_t *b, int off, T v) {
  memcpy(b + off, &v, sizeof v);
}

// Shared by the logged and the in-memory form of the record, so redo_ft_insert_row can read
// either.
void fill_insert(uint8_t *b, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  put<int16_t>(b, 20, blk);
  put<int16_t>(b, 22, slot);
  put<int32_t>(b, 24, len);
  memcpy(b + 28, row, (size_t)len);
}

// Leaves out the free space between the rows and the slot directory; ft_write_image puts it back
// as zeros.
void fill_split2(uint8_t *b, int16_t blk, const Block *blkp, int l1, int l2) {
  put<int16_t>(b, 20, blk);
  put<uint16_t>(b, 22, (uint16_t)l1);
  put<uint16_t>(b, 24, (uint16_t)l2);
  memcpy(b + 26, blk_bytes(blkp), (size_t)l1);
  memcpy(b + 26 + l1, blk_bytes(blkp) + g_blk_size - l2, (size_t)l2);
}

// The directory takes 4 bytes a row at the block's end, and what is neither directory nor free is
// head and rows. An 8192-byte block with 10 rows and 5000 free bytes gives l2 = 40 and l1 = 3152.
void split2_lens(const Block *b, int *l1, int *l2) {
  *l2 = 4 * blk_slot_num(b);
  *l1 = g_blk_size - *l2 - blk_free_size(b);
}

uint64_t rec_lsn(const uint8_t *rec) { return get<uint64_t>(rec, 8); }

// The store a record names: null with *res set when there is nothing to
// replay (0: the store's batch does not exist; 1: neither major nor copy).
Store *rec_store(const uint8_t *rec, int *res) {
  uint32_t no = get<uint32_t>(rec, 16);
  Store *s = get_store(no);
  // Numbers from TMP_STORE_BASE up give 0 without a look at the batch table. For the others an
  // existing batch without this store gives 1, so the record counts as done.
  if (!s) {
    *res = no < TMP_STORE_BASE && store_batch_tab[no / STORE_BATCH].load(std::memory_order_acquire) ? 1 : 0;
    return nullptr;
  }
  int st = latched_store_state(s);
  // A store on its way out needs no replay, so its records count as done.
  if (st == STO_FREE || st == STO_DROPPED) {
    *res = 1;
    return nullptr;
  }
  return s;
}

// The item tests of the versioned kinds.
bool applies(const Block *b, uint64_t lsn) {
  // The test is strict, which makes replay repeatable: a block at version 40 skips record 40,
  // takes record 41 and is then at 41, so a second pass changes nothing.
  int t = blk_type(b);
  return (t == FT_LEAF || t == FT_NLEAF || t == FT_NLEAF1) && blk_version(b) < lsn;
}

// A logged change that no longer fits is reported, not passed silently.
void report_skip(const Store *s, int blk, int kind) {
  // Does not raise, so that replay goes on with the records that follow.
  report_store_error((int32_t)s->gsto_no, (int32_t)s->store_no, (int16_t)blk);
  reg_sys_trace("OpenIdxErr", "ftlet redo %d skipped: store %u block %d has no room", kind, s->store_no, blk);
}

// The writable row at `slot`, null when the slot holds none.
uint8_t *slot_row(Block *b, int slot) {
  // Hands out a pointer into the block itself, so the caller must hold the block for writing as
  // long as it uses the row.
  if (slot < 0 || slot >= blk_slot_num(b)) return nullptr;
  int len = 0;
  return (uint8_t *)blk_get_tup(b, slot, &len);
}

}  // namespace

// The row keeps its length, so no room in the block is needed. Inserting 15 into 10, 20, 30 leaves
// 10, 15, 20; a caller that still needs 30 must save it beforehand.
bool ft_row_insert_item(uint8_t *row, int64_t pos, uint16_t cnt) {
  int n = ft_lrow_items(row);
  // Past this test some item is at or above pos, so the search below stops at n - 1 at the latest
  // and the move length cannot go negative. Decoded values are compared because deleted items keep
  // their place in the order.
  if (n == 0 || pos > ft_decode(ft_item_pos(row, n - 1))) return false;
  int i = 0;
  while (i < n && ft_decode(ft_item_pos(row, i)) < pos) ++i;
  uint8_t *items = row + 2 + ft_lrow_wlen(row);
  // Regions overlap, hence memmove. In the example i is 1 and one item, 20, moves over 30.
  memmove(items + FT_ITEM * (i + 1), items + FT_ITEM * i, (size_t)(FT_ITEM * (n - 1 - i)));
  memcpy(items + FT_ITEM * i, &pos, 8);
  memcpy(items + FT_ITEM * i + 8, &cnt, 2);
  return true;
}

// Carries no block content: the head alone is enough for ft_format_blocks to rebuild both blocks.
uint64_t xlog_reg_ft_init(uint64_t lsn, uint32_t store_no) {
  RedoBody r(XK_FT_INIT, XFT_INIT_LEN);
  put_head(r.get(), lsn, store_no);
  return r.reg();
}

uint64_t xlog_reg_ft_insert_row(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row,
                                int len) {
  // The row begins at 28, so four spare bytes follow it.
  RedoBody r(XK_FT_INSERT, len + 32);
  put_head(r.get(), lsn, store_no);
  fill_insert(r.get(), blk, slot, row, len);
  return r.reg();
}

// Serves both the append and the item insert, which differ only in kind. Replay finds the place
// from slot and position and does not read the item number.
uint64_t xlog_reg_ft_item(uint16_t kind, uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, int16_t item,
                          int64_t pos, uint16_t cnt) {
  RedoBody r(kind, XFT_ITEM_LEN);
  uint8_t *b = r.get();
  put_head(b, lsn, store_no);
  put<int16_t>(b, 20, blk);
  put<int16_t>(b, 22, slot);
  put<int16_t>(b, 24, item);
  put<int64_t>(b, 28, pos);
  // The 16-bit count is widened to fill its 8-byte field; replay cuts it back.
  put<int64_t>(b, 36, cnt);
  return r.reg();
}

uint64_t xlog_reg_ft_del_item(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, int16_t item) {
  RedoBody r(XK_FT_DEL_ITEM, XFT_DEL_LEN);
  uint8_t *b = r.get();
  put_head(b, lsn, store_no);
  put<int16_t>(b, 20, blk);
  put<int16_t>(b, 22, slot);
  put<int16_t>(b, 24, item);
  return r.reg();
}

// Logs only the row count and the new link, as the kept rows are already in the block. The rows
// that move away need a record of their own, the block image of kind 66.
uint64_t xlog_reg_ft_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep) {
  RedoBody r(XK_FT_SPLIT1, XFT_SPLIT1_LEN);
  uint8_t *b = r.get();
  put_head(b, lsn, store_no);
  put<int16_t>(b, 20, blk);
  put<int16_t>(b, 22, next);
  put<int16_t>(b, 24, (int16_t)keep);
  return r.reg();
}

// Takes the block as it stands, so it must already hold its final rows and next link and must not
// change during the call.
uint64_t xlog_reg_ft_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *blkp) {
  int l1, l2;
  // Measured once, so that the record's size and the copied parts agree.
  split2_lens(blkp, &l1, &l2);
  RedoBody r(XK_FT_SPLIT2, l1 + l2 + 32);
  put_head(r.get(), lsn, store_no);
  fill_split2(r.get(), blk, blkp, l1, l2);
  return r.reg();
}

// Only builds the record and registers nothing. Each separator is a complete upper-level row, as
// ft_make_sep writes it, with its child number inside.
uint8_t *make_xft_root(uint64_t lsn, uint32_t store_no, const uint8_t *l, int l1, const uint8_t *r, int l2) {
  uint8_t *b = new_rec(XK_FT_ROOT, lsn, store_no, l1 + l2 + 32);
  put<int32_t>(b, 20, l1);
  put<int32_t>(b, 24, l2);
  memcpy(b + 28, l, (size_t)l1);
  memcpy(b + 28 + l1, r, (size_t)l2);
  return b;
}

uint8_t *make_xft_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  uint8_t *b = new_rec(XK_FT_INSERT, lsn, store_no, len + 32);
  fill_insert(b, blk, slot, row, len);
  return b;
}

// Same fields as xlog_reg_ft_split1, but returned to the caller instead of registered;
// redo_ftlet_split1 reads both.
uint8_t *make_xft_split1(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t next, int keep) {
  uint8_t *b = new_rec(XK_FT_SPLIT1, lsn, store_no, XFT_SPLIT1_LEN);
  put<int16_t>(b, 20, blk);
  put<int16_t>(b, 22, next);
  put<int16_t>(b, 24, (int16_t)keep);
  return b;
}

// The in-memory twin of xlog_reg_ft_split2: the block is copied now, so later changes to it do not
// reach the record.
uint8_t *make_xft_split2(uint64_t lsn, uint32_t store_no, int16_t blk, const Block *blkp) {
  int l1, l2;
  split2_lens(blkp, &l1, &l2);
  uint8_t *b = new_rec(XK_FT_SPLIT2, lsn, store_no, l1 + l2 + 32);
  fill_split2(b, blk, blkp, l1, l2);
  return b;
}

int redo_ft_new_init(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  // The record's own number, not the store's next: a store record saved
  // later may carry a higher number, which would make the blocks look newer
  // than the records that follow this one.
  uint64_t v = rec_lsn(rec);
  // No version test: the blocks are rewritten whatever they held, and changes made after the first
  // formatting must come from the records that follow.
  ft_format_blocks(s, v, 0);
  {
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = 0;
    s->hot_blk_no = 1;
  }
  bt_set_lsn(s, v);
  save_store_ctl(s, false, false);
  return 1;
}

int redo_ft_root(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int l1 = get<int32_t>(rec, 20), l2 = get<int32_t>(rec, 24);
  // Checked before the root is touched, since the format below destroys its old rows. Each part
  // must hold at least a row head.
  if (l1 < FT_NLROW_HEAD || l2 < FT_NLROW_HEAD || l1 + l2 + 32 > g_blk_size) bt_blk_error(s, 0);
  {
    BuffHandle root(bt_lock_blk(s, 0, 2, BUFF_NEW), 1, true);
    bt_format_blk(s, root->data, FT_NLEAF, -1, lsn);
    // Left separator first: the rows of a block must stay in word order for the descent.
    blk_insert_nth_tup_i(root->data, 0, rec + 28, l1);
    blk_insert_nth_tup_i(root->data, 1, rec + 28 + l1, l2);
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_ft_insert_row(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = get<int16_t>(rec, 20), slot = get<int16_t>(rec, 22);
  int len = get<int32_t>(rec, 24);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      // The row needs its length plus 4 bytes for the slot. A slot equal to the row count is
      // allowed and adds the row at the end.
      if (len > 0 && len + 4 < blk_free_size(d) && slot >= 0 && slot <= blk_slot_num(d))
        blk_insert_nth_tup_i(d, slot, rec + 28, len);
      else
        report_skip(s, blk, XK_FT_INSERT);
      set_blk_version(d, lsn);
    }
  }
  // Done even when the block was already newer, so the store's number follows the record in either
  // case.
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_ftlet_split1(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = get<int16_t>(rec, 20), next = get<int16_t>(rec, 22);
  int keep = get<int16_t>(rec, 24);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      // Raises instead of skipping: a keep count above the rows present means the block is not in
      // the state the record was made from.
      if (keep < 0 || keep > blk_slot_num(d)) bt_blk_error(s, blk);
      ft_cut_block(s, d, keep, next);
      // ft_cut_block keeps the old version, so the new one is set after it. Set earlier, it would
      // still survive the cut, but left out, the record would apply again.
      set_blk_version(d, lsn);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_ftlet_split2(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = get<int16_t>(rec, 20);
  int l1 = get<uint16_t>(rec, 22), l2 = get<uint16_t>(rec, 24);
  // The two parts must fit in one block, and the first must hold at least the whole block head,
  // which ft_write_image copies over the cleared block.
  if (l1 + l2 > g_blk_size || l1 < SLOT_HEAD_SIZE) bt_blk_error(s, blk);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
    ft_write_image(s, b->data, rec + 26, l1, rec + 26 + l1, l2);
    // The copied head brings the version the block had when the record was built; the record's own
    // number replaces it.
    set_blk_version(b->data, lsn);
  }
  {
    MutexLock lk(store_latch(s->store_no));
    // Only raised, so replaying an older record cannot take the number back below blocks already
    // in use.
    if (s->hot_blk_no < blk) s->hot_blk_no = blk;
  }
  bt_set_lsn(s, lsn);
  // Saved here because the hot block may have changed; the replays that only alter rows leave the
  // control data unsaved.
  save_store_ctl(s, false, false);
  return 1;
}

int redo_ft_append_item(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = get<int16_t>(rec, 20), slot = get<int16_t>(rec, 22);
  int64_t pos = get<int64_t>(rec, 28);
  uint16_t cnt = (uint16_t)get<int64_t>(rec, 36);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      uint8_t *row = slot_row(d, slot);
      // The item limit and the room are both tested before the row grows. A slot without a row is
      // passed over with no report, and the version still moves on.
      if (row && ft_lrow_items(row) <= FT_MAX_ITEMS - 1 && blk_free_size(d) > 14)
        append_ft_row(b.get(), row, slot, pos, cnt);
      else if (row)
        report_skip(s, blk, XK_FT_APPEND);
      set_blk_version(d, lsn);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_ft_insert_item(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = get<int16_t>(rec, 20), slot = get<int16_t>(rec, 22);
  int64_t pos = get<int64_t>(rec, 28);
  uint16_t cnt = (uint16_t)get<int64_t>(rec, 36);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      uint8_t *row = slot_row(d, slot);
      // No test of the free space, as the row does not grow. It fails only for a row without items
      // or a position above the last one.
      if (row && !ft_row_insert_item(row, pos, cnt)) report_skip(s, blk, XK_FT_INS_ITEM);
      set_blk_version(d, lsn);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

int redo_ftlet_del_item(const uint8_t *rec) {
  int res = 0;
  Store *s = rec_store(rec, &res);
  if (!s) return res;
  uint64_t lsn = rec_lsn(rec);
  int16_t blk = get<int16_t>(rec, 20), slot = get<int16_t>(rec, 22), item = get<int16_t>(rec, 24);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
    Block *d = b->data;
    if (applies(d, lsn)) {
      uint8_t *row = slot_row(d, slot);
      // The result is ignored: an item that is already deleted, or not there, leaves nothing to
      // do.
      if (row) ft_mark_item(row, item);
      set_blk_version(d, lsn);
    }
  }
  bt_set_lsn(s, lsn);
  return 1;
}

// Must run before any ftlet record is replayed. Each handler turns the int result into a bool:
// false only when the store does not exist, true also for records that were skipped.
void init_ftlet() {
  init_ftlet_sync();
  set_redo_handler(XK_FT_INIT, [](const uint8_t *r) { return redo_ft_new_init(r) != 0; });
  set_redo_handler(XK_FT_ROOT, [](const uint8_t *r) { return redo_ft_root(r) != 0; });
  set_redo_handler(XK_FT_INSERT, [](const uint8_t *r) { return redo_ft_insert_row(r) != 0; });
  set_redo_handler(XK_FT_SPLIT1, [](const uint8_t *r) { return redo_ftlet_split1(r) != 0; });
  set_redo_handler(XK_FT_SPLIT2, [](const uint8_t *r) { return redo_ftlet_split2(r) != 0; });
  set_redo_handler(XK_FT_APPEND, [](const uint8_t *r) { return redo_ft_append_item(r) != 0; });
  set_redo_handler(XK_FT_INS_ITEM, [](const uint8_t *r) { return redo_ft_insert_item(r) != 0; });
  set_redo_handler(XK_FT_DEL_ITEM, [](const uint8_t *r) { return redo_ftlet_del_item(r) != 0; });
}
