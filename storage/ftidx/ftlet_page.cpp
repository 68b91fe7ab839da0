// Ftlet rows, word order, descriptors, block helpers and the formatting of
// a fresh tree (ftlet.h).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/ftidx/ftlet_redo.h"
#include "storage/ftidx/ftlet_sync.h"

// Compares only the shared length first, then lets the shorter word come first, so "car" sorts
// before "card" and an empty word before every other. Bytes compare unsigned and without any
// collation, and the result is exactly -1, 0 or 1. Searches and range ends rely on this order.
int ft_word_cmp(const uint8_t *a, int la, const uint8_t *b, int lb) {
  int n = la < lb ? la : lb;
  int c = n ? memcmp(a, b, (size_t)n) : 0;
  if (c) return c < 0 ? -1 : 1;
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// A null operand sorts after every value and two nulls are equal. The length arguments are
// ignored: each value carries its own 16-bit word length at byte 2 and the word from byte 4.
int wi_cmp(const uint8_t *left, int, const uint8_t *right, int) {
  if (!left) return right ? 1 : 0;
  if (!right) return -1;
  uint16_t la, lb;
  memcpy(&la, left + 2, 2);
  memcpy(&lb, right + 2, 2);
  return ft_word_cmp(left + 4, la, right + 4, lb);
}

// Writes position, child and word length at offsets 0, 8 and 10, then the word, and returns the
// row length. `out` must have room for the head and the longest word. The position is copied as
// stored, so a deleted first item keeps its marked, negative form.
int ft_make_sep(const uint8_t *first, bool leaf, int16_t child, uint8_t *out) {
  int64_t pos;
  int wlen;
  const uint8_t *word;
  if (leaf) {
    // A row without items, such as the sentinel, has no position to copy and gets 0.
    pos = ft_lrow_items(first) ? ft_item_pos(first, 0) : 0;
    wlen = ft_lrow_wlen(first);
    word = ft_lrow_word(first);
  } else {
    pos = ft_nlrow_pos(first);
    wlen = ft_nlrow_wlen(first);
    word = first + FT_NLROW_HEAD;
  }
  int16_t wl = (int16_t)wlen;
  memcpy(out, &pos, 8);
  memcpy(out + 8, &child, 2);
  memcpy(out + 10, &wl, 2);
  memcpy(out + FT_NLROW_HEAD, word, (size_t)wlen);
  return FT_NLROW_HEAD + wlen;
}

uint8_t *make_ftlet(const uint8_t *lrow, uint32_t gsto_no) {
  int wlen = ft_lrow_wlen(lrow);
  uint8_t *d = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)(FT_DESC_HEAD + wlen));
  uint16_t l = (uint16_t)wlen;
  memcpy(d, &gsto_no, 4);
  memcpy(d + 4, &l, 2);
  memcpy(d + FT_DESC_HEAD, ft_lrow_word(lrow), (size_t)wlen);
  return d;
}

// Builds a row with one item. For a 5-byte word the word starts at 2, the position at 7 and the
// count at 15.
int ft_make_lrow(const uint8_t *word, int wlen, int64_t pos, uint16_t cnt, uint8_t *out) {
  ft_set_lrow_head(out, 1, wlen);
  memcpy(out + 2, word, (size_t)wlen);
  memcpy(out + 2 + wlen, &pos, 8);
  memcpy(out + 10 + wlen, &cnt, 2);
  return 2 + wlen + FT_ITEM;
}

void ft_format_blocks(Store *sto, uint64_t v, uint64_t pos) {
  {
    // The inner scope lets the root go before the leaf is taken, so only one of the two blocks is
    // held at a time.
    BuffHandle root(bt_lock_blk(sto, 0, 2, BUFF_NEW), 1, true);
    bt_format_blk(sto, root->data, FT_NLEAF1, -1, v);
    uint8_t row[14] = {};
    row[8] = 1;  // {position 0, child 1, word length 0} and 2 zero bytes
    blk_insert_nth_tup_i(root->data, 0, row, 14);
    root->redo_pos = pos;
  }
  BuffHandle leaf(bt_lock_blk(sto, 1, 2, BUFF_NEW), 1, true);
  bt_format_blk(sto, leaf->data, FT_LEAF, -1, v);
  // Four zero bytes read as an empty word without items. It sorts before every real word, so a
  // search for a non-empty word finds a row below it even in a fresh tree.
  uint8_t sentinel[4] = {};
  blk_insert_nth_tup_i(leaf->data, 0, sentinel, 4);
  leaf->redo_pos = pos;
}

