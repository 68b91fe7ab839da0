// The table-description cache: one `ModiTable` per kind-8/9 item that
// carries a table block, found by (database, table, partition) and the
// item's position, so that a row item is read with the columns in force
// where it lies in the log. 1024 chains by table id, newest first;
// entries are never removed.
//
// Concurrency: insertions hold ddl_modi_hash_lock for writing; lookups
// take no lock: an entry is complete before the release store that links
// it at the head of its chain, and readers load the heads with acquire.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modi/modi_file.h"

struct ModiTable {
  int32_t table_id;
  int32_t db_id;
  int32_t schema_id;
  std::string name;
  std::vector<std::string> cols;   // by column index
  std::vector<int16_t> col_nos;
  uint32_t parti;
  int32_t file_no;
  int64_t offset;
  ModiTable *next;
};

// A statement item's parts (data of kinds 8..17); false when malformed.
struct ModiStmt {
  std::string text;
  int32_t db, schema;
  bool has_table;
  int32_t table_id;
  std::string table_name;
  std::vector<int16_t> col_nos;
  std::vector<std::string> cols;
};
bool parse_modi_stmt(const uint8_t *data, int32_t len, ModiStmt *out);

void init_ddl_modi_cache();
void cache_add_ddl_modi_log(const ModiHead *h, const uint8_t *data);
const ModiTable *cache_get_ddl_modi_log(const ModiHead *h);
// True when the description in force for the row item `h` may lie in one
// of the chain's holes (modi_chain_holes, ascending), so that this copy
// cannot tell it: a hole at or after `found`'s file (which may itself be
// the hole: a removed last file) and before the item's file; with no
// description found, any hole before the item's file.
bool modi_desc_in_doubt(const std::vector<ModiHole> &holes, const ModiTable *found, const ModiHead &h);
// Forgets every entry (tests).
void clear_ddl_modi_cache();
