// The planner's seam over the work the other parts of the optimizer and
// planner do: query rewrites and access paths (sql/opt), operator trees,
// the planner helpers, sub-query link records, the snapshot scan, views,
// the row version, sequence and schema names. Every such entry holds the
// real function from the start (plan_door_defaults); the planner's tests
// replace entries with stand-ins and put them back, as storage/file/
// file_io.h's table is swapped. Nothing else sets them.
//
// Three entries are doors to owners above or not landed:
//   show_schema       Filled by: net/net_init.cpp `fill_sql_doors` (the
//                     session's RETURN_SCHEMA); "none" answers 0.
//   routine_ids       the stored-program objects (not landed): 245.
//   new_ej_collector  exec/stages/ej_collector.cpp: a collector, or null
//                     for a tree it cannot take (the plan stays plain).
//
// Read without locks; the doors are written on the boot thread before any
// request runs.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"
#include "types/ttype.h"

class Scan;
struct Eval;
struct SubLk;
struct MemCtx;
struct CataTable;

// Everything a sub-query link is built from (the link's own constructor
// copies what it keeps).
struct SubLkSpec {
  int32_t link_kind;
  int32_t cmp;               // 1 =, 2 >, 3 <, 4 >=, 5 <=, 6 other
  int32_t left_num;
  Eval **lefts;
  CmpFunc *cmps;             // one per left-hand expression
  int32_t target_num;
  Eval **targets;
  Scan *sub;                 // the sub-query's operator tree
  uint8_t correlated;
  int32_t selector;
  int32_t mode;              // cache mode
  uint8_t count_flag;
  int32_t out_num;           // output columns
  int32_t *key_map;          // out_num entries
  int32_t filter_num;        // filter keys (correlation values), or the
  Eval **filter_keys;        // left-hand count with null keys in mode 6
  CmpFunc *filter_cmps;
  Eval *link_cond;
  Eval *zero_val;            // a counted scalar's 0 in its target's type
};

// A view as the DML planners see it.
struct ViewInfo {
  void *view;                // the catalog's View
  const char *name;
  uint8_t updatable;
  uint8_t check_opt;         // 0 none, 1 read only, 2 WITH CHECK OPTION
  uint8_t has_temp;          // holds a temporary table
  uint8_t is_join;
  void *instead_ins;         // enabled INSTEAD OF triggers, null none
  void *instead_upd;
  void *instead_del;
};

struct PlanDoor {
  // Rewrites (sub-query pull-up, sub-link rewrites, WHERE pre-treatment).
  void (*pullup_subqry)(Query *q, int mode);
  void (*pullup_sublinks)(Query *q);
  Expr *(*simplify_where_clause)(Expr *where);
  // Paths of a block and of a set-operation tree; null: no path.
  void *(*path_one_qry)(Query *q);
  void *(*path_setop)(Query *q);
  // Operator tree of a block over its path, numbering from `step`.
  Scan *(*plan_query)(MemCtx *ctx, Query *q, void *path, uint16_t &step, uint8_t side, bool flag);
  // A planned WITH item (WithQry).
  void *(*plan_with_item)(MemCtx *ctx, Query *q, Relation *item);
  // 0: `sub` refers to nothing of `outer`; 1 and above: it does.
  int (*check_above_depend)(Query *sub, Query *outer);
  // The base column under column `col` of a join, sub-query or view
  // relation; null when there is none.
  Expr *(*get_under_attr)(Relation *r, int32_t col);
  // Column references of q that e uses, appended to `into`.
  List *(*pick_expr_fields)(Query *q, Expr *e, List *into);
  // Sub-query links: an empty link, then its contents.
  SubLk *(*new_sublk)(MemCtx *ctx);
  void (*set_sublk)(SubLk *link, const SubLkSpec &spec);
  // SyncScan over one table with the two snapshot control words.
  Scan *(*new_sync_scan)(MemCtx *ctx, CataTable *t, const uint64_t ctl[3]);
  // EjCollector over `child` with `n` compiled outputs (it reserves its
  // own frame state); null when the tree cannot run under one, and the
  // plain tree is kept, same rows.
  Scan *(*new_ej_collector)(MemCtx *ctx, Scan *child, Eval **outs, int32_t n);
  // Run-time expressions of UPDATE: the statement's row version.
  Eval *(*row_ver_expr)(MemCtx *ctx);
  // Views behind a sub-query relation.
  bool (*view_info)(RSubQry *r, ViewInfo *out);
  Eval *(*get_view_check_func)(MemCtx *ctx, void *view, CataTable *t);
  // The key-preserved member tables of a join view that a DELETE may
  // change: their number, and the base-table relation of the view's FROM
  // list holding the first.
  int (*view_key_tables)(RSubQry *r, Relation **one);
  // Whether view column `col` may be changed: 0 yes, else the error
  // number (249 not updatable, 941 in a join condition of a view WITH
  // CHECK OPTION).
  int (*view_col_check)(RSubQry *r, int32_t col);
  // The base table and column under view column `col`; false: none.
  bool (*view_base_col)(RSubQry *r, int32_t col, CataTable **base, const char **base_col);
  // A stored routine's (or its package's) id, schema and owner for its
  // rights leaf; false when the routine is not usable.
  bool (*routine_ids)(void *routine, int32_t ids[3]);
  // The session's option to name result columns with their schema.
  // "None" answers 0.
  int (*show_schema)();
  // The schema's name, for result-column names.
  const char *(*schema_name)(int32_t db, int32_t schema);
  // The schema and owner of sequence `seq` for its rights leaf; false
  // when there is no such sequence.
  bool (*seq_ids)(int32_t db, int32_t seq, int32_t ids[2]);
  // The cheaper operand of every AND and OR of a chosen path's conditions
  // moved first; null: left as written.
  void (*adjust_path_expr)(void *path);
};

extern PlanDoor g_plan_door;
// The entries as the process starts: the real functions, and the doors'
// "none" or 245 answers. Tests put entries back from it.
const PlanDoor &plan_door_defaults();
