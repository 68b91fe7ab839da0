// The bottom-up rebuild of a btlet's non-leaf levels from its leaf chain
// (btlet_rebuild_nlblks, after a bulk build and a conversion) and the
// conversion of a btlet whose leaf chain starts at block 0 into the rooted
// layout (convert_btlet_format). Both run on a btlet nobody else uses (a
// bulk build, or a copy applying a message) and take its blocks
// exclusively, a level at a time; neither holds the store lock.
#include <atomic>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/file/space_tab.h"

namespace {

int16_t take_blk(Store *sto) {
  int16_t b = bt_new_blk(sto);
  if (b < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  return b;
}

// An output block is done: its image goes to the copies and, with redo,
// to the log as a whole-block image.
void close_out(Store *sto, Buffer *out, int16_t blk, bool redo) {
  if (bt_keeps_redo(sto)) sync_block_data(sto, blk, out->data, redo);
  if (redo && bt_keeps_redo(sto)) {
    uint64_t pos = xlog_reg_copy_blk(sto->store_no, blk, out->data);
    if (pos) out->redo_pos = pos;
  }
}

int first_len(const Block *b) {
  int len = 0;
  return blk_get_tup(b, 0, &len) ? len : 0;
}

}  // namespace

void btlet_rebuild_nlblks(Store *sto, int k, int est_size, bool redo) {
  const int bs = g_blk_size;
  int16_t lower = 1;
  uint8_t sep[2 * 1024 + 64];
  for (int level = 0; level < 100; ++level) {
    bt_wait_barrier();
    if (lower == 0) break;
    int type = level == 0 ? BT_NLEAF1 : BT_NLEAF;
    BuffHandle in(bt_lock_blk(sto, lower, 2), 1, true);
    int16_t out_blk = est_size + bs / 10 < bs - SLOT_HEAD_SIZE ? 0 : take_blk(sto);
    int16_t first_out = out_blk;
    BuffHandle out(bt_lock_blk(sto, out_blk, 2, BUFF_NEW), 1, true);
    bt_format_blk(sto, out->data, type, -1, sto->lsn);
    int running = 0;
    int16_t p = lower;
    for (int passed = 0;; ++passed) {
      if (passed > blks_per_chunk()) bt_blk_error(sto, p);
      int len = 0;
      const uint8_t *r = blk_get_tup(in->data, 0, &len);
      if (!r) bt_blk_error(sto, p);
      int slen = bt_make_sep(r, level == 0, p, k, sep);
      if (slen + bs / 10 + 4 >= blk_free_size(out->data)) {
        // The root takes a level only when the whole level fits in it.
        if (out_blk == 0) bt_blk_error(sto, 0);
        int16_t n = take_blk(sto);
        set_blk_next(out->data, n);
        close_out(sto, out.get(), out_blk, redo);
        running += first_len(out->data) + 4;
        out.reset();
        out.reset(bt_lock_blk(sto, n, 2, BUFF_NEW));
        bt_format_blk(sto, out->data, type, -1, sto->lsn);
        out_blk = n;
      }
      blk_insert_tup(out->data, sep, (int16_t)slen);
      int16_t next = blk_next(in->data);
      in.reset();
      if (next < 1) break;
      p = next;
      in.reset(bt_lock_blk(sto, p, 2));
    }
    close_out(sto, out.get(), out_blk, redo);
    est_size = running + first_len(out->data) + 4;
    out.reset();
    lower = first_out;
  }
  bt_next_lsn(sto);
  std::atomic_ref<int16_t>(sto->root_blk_no).store(0, std::memory_order_release);
  sync_store_ctl(sto);
  save_store_ctl(sto, true, false);
}

void convert_btlet_format(Store *sto, int k, bool send) {
  const int bpc = blks_per_chunk();
  const int bs = g_blk_size;
  uint8_t *all = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)((int64_t)bpc * bs));
  struct FreeAll {
    uint8_t *p;
    ~FreeAll() { mc_free(curr_mem(), p); }
  } free_all{all};
  for (int i = 0; i < bpc; ++i) {
    Buffer *b = bt_lock_blk(sto, i, 2);
    memcpy(all + (int64_t)i * bs, b->data, (size_t)bs);
    unlock_buff(b, 1, false);
  }
  // The chain shifts by one block: one that uses every block cannot, and
  // a looping chain is damage; both are refused before anything changes.
  int leaves = 0;
  for (int p = 0;;) {
    if (++leaves > bpc - 1) zm_raise(ERROR, ERR_DISK_SPACE);
    int16_t next = blk_next((const Block *)(all + (int64_t)p * bs));
    if (next < 1) break;
    if (next >= bpc) bt_blk_error(sto, next);
    p = next;
  }
  for (int i = 0; i < bpc; ++i) {
    Buffer *b = bt_lock_blk(sto, i, 2);
    memset(b->data, 0, (size_t)bs);
    unlock_buff(b, 1, true);
  }
  sto->hot_blk_no = 0;
  std::atomic_ref<int16_t>(sto->root_blk_no).store(0, std::memory_order_release);
  int est = 0;
  int p = 0;
  for (int i = 0; i < leaves; ++i) {
    const Block *old = (const Block *)(all + (int64_t)p * bs);
    int16_t out_blk = (int16_t)++sto->hot_blk_no;
    int16_t next = blk_next(old);
    {
      BuffHandle out(bt_lock_blk(sto, out_blk, 2, BUFF_NEW), 1, true);
      memcpy(out->data, old, (size_t)bs);
      set_blk_next(out->data, next >= 1 ? (int16_t)(i + 2) : (int16_t)-1);
      if (send) sync_block_data(sto, out_blk, out->data, true);
      if (bt_keeps_redo(sto)) {
        uint64_t pos = xlog_reg_copy_blk(sto->store_no, out_blk, out->data);
        if (pos) out->redo_pos = pos;
      }
    }
    int len = 0;
    const uint8_t *r = blk_get_tup(old, 0, &len);
    if (!r || bt_lrow_is_min(r))
      est += 10;
    else
      est += 8 + 2 * k + bt_key_bytes(bt_leaf_key(r), k);
    if (next < 1) break;
    p = next;
  }
  save_store_ctl(sto, true, false);
  btlet_rebuild_nlblks(sto, k, est, true);
}
