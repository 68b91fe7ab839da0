// ALTER TABLE ... ADD elements, ALTER columns, DROP COLUMN names (kind 0):
// checked against the open table, then the catalog rows written in the
// ALTER TABLE's transaction. Built: changes that keep every stored row
// as it is (ADD of columns without a default, ADD of CHECK, PRIMARY KEY,
// UNIQUE and FOREIGN KEY constraints, SET/DROP DEFAULT, SET/DROP NOT
// NULL, a redefinition of a column that keeps its type and needs no row
// rewritten, such as a wider VARCHAR). The stored rows are checked
// against what is added: a NOT NULL column without default on a table
// with rows, SET NOT NULL, a new primary key on nullable columns (134), a
// CHECK (366), a FOREIGN KEY (233) and a key (12), unless NOVALIDATE (its
// row then records VALID false).
//
// Changes that must rewrite the rows (a dropped column, a new column with
// a default, another type, a changed length of a fixed-form text) move
// them into fresh stores after the column rows are written (alt_rebuild.h):
// indexes holding a dropped or retyped column are dropped, later columns
// renumbered (alt_col_clean.h), a value whose type does not convert copied
// as NULL, a new column given its default; a new identity column gets its
// own system sequence and numbers the stored rows in the order the copy
// reads them. Above tab_rebuild_limit x 1,048,576 recorded rows only the
// user with id 1 may rewrite (1209). Not built: redefining a column to or
// from identity, rewrites of an index-organised table (no importer) (245).
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

// True when the rows were rewritten. `session_user`: the user the
// statement's session runs as (the change itself runs as the owner).
bool ddl_modify_fields(AlterTableStmt *stmt, int32_t session_user);
