// DML plan nodes: what the planner (sql/plan/) builds and the statement
// executors run. One node per planned statement, its kind in the tag:
// 882 InsertNode, 883 InsertMultiTabNode, 884 SelectNode, 885 UpdateNode,
// 886 DeleteNode, 887 MergeIntoNode. A kept plan (cursor, prepared
// statement, stored program) is run again as it is.
//
// Memory: the node itself comes from the caller's context; everything it
// points to (operators, Evals, targets) lives in the plan's own context
// `mem`, made under the caller's. Freeing a plan clears and frees `mem`,
// then the node.
//
// Written at run time, and nothing else: `ref_count` (holders of a kept
// plan, atomic) and UpdTarget::instead_of. `into_num` stays 0: a run's
// INTO count is its thread's INTO control's (dml_into_count), as plans of
// PL statements are shared by sessions.
// A kept plan may run on two connections at once: all run state lives in
// the execution frame of `frame_len` bytes.
//
// A plan of tag 882 or 886 is a table plan when it has a `table` or a
// non-zero `tab_id`, a view plan (INSTEAD OF trigger) otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "types/ttype.h"

struct MemCtx;
struct List;      // sql/nodes/list.h: a chain of cells, `next` first
struct Eval;
struct Table;
// A view target changed through its INSTEAD OF triggers, by id: the
// executor finds the triggers at run time.
struct PlanView {
  int32_t db_id;
  int32_t view_id;
};
struct Cursor;
class Scan;

// The executor's view of a plan's lists (List of sql/nodes/list.h, which
// the executor cannot include): the next cell, the tail, then the cell's
// pointer. The composition root asserts the two layouts agree.
struct PlanCell {
  PlanCell *next;
  PlanCell *tail;
  void *ptr;
};
inline PlanCell *plan_cells(List *l) { return reinterpret_cast<PlanCell *>(l); }

// Plan kinds, by DMLNode::tag.
enum : int32_t {
  PLAN_INSERT = 882,
  PLAN_INSERT_MULTI = 883,
  PLAN_SELECT = 884,
  PLAN_UPDATE = 885,
  PLAN_DELETE = 886,
  PLAN_MERGE = 887,
};

// Bit of DMLNode::flags: the statement writes no undo (WITH NO UNDO) and
// is exempt from the transaction's change limit.
inline constexpr int32_t DML_NO_UNDO = 2;

// One output column: a SELECT column, or a RETURNING column.
struct Target {
  char *name;          // as described to the client
  int32_t type_id;
  int32_t prec;        // precision word; -1 none
  int32_t flags;       // attribute bits sent with the column description
  Eval *value;
  OutFunc out_func;    // null: plain length-and-bytes form
};

// Attribute bits of Target::flags for a stored column.
enum : int32_t {
  TGT_COLUMN = 0x001,
  TGT_NOT_NULL = 0x002,
  TGT_COL_FLAG5 = 0x004,
  TGT_SERIAL = 0x008,
  TGT_AUTO_VALUE = 0x010,
  TGT_LOB = 0x020,
  TGT_PLANNER_COL = 0x100,  // made by path planning for itself: never shown
  TGT_SYS_ROWID = 0x200,    // hidden ROWID target: shown
  TGT_VARYING = 0x400,
  TGT_ROWID_BITS = 0xC3,    // low byte of the ROWID pseudo column
};

struct DMLNode {
  int32_t tag;
  MemCtx *mem;
  List *withs;             // planned WITH items, clause order
  List *links;             // the statement's sub-query links (SubLk); their
                           // prepared results go when the plan stops
  Target *targets;         // one spare zeroed entry after the last
  int32_t frame_len;
  int32_t target_num;
  int32_t into_num;
  int32_t limit;           // SELECT: rows produced at most; negative none
  int32_t flags;           // INSERT/UPDATE/DELETE: statement option flags
  std::atomic<int64_t> ref_count;
  Scan *root;              // 883: the source SelectNode instead
  List *routines;          // stored functions the plan calls (the analyser's
                           // ProgProc), held with its tables
  List *counted;           // EvCountStar nodes: tables counted without a
                           // scan, held as the scanned ones are
};

struct SelectNode : DMLNode {
  int32_t skip;            // OFFSET
  char *snap_file;         // snapshot output file; null: to the client
  char *into_table;        // SELECT ... INTO a new table (caller's context)
  int32_t snapshot_val;
  uint8_t snapshot;        // SELECT FOR SNAPSHOT
  uint8_t into_opt;        // table kind of the CREATE TABLE for into_table,
                           // | INTO_IF_NOT_EXISTS (sql/nodes/query_nodes.h)
};

struct InsertNode : DMLNode {
  int32_t db_id;           // set with tab_id for a temporary table
  int32_t tab_id;
  Table *table;            // null: temporary table (by ids) or a view
  PlanView *view;          // INSTEAD OF INSERT view
  List *rows;              // arrays of col_num Eval*; null slot: default
  Eval *check;             // WITH CHECK OPTION of the view mapped through
  int32_t col_num;
};

struct InsertMultiTabNode : DMLNode {
  uint8_t all;             // 1 INSERT ALL, 0 INSERT FIRST
  int32_t when_num;
  Eval **when_conds;
  List **when_inserts;     // per WHEN clause: InsertNode list
  List *else_inserts;
};

struct DeleteNode : DMLNode {
  int32_t db_id;
  int32_t tab_id;
  Table *table;
  PlanView *view;          // INSTEAD OF DELETE view
  Eval *rowid;             // ROWID of the scan's current row
  Eval **old_vals;         // one per target column; null: not read
  Cursor *current_of;
  uint8_t whole_table;
  uint8_t whole_row;       // every column read (the table had triggers)
};

// One table (or INSTEAD OF view) changed by an UPDATE or a MERGE.
struct UpdTarget {
  int32_t db_id;
  int32_t tab_id;
  Table *table;
  PlanView *view;
  Eval *rowid;
  Eval **new_vals;         // one per column; null keeps the old value
  Eval **old_vals;         // one per column; null: not read
  uint8_t instead_of;      // run time: an INSTEAD OF trigger took the rows
  uint8_t whole_row;       // every old column read (the table had triggers)
  Eval *check;             // WITH CHECK OPTION of the view changed through
  int32_t col_num;
};

struct UpdateNode : DMLNode {
  Cursor *current_of;
  List *upd_targets;       // UpdTarget, in the order first met
  Eval *row_ver;           // the statement's row version, per execution
  Eval *multi_set;         // SET (a, b) = (SELECT ...)
};

struct MergeIntoNode : DMLNode {
  int32_t db_id;
  int32_t tab_id;
  Table *table;
  InsertNode *ins;         // WHEN NOT MATCHED THEN INSERT; null none
  List *upd_targets;       // WHEN MATCHED THEN UPDATE; null none
  int32_t branch_flags;    // 1 update branch, 2 insert branch
  Eval *matched_cond;      // WHEN MATCHED ... WHERE
  Eval *unmatched_cond;    // WHEN NOT MATCHED ... WHERE
  Eval *row_ver;
};
