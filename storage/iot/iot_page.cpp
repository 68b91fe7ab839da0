// Iotlet pages: row lengths and columns, key comparison, separators and
// descriptors, the root's formatting, the descent to a leaf, the re-find of
// a moved row, the rebuild of the upper levels and the row count.
#include <atomic>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "storage/redo_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_visible.h"

namespace {

// Null until a source is installed. The release store and acquire loads make whatever the
// installer prepared beforehand visible to the thread that calls the function.
std::atomic<IotRecIdFn> rec_id_fn{nullptr};

// Column i of a row in any of the forms a descent compares with.
const uint8_t *key_col_of(const uint8_t *row, bool leaf, int i, int k, int *len) {
  if (leaf) return iot_row_col(row, i, len);
  return bt_key_col(bt_sep_key(row), i, k, len);
}

// The new row's key against a leaf row or separator: negative, 0 or
// positive; a minimum row or separator is below.
int row_cmp(const uint8_t *brow, const uint8_t *other, bool leaf, const uint8_t *types, int k) {
  // Tested before any column is read: a minimum row or separator carries no key, so its columns
  // would look like nulls and be ordered as such.
  if (leaf ? iot_row_is_min(other) : bt_nlrow_is_min(other)) return 1;
  for (int i = 0; i < k; ++i) {
    int la = 0, lb = 0;
    const uint8_t *a = iot_row_col(brow, i, &la);
    const uint8_t *b = key_col_of(other, leaf, i, k, &lb);
    // The top bit of the type byte is masked off and takes no part in the comparison. The first
    // differing column decides.
    int r = bt_col_cmp((uint8_t)(types[i] & 0x7F), a, la, b, lb);
    if (r) return r;
  }
  return 0;
}

// The last row of the block not above the new row (equal keys lead right).
int last_not_above(const Block *b, const uint8_t *brow, const uint8_t *types, int k, bool leaf) {
  // With leaf keys minimum, 10, 20, 20, 30 and a new key 20, the answer is slot 3, so a new
  // duplicate goes behind the existing ones.
  return bt_last_not_above(b, [&](const uint8_t *r) { return row_cmp(brow, r, leaf, types, k) >= 0; });
}

bool is_iot_type(int t) { return t == IOT_LEAF || t == IOT_NLEAF || t == IOT_NLEAF1; }

// A keyed row of k columns in the BtNLRow / Btlet forms: `head` bytes of
// fixed part, then k offsets, then the key bytes.
uint8_t *keyed_row(const uint8_t *brow, int head, int k, int max_len) {
  // The first pass only adds up the size, so the limit is checked before anything is allocated or
  // the length is narrowed to 16 bits.
  int len = head + 2 * k;
  for (int i = 0; i < k; ++i) {
    int l = 0;
    if (iot_row_col(brow, i, &l)) len += l;
  }
  if (len > max_len) zm_raise(ERROR, ERR_IDX_DATA);
  uint8_t *out = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  // In both forms the total length fills the last two bytes of the fixed part. The bytes before it
  // stay zero for the caller to fill.
  bt_wr16(out, head - 2, (int16_t)len);
  int at = head + 2 * k;
  for (int i = 0; i < k; ++i) {
    int l = 0;
    const uint8_t *c = iot_row_col(brow, i, &l);
    if (!c) {
      // A null column stores the negated offset at which its bytes would have started. Offsets
      // begin behind the offset table, so they are never 0 and the sign is unambiguous. With head
      // 4, k 2, a null and then a 3-byte value, the offsets are -8 and 8 and the length is 11.
      bt_wr16(out, head + 2 * i, (int16_t)-at);
      continue;
    }
    bt_wr16(out, head + 2 * i, (int16_t)at);
    memcpy(out + at, c, (size_t)l);
    at += l;
  }
  return out;
}

}  // namespace

void set_iot_rec_id_fn(IotRecIdFn fn) { rec_id_fn.store(fn, std::memory_order_release); }

uint64_t iot_new_rec_id() {
  IotRecIdFn f = rec_id_fn.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Cut to the bits of IOT_NO_REC first, so that the id noted as issued is the very one the caller
  // gets.
  uint64_t id = f() & (uint64_t)IOT_NO_REC;
  // Ids only grow: a command snapshot tells the inserts after it by them.
  note_rec_id_issued(id);
  return id;
}

void iot_min_row(uint8_t out[IOT_MIN_ROW_LEN]) {
  memset(out, 0, IOT_MIN_ROW_LEN);
  out[24] = 0x43;
}

