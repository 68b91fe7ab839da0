// DROP INDEX and DROP TABLE: the statement's checks, taking the index or
// table out of every node's memory, deleting every catalog row that
// describes it and handing its global stores to the transaction's delayed
// drop (they are freed only once the statement commits; a rollback brings
// the rows back and forgets the drops).
//
// Locks: DROP TABLE takes the database's DDL lock 0x12..|db (global X,
// kept by the transaction); removing a table takes its global-temporary
// use lock 0xD.. and its table lock 0x20.. in X within `ddl_timeout`
// (1268 and 900 when not granted), so it never removes a table under its
// users. DROP INDEX opens the table in X within `ddl_timeout`.
//
// Errors in step order: DROP INDEX 239, 191, 1115, 168, 240, 191, 993,
// 415; DROP TABLE 1114, 191 (quiet with if-exists), 1001, 168, 195;
// removing a table 1114, 1268, 900, 191.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

struct Table;
struct Index;

// `text` is "table.index", the table possibly schema-qualified; it is cut
// at its last dot.
void drop_index(int32_t db, const char *text);
// An open index: its constraint rows, catalog rows and stores, memory.
void drop_index(Index *idx);
void disk_drop_index(int32_t db, int32_t index_id);
// The index whose KEYS equals the text, when the Table has it open.
void drop_uk_index(Table *tab, const char *keys);

void drop_table(int32_t db, const char *name, bool cascade, bool if_exists);
// Removes a table whose statement checks are done.
void drop_table(int32_t db, const ObjInfo &oi);

// Global id of the database's DDL lock.
inline uint64_t db_ddl_lock_id(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
