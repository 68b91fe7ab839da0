// VTScan: the scan of a virtual system table. Each pass's rows are a
// snapshot made by the table's row maker (vtab_rows.h) at the first begin
// and kept until stop; a begin after the end without stop reuses them.
// The cluster-wide tables (ids above 149) stream every live node's rows,
// this node's too, in node-id order over pipe 36 (vtab_rpc.cpp), the
// targets and filter evaluated where the rows are made.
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
  // One stage on this node, or for a cluster-wide table one on every live
  // node (exec/stages/src_scan_runs.cpp); 1138 for a scan with no targets.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  struct State {
    VtRows rows;
    int32_t cursor;
    uint8_t built;
    int32_t node_at;     // the last node asked (cluster-wide tables)
    void *pipe;          // its open pipe (RpcPipe), null between nodes
    ZMVar pipe_row;      // the last remote row; cells point into it
  };

 private:
  bool remote() const { return tab_id > VTAB_LAST_LOCAL && !local_only; }
  bool open_next(char *frame);
  bool next_remote(char *frame);
  void end_pipe(char *frame);
};
