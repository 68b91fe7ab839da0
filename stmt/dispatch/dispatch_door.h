// What the statement dispatcher reaches above the executor: the analyser
// and planner (sql/), the session record (net/) and the procedural
// runtime (pl/). The composition root fills the entries at start-up
// (set_dispatch_doors); an entry still empty raises error 245 when the
// dispatcher needs it, so a statement whose runner has not landed is
// refused rather than answered with a made-up result.
//
// Concurrency: filled on the boot thread before requests run; read
// without locks afterwards.
#pragma once

#include <cstdint>

struct DBC;
struct DMLNode;
struct Node;
struct Table;

// The fields of a statement node the dispatcher decides by.
struct StmtFacts {
  uint8_t for_update;    // SELECT ... FOR UPDATE
  uint8_t has_into;      // SELECT ... INTO variables or a new table
  uint8_t restart;       // SHUTDOWN RESTART
  uint8_t immediate;     // SHUTDOWN IMMEDIATE
  uint8_t named;         // a block definition (706) with a name
  uint8_t verbose;       // EXPLAIN VERBOSE
  Node *inner;           // EXPLAIN: the explained statement
};

struct DispatchDoors {
  // Analyses a statement of tags 404-409 (analysis mode `mode`, no outer
  // query) and plans it in the thread's statement memory; 168 when a
  // right is missing.
  DMLNode *(*plan_stmt)(Node *stmt, int8_t mode);
  void (*stmt_facts)(const Node *stmt, StmtFacts *out);
  // The first statement of an SQL text, null when it holds none; error 90
  // on a syntax error.
  Node *(*parse_first)(const char *text, int len);
  // Session fields.
  int32_t (*client_version)(DBC *sess);
  void (*set_row_count)(DBC *sess, int32_t rows, bool found);
  bool (*has_temp_tables)(DBC *sess);
  // USE, before its commit: closes the session's cursors and temporary
  // tables and releases its prepared statements.
  void (*close_session_objects)(DBC *sess);
  // The session's open temporary table of these ids, or null; the entry
  // itself null: sessions keep no temporary tables yet.
  Table *(*temp_table)(DBC *sess, int32_t db_id, int32_t tab_id);
  // Null: no trigger runtime, so no statement runs inside a trigger.
  bool (*in_trigger)();
  // Whether the thread runs procedural code (nesting level above 0); null:
  // no procedural runtime, so never.
  bool (*in_proc)();
  // Compiles the anonymous block `def` with the statement text and runs
  // it (597 when it does not compile), closing the cursors its calls
  // opened; on error restores the procedural nesting and re-raises.
  void (*run_proc)(Node *def, const char *text);
  // EXPLAIN [VERBOSE] of a plan: the "plan_path" result.
  void (*explain)(DMLNode *plan, bool verbose);
  // Stops (or restarts) every node of a cluster of more than one.
  void (*halt_cluster)(bool restart, bool immediate);
};

// Replaces the whole table; a filler reads it, sets its entries and
// writes it back.
void set_dispatch_doors(const DispatchDoors &d);
const DispatchDoors &dispatch_doors();
