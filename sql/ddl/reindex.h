// REINDEX table.index | table.* : B-tree indexes of a heap table built
// again from its rows. Each index is first marked not valid and that mark
// committed, so that a crash in the middle leaves an index the planner
// does not use; then it is emptied (after a 3-second pause that lets
// index work in flight on other nodes drain), built, and marked valid in
// the statement's transaction. A failed build leaves the index empty and
// not valid (REINDEX can be repeated). Partition rebuilds answer 245:
// partitioned indexes do not exist yet.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_reindex(ReindexStmt *stmt);
