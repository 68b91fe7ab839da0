// The split of a whole bmplet into two new local stores (split_bmplet):
// the old piece's leaf blocks in chain order, whole blocks to the first
// half until half its rows are sent, the rest to the second, each half
// written into fresh leaves (BmpLoader) and its upper levels rebuilt.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/bmp/bmp_int.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "storage/txn/lock.h"

BmpLoader::BmpLoader(Store *s, int n, bool redo) : s_(s), n_(n), redo_(redo) {
  {
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = -1;
    s->hot_blk_no = 1;  // block 0 stays for the root
  }
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
}

void BmpLoader::add(const uint8_t *row, int len) {
  if (len < BMP_SENTINEL_LEN || len > BMP_MAX_ROW) ipg_blk_error(s_, blk_);
  if (!cur_.get())
    open(1);
  else if (blk_free_size(cur_->data) < g_blk_size / 5 || len + 4 >= blk_free_size(cur_->data))
    open(ipg_take_blk(s_));
  blk_insert_tup(cur_->data, row, (int16_t)len);
}

void BmpLoader::finish() {
  if (!cur_.get()) zm_raise(ERROR, ERR_DISK_SPACE);
  close_cur();
  bmplet_rebuild_nlblks(s_, n_, total_, redo_);
}

void BmpLoader::open(int16_t blk) {
  if (cur_.get()) {
    set_blk_next(cur_->data, blk);
    close_cur();
  }
  ipg_wait_barrier();
  cur_.reset(ipg_lock_blk(s_, blk, 2, BUFF_NEW));
  ipg_format_blk(s_, cur_->data, BMP_LEAF, -1, ipg_next_lsn(s_));
  blk_ = blk;
}

void BmpLoader::close_cur() {
  // The entry the level above will take for this block, plus its slot.
  int len = 0;
  const uint8_t *r = blk_get_tup(cur_->data, 0, &len);
  if (r) {
    int off = bmp_abs(bmp_rd16(r, BMP_LROW_HEAD));
    total_ += (off == 0 ? BMP_MIN_NLROW_LEN : 2 * n_ + 12 + bmp_lrow_len(r) - off) + 4;
  }
  if (ipg_keeps_redo(s_)) {
    sync_block_data(s_, blk_, cur_->data, redo_);
    if (redo_) {
      uint64_t pos = xlog_reg_copy_blk(s_->store_no, blk_, cur_->data);
      if (pos) cur_->redo_pos = pos;
    }
  }
  cur_.reset();
}

namespace {

// Sends the rows of leaf blocks from `blk` on to `out` until `limit` rows
// were sent (whole blocks; -1: to the end); the block after the last sent.
int send_blocks(Store *from, int blk, int64_t limit, BmpLoader &out, int64_t *sent) {
  int bpc = blks_per_chunk();
  for (int links = 0; blk > 0 && (limit < 0 || *sent < limit); ++links) {
    if (blk >= bpc || links > bpc) ipg_blk_error(from, blk, ERROR);
    BuffHandle b(ipg_lock_blk(from, blk, 1), 1, false);
    if (blk_type(b->data) != BMP_LEAF) ipg_blk_error(from, blk);
    for (int i = 0; i < blk_slot_num(b->data); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b->data, i, &len);
      if (!r || bmp_lrow_len(r) > len) ipg_blk_error(from, blk);
      out.add(r, bmp_lrow_len(r));
    }
    *sent += blk_slot_num(b->data);
    blk = blk_next(b->data);
  }
  return blk;
}

}  // namespace

uint8_t *split_bmplet(Store *from, Store *first, Store *second, int n) {
  int64_t half = (int64_t)bmplet_get_irow_num(from) / 2, sent = 0;
  BmpLoader lo(first, n, true);
  int at = send_blocks(from, 1, half, lo, &sent);
  if (at <= 0) zm_raise(ERROR, ERR_DISK_SPACE);  // a single leaf cannot be halved
  lo.finish();
  uint8_t *desc = nullptr;
  {
    BuffHandle b(ipg_lock_blk(from, at, 1), 1, false);
    int len = 0;
    const uint8_t *r = blk_get_tup(b->data, 0, &len);
    if (!r) ipg_blk_error(from, at, ERROR);
    desc = make_bmplet(r, second->gsto_no, n);
  }
  try {
    BmpLoader hi(second, n, true);
    send_blocks(from, at, -1, hi, &sent);
    hi.finish();
  } catch (...) {
    mc_free(curr_mem(), desc);
    throw;
  }
  return desc;
}
