// ISrcScan (812): every visible row of a heap table for an index build on
// this node, partition by partition from a start partition (-1: the
// first) to the last, each chain read to its current end from the major
// copy of each store, through the embedded UISrcScan (802). Nothing is
// pruned; a (sub-)partition whose head store is 0 holds no rows and is
// passed over.
//
// Index form targets: ROWPOS, then the index's partition key columns, its
// sub-partition key columns and its key columns, in that order, read from
// the current row image. After a true next the caller reads the target
// cells and, when it wants them, the unit's row word and row byte.
//
// Errors: 1126 table gone; 847 no major copy (from the copy choice) or a
// store record missing (level 7); 329 block unreadable (level 7); 565 a
// before image left undo (the build fails rather than miss a key).
//
// Locks: the unit holds one block buffer between rows; drivers pause it
// before slow work (an index insert). stop releases it.
#pragma once

#include <cstdint>

#include "exec/scan.h"
#include "exec/scan/uisrc_scan.h"

struct Index;

class ISrcScan : public TabScan {
 public:
  struct State {
    Table *tab;
    int32_t parti;
    int32_t subparti;
    uint32_t gsto;
    uint64_t row_word;
    uint8_t row_byte;
    uint8_t done;
  };

  UISrcScan unit;
  int32_t start_parti = -1;

  // The index form, targets built in the current memory context.
  ISrcScan(Table *tab, Index *idx, int32_t start);
  // The caller's targets.
  ISrcScan(Table *tab, Eval **tgts, int32_t tgt_num, int32_t start);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  // The unit's: lets go of the block, keeping the row.
  void pause(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  State *st(char *frame) const { return state<State>(frame); }

 private:
  bool next_store(char *frame);
};
