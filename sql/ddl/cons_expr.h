// The constraint layer's expression door (catalog/cons/cons_expr_if.h)
// and the column-default compile of the column loader (TabFieldIf
// parse_default_val), filled from the analyser and planner: a check
// condition is analysed as the WHERE of "SELECT 0 FROM <table> WHERE
// <condition>" and a default as the target of "SELECT <default>", then
// compiled; both are evaluated with the row as the thread's current
// record.
#pragma once

struct Expr;

// Called once at start-up, after the planner's doors.
void fill_cons_expr_doors();

// The analysed expression a column default (FieldInfo::def_val) was
// compiled from, in the table's memory: read-only, shared by every
// statement that plans it again; null for a null default.
Expr *default_expr_of(void *compiled);
