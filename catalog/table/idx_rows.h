// The SYS_INDEXES row of an index: writing it, the small questions asked
// of it, single-column rewrites; the build of an index's entries by the
// builder of its kind; the B-tree consistency check.
//
// Reads take the first row the catalog cursor returns; a rewrite with no
// row changes nothing and raises nothing. Rows change in the caller's
// transaction through the table row operations.
#pragma once

#include <cstdint>

struct Table;
struct Index;

struct IdxRowDesc {
  int32_t db_id, table_id, index_id;
  const char *name;
  int32_t index_type;
  uint32_t gsto_no;        // head store of the only chain; 0 partitioned or temporary
  int32_t key_num;
  const char *keys;        // the key text
  int32_t copy_num;
  const char *filter, *vocable, *lexer;  // null: not written
  int32_t word_len;
  bool enable_trans, is_primary, is_unique, nologging, is_local;
  int32_t parti_type, parti_num;
  const char *parti_key;
  int32_t subparti_type, subparti_num;
  const char *subparti_key;
};

void reg_index_info(const IdxRowDesc &d);
// 0 when the table has no index of that name (case rule of g_cata_caps).
int32_t get_index_id(int32_t db, int32_t table_id, const char *name);
// 0 when there is no such index.
int32_t get_index_table_oid(int32_t db, int32_t index_id);
void cata_set_index_type(int32_t db, int32_t index_id, bool is_primary, bool is_unique);
void set_index_valid(int32_t db, int32_t index_id, bool valid);
// The row of the table's index whose KEYS equals the text: no longer
// primary or unique.
void set_index_not_uk(Table *tab, const char *keys);
// KEYS from the index's current key entries.
void rebuild_index_keys(Index *idx);

// Builds the entries from the table's rows with the builder of the
// index's kind. An R-tree, or a bitmap index on anything but a heap
// table, has no builder: 235, so the index is never taken as built.
void build_index(Index *idx, Table *tab, int flag, int a, int b);

// Counts and checks every piece of every slot of a B-tree index, printing
// on standard output; returns the total of index rows.
int64_t check_index(Index *idx);
