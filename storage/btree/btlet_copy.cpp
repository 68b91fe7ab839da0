// The copy's side of btlet changes; see btlet_copy.h.
#include "storage/btree/btlet_copy.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_redo.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

constexpr int ERR_SWITCHING = 847;
constexpr int ERR_NO_FIT = 31;
constexpr int ERR_COPY_ROW_EMPTY = 17;

Store *the_store(uint32_t store_no) {
  Store *s = get_store(store_no);
  if (!s) zm_raise(7, ERR_SWITCHING);
  return s;
}

bool is_copy(const Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return store_state(s) == STO_MIRROR;
}

// The barrier, the store, and the store only when it is a copy.
Store *copy_of(uint32_t store_no) {
  bt_wait_barrier();
  Store *s = the_store(store_no);
  return is_copy(s) ? s : nullptr;
}

// Registers an item built for a split alone and frees it.
uint64_t reg_alone(uint8_t *item, int len) {
  uint64_t pos = sto_reg_redo(item, (uint16_t)len);
  mc_free(curr_mem(), item);
  return pos;
}

}  // namespace

void on_sync_btlet_init(uint32_t store_no) {
  if (Store *s = copy_of(store_no)) btlet_init_root_page(s, true, false);
}

void on_sync_btlet_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  Store *s = copy_of(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
  // Checked before anything is logged: a change the copy cannot make must
  // leave no record that replay would fail on.
  if (slot < 0 || slot > blk_slot_num(b->data) || len + 4 > blk_free_size(b->data)) {
    b.reset(nullptr);
    zm_raise(SYSEX, ERR_NO_FIT, len, (int)slot);
  }
  {
    MutexLock g(op_mutex1[s->store_no % 128]);
    uint64_t v = bt_next_lsn(s);
    if (bt_keeps_redo(s)) {
      set_blk_version(b->data, v);
      uint64_t pos = xlog_reg_btlet_insert(v, s->store_no, blk, slot, row, len);
      if (pos) b->redo_pos = pos;
    }
  }
  blk_insert_nth_tup_i(b->data, slot, row, len);
}

void on_sync_btlet_split_insert(uint32_t store_no, VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                                int k) {
  bt_wait_barrier();
  Store *s = the_store(store_no);
  BtStoreLock x(s->store_no, LOCK_X);
  if (!is_copy(s)) return;
  btlet_split_insert(s, path, blk, slot, bt_lock_blk(s, blk, 2), row, k);
}

void on_sync_btlet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t keep) {
  Store *s = copy_of(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
  Block *d = b->data;
  if (keep < 0 || keep > blk_slot_num(d)) {
    b.reset(nullptr);
    bt_blk_error(s, blk);
  }
  MutexLock g(op_mutex1[s->store_no % 128]);
  uint64_t v = bt_next_lsn(s);
  uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
  memcpy(copy, d, (size_t)g_blk_size);
  const Block *c = (const Block *)copy;
  bt_format_blk(s, d, blk_type(c), next, blk_version(c));
  for (int i = 0; i < keep; ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(c, i, &len);
    blk_insert_tup(d, r, (int16_t)len);
  }
  mc_free(curr_mem(), copy);
  if (bt_keeps_redo(s)) {
    set_blk_version(d, v);
    uint64_t pos = reg_alone(make_xbt_split1(v, s->store_no, blk, next, keep), XBT_SPLIT1_LEN);
    if (pos) b->redo_pos = pos;
  }
}

void on_sync_btlet_split2(uint32_t store_no, int16_t blk, const uint8_t *head, int h, const uint8_t *tail, int d) {
  Store *s = copy_of(store_no);
  if (!s) return;
  if (h < SLOT_HEAD_SIZE || d < 0 || h + d > g_blk_size) bt_blk_error(s, blk);
  {
    BuffHandle b(bt_lock_blk(s, blk, 2, BUFF_NEW), 1, true);
    uint8_t *p = blk_bytes(b->data);
    MutexLock g(op_mutex1[s->store_no % 128]);
    uint64_t v = bt_next_lsn(s);
    memset(p, 0, (size_t)g_blk_size);
    set_blk_encryptor(b->data, s->encry_id);
    memcpy(p, head, (size_t)h);
    memcpy(p + g_blk_size - d, tail, (size_t)d);
    if (bt_keeps_redo(s)) {
      set_blk_version(b->data, v);
      uint64_t pos = reg_alone(make_xbt_split2(v, s->store_no, blk, b->data), 32 + h + d);
      if (pos) b->redo_pos = pos;
    }
  }
  {
    MutexLock lk(store_latch(s->store_no));
    s->hot_blk_no = blk;
  }
  save_store_ctl(s, true, false);
}

void on_sync_btlet_delete(uint32_t store_no, int16_t blk, int16_t slot) {
  Store *s = copy_of(store_no);
  if (!s) return;
  BuffHandle b(bt_lock_blk(s, blk, 2), 1, true);
  {
    MutexLock g(op_mutex1[s->store_no % 128]);
    uint64_t v = bt_next_lsn(s);
    if (bt_keeps_redo(s)) {
      set_blk_version(b->data, v);
      uint64_t pos = xlog_reg_btlet_del(v, s->store_no, blk, slot);
      if (pos) b->redo_pos = pos;
    }
  }
  int len = 0;
  uint8_t *r = slot >= 0 && slot < blk_slot_num(b->data) ? const_cast<uint8_t *>(blk_get_tup(b->data, slot, &len))
                                                         : nullptr;
  if (!r) {
    b.reset(nullptr);
    zm_raise(7, ERR_COPY_ROW_EMPTY);
  }
  if (slot != 0)
    blk_delete_nth_tup_i(b->data, slot);
  else
    bt_set_lrow_pos(r, -1);   // slot 0 keeps its key for the separator above
}

void on_sync_btlet_convert_format(uint32_t store_no, uint32_t gsto_no, int k) {
  Store *s = get_store(store_no);
  if (!s || s->gsto_no != gsto_no) zm_raise(7, ERR_SWITCHING);
  convert_btlet_format(s, k, false);
}
