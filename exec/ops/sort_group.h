// `SortGroup` (833): GROUP BY over sorted input. begin reads the whole
// child once into the operator's Sort (the k key and a argument values of
// each row as one SRow, ordered by the planner's CmpItem list over the k
// key fields); next reads the sorted rows, folds consecutive rows of one
// group and delivers the keys then the a results, skipping groups whose
// HAVING filter is not TRUE. Groups come out in the sort key's order.
//
// Unlike HashGroup it takes DISTINCT aggregates and MEDIAN (agg_slot.h),
// and it is bounded by disk, not memory: the sort spills.
//
// Two sorted rows are of one group when every key field is NULL in both or
// equal under the sort key's compare routine for that field (the routine
// that ordered them, so no key appears in two groups); a key field without
// a CmpItem compares by its bytes.
//
// Frame state after the common head: the Sort (made by init), the slots,
// the look-ahead row (first row of the next group), the current group's
// first row copied, the sorted flag, the rows read.
//
// Lifecycle: init -> begin (reads and sorts once; a later begin without
// stop delivers the groups again) -> next -> stop (sort emptied, sorted
// flag cleared, so the next begin reads the child again) -> clean.
#pragma once

#include <cstdint>

#include "exec/scan.h"

struct Aggre;
struct AggSlot;
struct CmpItem;
struct MemCtx;
struct Sort;

class SortGroup : public Scan {
 public:
  Scan *child = nullptr;
  int32_t key_num = 0;
  int32_t aggr_num = 0;
  Eval **exprs = nullptr;   // k keys, then a aggregate arguments
  CmpItem *keys = nullptr;  // over the first k fields of the row images
  Aggre **aggrs = nullptr;
  bool *distinct = nullptr;

  SortGroup(MemCtx *mem, Scan *child, int k, int a, Eval **exprs, CmpItem *keys, Aggre **aggrs,
            bool *distinct, double est, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num_in, Eval **keys_in, EjeList *stages, EjeList *last) override;  // exec/stages/order_runs.cpp

 private:
  struct State {
    Sort *sort;
    AggSlot *slots;
    const uint8_t *ahead;
    uint8_t *group_row;
    int64_t rows_in;
    uint8_t sorted;
  };
  int64_t prepare(char *frame);
  bool same_group(const uint8_t *a, const uint8_t *b) const;
  void do_aggrs(char *frame, const uint8_t *row);
  void free_group_row(State *s);
};
