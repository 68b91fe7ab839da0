// The index layer over B-tree pieces: the upkeep of a table's indexes when
// its rows are inserted, updated and deleted, and the unique and
// foreign-key checks through an index.
//
// `BtIdx` is what this layer reads of an index; the catalog fills one per
// index it opens and keeps it alive as long as any transaction may still
// run a deferred delete of it. The piece list of an index is one local
// piece (`sto`) for now: choosing among several pieces, splitting a full
// piece into a new one and reaching copies on other nodes come with the
// piece lists.
//
// Insert (`insert_btidx`): the index row goes into the piece at once; a
// unique index then looks for other visible rows with the key and, on a
// clash, removes its own index row and raises 12. Delete (`delete_btidx`):
// the index row stays until the statement succeeds and the transaction
// commits (a rolled-back delete keeps its entry); an index of a temporary
// table deletes at once.
//
// Heap rows are reached by their global store number through the door
// `set_major_store_fn` (the local store of the major copy, filled by the
// cluster); until it is set every row check raises 245.
//
// Errors: 12, 15 (index row over 1024 bytes), 47 (the piece is full), 56
// (unique check on an unusable index), 847 (level 7, no local store),
// 1132 (the piece is not the major copy), other piece answers at level 3.
//
// Concurrency: no lock of this layer; the pieces lock their blocks, the
// heap check waits for the writers of candidate rows through their
// transaction locks. The deferred record is built under the
// transaction's operation mutex.
#pragma once

#include <cstdint>

#include "storage/btree/bt_search.h"
#include "storage/btree/idx_row.h"

struct Store;
struct Record;
struct Row;

struct BtIdx {
  const char *name;
  IdxRowDef def;          // key columns, in key order
  const uint8_t *types;   // key type bytes (bit 7: descending), def.field_num of them
  Store *sto;             // the index's piece
  bool unique;            // primary key or unique
  bool usable;
  bool temp;              // an index of a temporary table
};

// The local store of the major copy of a global store, or null when that
// copy is not on this node.
using MajorStoreFn = Store *(*)(uint32_t gsto_no);
void set_major_store_fn(MajorStoreFn fn);
// Raises 245 while unset and 847 (level 7) when the copy is not here.
Store *major_store(uint32_t gsto_no);

void insert_btidx(BtIdx *idx, Record *rec, int64_t row_pos);
// Bulk import of a stored row: no uniqueness test.
void insert_btidx(BtIdx *idx, Row *row, int64_t row_pos);
void delete_btidx(BtIdx *idx, Record *rec, int64_t row_pos);
// The same for a stored row (a row removed without its record at hand).
void delete_btidx(BtIdx *idx, Row *row, int64_t row_pos);
void delete_btidx_immediate(BtIdx *idx, Record *rec, int64_t row_pos);
// Deletes one index row from the piece that holds it: 0, or 802 when none
// does (no error).
int btidx_del_irow(BtIdx *idx, int list_no, const uint8_t *irow);
// The commit callback of a deferred delete.
void delay_del_btidx(void *rec, bool ok);

// Visible rows other than `own_pos` carrying the key's leading columns.
uint32_t btidx_check_unique(BtIdx *idx, const Key *key, int64_t own_pos);
// The same for the key of `rec` under the index (expression columns
// computed), own row `own_pos` (-1 none).
uint32_t btidx_check_unique(BtIdx *idx, Record *rec, int64_t own_pos);
// 1 when a visible row carries the key, else 0.
uint32_t btidx_check_fkey(BtIdx *idx, const Key *key);
// Visible rows carrying the record's key; `out` gets every candidate
// position, sorted and distinct, visible or not.
uint32_t get_uk_conflict_rowid(BtIdx *idx, Record *rec, XVector1K &out);