int GetRowLen(const uint8_t *r) {
  if (iot_row_is_min(r)) return IOT_MIN_ROW_LEN;
  const uint8_t *s = r + BROW_HEAD_LEN;
  int n = srow_col_num(s), w = srow_off_width(s);
  // The first offset entry gives the length of the column data, read high byte first when entries
  // are two bytes wide. With 3 columns, one-byte entries, a 1-byte null part and 10 data bytes the
  // row takes 26 + 1 + 3 + 10 = 40.
  int d = n == 0 ? 0 : (w == 2 ? (s[2 + srow_null_len(n)] << 8 | s[3 + srow_null_len(n)]) : s[2 + srow_null_len(n)]);
  return 26 + srow_null_len(n) + n * w + d;
}

const uint8_t *iot_row_col(const uint8_t *brow, int i, int *len) {
  *len = 0;
  if (iot_row_is_min(brow)) return nullptr;
  const uint8_t *s = brow + BROW_HEAD_LEN;
  // A column past the row's own count reads as null, just like a stored null, so callers need no
  // separate test for short rows.
  if (i < 0 || i >= srow_col_num(s)) return nullptr;
  const uint8_t *d = nullptr;
  if (!srow_field(s, i, &d, len)) {
    *len = 0;
    return nullptr;
  }
  return d;
}

Buffer *iot_lock_blk(const Store *sto, int blk, int mode, int flags) { return lock_store_buff(sto, blk, mode, flags); }

Buffer *iot_lock_new_blk(Store *sto, int blk) {
  // Read unchecked: what matters is the version the disk holds, whatever
  // the image's kind or state.
  Buffer *b = iot_lock_blk(sto, blk, 2, BUFF_NO_CHECK);
  // A reused block may carry a higher version than this store has reached. Replay skips blocks
  // that are not older than a record, so the counter is lifted first: with 900 on the block and 5
  // in the store, it goes on from 900. The caller must therefore take its version after this call.
  uint64_t old = blk_version(b->data);
  MutexLock lk(store_latch(sto->store_no));
  if (sto->lsn < old) sto->lsn = old;
  return b;
}

int key_cmp_brow(const Key *key, const uint8_t *brow) {
  if (iot_row_is_min(brow)) return 1;
  for (int i = 0; i < key->count; ++i) {
    const KeyEntry &e = key->ent[i];
    // A bound entry ends the comparison with its own sign, placing the key before or after all
    // rows that share the earlier columns. Key (5, bound -1) is below row (5, 9) but still above
    // row (4, 9).
    if (e.bound) return e.bound;
    int len = 0;
    const uint8_t *c = iot_row_col(brow, i, &len);
    const void *v = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
    int r = bt_col_cmp((uint8_t)(e.type_id & 0x7F), v, v ? (int)var_len(&e.val) : 0, c, len);
    if (r) return r;
  }
  return 0;
}

uint8_t *make_prow(const uint8_t *brow, int16_t blk, int k) {
  if (iot_row_is_min(brow)) {
    uint8_t *s = (uint8_t *)mc_alloc0(curr_mem(), BT_MIN_NLROW_LEN);
    bt_wr16(s, 0, blk);
    bt_wr16(s, 2, BT_MIN_NLROW_LEN);
    return s;
  }
  int l0 = 0;
  // A null first key column gives no separator, and the caller must handle the null result. Nulls
  // in later columns are kept.
  if (k > 0 && !iot_row_col(brow, 0, &l0)) return nullptr;
  uint8_t *s = keyed_row(brow, BT_NLROW_HEAD, k, IOT_MAX_ROW);
  bt_wr16(s, 0, blk);
  return s;
}

// Upper levels reuse the lower level's separator; the copy differs only in its child block.
uint8_t *make_prow1(const uint8_t *sep, int16_t blk) {
  int len = bt_nlrow_len(sep);
  uint8_t *s = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
  memcpy(s, sep, (size_t)len);
  bt_wr16(s, 0, blk);
  return s;
}

uint8_t *make_iotlet(const uint8_t *brow, uint32_t gsto_no, int k) {
  uint8_t *d;
  if (iot_row_is_min(brow)) {
    d = (uint8_t *)mc_alloc0(curr_mem(), BT_MIN_DESC_LEN);
    bt_wr16(d, 4, BT_MIN_DESC_LEN);
  } else {
    d = keyed_row(brow, BT_DESC_HEAD, k, 32767);
  }
  memcpy(d, &gsto_no, 4);
  return d;
}

void iot_fill_root(Store *sto, Buffer *buf, int16_t blk, uint64_t v) {
  // The root carries the record's version, so that a replay of the record
  // never reformats a root whose later (also unlogged, imported) rows
  // reached disk.
  bt_format_blk(sto, buf->data, IOT_LEAF, -1, v);
  uint8_t min[IOT_MIN_ROW_LEN];
  iot_min_row(min);
  if (bt_keeps_redo(sto)) {
    uint64_t pos = xlog_reg_iot_init(v, sto->store_no, blk, min, IOT_MIN_ROW_LEN);
    if (pos) buf->redo_pos = pos;
  }
  blk_insert_nth_tup_i(buf->data, 0, min, IOT_MIN_ROW_LEN);
}

