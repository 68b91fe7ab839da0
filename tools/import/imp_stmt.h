// What the imports and the bulk load read of an IMPORT / LOAD statement
// node (ImportStmt, tag 744): kind, load mode, importer choice, rebuild
// flag, delimiter and the loader's task counts.
#pragma once

#include <cstdint>

struct ImportStmt;

// ImportStmt::kind.
inline constexpr int IMP_KIND_SYSTEM = 0;
inline constexpr int IMP_KIND_DB = 1;
inline constexpr int IMP_KIND_USER = 2;
inline constexpr int IMP_KIND_SCHEMA = 3;
inline constexpr int IMP_KIND_TABLE = 4;
inline constexpr int IMP_KIND_IMPORT = 5;
inline constexpr int IMP_KIND_LOAD = 6;

// Load mode 2 empties the table first; anything else appends.
inline constexpr int IMP_MODE_REPLACE = 2;

// Importer choices: 0 automatic, 1-3 the importer of that number.
inline constexpr int IMPORTER_AUTO = 0;
inline constexpr int IMPORTER_BATCH = 1;   // TableImport1
inline constexpr int IMPORTER_QUEUE = 2;   // TableImport2
inline constexpr int IMPORTER_CHUNK = 3;   // TableImport3

// The field delimiter: the first byte of the terminator text, 0 (length-
// prefixed records) when there is none.
char import_delim(const ImportStmt *n);
// The importer choice; a value outside 0-3 acts as 1.
int import_choice(const ImportStmt *n);
int import_mode(const ImportStmt *n);
bool import_rebuild(const ImportStmt *n);

// The loader's parallelism word: parse tasks in the high 16 bits (1-32),
// insert tasks in the low 16 bits (1-16); a value below 1 counts as 1.
inline constexpr int LOAD_MAX_PARSE = 32;
inline constexpr int LOAD_MAX_INSERT = 16;
int load_parse_tasks(int32_t word);
int load_insert_tasks(int32_t word);
