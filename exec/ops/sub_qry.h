// `SubQry` (830): a query plan as a row source of that query's targets.
// The planner puts one over the plan of a FROM sub-query (its targets are
// the columns the enclosing query reads), over the inner input of a hash
// sub-query link, and over a block that uses ROWNUM, whose call counter
// the ROWNUM expressions of the block read.
//
// next: the counter goes up once per call; then child rows are read until
// one passes: the stop condition (the ROWNUM bounds) not TRUE ends the
// output at that row (the row is consumed, the finished flag stays clear),
// the targets are computed, and a row the filter does not pass is skipped
// without counting it. begin restarts the counter, so each pass numbers
// its rows from 1.
//
// Frame state: the common head only.
#pragma once

#include <cstdint>

#include "exec/scan.h"

struct MemCtx;

class SubQry : public Scan {
 public:
  Scan *child = nullptr;
  Eval *stop_cond = nullptr;  // null: none
  uint8_t local = 0;          // the distributed form stays on this node

  SubQry(MemCtx *mem, Scan *child, int32_t tgt_num, Eval **tgts, Eval *filter, Eval *stop_cond,
         uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
};
