// UISrcScan: a whole local store's visible rows for index builds.
#include "exec/scan/uisrc_scan.h"

#include <cstring>

#include "base/err.h"
#include "exec/exec_doors.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"

namespace {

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
  HeapRowCtx &c = s->r;
  s->done = 0;
  head(frame)->rows = 0;
  if (s->node != (uint16_t)my_node_id) {
    // Pipe 22 to the store's node: not in this build yet.
    s->done = 1;
    exec_door_closed();
  }
  c.row_state = 0;
  c.row = nullptr;
  c.buf.release(1, false);
  Store copy{};
  c.store = get_store(s->store_no);
  if (c.store) get_store(s->store_no, copy);
  if (!c.store || copy.store_no != s->store_no) {
    c.store = nullptr;
    zm_raise(SYSEX, kNoStore);
  }
  c.gsto_no = copy.gsto_no;
  s->last_blk = copy.hot_blk_no;
  c.blk = -1;
  c.slot = -1;
  return true;
}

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
  try {
    return next_local(frame);
  } catch (...) {
    heap_row_let_go(s->r);
    throw;
  }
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
    ++head(frame)->rows;
    return true;
  }
}

void UISrcScan::pause(char *frame) {
  HeapRowCtx &c = st(frame)->r;
  if (!c.buf) return;
  if (heap_row_keep(c)) eval_targets(frame);
  c.buf.release(1, false);
}

void UISrcScan::stop(char *frame) {
  State *s = st(frame);
  heap_row_reset(s->r);
  s->row_word = 0;
  s->row_byte = 0;
}

void UISrcScan::clean(char *frame) {
  heap_row_reset(st(frame)->r);
  free_cells(frame);
}
