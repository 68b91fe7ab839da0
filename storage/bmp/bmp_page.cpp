// Formatting a fresh bmplet tree, describing a store by its first leaf row
// (get_bmplet_info) and counting its leaf rows.
#include <atomic>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/bmp/bmp_sync.h"
#include "storage/file/space_tab.h"

// Both blocks get the same version and redo position, because one log record stands for the whole
// fresh tree.
void bmp_format_fresh(Store *sto, uint64_t lsn, uint64_t redo_pos) {
  {
    BuffHandle root(ipg_lock_blk(sto, 0, 2, BUFF_NEW), 1, true);
    // The root has the type just above the leaves even when fresh; the insert descent accepts a
    // leaf only under such a block.
    ipg_format_blk(sto, root->data, BMP_NLEAF1, -1, lsn);
    uint8_t row[BMP_MIN_NLROW_LEN] = {};
    bmp_wr16(row, 8, 1);
    bmp_wr16(row, 10, BMP_MIN_NLROW_LEN);
    blk_insert_nth_tup_i(root->data, 0, row, BMP_MIN_NLROW_LEN);
    if (redo_pos) root->redo_pos = redo_pos;
  }
  BuffHandle leaf(ipg_lock_blk(sto, 1, 2, BUFF_NEW), 1, true);
  ipg_format_blk(sto, leaf->data, BMP_LEAF, -1, lsn);
  uint8_t row[BMP_SENTINEL_LEN] = {};
  // The keyless row keeps slot 0 occupied: the descent raises on a block without rows, and the
  // first real row goes in behind it.
  bmp_set_row_pos(row, -1);
  bmp_wr16(row, 16, BMP_SENTINEL_LEN);
  blk_insert_nth_tup_i(leaf->data, 0, row, BMP_SENTINEL_LEN);
  if (redo_pos) leaf->redo_pos = redo_pos;
}

uint8_t *get_bmplet_info(uint16_t, uint32_t store_no, int n) {
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  bool usable;
  {
    MutexLock g(op_mutex1[store_no & 127]);
    // Tested and formatted under one mutex, so two first callers cannot both format. A store being
    // loaded (root -1, hot block 1) is not formatted over; it fails the usable test below.
    if (s->hot_blk_no < 0 || (s->root_blk_no < 0 && s->hot_blk_no <= 0)) {
      sync_bmplet_init(s);
      uint64_t lsn = ipg_next_lsn(s);
      uint64_t pos = ipg_keeps_redo(s) ? xlog_reg_bmp_init(lsn, s->store_no) : 0;
      bmp_format_fresh(s, lsn, pos);
      {
        MutexLock lk(store_latch(s->store_no));
        // Set only once both blocks are formatted, so a raise before this leaves the store to be
        // formatted by the next call.
        s->root_blk_no = 0;
        s->hot_blk_no = 1;
      }
      save_store_ctl(s, true, false);
    }
    MutexLock lk(store_latch(s->store_no));
    usable = s->root_blk_no == 0 && s->hot_blk_no > 0;
  }
  if (!usable) ipg_blk_error(s, 0, ERROR);
  uint8_t *desc = nullptr;
  {
    BuffHandle b(ipg_lock_blk(s, 1, 1), 1, false);
    int len = 0;
    const uint8_t *r = blk_get_tup(b->data, 0, &len);
    // The descriptor is built while the block is held, since r points into its buffer.
    if (r && len >= BMP_SENTINEL_LEN && bmp_lrow_len(r) <= len) desc = make_bmplet(r, s->gsto_no, n);
  }
  if (!desc) ipg_blk_error(s, 1, ERROR);
  return desc;
}

// Keyless rows count too, so a fresh tree gives 1. Leaves are held one at a time, so concurrent
// inserts can make the count inexact.
uint32_t bmplet_get_irow_num(Store *sto) {
  if (sto->hot_blk_no < 0) return 0;
  int bpc = blks_per_chunk();
  uint32_t rows = 0;
  int blk = 1;
  for (int links = 0;; ++links) {
    int16_t next;
    {
      BuffHandle b(ipg_lock_blk(sto, blk, 1), 1, false);
      rows += blk_slot_num(b->data);
      next = blk_next(b->data);
    }
    if (next <= 0) return rows;
    // A chain cannot have more blocks than the chunk; without the link limit a cycle would loop
    // forever.
    if (next >= bpc || links + 1 >= bpc) ipg_blk_error(sto, next, ERROR);
    blk = next;
  }
}
