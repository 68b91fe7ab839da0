// What the join stages share (hash_join_ej, idx_join_ej, nest_join_ej):
// the guard of the thread's two current-row slots, the truth test of a
// condition and the emission of one joined row.
#pragma once

#include <cstdint>

#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/stages/data_ej.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// The input-1 and input-2 slots, put back on every way out.
struct EjJoinSlots {
  ExecThd *ex = exec_thd();
  const uint8_t *r1 = ex->in_row1, *r2 = ex->in_row2;
  ~EjJoinSlots() {
    ex->in_row1 = r1;
    ex->in_row2 = r2;
  }
};

// A condition holds when its truth byte is above 0: NULL and false fail.
inline bool ej_cond_true(Eval *cond, char *frame) {
  ZMVar r{};
  compute_expr(cond, &r, frame);
  bool pass = !var_is_null(&r) && (int8_t)r.data.b[0] > 0;
  var_release(&r);
  return pass;
}

// The filter of an outer join: absent or true.
inline bool ej_filter_passes(Eval *filter, char *frame) { return !filter || ej_cond_true(filter, frame); }

// Evaluates the stage's outs over the current slots, builds the row and
// sends it with both slots on it (the distribution keys read the new
// row); the slots are put back afterwards.
inline void ej_emit_joined(DataEj *s, char *frame) {
  for (int i = 0; i < s->out_num; ++i) compute_expr(s->outs[i], &s->out_cells[i], frame);
  const uint8_t *img = (const uint8_t *)make_srow(s->out_cells, s->out_num, &s->row_cell);
  EjJoinSlots back;
  back.ex->in_row1 = back.ex->in_row2 = img;
  s->eject_srow(frame, img, (int)(s->row_cell.len & VAR_LEN_MASK));
}
