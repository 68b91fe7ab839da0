// reg_parti_row, reg_subparti_row (parti_rows.h).
#include "catalog/parti/parti_rows.h"

#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/cata_row_int.h"

void reg_parti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val, uint32_t gsto) {
  Table *t = tab_rows::sys_tab("SYS_PARTIS");
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "TABLE_ID", table_id);
  set_field_i4(&r.rec, t, "PARTI_NO", no);
  set_field_str(&r.rec, t, "PARTI_NAME", name);
  set_field_str(&r.rec, t, "PARTI_VAL", val);
  set_field_i4(&r.rec, t, "GSTO_NOS", (int32_t)gsto);
  set_field_bool(&r.rec, t, "ONLINE", 1);
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
}

void reg_subparti_row(int32_t db, int32_t table_id, int32_t no, const char *name, const char *val) {
  Table *t = tab_rows::sys_tab("SYS_SUBPARTIS");
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "TABLE_ID", table_id);
  set_field_i4(&r.rec, t, "SUBPARTI_NO", no);
  set_field_str(&r.rec, t, "SUBPARTI_NAME", name);
  set_field_str(&r.rec, t, "SUBPARTI_VAL", val);
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
}
