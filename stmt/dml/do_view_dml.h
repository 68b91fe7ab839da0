// INSERT, DELETE and UPDATE of a view target taken by the view's INSTEAD
// OF triggers: its statement trigger runs first and, when one ran, no row
// point runs; otherwise each row (the view's columns) goes to the row
// triggers. Nothing is stored here and the session's row count stays 0;
// a view has no BEFORE or AFTER triggers.
#pragma once

#include <cstdint>

struct DeleteNode;
struct InsertNode;
struct PlanView;
struct Record;

// Inside a stored function both refuse with 984. Array parameters: one
// VALUES row per group (no RETURNING, no source query, else 245), and a
// DELETE scan per group (no RETURNING or WHERE CURRENT OF, else 245); the
// count is of the rows handed to the row triggers.
void do_insert_view(InsertNode *plan);
void do_bulk_insert_view(InsertNode *plan);
void do_view_delete(DeleteNode *plan);
void do_bulk_view_delete(DeleteNode *plan);
// One level and event of the view's INSTEAD OF triggers; 1 when one ran.
int run_view_instead(const PlanView *view, int level, int event, Record *nw, Record *old);
