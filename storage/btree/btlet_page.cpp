// Formatting a new btlet (btlet_init_root_page) and handing out the
// descriptor of the btlet a local store keeps (get_btlet_info).
#include <atomic>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/btree/btlet_redo.h"

void btlet_init_root_page(Store *sto, bool redo, bool send) {
  if (send) sync_btlet_init(sto);
  uint64_t v = bt_next_lsn(sto);
  uint64_t pos = redo && bt_keeps_redo(sto) ? xlog_reg_btlet_init(v, sto->store_no) : 0;
  Buffer *b = bt_lock_blk(sto, 0, 2, BUFF_NEW);
  bt_format_blk(sto, b->data, BT_NLEAF1, -1, v);
  uint8_t sep[BT_MIN_NLROW_LEN] = {1, 0, BT_MIN_NLROW_LEN, 0, 0, 0};
  blk_insert_nth_tup_i(b->data, 0, sep, BT_MIN_NLROW_LEN);
  if (pos) b->redo_pos = pos;
  unlock_buff(b, 1, true);
  b = bt_lock_blk(sto, 1, 2, BUFF_NEW);
  bt_format_blk(sto, b->data, BT_LEAF, -1, v);
  uint8_t row[BT_MIN_LROW_LEN] = {};
  bt_set_lrow_pos(row, -1);
  bt_wr16(row, 8, BT_MIN_LROW_LEN);
  blk_insert_nth_tup_i(b->data, 0, row, BT_MIN_LROW_LEN);
  if (pos) b->redo_pos = pos;
  unlock_buff(b, 1, true);
  {
    MutexLock lk(store_latch(sto->store_no));
    std::atomic_ref<int16_t>(sto->root_blk_no).store(0, std::memory_order_release);
    sto->hot_blk_no = 1;
  }
  save_store_ctl(sto, redo, false);
}

uint8_t *get_btlet_info(uint16_t, uint32_t store_no, int k) {
  Store *s = get_store(store_no);
  if (!s) zm_raise(SYSEX, 847);
  {
    MutexLock g(op_mutex1[store_no % 128]);
    if ((s->hot_blk_no < 0 || s->root_blk_no < 0) && s->hot_blk_no <= 0) btlet_init_root_page(s, true, true);
  }
  // A btlet whose upper levels are still being built has root -1.
  if (std::atomic_ref<int16_t>(s->root_blk_no).load(std::memory_order_acquire) != 0 || s->hot_blk_no <= 0)
    bt_blk_error(s, 0);
  uint8_t *desc = nullptr;
  {
    BuffHandle b(bt_lock_blk(s, 1, 1), 1, false);
    int len = 0;
    const uint8_t *r = blk_get_tup(b->data, 0, &len);
    if (r && len >= BT_MIN_LROW_LEN && bt_lrow_len(r) <= len) desc = make_btlet(r, s->gsto_no, k);
  }
  if (!desc) bt_blk_error(s, 0);
  return desc;
}
