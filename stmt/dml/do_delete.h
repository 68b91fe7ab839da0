// DELETE execution on a table (DeleteNode, tag 886, with a target).
//
//   do_table_delete(plan)
//     several parameter groups: do_bulk_table_delete
//     target: the plan's Table, or opened by its ids (191 when gone);
//     247 for a system or file table
//     init, begin; per row of the scan: an error recorded above level 2
//       is raised; RETURNING over the row as scanned (to INTO variables
//       when the plan has them); the ROWID expression (NULL or position
//       -1: 946); the old row (eval_old_rec); change limit;
//       delete_table_row; count
//     stop; the session's row count; "D" and the count to clients of
//     protocol version 200 or later, outside procedural code
//   do_bulk_table_delete(plan): the scan once per parameter group; the
//     count is of rows deleted; RETURNING is refused with 245
// A whole-table plan deletes row by row too: truncation would skip row
// triggers and foreign-key actions, and is not undone by ROLLBACK here.
// The statement triggers run before the scan and after it. WHERE CURRENT
// OF comes with its layer: a plan that needs it is refused with 245.
#pragma once

#include <cstdint>

struct DeleteNode;
struct Eval;
struct Record;

void do_table_delete(DeleteNode *plan);
void do_bulk_table_delete(DeleteNode *plan);
// Fills `rec` (room for `n` cells) from the expressions; a column without
// one becomes NULL.
void eval_old_rec(Eval **exprs, int n, Record *rec, char *frame);
