// A table's rows moved into fresh global stores. The old stores stay
// readable under a scratch descriptor of the old definition (never in the
// catalog, seen by name only by the session that rebuilds), the catalog
// rows get new stores, the rows are copied across by an internal
// IMPORT TABLE ... FROM SELECT over the scratch table, and the old stores
// go to the delayed drop once the caller's statement commits.
//
// Safety of the order: the new store numbers are written in the caller's
// transaction; the copy commits its rows on its own (autonomous), into
// stores that no committed catalog row names until the caller commits.
// A failure or kill before that commit leaves the catalog naming the old,
// untouched stores; the start-up sweep frees the new ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Table;
struct Key;

// A deep copy of a partition bound key in the current memory context, with
// max(count, 1) entries.
Key *clone_key(const Key *src);
// The scratch table of `src`'s definition over its current stores, in the
// current memory context, named `name` (the statement layer's temporary
// name): same kind, ids, columns, partition schemes and stores; temporary
// kind 10 x the source's; no indexes. It stays valid while `src` is kept
// allocated (close_table with keep).
Table *dup_temp_table(Table *src, const char *name);
// New stores for the table's rows (key_index 0: SYS_TABLES.GSTO_NO or
// SYS_PARTIS.GSTO_NOS) or for one of its indexes (SYS_INDEXES.GSTO_NO or
// SYS_IDX_PARTIS.GSTO_NOS), written in the caller's transaction; the heads
// made are appended to `made` (dropped by the caller on failure). Nothing
// when the row is missing. 245 for sub-partition store lists.
void recreate_table_stores(int32_t db, int32_t table_id, int32_t key_index, int32_t encry_id,
                           std::vector<uint32_t> *made = nullptr);
// The table's row stores (every partition slot; an index-organised table's
// key pieces) queued for the delayed drop.
void drop_table_stores(Table *tab);
// The internal statement's column lists: new columns taken from the
// scratch by name (NULL where the types do not convert), else their
// default text, else left out; the label column always takes its default
// label. Names quoted, inner quotes doubled.
struct TransferLists {
  std::string targets;
  std::string selects;
};
TransferLists transfer_lists(Table *scratch, Table *tab);
// Copies the scratch table's rows into `tab` in an autonomous transaction
// (committed on success); on failure traces "ALT_TAB", rolls the copy
// back, closes `tab` and raises the copy's error again (the new stores are
// dropped by the statement that made them).
// The scratch table is on the session's list only during the copy.
void transfer_table_rows(Table *scratch, Table *tab);

// The import layer's runner of the internal statement: parses the text and
// imports the rows; the count imported.
using TransferFn = int64_t (*)(const char *stmt_text);
// Filled by: tools/import/do_restore.cpp `install_import_doors`.
void set_transfer_fn(TransferFn fn);
TransferFn transfer_fn_now();
