// Table locks of a plan that outlives its transaction (cursors, prepared
// statements, the procedural runtime's cached plans).
//
//   lock_dml_objs(plan)   IX on every table the plan reads or changes, in
//                         the current transaction (before a cached plan
//                         runs again)
//   inc_lock_ref(plan)    one counted hold on each of those locks, kept
//                         across statement and transaction ends
//   dec_lock_ref(plan)    drops it (released at zero once the transaction
//                         is over)
//
// Tables: the target first (INSERT, DELETE, MERGE: the target table;
// UPDATE: each update target in order; SELECT none), then the table scans
// of the operator tree. The tree walk follows both inputs of joins, links
// and set operations and the one input of the grouping, sorting and
// sub-query operators; it stops at every other operator (remote scans,
// WITH references, virtual tables, windows), so nothing below those is
// locked. A multi-table INSERT plan locks and pins nothing.
//
// Then the stored functions the plan calls (DMLNode::routines): IS on each
// one's global object lock and the counted hold, as for tables, so that
// DROP or RECOMPILE of a function waits while a kept plan may call it.
//
// A session temporary table (a scan or target without its Table, found by
// ids among the session's) is never locked: its use count goes up and
// down instead.
//
// Lock id of a table: tab_lock_id(db, id); mode IX, waiting without limit.
// Runs on the session's thread for its own transaction.
#pragma once

struct DMLNode;
class Scan;

void lock_dml_objs(DMLNode *plan);
void lock_scan_objs(Scan *scan);
void inc_lock_ref(DMLNode *plan);
void dec_lock_ref(DMLNode *plan);
void inc_lock_ref(Scan *scan);
void dec_lock_ref(Scan *scan);

// True when a DELETE, UPDATE or MERGE plan reads only some old columns of
// a table that has triggers now (it was planned before they existed):
// triggers see whole rows, so a cached plan of that kind is made again.
bool plan_blind_to_triggers(const DMLNode *plan);
