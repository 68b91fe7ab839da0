// WindowEj: the window functions of a plan part that runs as stages. One
// stage on one PE gathers every row its senders send (one input pipe of
// src_num senders), computes each window group's functions over its
// partitions and frames (wind_frame.h, the serial operator's routines),
// and emits every row once: the functions' values, group by group in
// function order, then the input expressions' values. It holds all rows
// in its memory context; each ordered group sorts through the sort engine,
// which may spill.
//
// Group rows: field 0 the arrival number (INTEGER), fields 1..k the
// group's key expressions, so a group's own column numbering (column 1 is
// its first key) is the row's; the group's `base` is 0.
//
// Output order: with one group that group's sort order; with several the
// arrival order, each group's values matched by arrival number. Rows that
// tie under a group's compare items keep their arrival order.
//
// Errors: 64, 230 (make_srow), the sort engine's (270 a group row over
// 65,530 bytes, 1040, 62), the frame errors of wind_frame.h, 1138 for
// a function kind or aggregate this node does not know, what get_srow
// raises.
#pragma once

#include "base/xvector.h"
#include "exec/ops/window.h"
#include "exec/stages/data_ej.h"

struct WindowEj : DataEj {
  WindowEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
           int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
           Eval **outs, Eval *filter, Eval **exprs, int expr_num, int grp_num, WindGrp *grps, int src_num);
  void execute(char *frame) override;
  void clear(char *frame) override;

  // One group's rows and results.
  struct GrpWksp {
    XVector<const uint8_t *> rows;     // group rows, sorted in place
    int32_t first = -1, last = -1;     // the current partition
    XVector<const uint8_t *> results;  // one group: in sorted order
    const uint8_t **slots = nullptr;   // several groups: by arrival number
  };

  void process_wind_grp(char *frame, GrpWksp *ws, int g, int32_t rows);
  void compute_parti_range(char *frame, GrpWksp *ws, int g, int32_t start, int32_t rows);

  int32_t expr_num;
  int32_t grp_num;
  Eval **exprs;
  WindGrp *grps;
};
