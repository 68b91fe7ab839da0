// Emptying a store (zero_store), changing the encryptor of its blocks
// (encry_store and its batched call), logging whole block images
// (xlog_reg_copy_blk) and the replay of kinds 18 and 83. See store.h.
// The callers hold the store lock or the global-store locks.
#include <cstring>

#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"
#include "storage/store/row_num_watch.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"

uint64_t xlog_reg_encry_blk(uint32_t store_no, int16_t blk, int32_t encry_id) {
  RedoBody r(83, 28);
  r.put<uint32_t>(16, store_no);
  r.put<int16_t>(20, blk);
  r.put<int32_t>(24, encry_id);
  return r.reg();
}

void zero_store(uint32_t store_no) {
  Store *s = get_store(store_no);
  if (!s) return;
  free_ov_blks(s->ov_sto_no, s->ov_blk_no);
  // The record's fields change under its latch: a save on another thread
  // (a copy's data sync) takes its image under it.
  {
    MutexLock lk(store_latch(store_no));
    s->ov_sto_no = 0;
    s->ov_blk_no = 0;
  }
  save_store_ctl(s, true, true);
  uint64_t pos = 0;
  uint64_t lsn;
  {
    MutexLock lk(store_latch(store_no));
    if (!store_is_temp(s)) ++s->lsn;
    lsn = s->lsn;
  }
  if (!store_is_temp(s)) pos = xlog_reg_zero_store(lsn, store_no);
  Buffer *b = lock_store_data_blk(s, 0, BUFF_NEW);
  memset(b->data, 0, (size_t)g_blk_size);
  set_blk_version(b->data, lsn);
  // The emptied block must not reach disk before the record that empties
  // it, or a crash would leave the old record over a wiped first block.
  if (pos > b->redo_pos) b->redo_pos = pos;
  unlock_buff(b, 1, true);
  {
    MutexLock lk(store_latch(store_no));
    s->hot_blk_no = -1;
    s->next_no = 0;
    s->root_blk_no = -1;
    s->row_num = 0;
    s->del_num = 0;
  }
  row_num_watch_forget(store_no);
  save_store_ctl1(s, pos);
  // A large-object store allocates from the bitmap in its first block: a
  // wiped one would show no free unit, and the store would never take an
  // object again.
  if (const int t = latched_store_type(s); t == 2 || t == 3) loblet_init_bmp(s);
}

void encry_store(uint32_t store_no, int encry_id) {
  Store *s = get_store(store_no);
  if (!s) return;
  s->encry_id = (uint8_t)encry_id;
  save_store_ctl(s, true, true);
  for (int b = 0; b <= s->hot_blk_no; ++b) {
    Buffer *buf = lock_store_data_blk(s, b, 0);
    uint64_t pos = xlog_reg_encry_blk(store_no, (int16_t)b, encry_id);
    if (pos) buf->redo_pos = pos;
    set_blk_encryptor(buf->data, encry_id);
    unlock_buff(buf, 1, true);
  }
}

int on_rbc_encry_store(int, const uint8_t *arg, uint8_t *) {
  uint32_t store_no;
  int32_t encry_id;
  memcpy(&store_no, arg + 16, 4);
  memcpy(&encry_id, arg + 20, 4);
  encry_store(store_no, encry_id);
  return 16;
}

uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t blk, const Block *image) {
  RedoBody r(18, g_blk_size + 28);
  r.put<uint32_t>(16, store_no);
  r.put<int16_t>(20, blk);
  memcpy(r.get() + 22, image, (size_t)g_blk_size);
  return r.reg();
}

int redo_copy_blk(const uint8_t *rec) {
  uint32_t store_no;
  int16_t blk;
  memcpy(&store_no, rec + 16, 4);
  memcpy(&blk, rec + 20, 2);
  Store *s = store_rec(store_no);
  if (!s) return 0;
  if (latched_store_state(s) == STO_FREE) return 1;
  Buffer *b = lock_store_data_blk(s, blk, BUFF_NEW);
  memcpy(b->data, rec + 22, (size_t)g_blk_size);
  unlock_buff(b, 1, true);
  return 1;
}

int redo_encry_blk(const uint8_t *rec) {
  uint32_t store_no;
  int16_t blk;
  int32_t encry_id;
  memcpy(&store_no, rec + 16, 4);
  memcpy(&blk, rec + 20, 2);
  memcpy(&encry_id, rec + 24, 4);
  Store *s = get_store(store_no);
  if (!s || blk > s->hot_blk_no) return 0;
  Buffer *b = lock_store_data_blk(s, blk, 0);
  set_blk_encryptor(b->data, encry_id);
  unlock_buff(b, 1, true);
  return 1;
}
