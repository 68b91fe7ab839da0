// UIdxScan: rows at sorted local positions, group by group.
#include "exec/scan/uidx_scan.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "cluster/gstore/gcall.h"
#include "exec/scan/seq_scan.h"
#include "runtime/sys_state.h"
#include "base/mem_ctx.h"
#include "storage/block/block.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/btree/idx_row.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Turns a run of sorted positions into rows, read here or through a pipe on another node. After
// set_group, begin settles where the store is and places the walk, and next hands out rows until
// it returns false. The frame's State carries everything between calls; its HeapRowCtx keeps the
// current store, buffer and row. Sorted positions pay off because a held buffer serves
// neighbouring positions of the same block.
constexpr int kMoved = 1148;
constexpr uint8_t kHeapBlk = 1;

// Whether the row version `row` carries the key of index row `ent`.
bool carries_key(const BtIdx *ix, const uint8_t *row, const uint8_t *ent) {
  // Builds the index row this version would have and compares the keys: an entry with key 5 does
  // not match a version that now holds 7. The built row is freed each time, as the test runs once
  // per candidate row.
  MemCtx *mem = curr_mem();
  uint8_t *ir = make_bt_irow(&ix->def, (Row *)row, 0, mem);
  if (!ir) return false;  // no entry at all: a NULL leading key
  bool eq = bt_key_cmp(bt_leaf_key(ir), bt_leaf_key(ent), ix->types, ix->def.field_num) == 0;
  mc_free(mem, ir);
  return eq;
}

// Whether the entry of the current position names the version read.
bool names_row(const UIdxScan::State *s) {
  if (s->row_test && !s->row_test(s->row_test_arg, s->r.row)) return false;
  // cur counts in the whole position vector, not within the group, so ents must run parallel to
  // pos. A null entry passes.
  const uint8_t *ent = s->ents ? s->ents[s->cur] : nullptr;
  return !ent || carries_key(s->ent_idx, s->r.row, ent);
}

}  // namespace

UIdxScan::UIdxScan(Eval **tgts, int32_t tgt_num, Eval *flt, bool for_upd, bool hold) {
  set_common(T_UIdxScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  for_update = for_upd ? 1 : 0;
  plain_read = hold ? 1 : 0;
}

void UIdxScan::set_group(char *frame, const LPosTab &pos, int32_t first, int32_t last) {
  State *s = st(frame);
  s->pos = pos;
  s->first = first;
  s->last = last;
  // The whole group is taken to be where its first position is. An empty group leaves node and
  // store as they were.
  if (first <= last && first < pos.size()) {
    s->node = pos[first].node();
    s->store_no = pos[first].store_no();
  }
}

void UIdxScan::set_entries(char *frame, const uint8_t *const *ents, const BtIdx *idx) {
  State *s = st(frame);
  // The key test needs the index definition, so entries without an index are ignored.
  s->ents = idx ? ents : nullptr;
  s->ent_idx = idx;
}

void UIdxScan::set_row_test(char *frame, bool (*fn)(void *arg, const uint8_t *row), void *arg) {
  State *s = st(frame);
  s->row_test = fn;
  s->row_test_arg = arg;
}

void UIdxScan::init(char *frame) {
  init_state(frame, sizeof(State));
  // The frame is raw memory, so the handle is constructed in place before begin releases or
  // assigns it.
  new (&st(frame)->r.buf) BuffHandle();
}

// The store record of local store `store_no` (847 at level 7 when gone);
// no row, no buffer.
void UIdxScan::take_store(char *frame, uint32_t store_no) {
  State *s = st(frame);
  s->end_blk = heap_row_open(s->r, store_no);
}

// Returns true with the walk placed before the group's first position. False means an empty group
// (err 0) or, with report_move, a moved store (err 1148).
bool UIdxScan::begin(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  s->err = 0;
  head(frame)->rows = 0;
  s->done = 0;
  if (s->pos.size() == 0 || s->first > s->last) {
    s->done = 1;
    return false;
  }
  for (int tries = 1;; ++tries) {
    bool moved = false;
    if (s->node != (uint16_t)my_node_id) {
      if (begin_remote(frame)) return true;
      moved = true;
    }
    if (!moved) {
      c.row_state = 0;
      c.row = nullptr;
      c.buf.release(1, false);
      // The lock is taken before the state is read, so the state tested is that of a store already
      // locked. Later groups on the same store find locked_sto set and do not lock again.
      if (for_update && s->locked_sto != s->store_no) {
        lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, -1);
        s->locked_sto = s->store_no;
      }
      take_store(frame, s->store_no);
      if (for_update) {
        Store copy{};
        get_store(s->store_no, copy);
        if (store_state(&copy) != STO_MAJOR) {
          // The lock on the old copy is given back, and the cleared number makes the next try lock
          // whichever store is then current.
          unlock(LOCK_KIND_STORE | s->store_no, LOCK_IX);
          s->locked_sto = 0;
          moved = true;
        }
      }
      if (!moved) {
        c.blk = -1;
        c.slot = -1;
        // next_local steps before it reads: with first 3, cur starts at 2 and the first position
        // read is pos[3].
        s->cur = s->first - 1;
        return true;
      }
    }
    if (report_move) {
      s->done = 1;
      s->err = kMoved;
      return false;
    }
    // tries starts at 1, so there are SEQ_RETRY_NUM waits before the error is raised.
    if (tries > SEQ_RETRY_NUM) zm_raise(ERROR, kMoved);
    std::this_thread::sleep_for(std::chrono::milliseconds(seq_retry_ms));
    uint32_t gsto = c.gsto_no;
    reget_gstore(gsto);
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto, node, sto, split);
    // If the lookup still names the same copy, nothing is rewritten and the loop simply tries it
    // again.
    if (node != s->node || sto != s->store_no) {
      for (int32_t i = 0; i <= s->last; ++i) {
        LPos &l = s->pos[i];
        // Only node and store change; block and slot are kept. Node 1, store 40, block 7, slot 2
        // becomes node 2, store 55, block 7, slot 2. Left alone, the position would send
        // next_local to the old store.
        if (l.node() == s->node && l.store_no() == s->store_no) l = make_lpos(node, sto, l.blk(), l.slot());
      }
      s->node = node;
      s->store_no = sto;
    }
  }
}

