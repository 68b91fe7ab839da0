// The constraint layer's expression door (catalog/cons/cons_expr_if.h)
// and the column-default compile of the column loader (TabFieldIf
// parse_default_val), filled from the analyser and planner: a check
// condition is analysed as the WHERE of "SELECT 0 FROM <table> WHERE
// <condition>" and a default as the target of "SELECT <default>", then
// compiled; both are evaluated with the row as the thread's current
// record.
#pragma once

// Called once at start-up, after the planner's doors.
void fill_cons_expr_doors();
