// What the statement dispatcher and the DML road reach of layers that
// have not landed: the procedural runtime (pl/) and the cluster-wide stop.
// The analyser, planner, grammar and session record are called directly.
//
// Filled by: pl/pl_doors.cpp `pl_fill_doors` (in_trigger, in_proc, in_func,
// run_proc, close_dyn_stmts) when the procedural language lands; halt_cluster by nothing
// yet (the cluster's stop of the other nodes is not built: 245). An empty
// entry answers as documented below, so a statement whose runner has not
// landed is refused rather than answered with a made-up result.
//
// Concurrency: filled on the boot thread before requests run; read
// without locks afterwards.
#pragma once

struct DBC;
struct Node;

struct DispatchDoors {
  // Null: no trigger runtime, so no statement runs inside a trigger.
  bool (*in_trigger)();
  // Whether the thread runs procedural code (nesting level above 0); null:
  // no procedural runtime, so never.
  bool (*in_proc)();
  // Whether the thread runs inside a stored function (a view's INSTEAD OF
  // changes are refused there: 984); null: no procedural runtime, never.
  bool (*in_func)();
  // Compiles the anonymous block `def` with the statement text and runs
  // it (597 when it does not compile), closing the cursors its calls
  // opened; on error restores the procedural nesting and re-raises.
  // Null: 245.
  void (*run_proc)(Node *def, const char *text);
  // The session's dynamic SQL statements closed (USE). Null: it has none.
  void (*close_dyn_stmts)(DBC *sess);
  // Stops (or restarts) every node of a cluster of more than one. Null:
  // 245.
  void (*halt_cluster)(bool restart, bool immediate);
};

// Replaces the whole table; a filler reads it, sets its entries and
// writes it back.
void set_dispatch_doors(const DispatchDoors &d);
const DispatchDoors &dispatch_doors();
