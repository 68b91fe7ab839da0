// Open tables built from the built-in definitions: the common settings
// every system table gets (database 1, owner schema and user, object kind
// 5, its own memory context under cata_mem, nominal row count 1000, the
// UTF-8 general character set), its columns completed from their type
// names (VARCHAR opens as CHAR with the varying flag and no preset
// length), and, for a stored table, its system indexes with their key
// columns. Stores are attached by the opening of the system tables.
#pragma once

#include <cstdint>

struct SysTabDef;
struct SysIdxDef;
struct Table;
struct Index;

// A new table for `def`, in cata_mem; the columns are a copy, so the
// built-in definitions stay as they are.
Table *build_sys_table(const SysTabDef *def);
// A new index of `tab` for `def`: key columns looked up by name; null when
// a key column is missing.
Index *build_sys_index(Table *tab, const SysIdxDef *def);
