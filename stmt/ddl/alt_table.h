// ALTER TABLE: the table resolved and checked, the locks of the change
// taken, the change of the statement's kind run in the DDL transaction,
// the cached table closed so the next open reads the new rows, and the
// other nodes told (26). Kinds: 0 column changes (alt_cols.h), 3/4/5
// DROP/ENABLE/DISABLE CONSTRAINT (alt_cons.h), 6 OWNER TO, 10/11 ENABLE
// and DISABLE of operations, 12/13 SET ONLINE/OFFLINE, 17/18 SLOW MODIFY,
// 19/20 SET CACHE. MODIFY CONSTRAINT (2), the partition changes (7, 8, 9,
// 14, 15), REBUILD HEAP (16) and unknown kinds answer 245.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_alter_table(AlterTableStmt *stmt);