bool UIdxScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  if (s->pipe) return next_remote(frame);
  return heap_row_guard(s->r, [&] { return next_local(frame); });
}

bool UIdxScan::next_local(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  while (s->cur < s->last) {
    LPos l = s->pos[++s->cur];
    // The buffer goes before the store changes; otherwise block 7 of the new store could be taken
    // for the block 7 still held.
    if (!c.store || l.store_no() != c.store->store_no) {
      c.buf.release(1, false);
      take_store(frame, l.store_no());
    }
    if (l.blk() > s->end_blk) continue;  // past the store's end
    // Positions (7,1), (7,4) and (8,0) need two block locks, not three, as long as the buffer is
    // kept between rows.
    if (!c.buf || c.blk != l.blk()) {
      c.buf.release(1, false);
      c.blk = l.blk();
      c.buf = BuffHandle(lock_store_buff(c.store, c.blk, 1), 1, false);
    }
    if (blk_type(c.buf.blk()) != kHeapBlk) continue;
    c.slot = l.slot();
    int len = 0;
    c.row = blk_get_tup(c.buf.blk(), c.slot, &len);
    if (!c.row) continue;  // past the slot count, freed or an overflow piece
    if (!heap_row_pick(c, latest)) continue;
    // Tested on the version just picked, and before the filter, so that no expression runs on a
    // row its entry does not name.
    if (!names_row(s)) continue;
    heap_row_publish(c);
    if (!filter_passes(frame)) continue;
    if (for_update) {
      // The version locked may be a newer one: its key is tested again.
      if (!heap_row_lock(c, this, frame) || !names_row(s)) continue;
      heap_row_publish(c);
    } else if (!plain_read && c.buf) {
      // A row in state 1 is copied out before the buffer is released, as its bytes would otherwise
      // lie in a block no longer held. The copy may leave no row, and the position is then passed
      // over.
      if (c.row_state == 1) {
        heap_row_copy(c);
        if (!c.row) continue;
        heap_row_publish(c);
      }
      c.buf.release(1, false);
    }
    eval_targets(frame);
    ++head(frame)->rows;
    return true;
  }
  // done is not set here, but cur stays at last, so a further call comes straight back to this
  // point.
  c.buf.release(1, false);
  c.row = nullptr;
  release_cells(frame);
  return false;
}

void UIdxScan::pause(char *frame) {
  if (!st(frame)->pipe) heap_row_pause(st(frame)->r, this, frame);
}

// An update read's store lock stays with the transaction.
void UIdxScan::stop(char *frame) {
  end_pipe(frame);
  heap_row_reset(st(frame)->r);
  st(frame)->r.store = nullptr;
}

void UIdxScan::clean(char *frame) {
  // Ends the pipe first, which releases the cells, because they may point into the pipe_row freed
  // next.
  end_pipe(frame);
  var_release(&st(frame)->pipe_row);
  heap_row_reset(st(frame)->r);
  free_cells(frame);
}
