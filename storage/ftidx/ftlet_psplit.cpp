// Filling a new ftlet from leaf rows in word order (FtLoader, the body of
// the build pipe's receiver) and the split of a full ftlet into two new
// local stores over it (split_ftlet).
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/store/store.h"

namespace {

// The room a leaf's separator takes in the level above, with its slot.
int entry_size(const uint8_t *first) {
  int wl = ft_lrow_wlen(first);
  return (wl == 0 ? 4 : 12 + wl + FT_ITEM * ft_lrow_items(first)) + 4;
}

}  // namespace

FtLoader::FtLoader(Store *s, bool redo) : s_(s), redo_(redo) {
  {
    MutexLock lk(store_latch(s->store_no));
    s->root_blk_no = -1;
    s->hot_blk_no = 1;
  }
  sync_store_ctl(s);
  save_store_ctl(s, true, false);
  open(1);
}

void FtLoader::open(int16_t blk) {
  bt_wait_barrier();
  blk_ = blk;
  cur_.reset(bt_lock_blk(s_, blk, 2, BUFF_NEW));
  bt_format_blk(s_, cur_->data, FT_LEAF, -1, 0);
}

void FtLoader::close_cur() {
  int len = 0;
  const uint8_t *first = ft_row_at(cur_->data, 0, &len);
  if (first) total_ += entry_size(first);
  if (bt_keeps_redo(s_)) {
    sync_block_data(s_, blk_, cur_->data, redo_);
    if (redo_)
      if (uint64_t pos = xlog_reg_copy_blk(s_->store_no, blk_, cur_->data)) cur_->redo_pos = pos;
  }
  cur_.release(1, true);
}

void FtLoader::add(const uint8_t *row, int len) {
  if (len < 4 || len > 2 + FT_MAX_WORD + FT_ITEM * FT_MAX_ITEMS || (ft_lrow_wlen(row) > 0 && ft_lrow_len(row) != len))
    zm_raise(ERROR, 570);
  if (blk_free_size(cur_->data) < g_blk_size / 4 || len + 4 >= blk_free_size(cur_->data)) {
    // A load that outgrows the chunk is refused, not written past it.
    int16_t nb = bt_new_blk(s_);
    if (nb < 0) zm_raise(ERROR, ERR_DISK_SPACE);
    set_blk_next(cur_->data, nb);
    close_cur();
    open(nb);
  }
  blk_insert_tup(cur_->data, row, (int16_t)len);
}

void FtLoader::finish() {
  close_cur();
  ftlet_rebuild_nlblks(s_, total_, redo_);
}

uint8_t *split_ftlet(Store *from, Store *first, Store *second) {
  uint32_t half = ftlet_get_irow_num(from) / 2;
  // The leaf blocks in chain order with their row counts.
  std::vector<int> blocks;
  std::vector<int> rows;
  for (int b = 1, seen = 0; b > 0; ++seen) {
    if (seen >= blks_per_chunk()) bt_blk_error(from, b);
    BuffHandle h(bt_lock_blk(from, b, 1), 1, false);
    blocks.push_back(b);
    rows.push_back(blk_slot_num(h->data));
    b = blk_next(h->data);
  }
  size_t cut = 0;
  for (uint32_t sent = 0; cut < blocks.size() && sent < half;) sent += (uint32_t)rows[cut++];
  if (cut == 0) cut = 1;
  // Whole blocks only: a tablet of one leaf block cannot be halved.
  if (cut >= blocks.size()) zm_raise(ERROR, ERR_DISK_SPACE);
  auto stream = [&](size_t from_i, size_t to_i, FtLoader &load) {
    for (size_t i = from_i; i < to_i; ++i) {
      BuffHandle h(bt_lock_blk(from, blocks[i], 1), 1, false);
      for (int k = 0; k < blk_slot_num(h->data); ++k) {
        int len = 0;
        const uint8_t *r = blk_get_tup(h->data, k, &len);
        load.add(r, ft_lrow_wlen(r) ? ft_lrow_len(r) : len);
      }
    }
    load.finish();
  };
  {
    FtLoader lo(first, true);
    stream(0, cut, lo);
  }
  uint8_t *desc = nullptr;
  {
    BuffHandle h(bt_lock_blk(from, blocks[cut], 1), 1, false);
    int len = 0;
    const uint8_t *r = ft_row_at(h->data, 0, &len);
    if (!r) bt_blk_error(from, blocks[cut]);
    desc = make_ftlet(r, second->gsto_no);
  }
  FtLoader hi(second, true);
  stream(cut, blocks.size(), hi);
  return desc;
}