void iot_set_root(Store *sto, int16_t blk) {
  {
    MutexLock lk(store_latch(sto->store_no));
    // The root and the high block change under one latch, as other code tests both for "not yet
    // set up". The high block only ever rises.
    sto->root_blk_no = blk;
    if (sto->hot_blk_no < blk) sto->hot_blk_no = blk;
  }
  save_store_ctl(sto, true, false);
}

void iotlet_init_root_page(Store *sto) {
  int16_t blk = bt_new_blk(sto);
  BuffHandle b(iot_lock_new_blk(sto, blk), 1, true);
  uint64_t v = bt_next_lsn(sto);
  sync_iot_init(sto, v, blk);
  iot_fill_root(sto, b.get(), blk, v);
  // The block is filled and released before the root number is published, so a descent cannot
  // reach an unformatted root.
  b.reset();
  iot_set_root(sto, blk);
}

uint8_t *get_iotlet_info(uint16_t, uint32_t store_no, int k) {
  Store *sto = get_store(store_no);
  if (!sto) zm_raise(SYSEX, IOT_NO_STORE);
  // Taken before the test below, so of two callers meeting an empty store only one builds the
  // root.
  HeapLock x(LOCK_KIND_STORE | store_no, LOCK_X, false);
  if (sto->hot_blk_no < 0 || sto->root_blk_no < 0) iotlet_init_root_page(sto);
  // Block 0 stays the first leaf however the tree grows, so its first row is the iotlet's lowest
  // and names it.
  BuffHandle b(iot_lock_blk(sto, 0, 2), 1, false);
  int len = 0;
  const uint8_t *r = blk_get_tup(b.blk(), 0, &len);
  if (!r) bt_blk_error(sto, 0);
  return make_iotlet(r, sto->gsto_no, k);
}

Buffer *find_insert_page(Store *sto, const uint8_t *brow, const uint8_t *types, int k, VStack *path, bool xpath) {
  vstack_push(path, sto, -1, -1);
  int blk = sto->root_blk_no;
  BuffHandle h(iot_lock_blk(sto, blk, 1), 1, true);
  // The root's kind is known only once it is locked. A leaf is let go and locked again
  // exclusively; since it may change in between, the loop reads the type afresh.
  if (blk_type(h.blk()) == IOT_LEAF) {
    h.reset();
    h.reset(iot_lock_blk(sto, blk, 2));
  }
  for (int passed = 0;; ++passed) {
    const Block *b = h.blk();
    int t = blk_type(b);
    if (!is_iot_type(t) || blk_slot_num(b) == 0) bt_blk_error(sto, blk);
    int lo = last_not_above(b, brow, types, k, t == IOT_LEAF);
    if (lo < 0) bt_blk_error(sto, blk);
    vstack_push(path, sto, blk, lo);
    if (t == IOT_LEAF) return h.give();
    int len = 0;
    // Copied out before the release below, after which b must not be used.
    int child = bt_nlrow_child(blk_get_tup(b, lo, &len));
    h.reset();
    if (passed + 1 > BT_MAX_DESCENT) bt_blk_error(sto, child);
    // IOT_NLEAF1 is the level right above the leaves, so its child is locked exclusively at once;
    // xpath asks for that on every level below the root.
    h.reset(iot_lock_blk(sto, child, xpath || t == IOT_NLEAF1 ? 2 : 1));
    blk = child;
  }
}

// Takes over the caller's held block. On success the block holding the row comes back held, with
// *blk and *slot updated; on null nothing is held any more.
Buffer *iot_repos(Store *sto, Buffer *buf, int16_t *blk, int16_t *slot, uint64_t rec_id) {
  BuffHandle h(buf, 1, true);
  int len = 0;
  if (*slot >= 0 && *slot < blk_slot_num(h.blk())) {
    const uint8_t *r = blk_get_tup(h.blk(), *slot, &len);
    if (r && !iot_row_is_min(r) && iot_rec_id(r) == rec_id) return h.give();
  }
  const int16_t start = *blk;
  bool restarted = false;
  for (int followed = 0;; ++followed) {
    const Block *b = h.blk();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (r && !iot_row_is_min(r) && iot_rec_id(r) == rec_id) {
        *slot = (int16_t)i;
        return h.give();
      }
    }
    int16_t next = blk_next(b);
    if (next <= 0) {
      // A piece split rebuilds the leaves of the half that keeps the
      // global store, so a row may now lie left of its old position: the
      // chain is searched once more from its first leaf.
      if (restarted || start == 0) return nullptr;
      // With the chain 0, 3, 5, 8 and a start at 5, the search reads 5 and 8, then 0, 3, 5 and 8,
      // and then gives up. A start at 0 has already seen everything.
      restarted = true;
      next = 0;
      followed = 0;
    }
    if (followed > blks_per_chunk()) bt_blk_error(sto, next);
    h.reset();
    h.reset(iot_lock_blk(sto, next, 2));
    *blk = next;
  }
}

