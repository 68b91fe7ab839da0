// `Aggr` (835): aggregates over the whole input of its child when a query
// has aggregates and no GROUP BY. It always delivers exactly one row, one
// cell per aggregate call in call order; over an empty input that row holds
// what each result routine gives for a freshly initialised state (COUNT 0).
//
// A call is an argument Eval, a built-in descriptor (`Aggre`, types/
// registry.h) and a DISTINCT flag. DISTINCT calls and MEDIAN (the
// descriptor's keep_sorted flag) collect their values in a raw-data sort
// and step them once sorted; every other call steps each value as it comes.
// A NULL argument value read from the child is not stepped and posts notice
// 964 (level 1) once per value; without a child each argument is evaluated
// once and a NULL is skipped silently. A filter (HAVING without GROUP BY)
// is tested on the one row: when it is not TRUE no row comes.
//
// Frame state after the common head:
//   off  width  field
//   0    8      slots: array of n AggSlot (agg_slot.h), allocated by begin,
//               freed by stop
//   8    4      rows to deliver: -1 once computed, 0 once delivered
//
// Lifecycle: init -> begin (computes; the child is begun, drained and
// stopped here) -> next (the row once, then false) -> stop (frees the
// slots; the child was already stopped) -> clean. begin after stop
// computes again over a new pass of the child.
#pragma once

#include <cstdint>

#include "exec/ops/agg_slot.h"
#include "exec/scan.h"

struct Aggre;
struct MemCtx;

class Aggr : public Scan {
 public:
  Scan *child = nullptr;        // may be null
  Eval **args = nullptr;        // one per call
  int32_t aggr_num = 0;
  Aggre **aggrs = nullptr;
  bool *distinct = nullptr;

  Aggr(MemCtx *mem, Scan *child, Eval **args, int n, Aggre **aggrs, bool *distinct,
       uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // Stages (exec/stages/grp_run.cpp): partial stages on every PE merged on
  // the first, or one complete stage when an aggregate is DISTINCT or
  // cannot merge across stages.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

 private:
  struct State {
    AggSlot *slots;
    int32_t to_deliver;
  };
  bool needs_sort(int i) const;
  void compute(char *frame);
};
