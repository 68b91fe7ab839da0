// Firing triggers: the walk over a table's triggers at one trigger point,
// the WHEN test and the running of one body with the row images, and the
// thread's stack of running triggers (at most 10; a trigger already on
// it is not run again, and while it is not empty DDL and transaction
// control are refused with 1273).
#pragma once

#include <cstdint>

struct Record;
struct Table;
struct Trigger;

// 1 when a trigger ran in place of the change (INSTEAD OF), else 0.
// `marks`: the new row carries assigned marks; `set_cols`: per column
// non-zero when the statement assigns it, or null.
int try_run_trigger(Table *tab, int level, int event, int phase, Record *nw, Record *old, bool marks,
                    const uint8_t *set_cols);
// The same over a trigger list (a view's).
struct List;
int try_run_triggers(List *triggers, int level, int event, int phase, Record *nw, Record *old, bool marks,
                     const uint8_t *set_cols);
// Whether the WHEN condition holds for the rows (NULL does not).
bool check_trig_cond(Trigger *t, Record *nw, Record *old);
// False when the nesting rule kept the body from running.
bool run_trigger(Trigger *t, Record *nw, Record *old, int event, int mode);
// Triggers running on the calling thread.
int trig_depth();
// The database's logon triggers, loaded afresh and freed after: each
// enabled one runs; an invalid one refuses the login with 899, a body's
// error with its own. 0 when the nesting rule kept one from running.
int run_logon_trigger(int32_t db);
