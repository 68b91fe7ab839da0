// USyncScan: one local store's rows changed within the window.
#include <cstring>

#include "base/err.h"
#include "exec/exec_thd.h"
#include "exec/scan/sync_scan.h"
#include "runtime/sys_state.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"

namespace {

// Finds the rows of one store changed in the window [low, high) and gives each with its writer and
// a deleted mark. next_local compares a row's last writer with the window: inside, the row is
// returned as stored; below, it is skipped; otherwise an older version written inside the window
// is looked for.
uint64_t image_writer(const uint8_t *r) {
  uint64_t v = 0;
  // Six bytes, highest first, form a 48-bit number: 00 00 00 00 01 02 gives 258.
  for (int i = 8; i < 14; ++i) v = v << 8 | r[i];
  return v;
}

}  // namespace

USyncScan::USyncScan(Eval **tgts, int32_t tgt_num, uint64_t lo, uint64_t hi) : low(lo), high(hi) {
  set_common(T_USyncScan, tgts, tgt_num, nullptr, 0, 0, sizeof(State));
  plain_read = 1;
}

void USyncScan::init(char *frame) {
  init_state(frame, sizeof(State));
  new (&st(frame)->r.buf) BuffHandle();
}

bool USyncScan::begin(char *frame) {
  State *s = st(frame);
  s->done = 0;
  s->deleted = 0;
  head(frame)->rows = 0;
  if (s->node != (uint16_t)my_node_id) return begin_remote(frame);
  s->last_blk = heap_row_open(s->r, s->store_no);
  return true;
}

bool USyncScan::next(char *frame) {
  State *s = st(frame);
  if (s->pipe) return !s->done && next_remote(frame);
  if (s->done || !s->r.store) return false;
  if (heap_row_guard(s->r, [&] { return next_local(frame); })) return true;
  heap_row_let_go(s->r);
  s->done = 1;
  s->deleted = 0;
  release_cells(frame);
  return false;
}

bool USyncScan::next_local(char *frame) {
  State *s = st(frame);
  HeapRowCtx &c = s->r;
  while (heap_row_step(c, s->last_blk)) {
    uint64_t w = heap_row_mark(c);
    // With a window of 100 to 200, writers 100 and 199 match here, 99 is skipped, and 200 goes to
    // the older versions.
    if (w >= low && w < high) {
      // Last changed inside the window: as stored. A continued row is
      // joined whole, a deleted one too, so the targets never read past
      // the first piece.
      s->deleted = (heap_row_flag_bits(c.row) & ROW_DELETED) ? 1 : 0;
      if (heap_row_flag_bits(c.row) & ROW_CONTINUED) {
        heap_row_copy(c);
        if (!c.row) continue;
      }
    } else if (w < low && w < high) {
      continue;  // unchanged since before the window
    } else {
      // Changed after the window: its newest version written inside it.
      Buffer *held = c.buf.give();
      int r = copy_bi_row(c.store, held, c.slot, &c.row_cell, low, high);
      // copy_bi_row took the bare buffer, so the handle is rebuilt around it for the walk to go
      // on.
      c.buf = BuffHandle(held, 1, false);
      if (r != 1 || var_is_null(&c.row_cell)) continue;
      c.row = (const uint8_t *)var_ptr(&c.row_cell);
      c.row_state = 2;
      // The row is now the older version, so its writer is read from that image and no longer from
      // the current row.
      w = image_writer(c.row);
      exec_thd()->row_ver = w;
      s->deleted = 0;
    }
    s->writer = w;
    heap_row_publish(c);
    eval_targets(frame);
    ++head(frame)->rows;
    return true;
  }
  return false;
}

void USyncScan::pause(char *frame) {
  if (!st(frame)->pipe) heap_row_pause(st(frame)->r, this, frame);
}

void USyncScan::stop(char *frame) {
  end_pipe(frame);
  heap_row_reset(st(frame)->r);
}

void USyncScan::clean(char *frame) {
  end_pipe(frame);
  var_release(&st(frame)->pipe_row);
  heap_row_reset(st(frame)->r);
  free_cells(frame);
}
