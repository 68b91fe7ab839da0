// The open system tables: one Table per built-in definition, in position
// order, built once per process at start-up and never closed. Stored
// tables are attached to their global stores (found and loaded, or made
// with 3 copies: row stores for tables and indexes, large-object stores
// for the large-object columns), get their system indexes and large-object
// entries; the eight log tables are bound to the text logs; every table is
// entered in the catalog cache under database 1.
//
// Concurrency: opened on the start-up thread before clients are accepted;
// afterwards the array and the tables are read without locks.
#pragma once

#include <cstdint>

struct Table;
struct MemCtx;

extern Table *sys_tables[113];

// Position 1 (SYS_SCHEMAS) set: the tables are open.
inline bool sys_tables_open() { return sys_tables[1] != nullptr; }

void open_system_tables();
// The open system table named `name` (catalog case rule) in schema
// `schema_id` (0: any), first in position order; null when none.
Table *get_sys_table(int schema_id, const char *name);

// The rows of SYS_SYSTEM_TABLES: one per definition, in position order,
// appended as SRow images built in `mem`; returns the row count.
struct SysRowSink {
  void (*append)(void *arg, const void *srow, int len);
  void *arg;
};
int64_t systab_rows_maker(MemCtx *mem, const SysRowSink &out);
