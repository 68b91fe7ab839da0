// UPDATE execution (UpdateNode, tag 885) on table targets.
//
//   do_update(plan)
//     several parameter groups: do_bulk_update
//     248 for a system or file table among the targets
//     init, begin; per row of the scan: SET (a, b) = (SELECT ...)'s row
//       published for the columns that read it; per target: the ROWID
//       expression (NULL or position -1: 848); the row version; the old
//       row; the new row (a column without a new value keeps the old
//       one); the view check (939); change limit; update_table_row;
//       RETURNING over the OLD and NEW rows (to INTO variables when the
//       plan has them); count one per target
//     stop; the session's row count; "U" and the count to clients of
//     protocol version 200 or later, outside procedural code
//   do_bulk_update(plan): the scan once per parameter group; the count is
//     of rows updated; RETURNING is refused with 245
// The statement triggers run before the scan and after it. Views (INSTEAD
// OF triggers), WHERE CURRENT OF and object-typed new values come with
// their layers: a plan that needs them is refused with 245.
#pragma once

struct UpdateNode;

void do_update(UpdateNode *plan);
void do_bulk_update(UpdateNode *plan);
