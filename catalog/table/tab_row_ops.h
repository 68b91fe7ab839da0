// The row operations of an open table: insert, update and delete of one
// row with its permission bits, value checks, storage by the table's kind
// and the upkeep of its B-tree indexes, plus the loader of a B-tree
// index's piece list. `install_tab_row_ops` fills the catalog's doors
// (cursor/row_op_if.h, idx_open_if.h, the piece store of tab_ddl_if.h)
// and the index layer's major-store door with them; the start-up calls it
// before any table opens.
//
// What layers not built yet would do for a table is refused with 245
// rather than skipped: constraints, large-object values,
// change capture, index-organised and file tables. The catalog's own
// tables need none of them.
//
// Concurrency: no lock of this layer. A `BtIdx` is made while its index
// opens (the table's build lock) and lives in the index's memory.
#pragma once

struct BRow;
struct Row;
struct Index;
struct Table;

void install_tab_row_ops();

// The piece list of list `slot` of a B-tree index from its chain of
// global stores (head in the slot's entry), and the index's BtIdx.
// Raises on failure, leaving the list empty; a full-text list that a lost
// node (1125) fails is loaded again, at most 10 times 50 ms apart
// ("OpenIdxErr" trace "... goto retry" before each).
void open_btidx_list(Index *idx, int slot);

// One imported row image (make_iot_row) into an index-organised table:
// routed to its piece list, stored without constraint checks or triggers,
// its primary key checked after (12). Refusals as for the table's inserts
// (245 large-object columns, 1142 / 1143 routing).
void import_iot_table(Table *tab, BRow *row, int flags);
// One imported heap row image (make_heap_row) into its partition's store,
// with an entry in every usable index, in the calling thread's
// transaction; no constraint check, no trigger. 1142 / 1143 routing, 429
// an offline partition, 245 another table kind.
void import_heap_table(Table *tab, Row *row, int flags);