void ft_cut_block(const Store *sto, Block *b, int keep, int16_t next) {
  // Formatting wipes the block, so the rows are read back from a scratch copy. Appending them anew
  // also closes the gaps left by the dropped rows. Type and version carry over; a caller that logs
  // the cut sets the new version itself.
  uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
  memcpy(copy, b, (size_t)g_blk_size);
  const Block *c = (const Block *)copy;
  bt_format_blk(sto, b, blk_type(c), next, blk_version(c));
  bt_append_rows(c, 0, keep, b);
  mc_free(curr_mem(), copy);
}

void ft_write_image(const Store *sto, Block *b, const uint8_t *head, int l1, const uint8_t *slots, int l2) {
  uint8_t *p = blk_bytes(b);
  // Bit 7 of the type byte belongs to the block layer and survives.
  uint8_t keep = p[10] & 0x80;
  // Clears the gap between rows and slot directory, so that nothing of the block's former content
  // stays there.
  memset(p, 0, (size_t)g_blk_size);
  memcpy(p, head, (size_t)l1);
  memcpy(p + g_blk_size - l2, slots, (size_t)l2);
  p[10] = (uint8_t)((p[10] & 0x7F) | keep);
  set_blk_encryptor(b, sto->encry_id);
}

bool ft_mark_item(uint8_t *row, int item) {
  if (item < 0 || item >= ft_lrow_items(row)) return false;
  int64_t v = ft_item_pos(row, item);
  // A negative value is already marked. Marking it again would turn it back into a live position.
  if (v < 0) return false;
  // Position 100 becomes -102 and 0 becomes -2, so even 0 has a distinct deleted form. The same
  // formula undoes the mark, and the item keeps its place in the row's order.
  ft_set_item_pos(row, item, -v - 2);
  return true;
}

const uint8_t *ft_row_at(const Block *b, int slot, int *len) {
  if (slot < 0 || slot >= blk_slot_num(b)) return nullptr;
  return blk_get_tup(b, slot, len);
}

void ft_blk_error3(const Store *sto, int blk) {
  // Reported first, because the raise below does not come back.
  report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)blk);
  zm_raise(ERROR, ERR_BLK_ERROR, my_node_id, (int)sto->store_no, blk);
  __builtin_unreachable();
}

int ft_major_state(const Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  return store_state(sto);
}

void ftlet_format(Store *sto, bool send) {
  if (send) sync_ftlet_init(sto);
  // One change number goes into both the log record and the blocks. Replay then applies only later
  // records to them.
  uint64_t v = bt_next_lsn(sto);
  uint64_t pos = bt_keeps_redo(sto) ? xlog_reg_ft_init(v, sto->store_no) : 0;
  ft_format_blocks(sto, v, pos);
  {
    // The block numbers are published after both blocks are written, because get_ftlet_info takes
    // root 0 with a positive hot block as a usable tree.
    MutexLock lk(store_latch(sto->store_no));
    sto->root_blk_no = 0;
    sto->hot_blk_no = 1;
  }
  save_store_ctl(sto, true, false);
}

uint8_t *get_ftlet_info(uint16_t, uint32_t store_no) {
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  {
    // Held across the test and the formatting, so two first users cannot both format the store.
    // Stores share 128 mutexes: 5 and 133 use the same one.
    MutexLock g(op_mutex1[store_no % 128]);
    int16_t hot, root;
    {
      MutexLock lk(store_latch(store_no));
      hot = s->hot_blk_no;
      root = s->root_blk_no;
    }
    // The store latch is free again here because ftlet_format takes it itself. A store under load,
    // with root -1 and hot block 1, is not formatted; it fails the usable test below instead.
    if (hot < 0 || (root < 0 && hot <= 0)) ftlet_format(s, true);
  }
  bool usable;
  {
    MutexLock lk(store_latch(store_no));
    usable = s->root_blk_no == 0 && s->hot_blk_no > 0;
  }
  if (!usable) ft_blk_error3(s, 0);
  BuffHandle b(bt_lock_blk(s, 1, 1), 1, false);
  int len = 0;
  const uint8_t *r = ft_row_at(b->data, 0, &len);
  // The length the row claims must fit in the length its slot gives before the word is copied out
  // of it.
  if (!r || len < 2 || ft_lrow_len(r) > len) ft_blk_error3(s, 0);
  return make_ftlet(r, s->gsto_no);
}
