#include "stmt/ddl/ddl_rows.h"

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "runtime/sys_state.h"

namespace {

constexpr int ERR_CONS_EXIST_NO = 333;

void insert(Table *t, tab_rows::RowRec &r) {
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
}

}  // namespace

void reg_table_row(const NewTableRow &d) {
  Table *t = tab_rows::sys_tab("SYS_TABLES");
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", d.db);
  set_field_i4(&r.rec, t, "USER_ID", d.owner);
  set_field_i4(&r.rec, t, "SCHEMA_ID", d.schema);
  set_field_i4(&r.rec, t, "TABLE_ID", d.table_id);
  set_field_str(&r.rec, t, "TABLE_NAME", d.name);
  set_field_i4(&r.rec, t, "TABLE_TYPE", 0);
  set_field_i4(&r.rec, t, "TEMP_TYPE", d.temp_type);
  set_field_i4(&r.rec, t, "FIELD_NUM", d.field_num);
  set_field_i4(&r.rec, t, "HOTSPOT_NUM", d.hotspot);
  set_field_i4(&r.rec, t, "GSTO_NO", (int32_t)d.gsto_no);
  if (d.parti_type != 0) {
    set_field_i4(&r.rec, t, "PARTI_TYPE", d.parti_type);
    set_field_i4(&r.rec, t, "PARTI_NUM", d.parti_num);
    set_field_str(&r.rec, t, "PARTI_KEY", d.parti_key);
    set_field_i4(&r.rec, t, "AUTO_PARTI_TYPE", d.auto_parti_type);
    set_field_i4(&r.rec, t, "AUTO_PARTI_SPAN", d.auto_parti_span);
    set_field_i4(&r.rec, t, "AUTO_PARTI_NO", d.auto_parti_no);
    set_field_i4(&r.rec, t, "SUBPARTI_TYPE", d.subparti_type);
    set_field_i4(&r.rec, t, "SUBPARTI_NUM", d.subparti_num);
    if (d.subparti_key) set_field_str(&r.rec, t, "SUBPARTI_KEY", d.subparti_key);
    set_field_i4(&r.rec, t, "ANA_POLICY", 1);
  }
  set_field_i4(&r.rec, t, "COPY_NUM", d.copy_num);
  set_field_i4(&r.rec, t, "PCTFREE", d.pct_free);
  set_field_bool(&r.rec, t, "USE_CACHE", 1);
  set_field_bool(&r.rec, t, "ONLINE", 1);
  set_field_bool(&r.rec, t, "IS_SYS", d.is_sys);
  set_field_i4(&r.rec, t, "XLS_PID", 0);
  set_field_bool(&r.rec, t, "ON_COMMIT_DEL", d.on_commit_del);
  set_field_bool(&r.rec, t, "ENA_TRANS", 1);
  set_field_bool(&r.rec, t, "ENA_LOGGING", 1);
  set_field_bool(&r.rec, t, "VALID", 1);
  set_field_i4(&r.rec, t, "ACL_MASK", 15);
  set_field_i8(&r.rec, t, "CREATE_TIME", sys_time_us.load(std::memory_order_relaxed));
  if (d.comments) set_field_str(&r.rec, t, "COMMENTS", d.comments);
  insert(t, r);
}

void reg_obj_row(int32_t db, int32_t owner, int32_t schema, int32_t obj_id, const char *name, int obj_type) {
  Table *t = tab_rows::sys_tab("SYS_OBJECTS");
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "USER_ID", owner);
  set_field_i4(&r.rec, t, "SCHEMA_ID", schema);
  set_field_i4(&r.rec, t, "OBJ_ID", obj_id);
  set_field_str(&r.rec, t, "OBJ_NAME", name);
  set_field_i4(&r.rec, t, "OBJ_TYPE", obj_type);
  set_field_bool(&r.rec, t, "IS_SYS", 0);
  set_field_bool(&r.rec, t, "DROPED", 0);
  insert(t, r);
}

void reg_constraint_row(int32_t db, int32_t table_id, const ConsRow &c) {
  {
    auto cs = tab_rows::scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, false);
    if (cs->begin())
      while (cs->next()) {
        tab_rows::FieldText n(get_field_str(cs.get(), "CONS_NAME"));
        if (cata_name_eq(n.c_str(), c.name)) zm_raise(ERROR, ERR_CONS_EXIST_NO, c.name);
      }
  }
  Table *t = tab_rows::sys_tab("SYS_CONSTRAINTS");
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "TABLE_ID", table_id);
  set_field_i4(&r.rec, t, "REF_TABLE_ID", 0);
  set_field_str(&r.rec, t, "CONS_NAME", c.name);
  set_field_str(&r.rec, t, "CONS_TYPE", c.type);
  set_field_bool(&r.rec, t, "DEFERRABLE", 0);
  set_field_bool(&r.rec, t, "INITDEFERRED", 0);
  set_field_str(&r.rec, t, "DEFINE", c.define);
  set_field_bool(&r.rec, t, "ENABLE", c.enabled);
  set_field_bool(&r.rec, t, "VALID", c.valid);
  set_field_bool(&r.rec, t, "IS_SYS", 0);
  insert(t, r);
}
