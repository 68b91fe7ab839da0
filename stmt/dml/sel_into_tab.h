// SELECT ... INTO a new table (CREATE TABLE ... AS SELECT): the table is
// made from the plan's targets by the DDL layer in an autonomous
// transaction, then filled with the query's rows in the statement's own
// transaction. Nothing is sent and the session's row count is kept.
//
//   do_select_into_table(plan)
//     ddl_create_as_table  CREATE TABLE, committed on its own
//                          (stmt/ddl/cre_as.h); nothing more when IF NOT
//                          EXISTS met an existing name
//     open by name, X, ddl_timeout       820 when it cannot be opened
//     no FROM: one row unless the limit is 0
//     else: limit and skip as a SELECT; each row counts as one change
//     (29) and more than tab_rebuild_limit x 1048576 rows copied raises
//     1254 (not for user 1)
//
// Rows are written with undo: a statement or transaction rolled back
// leaves the new table empty rather than holding rows of an aborted
// transaction.
#pragma once

struct SelectNode;

void do_select_into_table(SelectNode *plan);
