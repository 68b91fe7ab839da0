// UISrcScan: a whole local store's visible rows for index builds.
#include "exec/scan/uisrc_scan.h"

#include <cstring>

#include "base/err.h"
#include "exec/exec_thd.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"

namespace {

// Walks one store for its visible rows that pass the filter, locally or through a pipe when the
// store is on another node. Node and store number must be set before begin; next then returns rows
// until the end, and after stop the unit can take another store.
constexpr int kNoStore = 847;

}  // namespace

UISrcScan::UISrcScan(Eval **tgts, int32_t tgt_num, Eval *flt) {
  set_common(T_UISrcScan, tgts, tgt_num, flt, 0, 0, sizeof(State));
  plain_read = 1;
}

void UISrcScan::init(char *frame) {
  init_state(frame, sizeof(State));
  new (&st(frame)->r.buf) BuffHandle();
}

bool UISrcScan::begin(char *frame) {
  State *s = st(frame);
  s->done = 0;
  head(frame)->rows = 0;
  if (s->node != (uint16_t)my_node_id) return begin_remote(frame);
  // The last block is fixed here and bounds the walk in next_local.
  s->last_blk = heap_row_open(s->r, s->store_no);
  return true;
}

// Returns false in every case, so that next_local can return its result directly; done keeps later
// calls from walking on.
bool UISrcScan::end(char *frame) {
  State *s = st(frame);
  heap_row_let_go(s->r);
  s->done = 1;
  release_cells(frame);
  return false;
}

bool UISrcScan::next(char *frame) {
  State *s = st(frame);
  if (s->done) return false;
  if (s->pipe) return next_remote(frame);
  return heap_row_guard(s->r, [&] { return next_local(frame); });
}

bool UISrcScan::next_local(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  if (!c.store) zm_raise(SYSEX, kNoStore);
  for (;;) {
    if (!heap_row_step(c, s->last_blk)) return end(frame);
    if (!heap_row_pick(c, false)) continue;
    heap_row_publish(c);
    if (!filter_passes(frame)) continue;
    eval_targets(frame);
    // A pipe to a builder on another node sends the position with the row.
    s->row_word = exec_thd()->row_pos;
    ++head(frame)->rows;
    return true;
  }
}

void UISrcScan::pause(char *frame) {
  if (!st(frame)->pipe) heap_row_pause(st(frame)->r, this, frame);
}

void UISrcScan::stop(char *frame) {
  State *s = st(frame);
  end_pipe(frame);
  heap_row_reset(s->r);
  s->row_word = 0;
  s->row_byte = 0;
}

void UISrcScan::clean(char *frame) {
  // Before the var_release, since cells may still point into pipe_row.
  end_pipe(frame);
  var_release(&st(frame)->pipe_row);
  heap_row_reset(st(frame)->r);
  free_cells(frame);
}
