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
// row then records VALID false). Changes that must rewrite the rows (a
// dropped column, a new column with a default, another type) answer 245
// after their checks: the row copy is not built.
#pragma once

#include "sql/nodes/nodes.h"

// True when the rows were rewritten (never, for now).
bool ddl_modify_fields(AlterTableStmt *stmt);
