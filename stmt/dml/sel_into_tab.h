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
//
// With a FROM clause on a cluster of more than one node, into a table that
// is not temporary, the rows go to an importer through `IntoImporter`
// instead (each row added, then finished and destroyed, also when an
// error ends the loop); they count as above. Until the door is filled the
// rows are inserted one by one.
#pragma once

struct Record;
struct SelectNode;
struct Table;

// Filled by: tools/import/do_restore.cpp `install_import_doors` (every slot).
struct IntoImporter {
  void *(*create)(Table *tab);
  // Checks the record, stores its large objects and hands it on.
  void (*add)(void *imp, Record *rec);
  // Every added row stored, or the first error raised.
  void (*finish)(void *imp);
  void (*destroy)(void *imp);
};
void set_into_importer(const IntoImporter &imp);

void do_select_into_table(SelectNode *plan);
