// USeqScan: the store unit of SeqScan, reading one local store's slots in
// order; versions, copies and row locks are the shared heap-row steps.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "exec/scan/seq_scan.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Reads a store's heap blocks in order from block 0, slot by slot, up to an end point noted when
// begin ran. The block and slot in HeapRowCtx are the walk's place, so each next resumes behind
// the last row. A store on another node is read through the pipe methods instead. For update,
// begin also takes the store's IX lock, and stop decides whether it is given back.
constexpr int kNoStore = 847;
constexpr int kMoved = 1148;
constexpr uint8_t kHeapBlk = 1;

// The last slot of block `blk` (-1 for no block), read under a shared latch.
int16_t last_slot_of(Store *st, int16_t blk) {
  if (blk < 0) return -1;
  BuffHandle h(lock_store_buff(st, blk, 1), 1, false);
  // 12 slots give 11; a block without slots gives -1, the same as no block.
  return (int16_t)(blk_slot_num(h.blk()) - 1);
}

}  // namespace

// Returns false, with both outputs untouched, when the store is not here. The copied record's
// number is compared as well, which catches a record that no longer belongs to the store asked
// for.
bool USeqScan::store_extent(uint32_t store_no, int16_t &blk, int16_t &slot) {
  Store copy{};
  Store *st = get_store(store_no);
  if (!st) return false;
  get_store(store_no, copy);
  if (copy.store_no != store_no) return false;
  blk = copy.hot_blk_no;
  slot = last_slot_of(st, blk);
  return true;
}

USeqScan::USeqScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd, bool hold) {
  set_common(T_USeqScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = hold ? 1 : 0;
}

void USeqScan::init(char *frame) {
  init_state(frame, sizeof(State));
  new (&st(frame)->r.buf) BuffHandle();
}

bool USeqScan::begin(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  head(frame)->rows = 0;
  s->done = 0;
  s->err = 0;
  if (s->node != (uint16_t)my_node_id) return begin_remote(frame);
  c.row_state = 0;
  c.row = nullptr;
  c.buf.release(1, false);
  // Locked before the record is copied, so the state tested below is read under the lock. The flag
  // stops a repeated begin from locking twice.
  if (for_update && !s->store_locked) {
    lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, -1);
    s->store_locked = 1;
  }
  Store copy{};
  c.store = get_store(s->store_no);
  if (c.store) get_store(s->store_no, copy);
  if (!c.store || copy.store_no != s->store_no) {
    // begin gives the lock back itself on both failing paths and clears the flag, so that stop
    // does not unlock again.
    if (s->store_locked) {
      unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
      s->store_locked = 0;
    }
    s->done = 1;
    zm_raise(SYSEX, kNoStore);
  }
  // Only an update read insists on the normal state; other reads go on with the store as it is.
  if (for_update && store_state(&copy) != STO_MAJOR) {
    unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
    s->store_locked = 0;
    s->done = 1;
    s->err = kMoved;
    return false;
  }
  // Row positions name the global store; a pipe's receiver has no walk
  // that would have set it.
  c.gsto_no = copy.gsto_no;
  s->last_blk = copy.hot_blk_no;
  // Together with last_blk this fixes the end of the walk. Slots added to the last block
  // afterwards are not read.
  s->last_slot = last_slot_of(c.store, s->last_blk);
  c.blk = -1;
  c.slot = -1;
  return true;
}

// End of the store: buffer and row gone, cells zeroed.
bool USeqScan::end_store(char *frame) {
  State *s = st(frame);
  heap_row_let_go(s->r);
  s->done = 1;
  release_cells(frame);
  return false;
}

bool USeqScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  if (s->pipe) return next_remote(frame);
  return heap_row_guard(s->r, [&] { return next_local(frame); });
}

bool USeqScan::next_local(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  for (;;) {
    // Block -1 means the walk has not started; an empty store, with last_blk -1, ends at once.
    if (c.blk < 0) {
      if (s->last_blk < 0) return end_store(frame);
      c.blk = 0;
      c.slot = -1;
    }
    ++c.slot;
    // With the end noted as block 3, slot 9, the walk stops at slot 10 of block 3 even if that
    // block now has 15 slots.
    if (c.blk == s->last_blk && c.slot > s->last_slot) return end_store(frame);
    if (!c.buf) {
      c.buf = BuffHandle(lock_store_buff(c.store, c.blk, 1), 1, false);
      if (blk_type(c.buf.blk()) != kHeapBlk) return end_store(frame);
    }
    const Block *b = c.buf.blk();
    // The slot count is read from the block on each turn. Releasing the buffer makes the next turn
    // lock the following block, and slot -1 becomes 0 there.
    if (c.slot >= (int)blk_slot_num(b)) {
      c.buf.release(1, false);
      if (++c.blk > s->last_blk) return end_store(frame);
      c.slot = -1;
      continue;
    }
    int len = 0;
    c.row = blk_get_tup(b, c.slot, &len);
    if (!c.row) continue;  // overflow piece or freed slot
    if (!heap_row_pick(c, latest)) continue;
    heap_row_publish(c);
    if (!filter_passes(frame)) continue;
    if (for_update) {
      if (!lock_row(frame)) continue;
      // Published again because the locking step may have left another version in the context.
      heap_row_publish(c);
    }
    if (!plain_read && c.buf) {
      // The copy must come before the release, or the row would lie in a block no longer held.
      // Without a row after copying, the walk goes on to the next slot.
      if (c.row_state == 1) {
        heap_row_copy(c);
        if (!c.row) {
          c.buf.release(1, false);
          continue;
        }
        heap_row_publish(c);
      }
      c.buf.release(1, false);
    }
    eval_targets(frame);
    ++head(frame)->rows;
    return true;
  }
}

void USeqScan::pause(char *frame) {
  if (!st(frame)->pipe) heap_row_pause(st(frame)->r, this, frame);
}

void USeqScan::stop(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  heap_row_reset(s->r);
  // A store that returned no row gives its lock back; after one or more rows the lock stays. The
  // flag is cleared either way, so the next begin asks for the lock afresh.
  if (s->store_locked && head(frame)->rows == 0) unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
  s->store_locked = 0;
}

void USeqScan::clean(char *frame) {
  // Comes first because it releases cells that may point into pipe_row.
  end_pipe(frame);
  heap_row_reset(st(frame)->r);
  var_release(&st(frame)->pipe_row);
  free_cells(frame);
}
