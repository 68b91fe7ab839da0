// `SubQry` (830): a query plan as a row source of that query's targets.
// The planner puts one over the plan of a FROM sub-query (its targets are
// the columns the enclosing query reads), over the inner input of a hash
// sub-query link, over a block that uses ROWNUM, whose call counter
// the ROWNUM expressions of the block read, and over a sub-query block
// with LIMIT or OFFSET, whose rows it limits.
//
// next: the counter goes up once per call; then child rows are read until
// one passes: the stop condition (the ROWNUM bounds) not TRUE ends the
// output at that row (the row is consumed, the finished flag stays clear),
// the targets are computed, and a row the filter does not pass is skipped
// without counting it. Of the rows that pass, the first `skip` are passed
// over and at most `limit` given (none once the limit is reached: the
// child is not read further). begin restarts the counters, so each pass
// numbers its rows from 1 and limits them anew.
//
// Frame state after the common head: rows passed over (8), rows given (8).
#pragma once

#include <cstdint>

#include "exec/scan.h"

struct MemCtx;

class SubQry : public Scan {
 public:
  Scan *child = nullptr;
  Eval *stop_cond = nullptr;  // null: none
  uint8_t local = 0;          // the distributed form stays on this node
  int64_t limit = -1;         // rows given at most; negative: no limit
  int64_t skip = 0;           // passing rows passed over first

  SubQry(MemCtx *mem, Scan *child, int32_t tgt_num, Eval **tgts, Eval *filter, Eval *stop_cond,
         uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num, Eval **keys_in, EjeList *stages, EjeList *last) override;  // exec/stages/link_runs.cpp

 private:
  bool take(char *frame);
};
