// The copy's side of heap row changes; see heap_copy.h.
#include "storage/heap/heap_copy.h"

#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/log.h"
#include "storage/heap/heap_int.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_store.h"
#include "storage/sto_thd.h"
#include "storage/store/row_num_watch.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/undo/undo.h"

namespace {

constexpr int ERR_NO_ROW = 20;
constexpr int WRITER_WAIT_MS = 500;

bool is_copy(const Store *s) { return heap_store_state(s) == STO_MIRROR; }

// Block blk of the copy, exclusive; made first when it lies past the hot
// block (the major appended it). `logged_rows` as heap_append_blk's.
Buffer *copy_blk(Store *s, int16_t blk, bool logged_rows) {
  if (blk <= s->hot_blk_no) return lock_store_buff(s, blk, 2);
  if (blk >= blks_per_chunk()) heap_blk_error(s, blk);
  BuffHandle buf(lock_store_buff(s, blk, 2, BUFF_NEW), 1, true);
  if (heap_is_temp(s)) {
    heap_format_blk(buf.blk(), s->encry_id, 0);
    MutexLock lk(store_latch(s->store_no));
    s->hot_blk_no = blk;
  } else {
    uint32_t stamp = 0;
    uint64_t pos = xlog_reg_heap_blk(s->store_no, blk, &stamp);
    heap_format_blk(buf.blk(), s->encry_id, stamp);
    if (pos > buf.get()->redo_pos) buf.get()->redo_pos = pos;
    {
      MutexLock lk(store_latch(s->store_no));
      s->hot_blk_no = blk;
    }
    save_store_ctl1(s, pos, !logged_rows);
  }
  return buf.give();
}

// The row of the slot in the locked block; error 20 (the block released
// first) when there is none.
uint8_t *row_or_raise(BuffHandle &b, int16_t slot) {
  int len;
  uint8_t *row = heap_slot_row(b.blk(), slot, &len);
  if (!row) {
    b.reset(nullptr);
    zm_raise(7, ERR_NO_ROW);
  }
  return row;
}

// Stamps the block's next change number and the redo position a record
// got; under the store's operation mutex.
void stamp_change(Buffer *buf, uint64_t v, uint64_t pos) {
  if (pos > buf->redo_pos) buf->redo_pos = pos;
  set_blk_version(buf->data, v);
}

// Another transaction still active here wrote the row: its own rollback
// must be able to take the block, so the block is let go while waiting.
uint8_t *wait_writer(Store *s, BuffHandle &b, int16_t blk, int16_t slot, uint8_t *row, const TransCtl *t,
                     bool del) {
  const uint64_t W = heap_row_writer(row);
  const uint32_t w = heap_row_lid(row);
  if (w == (uint32_t)(t->tid & 0xFFFFFF)) return row;
  if (W < min_act_trans_id.load(std::memory_order_acquire) || !trans_id_active(W) || !get_trans_ctl(W)) return row;
  if (!sto_lock_mgr_set()) return row;
  b.reset(nullptr);
  if (wait_unlock(LOCK_KIND_TRANS | w, WRITER_WAIT_MS) == 0)
    reg_sys_trace("SYNC_WARNING",
                  del ? "delete wait lid timeout store(lno:%d,gno:%d) store_type:%d  lock_id:%d"
                      : "update wait lid timeout store(lno:%d,gno:%d) store_type:%d  lock_id:%d",
                  (int)s->store_no, (int)s->gsto_no, latched_store_type(s), (int)w);
  b.reset(lock_store_buff(s, blk, 2));
  return row_or_raise(b, slot);
}

// Imports are no transaction's: the store lock is taken only when the
// thread works for one.
bool in_trans() {
  Thd *t = curr_thd;
  return t && t->sto && t->sto->curr_trans && t->sto->curr_trans->tid != 0;
}

}  // namespace

