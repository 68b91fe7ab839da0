// The PARTITION BY and SUBPARTITION BY clauses of CREATE TABLE: the keys
// and bound values checked against the new columns, unnamed partitions
// named, range and list partitions sorted by their typed keys, duplicates
// refused, and the SYS_PARTIS / SYS_SUBPARTIS rows with one new global
// store per partition written in the caller's DDL transaction.
//
// Errors: 464 key column missing or not comparable, 398 value count, 396
// a value that is not a constant, 465 a value that does not convert, 463 /
// 462 repeated (sub-)partition names, 445 / 446 repeated bounds (also two
// MAXVALUES / OTHERVALUES), 480 a sub-partition clause without a
// partition clause or under HASH, and for INTERVAL 1141, 1202, 1205, 1255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/nodes/nodes.h"
#include "types/ttype.h"

class NewStores;
struct Key;

// The catalog fields a partitioned table's SYS_TABLES row takes.
struct PartiFields {
  int32_t type = 0, num = 0, sub_type = 0, sub_num = 0;
  int32_t auto_type = 0, auto_span = 0, auto_no = 0;
  const char *key = nullptr, *sub_key = nullptr;
};

// One partition item of a clause: its name (nullptr until named), its
// value text for the catalog and its typed key (nullptr for HASH).
struct PartiClauseItem {
  const char *name;
  std::string val;
  Key *key;
};

// Checks one clause's keys and values against the new table's ColumnSpecs.
void check_parti_keys(int32_t db, List *columns, PartiProp *pp);
// The typed key of one item: each value (396 not a constant, 465 not
// convertible) cast to its key column's type and scale word, in the
// current memory context; no values give the unbounded key.
Key *parse_parti_key(const std::vector<DType> &types, List *values);
// `"A","B"`: the key columns by their column names, quoted.
char *form_parti_key_str(List *columns, List *keys);
// The value list as SQL text joined by ","; null values: "MAXVALUES" for
// a range clause, "OTHERVALUES" for a list clause. 73 when the text is
// longer than the catalog keeps (128 bytes).
char *parti_key2str(List *values, int32_t method);
// Names the unnamed items "<prefix><n>", counting the unnamed ones in
// order; a repeated name raises `dup_err` with it.
void name_parti_items(std::vector<PartiClauseItem> &items, const char *prefix, int dup_err);
// Everything the CREATE TABLE checks need (the rules above); the fields of
// the SYS_TABLES row. No rows written.
PartiFields check_partitioning(int32_t db, CreateTabStmt *stmt);
// The partition rows and their stores (none for a temporary table).
void process_partition(int32_t db, int32_t table_id, CreateTabStmt *stmt, int copies, int temp_kind, int encry,
                       int zone, NewStores &stores);
