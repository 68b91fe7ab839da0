// OrderBy (836): drains its child once, computing the ORDER BY targets of
// every child row into an SRow, sorts them (exec/sort.h) and returns them
// one per next. Also SELECT DISTINCT (adjacent rows equal under the sort's
// keys are skipped; the planner keys a DISTINCT sort on every target),
// WITH TIES (after `ties` rows, rows continue while they tie with the row
// before on every key), matched marks per sorted row, and label/rewind to a
// remembered row (what a merge join's inner input needs; rewind puts the
// labelled row back in the output cells).
//
// A second begin without stop rereads the sorted rows without running the
// child again; stop empties the sort so the next begin reruns the child.
// Output cells: field i of the current row in cell i, values over 8 bytes
// referenced inside the row (valid until the next next).
//
// Errors: 1 (level 4) when the transaction is killed; the sort's 270, 1040,
// 62 and 1 from begin.
#pragma once

#include "exec/scan.h"
#include "exec/sort.h"

class OrderBy : public Scan {
 public:
  struct State {
    Sort *sort;
    SortPos label;
    uint8_t *marks;        // one matched bit per sorted row, or null
    uint8_t *prev;         // copy of the row returned before, or null
    uint32_t prev_cap;
    uint8_t has_prev;
    uint8_t sorted;
    uint8_t filling;       // the child is begun and not yet stopped
    const uint8_t *cur;
  };

  Scan *child;
  CmpItem *keys;
  int64_t ties;          // 0 none
  uint8_t distinct;
  uint8_t sort_flag;     // creation flag of the sort
  uint8_t use_marks;

  OrderBy(MemCtx *mem, Scan *child, int32_t tgt_num, Eval **tgts, CmpItem *keys, int64_t ties,
          bool distinct, uint8_t sort_flag, bool use_marks, uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  bool marked(char *frame) override;
  void mark(char *frame) override;
  void label(char *frame) override;
  void rewind(char *frame) override;
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  int run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
          int key_num, Eval **keys, EjeList *stages, EjeList *last) override;  // exec/stages/order_runs.cpp

  State *st(char *frame) const { return state<State>(frame); }

 private:
  void fill_and_sort(char *frame);
  void set_cells(char *frame, const uint8_t *row);
  void keep_prev(char *frame, const uint8_t *row);
};
