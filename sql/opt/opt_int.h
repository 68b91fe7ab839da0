// Helpers shared by the optimizer's files.
#pragma once

#include "sql/opt/opt.h"

struct Table;
struct CataTable;

namespace opt {

// The catalog's table record behind a table relation; null in set-ups
// without one (no indexes, no statistics: defaults apply).
Table *rel_table(const RTable *r);
// The table's row count.
double table_rows(const RTable *r);
// Equality rate of column a of relation r: statistics, else the type's
// default.
double attr_eq_rate(const RTable *r, ExprAttr *a);
// The same, `exact` telling a rate from statistics or the table size from
// a default.
double attr_eq_rate(const RTable *r, ExprAttr *a, bool &exact);
// compute_range_select_rate by the column's type id.
double range_rate_tid(int tid, const ZMVar *min, const ZMVar *max, const ZMVar *low, const ZMVar *high);
// Whether e can be computed while the statement is planned
// (expr_can_pre_compute over the whole tree).
bool can_pre_compute(Expr *e);
// Whether compute_range_select_rate converts values of this type id.
bool range_rate_covers(int tid);
// A value evaluated for an estimate; `val` points at a constant's own
// cell or at `own`.
struct PlanValue {
  const ZMVar *val = nullptr;
  ZMVar own{};
  PlanValue() = default;
  PlanValue(const PlanValue &) = delete;
  PlanValue &operator=(const PlanValue &) = delete;
  ~PlanValue();
};
// e's value as type id tid: a constant of that type as it is, else e cast
// to it and evaluated now when it can be computed at planning time. False
// for NULL, for what cannot be computed now, and for an evaluation that
// raises (the statement raises that itself when it runs).
bool plan_time_value(Expr *e, int tid, PlanValue &out);
// The relations of q that e's column references name, as numbers.
RelSet expr_rel_set(Query *q, Expr *e);
// Whether p can evaluate e: a constant or a parameter anywhere; else e
// uses exactly the relations of one leaf under p (a table, sub-query, WITH
// reference or explicit join).
bool path_owns_expr(Path *p, Query *q, Expr *e);
// The conjuncts of an AND tree, left to right.
List *and_terms(Expr *e, List *into = nullptr);
// The operator's text when e is an ExprOp, else null.
const char *op_text(const Expr *e);
bool is_const_or_param(const Expr *e);
// pretreat_cond_expr and split_where_clause over a condition whose
// single-relation parts may go only into the relations of `scope` (the
// block's FROM list for WHERE, a join's two sides for its ON condition).
Expr *pretreat_cond_in(Query *q, Expr *e, List *scope);
// cond ANDed with what each of its ORs over several relations implies for
// one relation: when every branch has conjuncts over that relation alone,
// the OR of those conjuncts per branch (the OR itself stays). The derived
// conditions then move to their relation like any other.
Expr *add_or_restrictions(Query *q, Expr *cond);
Expr *split_where_in(Query *q, Expr *e, List *scope);
// `col LIKE pattern [ESCAPE e]` over text stored under collation
// `tab_cs`: the smallest and largest texts the pattern can match (CHAR
// constants), by the session collation's range routine with the
// comparison's own escape (none without ESCAPE, as LIKE reads it). False
// when there is no range: a pattern that is not a non-empty constant, one
// led by a wildcard, an escape that is not one byte, or a session
// collation other than the table's (the bounds would be ordered by
// another rule than the one the stored texts follow).
bool like_text_range(const ExprOp *op, uint32_t tab_cs, Expr **low, Expr **high);
// Run cost of an index join or index link whose driving input gives
// `driving` rows, each probe visiting `visited` index entries. The
// operators hash the driving rows in batches and begin the index scan once
// per batch with the batch's whole key list, so the scan's initial cost is
// paid per batch; each driving row pays its hashing and its probe's
// entries.
double probe_run_cost(double driving, double visited);
// The search's interrupt check: 101 raises error 1 at level 4; any other
// code is cleared.
void check_interrupt();
// The first hint of q and its kind; null/0 when none.
struct AssistantHint {
  int kind;
  List *tables;   // char* names
  List *indexes;
};
AssistantHint first_hint(Query *q);
// Whether `name` names relation r (its alias, else its name), ASCII case
// ignored.
bool hint_names_rel(const char *name, const Relation *r);

}  // namespace opt
