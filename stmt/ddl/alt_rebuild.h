// ALTER TABLE t REBUILD HEAP: the table's rows and index entries moved into
// fresh stores inside the ALTER statement's transaction. The new stores of
// the table and of each index are written into the catalog rows in that
// transaction, the rows copied by the internal import over a scratch
// descriptor of the old stores, and the old stores (rows and index pieces)
// queued for the delayed drop at the commit. Errors: 191, 402 system
// table, 403 temporary table, 410 a table neither heap nor
// index-organised; the copy's error (traced under "ALT_TAB").
#pragma once

#include "sql/nodes/nodes.h"

class NewStores;

void rebuild_table_store(AlterTableStmt *stmt, NewStores &stores);
