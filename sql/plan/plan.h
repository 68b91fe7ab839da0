// The planner, part one: the entry `plan`, SELECT planning, result columns,
// the rights checks and rights trees, DML planning and the expression
// compiler (analysed Expr -> executor Eval).
//
//   plan                        rights, step counter, kind     plan_entry.cpp
//     check_access_auth         immediate rights check (168)   access_auth.cpp
//     plan_select               WITH items, pull-up, paths     plan_select.cpp
//       path_and_plan           path + operator tree (+ wrap)
//       plan_targets            result columns                 plan_targets.cpp
//     plan_update / _delete     DML targets and groups         plan_update.cpp, plan_delete.cpp
//     plan_insert / _merge_into                                plan_insert.cpp, plan_merge.cpp
//   plan_expr                   Expr -> Eval, cached forms     plan_expr.cpp
//   collect_access_auth         AuthChk trees                  auth_collect.cpp
//
// Planned nodes are sql/plan/plan_node.h's. A node comes from the caller's
// context; its operators, Evals and targets from its own plan memory made
// under it. Every builder of a node saves the thread's frame length, sets
// it to 0, builds, stores the final value as the node's frame size and
// restores the saved value, also when an error passes.
//
// Errors are raised at level 3. Planning runs on the request's thread;
// analysed trees are rewritten in place. No locks.
#pragma once

#include <cstdint>

#include "sql/plan/plan_node.h"
#include "sql/nodes/query_nodes.h"

struct Eval;
struct MemCtx;
struct ZMVar;
struct CataTable;
class Scan;

// ---- entry and SELECT (plan_entry.cpp, plan_select.cpp) ----
DMLNode *plan(MemCtx *ctx, Query *q);
SelectNode *plan_select(MemCtx *ctx, Query *q);
SelectNode *plan_select_no_pullup(MemCtx *ctx, Query *q);
SelectNode *plan_select_for_snapshot(MemCtx *ctx, Query *q);
Scan *path_and_plan(MemCtx *ctx, Query *q, bool parallel);
Scan *path_and_plan(MemCtx *ctx, Query *q, uint16_t &step, uint8_t side);
bool check_use_rownum(Query *q);
struct AuthChk;
DMLNode *plan_for_proc(MemCtx *ctx, Query *q, AuthChk **rights);

// Plans one expression and evaluates it once into *out (a copy of its own).
void compute_expr_once(MemCtx *ctx, Expr *e, ZMVar *out);
// Fills the partitioning door (catalog/parti/parti_if.h) with the
// evaluation of partition bound texts (plan_parti_bound.cpp); boot thread.
void fill_parti_bound_door();
// The entries of the planner's seam (plan_door.h) that this part answers,
// set to their functions in `d`: the snapshot scan, WHERE simplification,
// the row version and sequence ids (plan_entry.cpp); the views
// (plan_view.cpp).
struct PlanDoor;
void plan_entry_seam_defaults(PlanDoor &d);
void plan_view_seam_defaults(PlanDoor &d);

// ---- result columns (plan_targets.cpp) ----
Target *plan_targets(MemCtx *ctx, List *targets, int32_t *count);

// ---- expressions (plan_expr.cpp) ----
Eval *plan_expr(MemCtx *ctx, Expr *e);
// Each expression of `l` compiled, in an array of *n entries and a null.
Eval **plan_expr_list(MemCtx *ctx, List *l, int32_t *n);

// ---- EXPLAIN VERBOSE (plan_explain.cpp) ----
// The text of a compiled filter from its kept source (ExplainFilterText);
// EXPLAIN's sender (stmt/dml/dml_explain.cpp) calls it directly.
struct VerbSubs;
void plan_explain_filter(const Eval *filter, XString &out, VerbSubs *subs, uint32_t &counter);