int on_sync_insert_heap(Store *s, int16_t blk, int16_t, const uint8_t *row, int len, int32_t cmd_no, int flags) {
  heap_wait_barrier();
  TransCtl *t = heap_trans();
  if (!row || len < ROW_HEAD_LEN + 2) zm_raise(7, ERR_NO_ROW);
  std::vector<uint8_t> img(row, row + len);
  heap_stamp_writer(img.data(), t->tid);
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!is_copy(s)) return 0;
  {
    BuffHandle b(copy_blk(s, blk, true), 1, true);
    // A block without the room the major found is out of step.
    if (blk_free_size(b.blk()) < len + 4) {
      b.reset(nullptr);
      zm_raise(7, ERR_NO_ROW);
    }
    MutexLock g(heap_op_mutex(s->store_no));
    const int slot = blk_insert_tup(b.blk(), img.data(), (int16_t)len);
    if (!(flags & HF_NO_UNDO)) {
      uint8_t it[44];
      init_undo_head(it, UK_HEAP_INSERT, t->tid, cmd_no);
      int64_t pos = heap_row_pos(s->store_no, blk, slot);
      memcpy(it + 36, &pos, 8);
      reg_undo_item(t, it, sizeof it);
    }
    uint64_t v = heap_next_lsn(s);
    uint64_t x = heap_is_temp(s) ? 0 : xlog_reg_insert(v, s->store_no, blk, (int16_t)slot, img.data(), len);
    stamp_change(b.get(), v, x);
  }
  heap_count_row(t, s, true);
  return 0;
}

int on_sync_insert_heap_ov(Store *s, int16_t blk, int16_t slot, const uint8_t *piece, int len) {
  heap_wait_barrier();
  if (!is_copy(s)) return 0;
  BuffHandle b(copy_blk(s, blk, true), 1, true);
  blk_insert_ov_tup(b.blk(), slot, piece, (int16_t)len);
  MutexLock g(heap_op_mutex(s->store_no));
  uint64_t v = heap_next_lsn(s);
  uint64_t x = heap_is_temp(s) ? 0 : xlog_reg_insert_ov(v, s->store_no, s->store_no, blk, slot, piece, len);
  stamp_change(b.get(), v, x);
  return 0;
}

int on_sync_import_heap(Store *s, int16_t blk, int16_t, const uint8_t *row, int len, int) {
  std::optional<HeapLock> store_lock;
  if (in_trans()) store_lock.emplace(LOCK_KIND_STORE | s->store_no, LOCK_IX, false);
  const int state = heap_store_state(s);
  if (state != STO_MIRROR) return state;
  if (!row || len <= 0) zm_raise(7, ERR_NO_ROW);
  {
    BuffHandle b(copy_blk(s, blk, false), 1, true);
    if (blk_free_size(b.blk()) < len + 4) {
      b.reset(nullptr);
      zm_raise(7, ERR_NO_ROW);
    }
    blk_insert_tup(b.blk(), row, (int16_t)len);
  }
  {
    MutexLock lk(store_latch(s->store_no));
    ++s->row_num;
    ++s->lsn;
    s->store_flags |= STO_F_CHANGED;
  }
  row_num_watch_lost(s->store_no, true);
  return 0;
}

int on_sync_import_heap_ov(Store *s, int16_t blk, int16_t slot, const uint8_t *piece, int len, int) {
  const int state = heap_store_state(s);
  if (state != STO_MIRROR) return state;
  {
    BuffHandle b(copy_blk(s, blk, false), 1, true);
    blk_insert_ov_tup(b.blk(), slot, piece, (int16_t)len);
  }
  MutexLock lk(store_latch(s->store_no));
  s->store_flags |= STO_F_CHANGED;
  return 0;
}

