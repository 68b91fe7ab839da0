// CREATE TABLE ... AS SELECT: the new table made from a SELECT plan's
// targets, for the executor's SELECT ... INTO a table
// (stmt/dml/sel_into_tab.h). One column per target: the name without
// what precedes a "%" and, for a qualified name, only its column part;
// the target's type and precision word, a NUMERIC without a usable
// precision as NUMERIC(38,6) and a CHAR target without a length, or
// marked varying, as VARCHAR. A type that is not found raises 820. IF
// NOT EXISTS leaves an existing table (or other object) of the name alone,
// as plain CREATE TABLE does.
//
// The CREATE TABLE runs in an autonomous transaction, so it is committed
// on its own and the statement's transaction stays open for the rows; on
// failure that transaction is rolled back and the error passes on.
#pragma once

#include "sql/nodes/nodes.h"

struct SelectNode;

// The CREATE TABLE node for the plan (statement memory).
CreateTabStmt *make_as_table_stmt(const SelectNode *plan);
// False when IF NOT EXISTS met an existing name: nothing was made.
bool ddl_create_as_table(const SelectNode *plan);
