// The insert descent (find_insert_page) and the insert of one (word,
// position) item into the major copy of an ftlet (ftlet_insert_item):
// appended to the word's row, put into a full row whose last item moves to
// a new row, or a new row; in place under the store lock IX, or under X
// when a block must be split.
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/ftidx/ftlet_redo.h"
#include "storage/ftidx/ftlet_sync.h"
#include "storage/ftidx/voc.h"
#include "storage/redo_if.h"
#include "storage/txn/lock.h"

namespace {

constexpr int NEED_X = -1;

bool is_ft_type(int t) { return t == FT_LEAF || t == FT_NLEAF || t == FT_NLEAF1; }

// Is the searched (word, pos) at or above a non-leaf row? A separator
// keeps its item's stored value, which a deletion mark makes negative:
// compared decoded, as the leaf rows are, or the order breaks.
bool nl_not_above(const uint8_t *w, int wl, int64_t p, const uint8_t *r) {
  int c = ft_word_cmp(w, wl, r + FT_NLROW_HEAD, ft_nlrow_wlen(r));
  return c > 0 || (c == 0 && p >= ft_decode(ft_nlrow_pos(r)));
}
// At or above a leaf row keyed by (word, decoded first position)?
bool leaf_not_above(const uint8_t *w, int wl, int64_t p, const uint8_t *r) {
  int c = ft_word_cmp(w, wl, ft_lrow_word(r), ft_lrow_wlen(r));
  int64_t first = ft_lrow_items(r) ? ft_decode(ft_item_pos(r, 0)) : 0;
  return c > 0 || (c == 0 && p >= first);
}

bool same_word(const uint8_t *row, const Word *w) {
  return ft_lrow_wlen(row) == w->len && memcmp(ft_lrow_word(row), w->text, w->len) == 0;
}

// The index of the first item whose decoded position is at or above p.
int first_at_or_above(const uint8_t *row, int64_t p) {
  int n = ft_lrow_items(row), i = 0;
  while (i < n && ft_decode(ft_item_pos(row, i)) < p) ++i;
  return i;
}

// A new row at `slot` of the held leaf as one logged change.
void insert_row_in_place(Store *sto, Buffer *leaf, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  {
    MutexLock g(op_mutex1[sto->store_no % 128]);
    sync_ftlet_insert_row(sto, blk, slot, row, len);
    uint64_t v = bt_next_lsn(sto);
    if (bt_keeps_redo(sto)) {
      set_blk_version(leaf->data, v);
      uint64_t pos = xlog_reg_ft_insert_row(v, sto->store_no, blk, slot, row, len);
      if (pos) leaf->redo_pos = pos;
    }
  }
  blk_insert_nth_tup_i(leaf->data, slot, row, len);
}

// (p, f) into the full row at `slot`, its last item pushed out into *out
// (stored value and count).
void insert_item_in_place(Store *sto, Buffer *leaf, int16_t blk, int16_t slot, int64_t p, uint16_t f,
                          int64_t *out_v, uint16_t *out_c) {
  int len = 0;
  uint8_t *row = (uint8_t *)ft_row_at(leaf->data, slot, &len);
  int n = ft_lrow_items(row);
  *out_v = ft_item_pos(row, n - 1);
  *out_c = ft_item_cnt(row, n - 1);
  int i = first_at_or_above(row, p);
  {
    MutexLock g(op_mutex1[sto->store_no % 128]);
    sync_ftlet_insert_item(sto, blk, slot, (int16_t)i, p, f);
    uint64_t v = bt_next_lsn(sto);
    if (bt_keeps_redo(sto)) {
      set_blk_version(leaf->data, v);
      uint64_t pos = xlog_reg_ft_item(XK_FT_INS_ITEM, v, sto->store_no, blk, slot, (int16_t)i, p, f);
      if (pos) leaf->redo_pos = pos;
    }
  }
  ft_row_insert_item(row, p, f);
}

// Room for a split of the leaf on this path: the 10-block reserve kept and
// a block for every level the split may climb, two for the root.
bool split_room(const Store *sto, const VStack &path) {
  return sto->hot_blk_no < blks_per_chunk() - FT_MIN_FREE_BLKS && btlet_free_blks(sto) >= path.depth / 2 + 1;
}

void set_full(Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  sto->copy_flags |= STO_C_FULL;
}

// One try under the store lock held by the caller (X when `x`): 0, 47, or
// NEED_X when only a split makes room.
int try_insert(Store *sto, Word *w, int64_t p, bool x) {
  VStack path;
  vstack_clear(&path);
  BuffHandle leaf(find_insert_page(sto, w, p, &path), 2, true);
  auto unchanged = [&](int r) {
    leaf.release(1, false);
    return r;
  };
  int blk = 0, h = 0;
  vstack_pop(&path, &blk, &h);
  Block *d = leaf->data;
  int len = 0;
  const uint8_t *row = ft_row_at(d, h, &len);
  if (!row) bt_blk_error(sto, blk);
  int new_len = w->len + 12;
  uint8_t nrow[FT_MAX_WORD + 16];
  int64_t ip = p;
  uint16_t f = w->count;
  bool near_full = sto->hot_blk_no >= blks_per_chunk() - FT_MIN_FREE_BLKS;
  if (same_word(row, w)) {
    int n = ft_lrow_items(row);
    if (n <= FT_MAX_ITEMS - 1 && blk_free_size(d) > 14) {
      int i = append_ft_row(leaf.get(), row, h, p, f);
      {
        MutexLock g(op_mutex1[sto->store_no % 128]);
        sync_ftlet_append_item(sto, (int16_t)blk, (int16_t)h, (int16_t)i, p, f);
        uint64_t v = bt_next_lsn(sto);
        if (bt_keeps_redo(sto)) {
          set_blk_version(d, v);
          uint64_t pos = xlog_reg_ft_item(XK_FT_APPEND, v, sto->store_no, (int16_t)blk, (int16_t)h, (int16_t)i, p, f);
          if (pos) leaf->redo_pos = pos;
        }
      }
      leaf.release(2, true);
      return 0;
    }
    if (blk_free_size(d) <= new_len + 4 && near_full) return unchanged(ERR_DISK_SPACE);
    if (p <= ft_decode(ft_item_pos(row, n - 1))) {
      // The pushed-out item needs a row of its own: the full row is changed
      // only once that row's room is certain, so nothing is lost to a 47.
      bool fits = new_len + 4 < blk_free_size(d);
      if (!fits && !x) return unchanged(NEED_X);
      if (!fits && !split_room(sto, path)) {
        set_full(sto);
        return unchanged(ERR_DISK_SPACE);
      }
      int64_t pv;
      uint16_t pc;
      insert_item_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)h, p, f, &pv, &pc);
      ip = pv;
      f = pc;
      uint16_t fc = f < 127 ? f : 127;
      ft_make_lrow(w->text, w->len, ip, fc, nrow);
      w->count = fc;
      if (fits) {
        insert_row_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)(h + 1), nrow, new_len);
        leaf.release(2, true);
        return 0;
      }
      sync_ftlet_split_insert(sto, &path, (int16_t)blk, (int16_t)(h + 1), nrow, new_len);
      ft_split_insert(sto, &path, (int16_t)blk, (int16_t)(h + 1), leaf.give(), nrow);
      return 0;
    }
  }
  uint16_t fc = f < 127 ? f : 127;
  ft_make_lrow(w->text, w->len, ip, fc, nrow);
  if (new_len + 4 < blk_free_size(d)) {
    insert_row_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)(h + 1), nrow, new_len);
    w->count = fc;
    leaf.release(2, true);
    return 0;
  }
  if (!x) return unchanged(NEED_X);
  if (!split_room(sto, path)) {
    set_full(sto);
    return unchanged(ERR_DISK_SPACE);
  }
  w->count = fc;
  sync_ftlet_split_insert(sto, &path, (int16_t)blk, (int16_t)(h + 1), nrow, new_len);
  ft_split_insert(sto, &path, (int16_t)blk, (int16_t)(h + 1), leaf.give(), nrow);
  return 0;
}

}  // namespace

