// ALTER TABLE name RENAME [COLUMN] [old] TO new: a table or one of its
// columns renamed. A catalog table (also a global temporary one) changes
// its catalog rows (the table's and object's names, every synonym that
// targets it, the column row, key texts of its indexes and constraints,
// the partition key texts) and tells the other nodes (28, 29); a
// session's own temporary table changes in memory only (1114 while a
// statement of the session uses it).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_rename(RenameStmt *stmt);
