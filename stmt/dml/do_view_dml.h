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

void do_insert_view(InsertNode *plan);
void do_view_delete(DeleteNode *plan);
// One level and event of the view's INSTEAD OF triggers; 1 when one ran.
int run_view_instead(const PlanView *view, int level, int event, Record *nw, Record *old);
