// VTScan (vt_scan.h).
#include "exec/scan/vt_scan.h"

#include "base/mem_ctx.h"
#include "exec/exec_thd.h"

// Gives a virtual table's rows either from a set built in this node's memory or, when remote()
// holds, from pipes to other nodes. Locally, begin builds the set unless one is still kept, and
// next moves a cursor over it, applies the filter and evaluates the targets. Both ends of the pipe
// use this class; local_only keeps the called end from opening pipes itself.
VTScan::VTScan(MemCtx *, int32_t tid, int32_t cols, Eval **tgts, int32_t count, Eval *flt,
               uint16_t step, uint8_t side)
    : tab_id(tid), col_num(cols) {
  set_common(T_VTScan, tgts, count, flt, step, side, sizeof(State));
}

VTScan::VTScan(int32_t tid, int32_t cols, Eval **tgts, int32_t count, Eval *flt)
    : tab_id(tid), col_num(cols), local_only(1) {
  set_common(T_VTScan, tgts, count, flt, 0, 1, sizeof(State));
}

void VTScan::init(char *frame) { init_state(frame, sizeof(State)); }

bool VTScan::begin(char *frame) {
  ScanHead *h = head(frame);
  h->rows = 0;
  if (const_filter_fails(frame)) return false;
  // The node-side form serves a caller that passed the check on its node;
  // the worker itself runs for no user.
  if (!local_only) vtab_check_read(tab_id);
  State *s = state<State>(frame);
  if (remote()) {
    end_pipe(frame);
    // open_next adds one before asking, so 0 makes node 1 the first.
    s->node_at = 0;
    h->no_rows = 0;
    return true;
  }
  if (!s->built) {
    make_vtab_rows(curr_mem(), tab_id, col_num, &s->rows);
    s->built = 1;
  }
  h->no_rows = 0;
  // next steps the cursor before reading, so -1 leads to row 0.
  s->cursor = -1;
  return s->rows.num > 0;
}

bool VTScan::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  if (h->no_rows) {
    release_cells(frame);
    return false;
  }
  ++h->rows;
  if (remote()) return next_remote(frame);
  ExecThd *ex = exec_thd();
  if (s->cursor + 1 < s->rows.num) check_cancel(frame);
  while (++s->cursor < s->rows.num) {
    ex->cur_row = (const uint8_t *)s->rows.rows[s->cursor];
    ex->cur_rec = nullptr;
    if (!filter_passes(frame)) continue;
    eval_targets(frame);
    return true;
  }
  h->no_rows = 1;
  release_cells(frame);
  return false;
}

void VTScan::stop(char *frame) {
  State *s = state<State>(frame);
  end_pipe(frame);
  vt_rows_free(&s->rows);
  s->built = 0;
  // With built cleared, the next begin makes a new set.
  s->cursor = -1;
  head(frame)->no_rows = 0;
}

void VTScan::clean(char *frame) {
  end_pipe(frame);
  var_release(&state<State>(frame)->pipe_row);
  free_cells(frame);
}
