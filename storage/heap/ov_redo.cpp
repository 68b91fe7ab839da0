// Redo records of overflow pieces and blocks (layouts in ov_store.h): the
// builders and the replay routines.
#include <cstring>

#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_int.h"
#include "storage/heap/ov_store.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"

namespace {

// Raises a live store's change counter to v; a free or dropped record
// stays as it is (a zero counter marks it unused).
void raise_store_lsn(Store *s, uint64_t v) {
  MutexLock lk(store_latch(s->store_no));
  int st = store_state(s);
  if (st == STO_FREE || st == STO_DROPPED) return;
  s->store_flags |= STO_F_CHANGED;
  if (v > s->lsn) s->lsn = v;
}

uint64_t reg_piece(uint16_t kind, uint64_t version, uint32_t row_store, uint32_t blk_store, int16_t blk,
                   int16_t slot, const void *bytes, int len) {
  RedoBody r(kind, 36 + len);
  r.put<uint64_t>(8, version);
  r.put<uint32_t>(16, row_store);
  r.put<uint32_t>(20, blk_store ? blk_store : row_store);
  r.put<int16_t>(24, blk);
  r.put<int16_t>(26, slot);
  r.put<int16_t>(28, (int16_t)len);
  memcpy(r.get() + 30, bytes, (size_t)len);
  return r.reg();
}

// Kinds 23 and 27: the piece goes in (or over the old one) when the block
// is an overflow block older than the record.
int replay_piece(const uint8_t *rec, bool insert) {
  uint64_t v = redo_get<uint64_t>(rec, 8);
  uint32_t rs = redo_get<uint32_t>(rec, 16), bs = redo_get<uint32_t>(rec, 20);
  int16_t blk = redo_get<int16_t>(rec, 24), slot = redo_get<int16_t>(rec, 26), len = redo_get<int16_t>(rec, 28);
  Store *row = get_store(rs);
  Store *bsto = bs == rs ? row : get_store(bs);
  if (!row || !bsto) return 0;
  int st = latched_store_state(bsto);
  if (st == STO_FREE || st == STO_DROPPED) return 1;
  BuffHandle b(lock_ov_blk(bsto, blk, 2), 1, true);
  if (blk_type(b.blk()) == BLK_T_HEAP && blk_version(b.blk()) < v) {
    if (insert)
      blk_insert_ov_tup(b.blk(), slot, rec + 30, len);
    else
      blk_replace_nth_tup(b.blk(), slot, rec + 30, len);
    set_blk_version(b.blk(), v);
  }
  // Also when the block is already newer: a piece in the data store itself
  // took its version from the store's counter, which must not hand it out
  // again after the restart.
  if (row == bsto) raise_store_lsn(row, v);
  return 1;
}

}  // namespace

uint64_t xlog_reg_insert_ov(uint64_t version, uint32_t row_store, uint32_t blk_store, int16_t blk, int16_t slot,
                            const void *bytes, int len) {
  return reg_piece(23, version, row_store, blk_store, blk, slot, bytes, len);
}

uint64_t xlog_reg_replace_ov(uint64_t version, uint32_t row_store, uint32_t blk_store, int16_t blk,
                             int16_t slot, const void *bytes, int len) {
  return reg_piece(27, version, row_store, blk_store, blk, slot, bytes, len);
}

uint64_t xlog_reg_init_ov(uint32_t store) {
  RedoBody r(30, 20);
  r.put<uint32_t>(16, store);
  return r.reg();
}

uint64_t xlog_reg_append_ov(uint32_t data, uint32_t blk_store, uint32_t next_store, int16_t blk,
                            int16_t next_blk) {
  RedoBody r(31, 32);
  r.put<uint32_t>(16, data);
  r.put<uint32_t>(20, blk_store);
  r.put<uint32_t>(24, next_store);
  r.put<int16_t>(28, blk);
  r.put<int16_t>(30, next_blk);
  return r.reg();
}

uint64_t xlog_reg_del_ov(uint64_t version, uint32_t store, int16_t blk, int16_t slot) {
  RedoBody r(32, 24);
  r.put<uint64_t>(8, version);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, slot);
  return r.reg();
}

uint64_t xlog_reg_free_ov_blk(uint32_t blk_store, uint32_t prev_store, int16_t blk, int16_t prev_blk) {
  RedoBody r(33, 28);
  r.put<uint32_t>(16, blk_store);
  r.put<uint32_t>(20, prev_store);
  r.put<int16_t>(24, blk);
  r.put<int16_t>(26, prev_blk);
  return r.reg();
}

int redo_insert_ov(const uint8_t *rec) { return replay_piece(rec, true); }

int redo_replace_ov(const uint8_t *rec) { return replay_piece(rec, false); }

int redo_del_ov(const uint8_t *rec) {
  uint64_t v = redo_get<uint64_t>(rec, 8);
  Store *s = get_store(redo_get<uint32_t>(rec, 16));
  if (!s) return 0;
  int16_t blk = redo_get<int16_t>(rec, 20), slot = redo_get<int16_t>(rec, 22);
  BuffHandle b(lock_ov_blk(s, blk, 2), 1, true);
  if (blk_type(b.blk()) == BLK_T_HEAP && blk_version(b.blk()) < v) {
    if (slot >= 0 && slot < blk_slot_num(b.blk()) && !(blk_slot_word(b.blk(), slot) & SLOT_EMPTY))
      blk_delete_nth_tup(b.blk(), slot);
    set_blk_version(b.blk(), v);
  }
  // The record names only the block's store: when that is the data store
  // itself, the version came from its counter (an overflow store's counter
  // gives no versions, so raising it changes nothing there).
  raise_store_lsn(s, v);
  return 1;
}

int redo_init_ov_store(const uint8_t *rec) {
  Store *s = get_store(redo_get<uint32_t>(rec, 16));
  if (!s) return 0;
  format_ov_store(s, 0);
  return 1;
}

int redo_append_ov(const uint8_t *rec) {
  Store *data = get_store(redo_get<uint32_t>(rec, 16));
  Store *bs = get_store(redo_get<uint32_t>(rec, 20));
  if (!data || !bs) return 0;
  int16_t blk = redo_get<int16_t>(rec, 28);
  {
    BuffHandle b(lock_ov_blk(bs, blk, 2, BUFF_NEW), 1, true);
    memset(b.blk(), 0, (size_t)g_blk_size);
    format_ov_blk(b.blk(), bs->encry_id, redo_get<uint32_t>(rec, 24), redo_get<int16_t>(rec, 30), 0);
  }
  set_ov_pair(data, bs->store_no, blk);
  save_store_ctl(data, false, false);
  return 1;
}

int redo_free_ov_blk(const uint8_t *rec) {
  Store *bs = get_store(redo_get<uint32_t>(rec, 16));
  if (!bs) return 0;
  int16_t blk = redo_get<int16_t>(rec, 24);
  {
    BuffHandle b(lock_ov_blk(bs, blk, 2, BUFF_NEW), 1, true);
    memset(b.blk(), 0, (size_t)g_blk_size);
    set_ov_next_store(b.blk(), redo_get<uint32_t>(rec, 20));
    set_blk_next(b.blk(), redo_get<int16_t>(rec, 26));
  }
  // The chain's head store: the block store's head, or itself.
  Store *head = bs;
  if (!(bs->copy_flags & STO_C_HEAD) && bs->head_tail_no) {
    if (Store *h = get_store(bs->head_tail_no)) head = h;
  }
  MutexLock g(ov_mutex[head->store_no % 32]);
  set_ov_pair(head, bs->store_no, blk);
  save_store_ctl(head, false, false);
  return 1;
}
