// TRUNCATE [TABLE] name [NOWAIT | WAIT [n]]: the table's stores emptied
// (catalog/table/tab_trunc.h) under the DDL frame. A session temporary
// table of the name is preferred to the catalog table; sessions keep none
// yet, so the name always reaches the catalog.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

void ddl_truncate_table(TruncateStmt *stmt);
// An enabled foreign key of another table refers to the table: emptying
// it (or a partition of it) would leave the children's rows without their
// parent (365).
bool ddl_table_referenced(int32_t db, int32_t table_id);
