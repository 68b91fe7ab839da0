// LevelTreeEj: the CONNECT BY part of a plan that runs as stages. One
// stage on one PE gathers every row its senders send (one input of
// src_num senders), picks the roots (START WITH; every row without one),
// builds below each root the tree the connect condition links, and emits
// the trees depth-first, one copy of a row per place it takes.
//
// Tree row (an SRow image inside a HashRow whose hash is the child-side
// keys' hash):
//   0  8 bytes  parent: the address of the parent's copy, 0 at a root
//   1  INTEGER  LEVEL (0 while START WITH is evaluated)
//   2  INTEGER  CONNECT_BY_ISCYCLE: 1 once NOCYCLE skipped a child
//   3  INTEGER  CONNECT_BY_ISLEAF: 0 once a child is placed under it
//   4  INTEGER  CONNECT_BY_SIBLINGS: the run number of equal levels in
//               the output, counted across roots
//   5  8 bytes  in a copy, the address of the tree row it copies
//   6.. the column expressions
// Expressions see the placed copy in in_row2 and its parent's copy in
// in_row1 (PRIOR).
//
// A row is placed under every parent it is reached from, a copy each
// time; only a row that already lies on the parent's own ancestor path
// closes a cycle (1152, or with NOCYCLE the parent marked and the row
// skipped). Children of one row come in arrival order (their bucket
// chain's), as the serial plan gives them; trees in their roots' arrival
// order. The search keeps its own stack, so depth costs no thread stack.
//
// Errors (level 3): 1152, 1153 (a row below level 1024), 230 (a row over
// 59,999 bytes), 64, what expressions and get_srow raise.
#pragma once

#include "exec/stages/data_ej.h"

struct LevelTreeEj : DataEj {
  static constexpr int FIRST_COL = 6;
  static constexpr int MAX_LEVEL = 1024;

  LevelTreeEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
              int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys,
              int out_num, Eval **outs, Eval *filter, Eval **cols, int col_num, Eval **prior_keys,
              Eval **row_keys, int pair_num, Eval *connect, Eval *start, Eval *result_filter, bool nocycle,
              int src_num);
  void execute(char *frame) override;
  void clear(char *frame) override;

  int32_t col_num;
  int32_t pair_num;
  Eval **cols;
  Eval *start_cond;
  Eval **prior_keys;
  Eval **row_keys;
  Eval *connect_cond;
  Eval *result_filter;
  uint8_t no_cycle;
};
