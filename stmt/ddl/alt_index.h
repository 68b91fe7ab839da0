// ALTER INDEX table.index SLOW MODIFY ON | OFF, and ALTER INDEX ... ADD
// PARTITION, which answers the error of an index without a partition
// scheme of that kind (394), as every index is until partitioned indexes
// exist (401 for a local one, 245 for the rest).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_alter_index(AlterIndexStmt *stmt);