int on_sync_delete_heap_row(Store *s, int16_t blk, int16_t slot, int32_t cmd_no, int flags) {
  heap_wait_barrier();
  TransCtl *t = heap_trans();
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!is_copy(s)) return 0;
  {
    BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
    uint8_t *row = row_or_raise(b, slot);
    row = wait_writer(s, b, blk, slot, row, t, true);
    int64_t A = UNDO_NONE;
    MutexLock g(heap_op_mutex(s->store_no));
    if (!(flags & HF_NO_UNDO)) {
      uint8_t it[60];
      init_undo_head(it, UK_HEAP_DEL, t->tid, cmd_no);
      uint64_t old_writer = heap_row_writer(row);
      int64_t pos = heap_row_pos(s->store_no, blk, slot);
      int64_t old_undo = heap_row_undo(row);
      memcpy(it + 36, &old_writer, 8);
      memcpy(it + 44, &pos, 8);
      memcpy(it + 52, &old_undo, 8);
      A = reg_undo_item(t, it, sizeof it);
    }
    uint64_t v = heap_next_lsn(s);
    uint64_t x = heap_is_temp(s) ? 0 : xlog_reg_heap_mkdel(v, s->store_no, blk, slot, t->tid, (uint32_t)cmd_no);
    stamp_change(b.get(), v, x);
    heap_set_row_undo(row, A);
    heap_stamp_writer(row, t->tid);
    heap_row_flags(row) |= ROW_DELETED;
  }
  heap_count_row(t, s, false);
  return 0;
}

int on_sync_part_update(Store *s, int16_t blk, int16_t slot, Record *rec, int32_t cmd_no, int flags) {
  heap_wait_barrier();
  TransCtl *t = heap_trans();
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!is_copy(s)) return 0;
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  uint8_t *row = row_or_raise(b, slot);
  row = wait_writer(s, b, blk, slot, row, t, false);
  const int64_t pos = heap_row_pos(s->store_no, blk, slot);
  MutexLock g(heap_op_mutex(s->store_no));
  int64_t A = flags & HF_NO_UNDO ? UNDO_NONE : undo_reg_part_update(pos, (Row *)row, rec, (uint32_t)cmd_no);
  // The major decided that the row takes a partial update.
  for (int i = 0; i < rec->col_num; ++i) {
    ZMVar *c = &rec->vals[i];
    if (!(c->cap & CF_CHANGED)) continue;
    ZMVar *val = var_deref(c);
    if (var_is_null(val))
      heap_set_field_null(row, i, true);
    else
      heap_put_field(row, i, (const uint8_t *)var_ptr(val), (int)var_len(val));
  }
  uint64_t v = heap_next_lsn(s);
  uint64_t x = heap_is_temp(s) ? 0
                               : xlog_reg_part_update(v, t->tid, (uint32_t)cmd_no, s->store_no, blk, slot,
                                                      (uint64_t)A, rec);
  stamp_change(b.get(), v, x);
  heap_set_row_undo(row, A);
  heap_stamp_writer(row, t->tid);
  return 0;
}

int on_sync_replace_row(Store *s, int16_t blk, int16_t slot, const uint8_t *row, int len, int32_t cmd_no,
                        int flags) {
  TransCtl *t = heap_trans();
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (!is_copy(s)) return 0;
  if (!row || len < ROW_HEAD_LEN + 2) zm_raise(7, ERR_NO_ROW);
  // The image and the 8 bytes after it, as the major's buffer had them.
  std::vector<uint8_t> img(row, row + len + 8);
  heap_stamp_writer(img.data(), t->tid);
  if (row_len((Row *)img.data()) > len) zm_raise(7, ERR_NO_ROW);
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  row_or_raise(b, slot);
  int64_t A = UNDO_NONE;
  if (!(flags & HF_NO_UNDO)) {
    int old_len = 0;
    Row *old = heap_whole_row(s, b.get(), slot, &old_len);
    A = undo_reg_heap_replace(heap_row_pos(s->store_no, blk, slot), old, (uint32_t)cmd_no);
    mc_free(curr_mem(), old);
  }
  heap_set_row_undo(img.data(), A);
  replace_heap_row(s, blk, b, slot, (Row *)img.data(), flags, false);
  return 0;
}
