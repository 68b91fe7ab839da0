// The filter and subquery stages (see filter_ej.h).
#include "exec/stages/filter_ej.h"

#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"

// Runs two row-at-a-time stages that share one loop: pull rows from input 1 until get_srow gives
// null, test them, hand the survivors to eject_srow and close with end_eject. Each row is put into
// an EjInRows before any expression is evaluated on it. FilterEj forwards the input row itself,
// while SubQryEj builds a new row from outs and tests its filter on that.
FilterEj::FilterEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                   uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                   Eval **keys, int out_num, Eval **outs, Eval *filter, int src_num)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_FILTER) {
  int32_t n = src_num;
  make_inputs(1, &n);
}

void FilterEj::execute(char *frame) {
  while (const uint8_t *row = get_srow(1)) {
    EjInRows rows;
    rows.set(row);
    if (!filter || ej_cond_true(filter, frame)) eject_srow(frame, row, ej_srow_len(row, 0x7FFFFFFF));
  }
  end_eject();
}

void FilterEj::clear(char *frame) { DataEj::clear(frame); }

SubQryEj::SubQryEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                   uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                   Eval **keys, int out_num, Eval **outs, Eval *filter, int src_num, Eval *stop, bool chained)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, chained ? EJ_SUBQRY_CHAINED : EJ_SUBQRY),
      stop_cond(stop) {
  // Returning before make_inputs leaves a chained stage without an input, and src_num unused.
  if (chained) {
    scheduled.store(1, std::memory_order_relaxed);
    return;
  }
  int32_t n = src_num;
  make_inputs(1, &n);
}

void SubQryEj::execute(char *frame) {
  int emitted = 0;
  while (const uint8_t *row = get_srow(1)) {
    // Counts before the stop test: with a stop condition of counter <= 2, the third row makes it 3
    // and ends the loop unsent.
    ++row_counter;
    EjInRows rows;
    rows.set(row);
    if (stop_cond && !ej_cond_true(stop_cond, frame)) {
      early_end.store(1, std::memory_order_relaxed);
      break;
    }
    for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &out_cells[i], frame);
    const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
    // The outs needed the input row; from here the filter sees the projected one.
    rows.set(img);
    if (!filter || ej_cond_true(filter, frame)) {
      ++emitted;
      eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
    }
  }
  // Reached after an early stop too, so the output is closed either way.
  end_eject();
  debug_sent("execute", emitted);
}
