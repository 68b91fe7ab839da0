// VTScan: the scan of a virtual system table. Each pass's rows are a
// snapshot made by the table's row maker (vtab_rows.h) at the first begin
// and kept until stop; a begin after the end without stop reuses them.
// The cluster-wide tables (ids above 149) stream every live node's rows
// through the plan-shipping layer, reached through a door (ExecDoors
// vtab_stream); until that layer lands their scan raises 245.
#pragma once

#include "exec/scan.h"
#include "exec/scan/vtab_rows.h"

class VTScan : public Scan {
 public:
  int32_t tab_id = 0;
  int32_t col_num = 0;      // columns of the table
  uint8_t local_only = 0;   // node-side form: rows are always built here

  // The planner's form.
  VTScan(MemCtx *mem, int32_t tab_id, int32_t col_num, Eval **targets, int32_t count, Eval *filter,
         uint16_t step, uint8_t side);
  // The node-side form serving a cluster-wide table to another node.
  VTScan(int32_t tab_id, int32_t col_num, Eval **targets, int32_t count, Eval *filter);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;

  struct State {
    VtRows rows;
    int32_t cursor;
    uint8_t built;
  };
};