int64_t iotlet_get_irow_num(Store *sto) {
  if (sto->hot_blk_no < 0 || sto->root_blk_no < 0) return 0;
  int64_t n = 0;
  int blk = 0;
  // Block 0 is the first leaf, but a next of 0 or less ends the chain, so the first round is let
  // in by the counter.
  for (int followed = 0; blk > 0 || followed == 0; ++followed) {
    if (followed > blks_per_chunk()) bt_blk_error(sto, blk);
    BuffHandle h(iot_lock_blk(sto, blk, 1), 1, false);
    // Counts slots: the minimum row and delete-marked rows are included, so a fresh iotlet gives
    // 1.
    n += blk_slot_num(h.blk());
    blk = blk_next(h.blk());
  }
  return n;
}

void iotlet_rebuild_nlblks(Store *sto, const uint8_t *types, int k) {
  (void)types;
  int first = 0;
  bool leaves = true;
  int bs = g_blk_size;
  // Each round builds one level above the chain starting at first, until a level is a single
  // block, which becomes the root. If 100 separators fit a block, 250 leaves give 3 blocks, then
  // 1. A lone leaf is its own root.
  for (;;) {
    // Waited for while no block is held, since the checkpoint behind the barrier may need to write
    // one.
    bt_wait_barrier();
    int16_t next0;
    {
      BuffHandle f(iot_lock_blk(sto, first, 2), 1, false);
      next0 = blk_next(f.blk());
    }
    if (next0 <= 0) break;
    int type = leaves ? IOT_NLEAF1 : IOT_NLEAF;
    int16_t top = bt_new_blk(sto);
    if (top < 0) zm_raise(ERROR, ERR_DISK_SPACE);
    BuffHandle cur(iot_lock_blk(sto, top, 2, BUFF_NEW), 1, true);
    bt_format_blk(sto, cur.blk(), type, -1, 0);
    int16_t cur_no = top;
    int blk = first;
    while (blk >= 0) {
      BuffHandle src(iot_lock_blk(sto, blk, 2), 1, false);
      int len = 0;
      const uint8_t *r0 = blk_get_tup(src.blk(), 0, &len);
      if (!r0) bt_blk_error(sto, blk);
      uint8_t *sep = leaves ? make_prow(r0, (int16_t)blk, k) : make_prow1(r0, (int16_t)blk);
      if (!sep) bt_blk_error(sto, blk);
      int slen = bt_nlrow_len(sep);
      // A tenth of each block stays free for later separators: with 8192-byte blocks a new one
      // starts when less than slen + 819 bytes remain.
      if (blk_free_size(cur.blk()) < slen + bs / 10) {
        int16_t nb = bt_new_blk(sto);
        if (nb < 0) {
          mc_free(curr_mem(), sep);
          zm_raise(ERROR, ERR_DISK_SPACE);
        }
        // The link is set before the block is logged, because the record copies the block as it
        // stands.
        set_blk_next(cur.blk(), nb);
        if (bt_keeps_redo(sto)) {
          uint64_t pos = xlog_reg_copy_blk(sto->store_no, cur_no, cur.blk());
          if (pos) cur->redo_pos = pos;
        }
        cur.reset(iot_lock_blk(sto, nb, 2, BUFF_NEW));
        bt_format_blk(sto, cur.blk(), type, -1, 0);
        cur_no = nb;
      }
      blk_insert_tup(cur.blk(), sep, (int16_t)slen);
      mc_free(curr_mem(), sep);
      int16_t nx = blk_next(src.blk());
      blk = nx > 0 ? nx : -1;
    }
    // The level's last block has no successor to trigger its logging, so it is logged here.
    if (bt_keeps_redo(sto)) {
      uint64_t pos = xlog_reg_copy_blk(sto->store_no, cur_no, cur.blk());
      if (pos) cur->redo_pos = pos;
    }
    cur.reset();
    first = top;
    leaves = false;
  }
  bt_next_lsn(sto);
  {
    // The root is switched only after every level is complete.
    MutexLock lk(store_latch(sto->store_no));
    sto->root_blk_no = (int16_t)first;
  }
  save_store_ctl(sto, true, false);
}

IotRecIdFn iot_rec_id_fn_now() { return rec_id_fn.load(std::memory_order_acquire); }
