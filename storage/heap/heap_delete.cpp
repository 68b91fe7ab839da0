// Heap row delete: the delete mark with the deleter's stamp, the undo
// item that keeps the previous writer and undo address, the redo record
// and the replica message. The row's bytes stay until a block vacuum.
#include "runtime/log.h"
#include "base/mutex.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/undo/undo.h"

int delete_heap_row(Store *s, int16_t blk, int16_t slot, int flags) {
  heap_wait_barrier();
  TransCtl *t = heap_trans();
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (heap_store_state(s) != STO_MAJOR) return HEAP_NOT_MAJOR;
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int len;
  uint8_t *row = heap_slot_row(b.blk(), slot, &len);
  if (!row || (heap_row_flags(row) & ROW_DELETED)) {
    reg_sys_trace("DelErr", "delete heap row(sto:%d,blk:%d,row:%d) error tid1=%ld,lid1=%d,tid2=%ld,lid2=%d",
                  (int)s->store_no, (int)blk, (int)slot, row ? (long)heap_row_writer(row) : 0L,
                  row ? (int)heap_row_lid(row) : 0, (long)t->tid, (int)(t->tid & 0xFFFFFF));
    return HEAP_NO_ROW;
  }
  int64_t pos = heap_row_pos(s->store_no, blk, slot);
  int64_t A = UNDO_NONE;
  {
    MutexLock g(heap_op_mutex(s->store_no));
    sync_heap_delete(s, blk, slot, flags);
    if (!(flags & HF_NO_UNDO)) {
      uint8_t it[60];
      init_undo_head(it, UK_HEAP_DEL, t->tid, t->cmd_no);
      uint64_t old_writer = heap_row_writer(row);
      int64_t old_undo = heap_row_undo(row);
      memcpy(it + 36, &old_writer, 8);
      memcpy(it + 44, &pos, 8);
      memcpy(it + 52, &old_undo, 8);
      A = reg_undo_item(t, it, sizeof it);
    }
    uint64_t v = heap_next_lsn(s);
    if (!heap_is_temp(s)) {
      uint64_t x = xlog_reg_heap_mkdel(v, s->store_no, blk, slot, t->tid, (uint32_t)t->cmd_no);
      if (x > b.get()->redo_pos) b.get()->redo_pos = x;
    }
    set_blk_version(b.blk(), v);
  }
  heap_set_row_undo(row, A);
  heap_stamp_writer(row, t->tid);
  heap_row_flags(row) |= ROW_DELETED;
  b.reset(nullptr);
  heap_count_row(t, s, false);
  return 0;
}
