// The executor's per-thread record `ExecThd`: the row context through which
// operators hand their current rows to the expression evaluator, and the
// planning counters every operator constructor advances (frame length,
// step number). The thread record holds only the opaque pointer
// `Thd::exec`; exec_thd() makes the record on first use.
//
// Row context: column references do not name a row. An operator publishes
// the row it works on here before it evaluates expressions; the evaluator
// (expr/compute_expr.h) reads from here:
//   cur_row      current row image (SRow)         scans, joins, grouping
//   in_row1      first input row (PRIOR row)      hierarchical, join ops
//   in_row2      second input row (level tree)    hierarchical, join ops
//   idx_key      current B-tree key record        index key filtering
//   cur_rec      current record                   table-function scan, DML
//   new_rec      trigger NEW record               DML, triggers
//   old_rec      trigger OLD record               DML, triggers
//   sublk_row    sub-link row image               multi-column SET
//   row_pos, row_ver, rec_id                      table scans (pseudo columns)
// Statement parameters sit in the thread record itself (`Thd::params`, an
// array of `ParamEntry`, and `Thd::param_num`), filled by request handling
// and cursors.
//
// Life: the record comes from the process heap at the thread's first use
// and serves all its requests; a thread started by the thread manager frees
// it when it ends (runtime/thd_mgr.cpp, with top_mem_free: it owns nothing).
// Tests that build a `Thd` by hand attach and free their own.
// Concurrency: written and read by its own thread only.
#pragma once

#include <cstdint>

#include "base/thd.h"
#include "types/zm_var.h"

struct Record;

// One statement parameter. The request handler fills `Thd::params` with
// the parameter records it reads from the client (net/net_params.h
// ZMParam), which have this layout field for field; net/ asserts it.
// Several groups of an array request follow each other, param_num
// entries each.
struct ParamEntry {
  int32_t type_id;
  int32_t mode;    // bit 2: OUT (or IN OUT)
  char *name;      // may be null
  int32_t length;  // as sent
  ZMVar val;
};

struct ExecThd {
  // Row context.
  const uint8_t *cur_row;
  const uint8_t *in_row1;
  const uint8_t *in_row2;
  const uint8_t *idx_key;
  Record *cur_rec;
  Record *new_rec;
  Record *old_rec;
  const uint8_t *sublk_row;
  uint64_t row_pos;
  uint64_t row_ver;
  uint64_t rec_id;

  // Planning counters: the frame length so far and the last step number
  // given out; reset per statement by the planner.
  uint32_t frame_len;
  uint16_t step_no;
  // The optimizer's numbers of column references met by selectivity
  // estimates and of join columns; reset with the counters above.
  uint16_t sel_no;
  uint16_t join_col_no;
  // The DML node being planned (DMLNode, sql/plan/plan_node.h); null
  // between statements.
  void *dml_node;
  // The current INTO control (DMLIntoCtl, stmt/dml/dml_into.h): set by
  // set_dml_into, saved and put back by the procedural runtime around
  // its statements; null when no INTO statement runs.
  void *into_ctl;
};

ExecThd *exec_thd_make(Thd *thd);
inline ExecThd *exec_thd(Thd *thd) { return thd->exec ? thd->exec : exec_thd_make(thd); }
inline ExecThd *exec_thd() { return exec_thd(curr_thd); }

// Clears the row context (not the planning counters).
void exec_clear_row_ctx(ExecThd *ex);
// Resets the planning counters for a new statement.
void exec_reset_planning(ExecThd *ex);
// Reserves `size` bytes of state in the frame being planned and returns
// their offset (8-byte aligned, so every state block may hold pointers).
int32_t exec_reserve_frame(uint32_t size);

// The thread's statement parameters.
inline ParamEntry *exec_params(Thd *thd) { return (ParamEntry *)thd->params; }
