// Block reservation of a sequence row: the row's stored current value is
// the first value of the next block; a reservation hands it out and moves
// it on by cache x step, in place, under the block's exclusive latch, with
// its replica message and redo record (XSeqVal) but no undo: a reserved
// block is never given back, even when the asking transaction rolls back.
#include <limits>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_seq.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/redo_if.h"

namespace {

constexpr int kNoStore = 847;
constexpr int kEmptyTup = 20;
constexpr int kIsCycleFno = 5, kCacheValFno = 7, kMaxValFno = 9, kMinValFno = 10, kStepValFno = 11;

template <typename T>
bool field_val(uint8_t *row, int f, T &out) {
  uint8_t *at;
  int len;
  if (!heap_field_place(row, f, &at, &len) || len < (int)sizeof(T)) return false;
  memcpy(&out, at, sizeof(T));
  return true;
}

}  // namespace

int seq_next_block(bool cycle, int64_t v, int32_t cache, int64_t step, int64_t lo, int64_t hi, int64_t &next) {
  if (step == 0) {
    next = v;
    return v > hi || v < lo ? SEQ_OUT_OF_RANGE : 0;
  }
  int64_t span, n = 0;
  // Past the 64-bit range counts as past the bound.
  bool over = __builtin_mul_overflow((int64_t)cache, step, &span) || __builtin_add_overflow(v, span, &n);
  if (cycle) {
    if (over || n > hi || n < lo) n = step > 0 ? lo : hi;
    next = n;
    return 0;
  }
  if (v > hi || v < lo) return SEQ_OUT_OF_RANGE;
  if (over) {
    // The last block: the stored value goes outside the bounds so that the
    // next reservation fails. A sequence that spans the whole range has no
    // such value; it ends here, giving up the values of this last block.
    if (step > 0 && hi < std::numeric_limits<int64_t>::max())
      n = hi + 1;
    else if (step < 0 && lo > std::numeric_limits<int64_t>::min())
      n = lo - 1;
    else if (step > 0 && lo > std::numeric_limits<int64_t>::min())
      n = lo - 1;
    else if (step < 0 && hi < std::numeric_limits<int64_t>::max())
      n = hi + 1;
    else
      return SEQ_OUT_OF_RANGE;
  }
  next = n;
  return 0;
}

uint64_t xlog_reg_set_seq_val(uint64_t version, uint32_t store, int16_t blk, int16_t slot, int64_t value) {
  RedoBody r(29, 32);
  r.put<uint64_t>(8, version);
  r.put<uint32_t>(16, store);
  r.put<int16_t>(20, blk);
  r.put<int16_t>(22, slot);
  r.put<int64_t>(24, value);
  return r.reg();
}

int alloc_seq_cache(Store *s, int16_t blk, int16_t slot, int64_t &first, uint64_t *redo_out) {
  if (redo_out) *redo_out = 0;
  heap_wait_barrier();
  if (s == nullptr) zm_raise(7, kNoStore);
  if (heap_store_state(s) != STO_MAJOR) return HEAP_NOT_MAJOR;
  uint64_t redo_at = 0;
  {
    BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
    int len;
    uint8_t *row = heap_slot_row(b.blk(), slot, &len);
    if (!row || (heap_row_flags(row) & ROW_DELETED)) return HEAP_NO_ROW;
    uint8_t cyc = 0;
    int32_t cache = 0;
    int64_t v = 0, hi = 0, lo = 0, step = 0;
    if (!field_val(row, kIsCycleFno, cyc) || !field_val(row, kCacheValFno, cache) ||
        !field_val(row, HEAP_CURR_VAL_FNO, v) || !field_val(row, kMaxValFno, hi) || !field_val(row, kMinValFno, lo) ||
        !field_val(row, kStepValFno, step))
      return HEAP_NO_ROW;
    int64_t n = 0;
    int r = seq_next_block(cyc == 1, v, cache, step, lo, hi, n);
    if (r != 0) return r;
    MutexLock g(heap_op_mutex(s->store_no));
    // The copies hear of the value before this one changes.
    sync_set_seq_val(s, blk, slot, n);
    first = v;
    heap_put_field_raw(row, HEAP_CURR_VAL_FNO, (const uint8_t *)&n, 8);
    uint64_t ver = heap_next_lsn(s);
    if (!heap_is_temp(s)) {
      uint64_t x = xlog_reg_set_seq_val(ver, s->store_no, blk, slot, n);
      if (x > b.get()->redo_pos) b.get()->redo_pos = x;
      redo_at = x;
    }
    set_blk_version(b.blk(), ver);
  }
  // The block's values go out to callers that commit nothing: the new
  // start must be durable before any of them is answered, or a crash
  // hands the block out again. Waited for with no latch held.
  if (redo_out)
    *redo_out = redo_at;
  else
    seq_wait_durable(redo_at);
  return 0;
}

int on_sync_set_seq_val(Store *s, int16_t blk, int16_t slot, int64_t value) {
  heap_wait_barrier();
  const int state = heap_store_state(s);
  if (state != STO_MIRROR) return state;
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int len;
  uint8_t *row = heap_slot_row(b.blk(), slot, &len);
  if (!row || (heap_row_flags(row) & ROW_DELETED)) {
    b.release(1, false);
    zm_raise(7, kEmptyTup);
  }
  MutexLock g(heap_op_mutex(s->store_no));
  heap_put_field_raw(row, HEAP_CURR_VAL_FNO, (const uint8_t *)&value, 8);
  uint64_t ver = heap_next_lsn(s);
  if (!heap_is_temp(s)) {
    uint64_t x = xlog_reg_set_seq_val(ver, s->store_no, blk, slot, value);
    if (x > b.get()->redo_pos) b.get()->redo_pos = x;
  }
  set_blk_version(b.blk(), ver);
  return 0;
}

void seq_wait_durable(uint64_t redo_at) {
  if (redo_at != 0) sto_flush_redo(redo_at);
}
