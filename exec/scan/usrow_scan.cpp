// USRowScan: one local store's stored row images, deleted rows left out.
#include <cstring>

#include "base/err.h"
#include "exec/exec_thd.h"
#include "exec/scan/srow_scan.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"

// Walks one store's rows and leaves each live row's stored image in the thread's cur_row, without
// targets or filter. begin chooses the local walk or the pipe by node number, so node and store_no
// must be set before it; next follows whichever was opened, and stop and clean end both.
USRowScan::USRowScan() {
  set_common(T_USRowScan, nullptr, 0, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
}

void USRowScan::init(char *frame) {
  init_state(frame, sizeof(State));
  // The state is raw frame memory, so the handle has to be constructed in place before anything
  // assigns to it.
  new (&st(frame)->r.buf) BuffHandle();
}

bool USRowScan::begin(char *frame) {
  State *s = st(frame);
  s->done = 0;
  head(frame)->rows = 0;
  if (s->node != (uint16_t)my_node_id) return begin_remote(frame);
  s->last_blk = heap_row_open(s->r, s->store_no);
  return true;
}

bool USRowScan::next(char *frame) {
  State *s = st(frame);
  if (s->pipe) return !s->done && next_remote(frame);
  if (s->done || !s->r.store) return false;
  if (heap_row_guard(s->r, [&] { return next_local(frame); })) return true;
  heap_row_let_go(s->r);
  s->done = 1;
  exec_thd()->cur_row = nullptr;
  return false;
}

bool USRowScan::next_local(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  while (heap_row_step(c, s->last_blk)) {
    if (heap_row_flag_bits(c.row) & ROW_DELETED) continue;
    heap_row_mark(c);
    if (heap_row_flag_bits(c.row) & ROW_CONTINUED) {
      heap_row_copy(c);
      // Joining the pieces may yield no row; the walk then moves on.
      if (!c.row) continue;
    }
    heap_row_publish(c);
    ++head(frame)->rows;
    return true;
  }
  return false;
}

void USRowScan::pause(char *frame) {
  if (!st(frame)->pipe) heap_row_pause(st(frame)->r, this, frame);
}

void USRowScan::stop(char *frame) {
  end_pipe(frame);
  heap_row_reset(st(frame)->r);
}

void USRowScan::clean(char *frame) {
  end_pipe(frame);
  var_release(&st(frame)->pipe_row);
  heap_row_reset(st(frame)->r);
}
