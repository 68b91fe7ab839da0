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

struct Table;
// The rebuild's move once the catalog holds the table's new definition:
// `tab` (open, of the old definition) is closed and kept for `scratch`
// (its copy under the temporary name), new stores are written for the
// table and its remaining indexes, the rows copied into the reopened
// table, which is returned, and the old stores queued for the delayed
// drop.
Table *alt_move_rows(Table *tab, Table *scratch, NewStores &stores);
