// The open table and index records as far as the catalog cursor and the
// system tables use them. The table layer extends both behind these
// fields, keeping their order; a record is allocated zero-filled, so a
// field it does not set reads 0 or null.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

struct TType;
struct Table;

// A column. System tables use their built-in definitions' names and types.
struct FieldInfo {
  const char *name;
  const char *type_name;   // the defined type name, or null
  TType *type;             // CHAR for a VARCHAR column
  int32_t type_id;
  int32_t len;             // length word; -1 none
  int32_t preset_len;      // 0 for a varying column
  bool varying;
  bool is_lob;
  char ts_kind;            // 'n' none, 'i' program text
};

// An index of a table: key columns by table column number.
struct Index {
  int32_t db_id;
  int32_t table_id;
  int32_t index_id;
  int32_t index_type;      // 0 B-tree
  char *index_name;
  Table *table;
  MemCtx *mem;
  int32_t key_num;
  int32_t *key_cols;       // key_num table column numbers
  uint8_t *key_types;      // key_num type ids
  uint8_t usable;
  uint32_t gsto_no;        // the global store of its one piece
};

// A large-object column: its number, and the global store its values live in.
struct LobInfo {
  int32_t col_no;
  uint8_t valid;
  uint32_t gsto_no;
  uint32_t *gsto_nos;
};

// Storage kinds (`table_type`).
inline constexpr int TAB_HEAP = 0;
inline constexpr int TAB_IOT = 1;
inline constexpr int TAB_LOG_FILE = 2;
inline constexpr int TAB_VIRTUAL = 3;

struct Table : ZMDBObj {
  int32_t table_type;
  uint32_t charset_id;
  uint32_t acl_mask;
  int32_t field_num;
  FieldInfo *fields;       // field_num, index = column number
  int64_t row_num;
  uint32_t pctfree;
  int32_t parti_num;
  int32_t subparti_num;
  uint32_t gsto_no;        // an unpartitioned table's global store
  uint32_t *gsto_nos;
  int32_t idx_num;
  Index **indexes;         // in definition order
  int32_t lob_num;
  LobInfo *lob_infos;      // in column order
  const char *file_path;   // a log table's text file
};

// The column of that name under the catalog case rule (first match), or -1.
int table_col_no(const Table *tab, const char *name);
