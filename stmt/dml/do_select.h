// SELECT execution: runs a planned SELECT (SelectNode, tag 884).
//
//   do_select(plan, send)
//     row count 0; send off while INTO variables are set
//     frame (frame_len + 8, zero-filled) and one cell per target
//     send: the description (field_descri.h)
//     no root scan: one row unless the limit is 0
//     root scan: init, begin, then while under the limit: next; rows
//       numbered from 0 below the skip count are passed over; each other
//       row computed, sent (or assigned to the INTO variables), counted;
//       after every 200 rows sent: flush, and a waiting "." cancels
//     stop; the session's row count and found flag
// An error inside the scan stops it, sets the row count from the rows
// counted so far and is raised again unchanged. Nothing ends the reply:
// the request handler does.
//
//   do_snapshot_scan(plan): SELECT FOR SNAPSHOT to the client: the
//     snapshot description, then per row (skip and limit as above) "R",
//     the "+" / "-" marker column (the scan's isdel) and the targets; no
//     flush, no cancel test, no row count
// Refused with 245 (exec_door_closed): a distributed plan (root
// EjCollector) and a snapshot written to a file (nothing plans one yet).
#pragma once

struct SelectNode;

void do_select(SelectNode *plan, bool send);
void do_snapshot_scan(SelectNode *plan);