// ---- rights (access_auth.cpp, auth_collect.cpp) ----
// Right codes and object kinds of the checks.
enum { RIGHT_READ = 0, RIGHT_INSERT = 1, RIGHT_UPDATE = 2, RIGHT_DELETE = 3 };
enum { OBJ_TABLE = 5, OBJ_COLUMN = 6, OBJ_PROC = 7, OBJ_SEQ = 8, OBJ_VIEW = 9, OBJ_UDT = 19,
       OBJ_VIEW_COLUMN = 28 };
// Objects below this id are the system's: its views need no right.
inline constexpr int32_t SYS_OBJ_ID_LIMIT = 100;

// One node of a rights tree: AND (57) / OR (58) of two trees, or a leaf
// whose `op` is the right code. A null tree needs nothing.
inline constexpr int32_t AUTH_AND = 57;
inline constexpr int32_t AUTH_OR = 58;
struct AuthChk {
  int32_t op;
  AuthChk *left;
  AuthChk *right;
  int32_t obj_id;
  int32_t schema_id;
  int32_t owner_id;
  int32_t obj_kind;        // low byte: the signed kind
};

void check_access_auth(Query *q);
// Changing rows of table `base` through view relation `target` (no-op
// for a table target): 168 unless the owner of every view on the way
// holds `right` on what lies below it (plan_view.cpp).
void check_view_owner_auth(Relation *target, CataTable *base, int right);
// The plan's reference to a view target taken by its INSTEAD OF triggers
// (`view_rel` the view's relation), in `ctx`.
struct PlanView;
PlanView *plan_view_ref(MemCtx *ctx, Relation *view_rel);
// UPDATE and DELETE through a view: the view's sort is dropped before
// the block is merged (drop_view_order), and after it 245 unless base, the
// changed table, became one of the block's relations or the view, left a
// sub-query, streams its one table (whose scan then delivers the base
// table's columns and ROWID the statement reads).
// MERGE, whose blocks are not merged, keeps check_view_stream: 245 unless
// the view streams its one table unsorted.
void check_view_stream(Relation *target);
void drop_view_order(Relation *target);
void check_view_row_source(Query *q, Relation *view, Relation *base);
// The columns of table t that the check of view relation `view` reads
// (known once get_view_check_func compiled it): an UPDATE reads them from
// the stored row so that the check sees the whole new row.
int32_t view_check_cols(RSubQry *view, CataTable *t, const int32_t **cols);
void check_set_auth(RSetOp *s);
bool check_relation_auth(int32_t user, Relation *r, int right);
bool check_field_auth(int32_t user, Expr *e, int right);
int8_t non_authority(Expr *e, void *q, void *);

AuthChk *make_auth_and(MemCtx *ctx, AuthChk *a, AuthChk *b);
AuthChk *make_auth_or(MemCtx *ctx, AuthChk *a, AuthChk *b);
AuthChk *collect_access_auth(MemCtx *ctx, Query *q);
AuthChk *collect_set_auth(MemCtx *ctx, RSetOp *s);
AuthChk *collect_relation_auth(MemCtx *ctx, Relation *r, int right);
AuthChk *collect_relations_auth(MemCtx *ctx, List *rels, int right);
AuthChk *collect_expr_auth(MemCtx *ctx, Expr *e, int right);
AuthChk *collect_attrs_auth(MemCtx *ctx, List *exprs, int right);
// Evaluates a tree for a user of the current database: AND left first,
// stopping at the first failure; OR left first.
bool check_auth_tree(int32_t user, AuthChk *t);

// ---- DML (plan_delete.cpp, plan_update.cpp, plan_insert.cpp, plan_merge.cpp) ----
DeleteNode *plan_delete(MemCtx *ctx, Query *q);
UpdateNode *plan_update(MemCtx *ctx, Query *q);
InsertNode *plan_insert(MemCtx *ctx, Query *q);
MergeIntoNode *plan_merge_into(MemCtx *ctx, Query *q);
InsertMultiTabNode *plan_insert_multi_tab(MemCtx *ctx, Query *q);
