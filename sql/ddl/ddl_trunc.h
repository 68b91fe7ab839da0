// TRUNCATE [TABLE] name [NOWAIT | WAIT [n]]: the table's stores emptied
// (catalog/table/tab_trunc.h) under the DDL frame. A session temporary
// table of the name is preferred to the catalog table; sessions keep none
// yet, so the name always reaches the catalog.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_truncate_table(TruncateStmt *stmt);
