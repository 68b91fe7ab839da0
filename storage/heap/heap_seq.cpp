// Block reservation of a sequence row: the row's stored current value is
// the first value of the next block; a reservation hands it out and moves
// it on by cache x step (a stretch of blocks for small ones), in place,
// under the block's exclusive latch, with its replica message and redo
// record (XSeqVal) but no undo: a reserved block is never given back, even
// when the asking transaction rolls back.
#include <limits>
#include <unordered_map>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_seq.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/redo_if.h"

namespace {

constexpr int kNoStore = 847;
constexpr int kEmptyTup = 20;
constexpr int kDbIdFno = 0, kSeqIdFno = 3;
constexpr int kIsCycleFno = 5, kCacheValFno = 7, kMaxValFno = 9, kMinValFno = 10, kStepValFno = 11;

// Logging ahead: a reservation of a small block stores and logs the start
// of the block SEQ_AHEAD_VALUES values on, and the blocks in between are
// handed out from memory, each waiting only for that one record. Without
// it a block of one value costs a log sync per value. A crash skips the
// rest of the stretch, as it skips the rest of a node's cached block.
struct SeqAhead {
  int64_t stored;   // the row's CURR_VAL as the stretch left it
  int64_t next;     // the start of the next block to hand out
  int32_t left;     // blocks still covered by `stored`
  int32_t db, seq;  // the row the entry is for
  // The row's writer and block rule when the stretch was made: after an
  // ALTER the stretch's blocks no longer add up to `stored`, so the next
  // reservation makes a new one from `next`.
  uint64_t writer;
  uint8_t cycle;
  int32_t cache;
  int64_t step, lo, hi;
  uint64_t redo_at; // the record that made `stored` durable
};

Mutex g_ahead_mu;
std::unordered_map<uint64_t, SeqAhead> g_ahead GUARDED_BY(g_ahead_mu);

uint64_t ahead_key(uint32_t store_no, int16_t blk, int16_t slot) {
  return (uint64_t)store_no << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot;
}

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
    int32_t cache = 0, db = 0, seq = 0;
    int64_t v = 0, hi = 0, lo = 0, step = 0;
    if (!field_val(row, kIsCycleFno, cyc) || !field_val(row, kCacheValFno, cache) ||
        !field_val(row, HEAP_CURR_VAL_FNO, v) || !field_val(row, kMaxValFno, hi) || !field_val(row, kMinValFno, lo) ||
        !field_val(row, kStepValFno, step) || !field_val(row, kDbIdFno, db) || !field_val(row, kSeqIdFno, seq))
      return HEAP_NO_ROW;
    const uint64_t key = ahead_key(s->store_no, blk, slot), writer = heap_row_writer(row);
    // The exclusive latch serialises the reservations of this row; the
    // map's mutex only guards the map against other rows' reservations.
    bool covered = false;
    int64_t start = v;
    {
      MutexLock am(g_ahead_mu);
      auto it = g_ahead.find(key);
      // A stretch of this row that the row still shows (no given current
      // value since, no other major's reservation, no new row in the slot).
      if (it != g_ahead.end() && it->second.stored == v && it->second.db == db && it->second.seq == seq) {
        SeqAhead &a = it->second;
        if (a.left > 0 && a.writer == writer && a.cycle == cyc && a.cache == cache && a.step == step && a.lo == lo &&
            a.hi == hi) {
          int64_t n = 0;
          int r = seq_next_block(cyc == 1, a.next, cache, step, lo, hi, n);
          if (r != 0) return r;
          first = a.next;
          a.next = n;
          --a.left;
          redo_at = a.redo_at;
          covered = true;
        } else {
          start = a.next;  // the stretch's unused blocks were never handed out
          g_ahead.erase(it);
        }
      } else if (it != g_ahead.end()) {
        g_ahead.erase(it);
      }
    }
    if (covered) {
      b.release(1, false);
      if (redo_out)
        *redo_out = redo_at;
      else
        seq_wait_durable(redo_at);
      return 0;
    }
    int64_t n = 0;
    int r = seq_next_block(cyc == 1, start, cache, step, lo, hi, n);
    if (r != 0) return r;
    // The stretch: as many further blocks as fit in SEQ_AHEAD_VALUES, up
    // to a bound where the next one would fail.
    const int32_t blocks = cache > 0 && cache < SEQ_AHEAD_VALUES ? SEQ_AHEAD_VALUES / cache : 1;
    int64_t end = n;
    int32_t left = 0;
    for (; left + 1 < blocks; ++left) {
      int64_t e = 0;
      if (seq_next_block(cyc == 1, end, cache, step, lo, hi, e) != 0) break;
      end = e;
    }
    MutexLock g(heap_op_mutex(s->store_no));
    // The copies hear of the value before this one changes.
    sync_set_seq_val(s, blk, slot, end);
    first = start;
    heap_put_field_raw(row, HEAP_CURR_VAL_FNO, (const uint8_t *)&end, 8);
    uint64_t ver = heap_next_lsn(s);
    if (!heap_is_temp(s)) {
      uint64_t x = xlog_reg_set_seq_val(ver, s->store_no, blk, slot, end);
      if (x > b.get()->redo_pos) b.get()->redo_pos = x;
      redo_at = x;
    }
    set_blk_version(b.blk(), ver);
    if (left > 0) {
      MutexLock am(g_ahead_mu);
      g_ahead[key] = SeqAhead{end, n, left, db, seq, writer, cyc, cache, step, lo, hi, redo_at};
    }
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
