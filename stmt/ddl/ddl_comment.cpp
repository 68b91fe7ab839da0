/*
 * Writes a comment text into the catalog row of the named object. Each kind sets up a scan that
 * finds its row by name, and the same scan then supplies the ids for the rights check and takes
 * the update. Columns have a path of their own, because the table must be resolved and its alter
 * right checked before the column's row is looked for.
 */
#include "stmt/ddl/ddl_comment.h"

#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/admin_codes.h"
#include "stmt/ddl/ddl_codes.h"

namespace {

constexpr int CMT_COLUMN = 6;

// The catalog table of a kind named in a schema.
struct CommentKind {
  int kind;
  const char *table, *name_col, *id_col;
};
// Kinds found by name and SCHEMA_ID together; one that is neither here nor in the switch below
// ends in ERR_NO_SUPPORT. A table added here also needs a USER_ID column, which the rights check
// reads.
const CommentKind k_comment_kinds[] = {
    {5, "SYS_TABLES", "TABLE_NAME", "TABLE_ID"},       {7, "SYS_PROCEDURES", "PROC_NAME", "PROC_ID"},
    {8, "SYS_SEQUENCES", "SEQ_NAME", "SEQ_ID"},        {9, "SYS_VIEWS", "VIEW_NAME", "VIEW_ID"},
    {11, "SYS_TRIGGERS", "TRIG_NAME", "TRIG_ID"},      {14, "SYS_SNAPSHOTS", "SNAPSHOT_NAME", "SNAPSHOT_ID"},
    {18, "SYS_PACKAGES", "PACK_NAME", "PACK_ID"},      {19, "SYS_TYPES", "TYPE_NAME", "TYPE_ID"},
};

int32_t schema_of(int32_t db, const std::string &name) {
  int32_t id = get_schema_id(db, name.c_str());
  if (id < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, name.c_str());
  return id;
}

std::unique_ptr<CScan> text_scan(int32_t db, const char *table, const char *col, const char *text) {
  ZMVar k = text_key(text);
  return std::unique_ptr<CScan>(new CScan(db, tab_rows::sys_tab(table), col, &k, true));
}

// The scan must stand on the row to change, as a successful next() leaves it. A null text and an
// empty one both store NULL.
void set_comment(CScan *cs, const char *text) {
  tab_rows::RowRec r(cs->table());
  if (text && *text)
    set_field_dbstr(&r.rec, cs->table(), "COMMENTS", text);
  else
    set_field_str(&r.rec, cs->table(), "COMMENTS", nullptr);
  cs->update(&r.rec);
}

void comment_column(DdlFrame &frame, CommentStmt *stmt) {
  const int32_t db = frame.db();
  std::vector<std::string> p = ddl_name_parts(stmt->obj_name);
  if (p.size() < 2) zm_raise(ERROR, 515);
  if (p.size() > 3) zm_raise(ERROR, OBJ_NAME_ERR, stmt->obj_name);
  int32_t schema = p.size() == 3 ? schema_of(db, p[0]) : curr_thd->schema_id;
  // Counted from the back: "s.t.c" gives table t and column c in schema s, and "t.c" the same in
  // the current schema.
  const std::string &tab = p[p.size() - 2], &col = p.back();
  ObjInfo oi = get_obj_info(db, schema, tab.c_str());
  if (oi.obj_type != ADM_KIND_TABLE) zm_raise(ERROR, ERR_TAB_NO_EXIST, tab.c_str());
  frame.check_right((int32_t)oi.obj_id, (int32_t)oi.schema_id, (int32_t)oi.user_id, ADM_KIND_TABLE, ADM_ACT_ALTER);
  auto cs = tab_rows::scan(db, "SYS_COLUMNS", "TABLE_ID", (int32_t)oi.obj_id, true);
  ZMVar k = text_key(col.c_str());
  // The second key narrows the table's columns to the one named.
  cs->add_key("COL_NAME", &k);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_FIELD_NO_EXIST, col.c_str());
  set_comment(cs.get(), stmt->comment);
}

}  // namespace

void ddl_comment(CommentStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  if (stmt->obj_type == CMT_COLUMN) {
    comment_column(frame, stmt);
    frame.finish();
    return;
  }
  const char *name = stmt->obj_name ? stmt->obj_name : "";
  std::vector<std::string> p = ddl_name_parts(name);
  if (p.size() > 2) zm_raise(ERROR, OBJ_NAME_ERR, name);
  const bool qualified = p.size() == 2;
  const std::string &obj = p.back();
  std::unique_ptr<CScan> cs;
  int32_t schema = 0;
  // Stays null for databases and jobs, whose rights are checked before the scan; the check after
  // the scan is then skipped.
  const char *id_col = nullptr;
  switch (stmt->obj_type) {
    case ADM_KIND_DATABASE: {
      if (qualified) zm_raise(ERROR, OBJ_NAME_ERR, name);
      if (db != 1) zm_raise(ERROR, ERR_NEED_SYS_DB);
      DBInfo info;
      if (!get_db_info(obj.c_str(), info) || info.db_id < 1) zm_raise(ERROR, ERR_DB_NO_EXIST, obj.c_str());
      // Databases hold no grants of their own: the alter right on
      // databases of the system database decides.
      frame.check_right(0, 0, 0, ADM_KIND_DATABASE, ADM_ACT_ALTER);
      cs = text_scan(0, "SYS_DATABASES", "DB_NAME", obj.c_str());
      break;
    }
    case ADM_KIND_SCHEMA:
      if (qualified) zm_raise(ERROR, OBJ_NAME_ERR, name);
      // The rights check waits until the row is found, since the schema's id and owner are read
      // from it.
      cs = text_scan(db, "SYS_SCHEMAS", "SCHEMA_NAME", obj.c_str());
      id_col = "SCHEMA_ID";
      break;
    case ADM_KIND_JOB:
      if (qualified) zm_raise(ERROR, OBJ_NAME_ERR, name);
      frame.check_right(0, 0, 0, ADM_KIND_JOB, ADM_ACT_ALTER);
      cs = text_scan(db, "SYS_JOBS", "JOB_NAME", obj.c_str());
      break;
    default: {
      const CommentKind *k = nullptr;
      // Taken by reference, so the pointer kept in k leads into the static table and stays valid
      // after the loop.
      for (const CommentKind &c : k_comment_kinds)
        if (c.kind == stmt->obj_type) k = &c;
      if (k == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
      // Two schemas may hold objects of the same name, so the scan is keyed by schema as well.
      schema = qualified ? schema_of(db, p[0]) : curr_thd->schema_id;
      cs = text_scan(db, k->table, k->name_col, obj.c_str());
      ZMVar ks = int_key(schema);
      cs->add_key("SCHEMA_ID", &ks);
      id_col = k->id_col;
    }
  }
  // Moves the scan onto the row that the field reads and the update below work on; without a row
  // neither may run.
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, 438, name);
  if (id_col) {
    int32_t id = get_field_i4(cs.get(), id_col);
    // A schema is checked as lying in itself: its own id serves as both object and schema.
    if (stmt->obj_type == ADM_KIND_SCHEMA) schema = id;
    frame.check_right(id, schema, get_field_i4(cs.get(), "USER_ID"), stmt->obj_type, ADM_ACT_ALTER);
  }
  set_comment(cs.get(), stmt->comment);
  frame.finish();
}
