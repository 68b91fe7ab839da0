// Catalog rows written by CREATE TABLE that have no writer of their own in
// the table layer: the SYS_TABLES row of a new table, its SYS_OBJECTS row
// and the SYS_CONSTRAINTS rows of its non-foreign-key constraints. Rows go
// through the table row operations in the caller's transaction.
#pragma once

#include <cstdint>

struct NewTableRow {
  int32_t db, owner, schema, table_id;
  const char *name;
  int32_t temp_type, field_num, hotspot;
  uint32_t gsto_no;
  int32_t copy_num, pct_free;
  bool is_sys, on_commit_del;
  const char *comments;  // null: none
  // Partitioning (0: none); the key texts as `"A","B"`, null without.
  int32_t parti_type = 0, parti_num = 0;
  const char *parti_key = nullptr;
  int32_t auto_parti_type = 0, auto_parti_span = 0, auto_parti_no = 0;
  int32_t subparti_type = 0, subparti_num = 0;
  const char *subparti_key = nullptr;
};
void reg_table_row(const NewTableRow &r);
void reg_obj_row(int32_t db, int32_t owner, int32_t schema, int32_t obj_id, const char *name, int obj_type);

struct ConsRow {
  const char *name;
  const char *type;    // "N", "D", "C", "P", "U"
  const char *define;
  bool enabled, valid;
};
// 333 when the table already has a constraint of that name.
void reg_constraint_row(int32_t db, int32_t table_id, const ConsRow &c);
