// `WithRef` (823): one place of a query that reads a WITH query's rows
// (with_qry.h). Each reader keeps its own position and read cell; while
// it evaluates its filter and targets, the thread's current scan row
// (ExecThd::cur_row) points at the WITH row, so column references to the
// WITH item read that row. begin rewinds to the first row, so a reader may
// serve as the inner input of a nested-loop join.
//
// Under a stage collector (`staged`) the reader becomes reference stages,
// one per PE of the WITH query's stages, each streaming the share of its
// PE (on other nodes only when its consumer runs on those same PEs); the
// statement then need not materialise the rows.
//
// Frame state after the common head: the read cell (rows read back from the
// spill file), the position (-1 before the first row).
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "types/zm_var.h"

class WithQry;
struct MemCtx;

class WithRef : public Scan {
 public:
  WithQry *wq = nullptr;
  uint8_t staged = 0;  // under a stage collector

  WithRef(MemCtx *mem, int32_t tgt_num, Eval **tgts, WithQry *wq, Eval *filter, uint16_t step,
          uint8_t side);

  // Prepares the WITH query when its rows are not there yet (a staged
  // reader only when its collector runs it serially, at begin).
  void init(char *frame) override;
  // True when the WITH query holds at least one row.
  bool begin(char *frame) override;
  // 1138 when the WITH query has no stages for this query.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  // Frees this reader's cells; the WITH query is left alone.
  void clean(char *frame) override;

 private:
  struct State {
    ZMVar read;
    int64_t pos;
  };
};
