// Loading a table's columns from its catalog rows into the FieldInfo
// array: names, types, lengths and flags, domains, defaults, serial
// sequences, the checks inherited from domains, and the statistics.
//
// Domains, default and check compiles and sequences belong to layers
// above or beside this one; they are reached through `TabFieldIf`, whose
// calls raise 245 until those layers fill it. A table without domains,
// defaults or serial columns never calls it.
//
// Runs on the opening thread while the record is private to it: no locks.
#pragma once

#include <cstdint>

struct Table;
struct TType;
struct Sequence;
struct MemCtx;

// A column domain as the column loader uses it.
struct DomainInfo {
  int32_t id;                  // 0 or less: no such domain
  const char *type_name;
  const char *def_val;         // default text, or null
  int32_t scale;
  uint8_t not_null;
  const char *check;           // check text naming the value "VALUE", or null
};

// Filled by: catalog/seq/seq_ddl.cpp `install_sequences` (open_sequence,
//  create_temp_sequence); stmt/ddl/cons_expr.cpp `fill_cons_expr_doors`
//  (parse_default_val). Not filled, so at their defaults: get_domain,
//  make_check_val, add_constraint. They serve only a column row that
//  names its domain by id, which nothing writes: CREATE TABLE copies the
//  domain into the column (stmt/ddl/ddl_domain.cpp `apply_column_domain`)
//  and stores DOMAIN_ID 0.
struct TabFieldIf {
  DomainInfo (*get_domain)(int32_t db, int32_t domain_id);
  // The compiled default of `text` for a column of that type, in `mem`.
  void *(*parse_default_val)(MemCtx *mem, const char *text, TType *type, int32_t scale);
  // A compiled check of the table, in its memory.
  void *(*make_check_val)(Table *tab, const char *text);
  Sequence *(*open_sequence)(int32_t db, int32_t seq_id);
  // A memory-only sequence in `mem` (the temporary table's own memory).
  Sequence *(*create_temp_sequence)(MemCtx *mem, int64_t start, int64_t step);
  // Appends a compiled check to the table's constraints.
  void (*add_constraint)(Table *tab, void *check);
};
// Members left null keep what was set before (several layers fill their
// own); reset_tab_field_if brings back the 245 defaults.
void set_tab_field_if(const TabFieldIf &f);
// The installed table and its defaults (the start-up check of the doors).
TabFieldIf tab_field_if_now();
TabFieldIf tab_field_if_defaults();
void reset_tab_field_if();

// One SYS_COLUMNS row as the loader reads it.
struct ColRow {
  const char *col_name;
  int32_t col_no;
  const char *type_name;
  int32_t scale;
  uint8_t varying, not_null, is_serial, deleted, is_virtual, ana_flag;
  int32_t serial_id;
  int32_t domain_id;
  const char *def_val;         // null or empty: none
  const char *max_val;         // text forms, null: none
  const char *min_val;
  double repet_rate;
  double dispersion;
  const char *histogram;
  char timestamp_t;            // 0 when empty
};

// Fills column row.col_no of `tab` from the row; a domain's check text
// goes to checks[col_no]. False for a column number outside the table
// (after the "ATTR_ERR" trace) or an unknown type.
bool load_field_row(Table *tab, const ColRow &row, const char **checks);
// Appends the checks inherited from domains, "VALUE" replaced by each
// column's quoted name.
void add_domain_checks(Table *tab, const char *const *checks);
// "N[v1,v2,...]" into an 8-byte count slot and the doubles read (at most
// N), in `mem`; null without '['.
void *parse_histogram(MemCtx *mem, const char *text);
// Fills `fields` and `field_num` from SYS_COLUMNS; true when all n columns
// were read.
bool load_table_fields(Table *tab, int n);
