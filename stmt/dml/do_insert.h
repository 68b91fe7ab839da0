// INSERT execution into a table (InsertNode, tag 882, with a target).
//
//   do_insert_table(plan)
//     several parameter groups: do_bulk_insert_table
//     target: the plan's Table, or opened by its ids (191 when gone);
//     246 for a system table
//     VALUES rows: each computed into the row buffer (a column left out
//       takes its default, a serial column its sequence's next value),
//       change limit, insert_table_row; per row inserted "I",
//       the base64 length and the 24 characters of its ROWID
//     INSERT ... SELECT: the scan's rows the same way; "U" and the count
//   do_bulk_insert_table(plan): the one VALUES row once per parameter
//     group; "U" and the count of rows inserted
//   RETURNING targets are computed per row inserted, with the thread's
//     NEW row on the row buffer, and go to the INTO variables when the
//     plan has them (none outside procedural code: nothing is sent)
//   do_insert_multi_tab(plan): INSERT ALL / INSERT FIRST; 1276 with
//     several parameter groups; per source row the WHEN clauses in order
//     (FIRST: the first true one only; none true: ELSE), each INTO clause
//     one row computed in the source's frame; "U" and the count
// Replies only outside procedural code. The statement triggers run before
// the first row and after the last (none for the multi-table INSERT); views
// come with their layer: a plan that needs them is refused with 245.
#pragma once

struct Eval;
struct InsertNode;
struct InsertMultiTabNode;
struct ROWID;
struct Table;
class DmlRow;

void do_insert_table(InsertNode *plan);
void do_bulk_insert_table(InsertNode *plan);
void do_insert_multi_tab(InsertMultiTabNode *plan);
// One INTO clause of a multi-table INSERT: its row computed in the
// source's frame and inserted; true when a row was stored.
bool insert_one_table(InsertNode *plan, char *frame);

// For INSERT and MERGE: one VALUES row computed into the buffer (`copy`:
// each value the cell's own, as a scan's row moves on), and the buffer's
// row inserted under the change limit; true when a row was stored.
void insert_compute_row(InsertNode *plan, Table *tab, Eval **exprs, DmlRow &buf, char *frame, bool copy);
bool insert_stored_row(InsertNode *plan, Table *tab, DmlRow &buf, ROWID *rowid);
