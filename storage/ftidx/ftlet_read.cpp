// Reads of an ftlet (prefix reads, the leaf-row count) and the rebuild of
// its upper levels over leaves a bulk build wrote.
#include <unistd.h>

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"

namespace {

bool is_ft_type(int t) { return t == FT_LEAF || t == FT_NLEAF || t == FT_NLEAF1; }

// An empty prefix matches every word.
bool begins_with(const uint8_t *w, int wl, const uint8_t *t, int m) { return wl >= m && memcmp(w, t, (size_t)m) == 0; }

// The level being written by the rebuild.
struct Target {
  Store *sto;
  // When set, each closed block is also logged as a full copy and carries that log position.
  bool log_blks;
  // Holds the block from open() to close(); only one target block is held at a time.
  BuffHandle h;
  int16_t blk = -1;

  void open(int16_t b, int type) {
    blk = b;
    h.reset(bt_lock_blk(sto, b, 2, BUFF_NEW));
    // The block's own version is read before the format clears it and is put back.
    bt_format_blk(sto, h->data, type, -1, blk_version(h->data));
  }
  // Sends and logs the block and lets it go; the size its first row adds
  // to the next level.
  int close() {
    if (bt_keeps_redo(sto)) {
      sync_block_data(sto, blk, h->data, log_blks);
      if (log_blks) {
        uint64_t pos = xlog_reg_copy_blk(sto->store_no, blk, h->data);
        if (pos) h->redo_pos = pos;
      }
    }
    int len = 0;
    const uint8_t *r = ft_row_at(h->data, 0, &len);
    // Twelve bytes of row head, four for the slot, plus the word: a 5-byte word adds 21. The sum
    // over a level tells the rebuild whether the next level fits in the root.
    int add = r ? ft_nlrow_wlen(r) + 16 : 16;
    h.release(1, true);
    return add;
  }
};

}  // namespace

// Appends the live positions of all words that begin with the m bytes at t, in row order; `out` is
// not cleared first. It descends from block 0 to a leaf, then follows the next links.
void ftlet_get_rowposs(Store *sto, const uint8_t *t, int m, std::vector<int64_t> &out) {
  if (!sto) zm_raise(SYSEX, 847);
  BuffHandle h(bt_lock_blk(sto, 0, 1), 1, false);
  int blk = 0;
  for (int passed = 0;; ++passed) {
    Block *b = h->data;
    int type = blk_type(b);
    if (!is_ft_type(type)) bt_blk_error(sto, blk);
    if (blk_slot_num(b) == 0) return;
    if (type == FT_LEAF) break;
    // Takes the last row strictly below the prefix, not one equal to it. With rows "bus", "car"
    // and "cart" and prefix "car" it goes down under "bus", since rows for "car" may already begin
    // at the end of that child.
    int lo = bt_last_not_above(b, [&](const uint8_t *r) {
      return ft_word_cmp(t, m, r + FT_NLROW_HEAD, ft_nlrow_wlen(r)) > 0;
    });
    if (lo < 0) bt_blk_error(sto, blk);
    int len = 0;
    int child = ft_nlrow_child(blk_get_tup(b, lo, &len));
    h.release(1, false);
    // The bound ends a descent whose child links run in a circle.
    if (passed + 1 > FT_MAX_DESCENT) ft_blk_error3(sto, child);
    h.reset(bt_lock_blk(sto, child, 1));
    blk = child;
  }
  // The starting row lies below the prefix, so the loop steps over it: it neither matches nor ends
  // the scan.
  int i = bt_last_not_above(h->data, [&](const uint8_t *r) {
    return ft_word_cmp(t, m, ft_lrow_word(r), ft_lrow_wlen(r)) > 0;
  });
  if (i < 0) bt_blk_error(sto, blk);
  for (;;) {
    Block *b = h->data;
    int n = blk_slot_num(b);
    for (; i < n; ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      const uint8_t *w = ft_lrow_word(r);
      int wl = ft_lrow_wlen(r);
      if (begins_with(w, wl, t, m)) {
        for (int k = 0, items = ft_lrow_items(r); k < items; ++k) {
          int64_t v = ft_item_pos(r, k);
          // Deleted items are stored negative and drop out here.
          if (v > 0) out.push_back(v);
        }
      } else if (ft_word_cmp(w, wl, t, m) > 0) {
        h.release(2, false);
        return;
      }
    }
    int next = blk_next(b);
    if (next <= 0) break;
    h.release(1, false);
    h.reset(bt_lock_blk(sto, next, 1));
    i = 0;
  }
  h.release(2, false);
}

// Counts rows, not items, so a sentinel and rows whose items are all deleted count too. A chain
// longer than a chunk stops the count without an error.
uint32_t ftlet_get_irow_num(Store *sto) {
  uint32_t rows = 0;
  int blk = 1, bpc = blks_per_chunk();
  for (int seen = 0; blk > 0 && seen < bpc; ++seen) {
    BuffHandle h(bt_lock_blk(sto, blk, 1), 1, false);
    rows += blk_slot_num(h->data);
    blk = blk_next(h->data);
  }
  return rows;
}

// Builds one level per pass over the chain that starts at block a, and ends once a level was
// written to block 0. `size` is the room the first level's rows are expected to take.
int ftlet_rebuild_nlblks(Store *sto, int size, bool log_blks) {
  int a = 1;
  int bsz = g_blk_size;
  for (int level = 0; level < 100 && a != 0; ++level) {
    bt_wait_barrier();
    int type = level == 0 ? FT_NLEAF1 : FT_NLEAF;
    Target tg{sto, log_blks, {}};
    // Block 0 is used only when the whole level fits with a tenth to spare. With 8192-byte blocks
    // that means size below 7373 less the block head; otherwise the level starts in a block of its
    // own.
    int16_t first = size + bsz / 10 < bsz - SLOT_HEAD_SIZE ? 0 : bt_take_blk(sto);
    tg.open(first, type);
    int next_size = 0;
    uint8_t sep[FT_NLROW_HEAD + FT_MAX_WORD + 16];
    for (int b = a, seen = 0; b > 0; ++seen) {
      if (seen >= blks_per_chunk()) bt_blk_error(sto, b);
      int slen;
      int16_t next;
      {
        BuffHandle below(bt_lock_blk(sto, b, 2), 1, false);
        int len = 0;
        const uint8_t *r = ft_row_at(below->data, 0, &len);
        if (!r) bt_blk_error(sto, b);
        slen = ft_make_sep(r, level == 0, (int16_t)b, sep);
        next = blk_next(below->data);
      }
      // Keeps about a tenth of each block free for later inserts.
      if (ft_nlrow_wlen(sep) + bsz / 10 + 16 >= blk_free_size(tg.h->data)) {
        int16_t nb = bt_take_blk(sto);
        // The link is set before close(), which sends and logs the block as it stands.
        set_blk_next(tg.h->data, nb);
        next_size += tg.close();
        tg.open(nb, type);
      }
      blk_insert_tup(tg.h->data, sep, (int16_t)slen);
      b = next;
    }
    next_size += tg.close();
    a = first;
    size = next_size;
  }
  {
    // The root is set last. Until then a loading store has root -1 and get_ftlet_info refuses it.
    MutexLock lk(store_latch(sto->store_no));
    sto->store_flags |= STO_F_CHANGED;
    ++sto->lsn;
    sto->root_blk_no = 0;
  }
  sync_store_ctl(sto);
  save_store_ctl(sto, true, false);
  return 0;
}
