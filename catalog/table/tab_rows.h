// The SYS_TABLES and SYS_COLUMNS rows of a table: registering and
// rewriting column rows, single-column changes of a table's row, and the
// small reads DDL asks of them. Every row goes through the catalog cursor
// and the table row operations (catalog/cursor/row_op_if.h) in the
// caller's transaction; open Table records are left alone (the caller
// sends the change notice that reopens them).
//
// A missing row is silent in alt_attr, clr_attr_domain_id,
// set_table_acl, set_table_field_num, set_table_name and
// set_table_online; set_slow_modify and set_cache_heap_data raise 191.
#pragma once

#include <cstdint>
#include <vector>

struct ColRowDef {
  const char *name;
  int32_t col_no;
  int32_t domain_id;
  const char *type_name;
  int32_t scale;
  bool varying;
  bool not_null;
  bool is_serial;
  int32_t serial_id;
  char ts_kind;            // TIMESTAMP_T
  const char *collator;    // null: not written (reg) or cleared (alt)
  const char *def_val;     // the same
};

// Inserts the column's row; comments null or empty: no COMMENTS. 1.
int reg_attr(int32_t db, int32_t table_id, const ColRowDef &c, const char *comments);
// Inserts the SYS_LOBS row of a large-object column: its storage chain
// for partition parti_no (0 for a table without partitions). 1.
int reg_lob_row(int32_t db, int32_t table_id, int32_t parti_no, int32_t col_no, uint32_t gsto);
// Rewrites the row of (table id, c.col_no); a stored serial column's
// sequence is dropped first. 1, also when there is no row.
int alt_attr(int32_t db, int32_t table_id, const ColRowDef &c);
void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no);
// COL_NO of the column named `name`, -100 when none; 191 while
// SYS_COLUMNS is not open.
int32_t scan_get_field_no(int32_t db, int32_t table_id, const char *name);
// "schema.table" in the current memory context, or null without a row.
char *get_table_name(int32_t db, int32_t table_id);
void set_table_name(int32_t db, int32_t table_id, const char *name);
void set_table_acl(int32_t db, int32_t table_id, bool set, uint32_t bits);
// n below 1: the number of the table's column rows.
void set_table_field_num(int32_t db, int32_t table_id, int32_t n);
// ALTER TABLE entry points: the name resolves in the current schema;
// the current user needs the alter right (168).
void set_slow_modify(int32_t db, const char *name, bool flag);
void set_table_online(int32_t db, const char *name, bool flag);
// CACHE_HASH_KEY = the quoted column list, NULL for an empty one; 402
// system table, 403 local temporary, 410 not a heap or organised table,
// 220 unknown column.
void set_cache_heap_data(int32_t db, const char *name, const std::vector<const char *> &cols);
// REF_TABLE_ID of each foreign key of the table, in catalog order.
std::vector<int32_t> get_ref_tab_oids(int32_t db, int32_t table_id);
