// What the join stages share (hash_join_ej, idx_join_ej, nest_join_ej):
// the emission of one joined row.
#pragma once

#include <cstdint>

#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_int.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// Evaluates the stage's outs over the current slots, builds the row and
// sends it with both slots on it (the distribution keys read the new
// row); the slots are put back afterwards.
inline void ej_emit_joined(DataEj *s, char *frame) {
  for (int i = 0; i < s->out_num; ++i) compute_expr(s->outs[i], &s->out_cells[i], frame);
  const uint8_t *img = (const uint8_t *)make_srow(s->out_cells, s->out_num, &s->row_cell);
  EjInRows back;
  back.ex->in_row1 = back.ex->in_row2 = img;
  s->eject_srow(frame, img, (int)(s->row_cell.len & VAR_LEN_MASK));
}
