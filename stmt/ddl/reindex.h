// REINDEX table.index [PARTITION p] | table.* : B-tree indexes of a heap
// table built again from its rows. Each index is first marked not valid
// and that mark committed, so that a crash in the middle leaves an index
// the planner does not use; then it is emptied (after a 3-second pause
// that lets index work in flight on other nodes drain), built, marked
// valid in the statement's transaction and the replicas waited for. A
// build that a node failure cut (1125, more than one node) is emptied and
// run again a bounded number of times (idx_retry.h). A failed build leaves
// the index empty and not valid (REINDEX can be repeated). A partition
// rebuild is for local B-tree indexes without sub-partitions only (245).
//
// rebuild_idx_by_id: the same whole-index rebuild for ALTER TABLE's
// partition changes, inside the caller's DDL statement: the table opened
// by id (X, no limit), its lock held across the rebuild's own commit;
// nothing when the table or index is gone. No error line, no failure
// notice.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

void ddl_reindex(ReindexStmt *stmt);
void rebuild_idx_by_id(int32_t db, int32_t table_id, int32_t index_id);
