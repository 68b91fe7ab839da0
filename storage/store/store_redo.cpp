// Redo records of store control records (kinds 11-16) and their replay;
// layouts in store.h. Replay installs the logged images into the batch
// tables (creating a missing batch for kinds 11, 13-15) and writes them to
// their blocks without logging again.
#include <cstring>

#include "base/err.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"

namespace {

// The image is copied under the record's latch: the records logged here
// may be live ones whose flags and counters other threads change.
void put_rec(RedoBody &r, int off, const Store *s) {
  {
    MutexLock lk(store_latch(s->store_no));
    memcpy(r.get() + off, s, STORE_REC);
  }
  r.put<uint64_t>(off + 64, 0);
}

uint32_t u32_at(const uint8_t *p, int off) {
  uint32_t v;
  memcpy(&v, p + off, 4);
  return v;
}

// Copies a logged record into its batch slot and writes it to its block.
Store *install(const uint8_t *img) {
  uint32_t no = u32_at(img, 0);
  if (no >= TMP_STORE_BASE) return nullptr;
  Store *batch = ensure_batch(no >> 16);
  Store *s = &batch[no & 0xFFFF];
  // An image is copied before it is logged, so a change of the store may
  // have taken a later version and logged it first: replay never lowers
  // the counter of the store the slot already holds, or versions already
  // in its blocks would be handed out again.
  Store logged;
  memcpy(&logged, img, STORE_REC);
  const bool same = s->lsn != 0 && logged.lsn != 0 && s->space_id == logged.space_id &&
                    s->chunk_no == logged.chunk_no;
  const uint64_t keep = same ? s->lsn : 0;
  memcpy(s, img, STORE_REC);
  if (keep > s->lsn) s->lsn = keep;
  s->dup_mask = 0;
  save_store_ctl(s, false, false);
  return s;
}

// Zeroes the first block of a store's chunk (kinds 11 and 12).
void zero_first_blk(Store *s) {
  Buffer *b = lock_store_data_blk(s, 0, BUFF_NEW);
  memset(b->data, 0, (size_t)g_blk_size);
  unlock_buff(b, 1, true);
}

}  // namespace

Buffer *lock_store_data_blk(const Store *sto, int blk, int flags) {
  uint32_t sn = (uint32_t)((int64_t)sto->chunk_no * blks_per_chunk() + blk);
  Buffer *b = lock_space_buff(sto->space_id, sn, 2, flags);
  if (!b) {
    report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)blk);
    zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)sto->store_no, blk);
  }
  return b;
}

uint64_t xlog_reg_cre_store(const Store *list_head, const Store *sto) {
  RedoBody r(11, 176);
  put_rec(r, 16, list_head);
  put_rec(r, 96, sto);
  return r.reg();
}

uint64_t xlog_reg_zero_store(uint64_t lsn, uint32_t store_no) {
  RedoBody r(12, 20);
  r.put<uint64_t>(8, lsn);
  r.put<uint32_t>(16, store_no);
  return r.reg();
}

uint64_t xlog_reg_store_info1(const Store *sto) {
  RedoBody r(13, 96);
  put_rec(r, 16, sto);
  return r.reg();
}

uint64_t xlog_reg_store_info3(const Store *a, const Store *b, const Store *c) {
  RedoBody r(15, 256);
  put_rec(r, 16, a);
  put_rec(r, 96, b);
  put_rec(r, 176, c);
  return r.reg();
}

uint64_t xlog_reg_store_lsn(const Store *sto) {
  RedoBody r(16, 36);
  r.put<uint32_t>(16, sto->store_no);
  r.put<uint64_t>(20, sto->lsn);
  r.put<int32_t>(28, sto->row_num);
  r.put<int32_t>(32, sto->del_num);
  return r.reg();
}

int redo_store_info1(const uint8_t *rec) {
  install(rec + 16);
  return 1;
}

int redo_store_info2(const uint8_t *rec) {
  install(rec + 16);
  install(rec + 96);
  return 1;
}

int redo_store_info3(const uint8_t *rec) {
  install(rec + 16);
  install(rec + 96);
  install(rec + 176);
  return 1;
}

int redo_cre_store(const uint8_t *rec) {
  install(rec + 16);
  Store *s = install(rec + 96);
  // A store made without a chunk (space 0) has no block to zero.
  if (s && !store_is_temp(s) && s->space_id != 0) zero_first_blk(s);
  return 1;
}

int redo_zero_store(const uint8_t *rec) {
  Store *s = store_rec(u32_at(rec, 16));
  if (!s) return 0;
  s->row_num = s->del_num = 0;
  s->hot_blk_no = s->root_blk_no = -1;
  s->next_no = 0;
  memcpy(&s->lsn, rec + 8, 8);
  save_store_ctl(s, false, false);
  if (s->space_id != 0) zero_first_blk(s);
  return 1;
}

int redo_store_lsn(const uint8_t *rec) {
  Store *s = store_rec(u32_at(rec, 16));
  if (!s) return 0;
  memcpy(&s->lsn, rec + 20, 8);
  memcpy(&s->row_num, rec + 28, 4);
  memcpy(&s->del_num, rec + 32, 4);
  save_store_ctl(s, false, false);
  return 1;
}
