// Two small stages over the base (data_ej.h).
//
// FilterEj (874): passes on, unchanged, the rows of its one input (fed by
// src_num senders) for which `filter` is true (no filter: every row).
//
// SubQryEj (871; 876 when chained behind the last stage of a sub-plan):
// the top of a FROM-clause subquery. Each input row advances the row
// counter (what ROWNUM bound to the stage reads), stops the stage when the
// stop condition is not true (early_end: unread messages answered with
// discard receipts, the end messages flagged), is re-projected through
// `outs` and sent when `filter` is true. A chained one has no input and
// projects through the base chain_proc in its first stage's thread.
#pragma once

#include "exec/stages/data_ej.h"

struct FilterEj : DataEj {
  FilterEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
           int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
           Eval **outs, Eval *filter, int src_num);
  void execute(char *frame) override;
  void clear(char *frame) override;
};

struct SubQryEj : DataEj {
  // chained: no input pipe, kind 876; otherwise one input of src_num
  // senders, kind 871.
  SubQryEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
           int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
           Eval **outs, Eval *filter, int src_num, Eval *stop, bool chained);
  void execute(char *frame) override;

  Eval *stop_cond;
  int32_t row_counter = 0;
};
