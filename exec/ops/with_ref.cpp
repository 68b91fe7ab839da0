// WithRef: a reader of a WITH query (with_ref.h).
#include "exec/ops/with_ref.h"

#include "exec/exec_thd.h"
#include "exec/ops/with_qry.h"

WithRef::WithRef(MemCtx *, int32_t tgt_num, Eval **tgts, WithQry *q, Eval *flt, uint16_t step,
                 uint8_t side)
    : wq(q) {
  set_common(T_WithRef, tgts, tgt_num, flt, step, side, sizeof(State));
}

void WithRef::init(char *frame) {
  wq->prepare(frame);
  init_state(frame, sizeof(State));
  state<State>(frame)->pos = -1;
}

bool WithRef::begin(char *frame) {
  head(frame)->rows = 0;
  state<State>(frame)->pos = -1;
  return wq->row_count(frame) > 0;
}

bool WithRef::next(char *frame) {
  State *s = state<State>(frame);
  ++head(frame)->rows;
  check_cancel(frame);
  ExecThd *ex = exec_thd();
  const uint8_t *prev = ex->cur_row;
  for (;;) {
    const uint8_t *row = wq->next_row(frame, &s->read, &s->pos);
    if (!row) {
      release_cells(frame);
      return false;
    }
    ex->cur_row = row;
    bool pass;
    try {
      // The filter reads the cells (see the planner).
      eval_targets(frame);
      pass = filter_passes(frame);
    } catch (...) {
      ex->cur_row = prev;
      throw;
    }
    ex->cur_row = prev;
    if (pass) return true;
  }
}

void WithRef::pause(char *) {}
void WithRef::stop(char *) {}

void WithRef::clean(char *frame) {
  free_cells(frame);
  var_release(&state<State>(frame)->read);
}
