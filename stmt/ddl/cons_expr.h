// The constraint layer's expression door (catalog/cons/cons_expr_if.h)
// and the column-default compile of the column loader (TabFieldIf
// parse_default_val), filled from the analyser and planner: a check
// condition is analysed as the WHERE of "SELECT 0 FROM <table> WHERE
// <condition>" and a default as the target of "SELECT <default>", then
// compiled; both are evaluated with the row as the thread's current
// record.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

struct Expr;
struct Eval;

// Called once at start-up, after the planner's doors.
void fill_cons_expr_doors();

// The analysed expression a column default (FieldInfo::def_val) was
// compiled from, in the table's memory: read-only, shared by every
// statement that plans it again; null for a null default.
Expr *default_expr_of(void *compiled);

// The evaluation tree of a compiled check condition.
Eval *check_eval_of(void *compiled);

// The default of a new column checked against the column's type: 1271
// when it uses query parameters, 406 for a type that is not found, 407
// when it does not convert to the type or, being a constant, does not
// compile or computes NULL; an analysis error (a column named) passes
// on. The analysed expression, null without a default.
Expr *check_default_expr(int32_t db, Typenam *type, Node *def);