Buffer *find_insert_page(Store *sto, const Word *w, int64_t p, VStack *stack) {
  vstack_push(stack, sto, -1, -1);
  BuffHandle h(bt_lock_blk(sto, 0, 1), 1, false);
  int blk = 0;
  for (int passed = 0;; ++passed) {
    Block *b = h->data;
    int t = blk_type(b);
    // An empty block (a leaf a split left empty, or damage) ends the descent.
    if (!is_ft_type(t) || blk_slot_num(b) == 0 || (t == FT_LEAF && blk == 0)) bt_blk_error(sto, blk);
    if (t == FT_LEAF) {
      int lo = bt_last_not_above(b, [&](const uint8_t *r) { return leaf_not_above(w->text, w->len, p, r); });
      if (lo < 0) bt_blk_error(sto, blk);
      vstack_push(stack, sto, blk, lo);
      return h.give();
    }
    int lo = bt_last_not_above(b, [&](const uint8_t *r) { return nl_not_above(w->text, w->len, p, r); });
    if (lo < 0) bt_blk_error(sto, blk);
    vstack_push(stack, sto, blk, lo);
    int len = 0;
    int child = ft_nlrow_child(blk_get_tup(b, lo, &len));
    h.release(1, false);
    if (passed + 1 > FT_MAX_DESCENT) bt_blk_error(sto, child);
    h.reset(bt_lock_blk(sto, child, t == FT_NLEAF1 ? 2 : 1));
    blk = child;
  }
}

int append_ft_row(Buffer *leaf, const uint8_t *row, int slot, int64_t p, uint16_t f) {
  int len = ft_lrow_len(row);
  uint8_t buf[2 + FT_MAX_WORD + FT_ITEM * (FT_MAX_ITEMS + 1)];
  memcpy(buf, row, (size_t)len);
  int n = ft_lrow_items(buf), wl = ft_lrow_wlen(buf);
  int i = 0;
  while (i < n && ft_decode(ft_item_pos(buf, i)) <= p) ++i;
  uint8_t *items = buf + 2 + wl;
  memmove(items + FT_ITEM * (i + 1), items + FT_ITEM * i, (size_t)(FT_ITEM * (n - i)));
  memcpy(items + FT_ITEM * i, &p, 8);
  memcpy(items + FT_ITEM * i + 8, &f, 2);
  ft_set_lrow_head(buf, n + 1, wl);
  blk_replace_nth_tup(leaf->data, slot, buf, (int16_t)(len + FT_ITEM));
  return i;
}

int ftlet_insert_item(Store *sto, Word *w, int64_t p) {
  if (w->len == 0 || w->len > FT_MAX_WORD) zm_raise(ERROR, ERR_IDX_DATA);
  bt_wait_barrier();
  sto_redo_room((uint32_t)w->len + 128);
  bt_keep_writer_lock(sto);
  {
    BtStoreLock ix(sto->store_no, LOCK_IX);
    if (ft_major_state(sto) != STO_MAJOR) return 1132;
    if (sto->copy_flags & STO_C_FULL) return ERR_DISK_SPACE;
    int r = try_insert(sto, w, p, false);
    if (r != NEED_X) return r;
  }
  BtStoreLock x(sto->store_no, LOCK_X);
  if (ft_major_state(sto) != STO_MAJOR) return 1132;
  return try_insert(sto, w, p, true);
}
