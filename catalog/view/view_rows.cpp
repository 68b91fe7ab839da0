/*
 * Keeps the catalog rows of views: the definition row, the column rows and, through the object
 * registry, the object row. Creation goes through reg_view_def and reg_view_column_infos, while
 * replacement updates the definition row in place and leaves the column rows to separate calls.
 * The by-name drop_view does the checks and the logging, then hands the resolved object to the
 * drop_view that takes an ObjInfo, which does the removal. Lookups copy everything into plain
 * structs, so no cursor outlives a call.
 */
#include "catalog/view/view_rows.h"

#include <memory>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/syn/synonym.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_views.h"
#include "catalog/table/tab_ddl_if.h"
#include "runtime/sys_state.h"

namespace {

constexpr int kNoView = 206, kDepended = 207, kSysObj = 1001;
constexpr int kActDrop = 32;
constexpr int kModiDrop = 10;

Table *views_tab() { return open_sys_table(sys_tab_pos("SYS_VIEWS")); }
Table *view_cols_tab() { return open_sys_table(sys_tab_pos("SYS_VIEW_COLUMNS")); }

// Scans on name and schema together, since the same view name may exist in several schemas.
// `modify` must be true when the caller will update or remove the row it finds.
std::unique_ptr<CScan> by_name(int db, int schema, const char *name, bool modify) {
  ZMVar kn = text_key(name), ks = int_key(schema);
  std::unique_ptr<CScan> cs(new CScan(db, views_tab(), "VIEW_NAME", &kn, modify));
  cs->add_key("SCHEMA_ID", &ks);
  return cs;
}

// The cursor must already stand on a row, so callers test next() first. Every field of `out` is
// overwritten, which lets a used ViewRow be passed again. Fetched texts are copied and then
// released here; a null text becomes an empty string.
void read_row(int db, CScan *cs, ViewRow &out) {
  out.db_id = db;
  out.schema_id = get_field_i4(cs, "SCHEMA_ID");
  out.user_id = get_field_i4(cs, "USER_ID");
  out.view_id = get_field_i4(cs, "VIEW_ID");
  {
    char *n = get_field_str(cs, "VIEW_NAME");
    out.name = n ? n : "";
    cata_free_text(n);
  }
  char *d = get_field_clob(cs, "DEFINE");
  out.define = d ? d : "";
  cata_free_text(d);
  out.option = get_field_i4(cs, "OPTION");
  out.valid = get_field_bool(cs, "VALID") != 0;
  out.is_sys = get_field_bool(cs, "IS_SYS") != 0;
}

}  // namespace

bool find_view_row(int db, int schema, const char *name, ViewRow &out) {
  auto cs = by_name(db, schema, name, false);
  if (!cs->begin() || !cs->next()) return false;
  read_row(db, cs.get(), out);
  return true;
}

bool find_view_row(int db, int view_id, ViewRow &out) {
  ZMVar k = int_key(view_id);
  std::unique_ptr<CScan> cs(new CScan(db, views_tab(), "VIEW_ID", &k, false));
  if (!cs->begin() || !cs->next()) return false;
  read_row(db, cs.get(), out);
  return true;
}

void reg_view_def(int db, int owner, int schema, int view_id, const char *name, const char *define, int option,
                  bool valid, const char *comment) {
  Table *t = views_tab();
  CataRec cr(t);
  Record *r = cr.p();
  // A negative current user marks the view as a system one. The same flag goes into both the view
  // row and the object row, and the by-name drop_view refuses objects that carry it.
  bool is_sys = cata_curr_user() < 0;
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_i4(r, t, "VIEW_ID", view_id);
  set_field_str(r, t, "VIEW_NAME", name);
  // DEFINE is printed SQL (UTF-8 already): no conversion.
  set_field_clob1(r, t, "DEFINE", define);
  set_field_i4(r, t, "OPTION", option);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", valid ? 1 : 0);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  if (comment && *comment) set_field_dbstr(r, t, "COMMENTS", comment);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  reg_obj_info(db, owner, schema, view_id, name, OBJT_VIEW, is_sys);
}

// Keeps the VIEW_ID, so whatever refers to the view by id still matches after a replace. Name,
// schema and IS_SYS are not set here, whereas the owner and CREATE_TIME are.
int32_t replace_view_def(int db, int owner, int schema, const char *name, const char *define, int option, bool valid,
                         const char *comment) {
  auto cs = by_name(db, schema, name, true);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, kNoView, name);
  int32_t id = get_field_i4(cs.get(), "VIEW_ID");
  Table *t = cs->table();
  CataRec cr(t);
  Record *r = cr.p();
  set_field_i4(r, t, "USER_ID", owner);
  set_field_clob1(r, t, "DEFINE", define);
  set_field_i4(r, t, "OPTION", option);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", valid ? 1 : 0);
  set_comment_field(r, t, comment);
  cs->update(r);
  return id;
}

void reg_view_column_infos(int db, int view_id, const std::vector<ViewColRow> &cols) {
  Table *t = view_cols_tab();
  for (size_t j = 0; j < cols.size(); ++j) {
    CataRec cr(t);
    Record *r = cr.p();
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "VIEW_ID", view_id);
    set_field_str(r, t, "COL_NAME", cols[j].name.c_str());
    // The position comes from the vector index, so the order of `cols` is the column order:
    // cols[0] gets COL_NO 0. view_column_names puts the names back by this number.
    set_field_i4(r, t, "COL_NO", (int32_t)j);
    set_field_str(r, t, "TYPE_NAME", cols[j].type_name.c_str());
    set_field_i4(r, t, "SCALE", cols[j].scale);
    set_field_bool(r, t, "VARYING", 0);
    ROWID rid{};
    insert_table_row(t, r, &rid, 0);
  }
}

void delete_view_column_infos(int db, int view_id) {
  ZMVar k = int_key(view_id);
  std::unique_ptr<CScan> cs(new CScan(db, view_cols_tab(), "VIEW_ID", &k, true));
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

// Rows may arrive in any order. If COL_NO 2 comes first, the vector grows to three entries and 0
// and 1 stay empty until their rows are read. A view without column rows gives an empty vector.
std::vector<std::string> view_column_names(int db, int view_id) {
  std::vector<std::string> names;
  ZMVar k = int_key(view_id);
  std::unique_ptr<CScan> cs(new CScan(db, view_cols_tab(), "VIEW_ID", &k, false));
  if (!cs->begin()) return names;
  while (cs->next()) {
    int32_t no = get_field_i4(cs.get(), "COL_NO");
    // Bounds the resize below: a number outside 0 to 65535 is skipped, so a stray value cannot
    // demand a huge vector.
    if (no < 0 || no > 0xFFFF) continue;
    if ((size_t)no >= names.size()) names.resize((size_t)no + 1);
    char *n = get_field_str(cs.get(), "COL_NAME");
    names[(size_t)no] = n ? n : "";
    if (n) mc_free(mc_owner(n), n);
  }
  return names;
}

void close_cached_view(int db, int view_id) {
  auto *o = (ZMDBObj *)cache_get_obj(db, view_id);
  // Nothing to do when the id is not cached or the cached object is of another kind; the cast
  // result is used only after this test.
  if (o == nullptr || o->obj_type != OBJT_VIEW) return;
  // A rollback must not leave a record built from this transaction's rows.
  reg_undo_open_obj(db, view_id);
  close_obj(o, 0);
}

void set_view_status(int db, int view_id, bool valid) { set_obj_valid(db, OBJT_VIEW, view_id, valid); }

void drop_view(int db, const char *name, int mode, const char *stmt_text) {
  ObjInfo oi = get_obj_info(db, 0, name);
  // Type 0 together with a built-in view's name gives 1001. Any other mismatch, such as the name
  // of a table, gives 206.
  if (oi.obj_type != OBJT_VIEW) {
    // The built-in views have no rows but keep their names.
    if (oi.obj_type == 0 && find_sys_view_def(name) != nullptr)
      zm_raise(ERROR, kSysObj, obj_type_name(OBJT_VIEW), name);
    zm_raise(ERROR, kNoView, name);
  }
  if (oi.is_sys) zm_raise(ERROR, kSysObj, obj_type_name(OBJT_VIEW), name);
  if (mode <= 1) {
    if (!sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id, (int8_t)OBJT_VIEW,
                        kActDrop))
      zm_raise(ERROR, ERR_NO_AUTH);
    // Only mode 0 stops at dependants; mode 1 goes on and leaves them to be invalidated by the
    // drop itself.
    if (mode == 0 && check_depend(db, (int)oi.obj_id)) zm_raise(ERROR, kDepended, name);
  }
  bool captured = cache_get_db_reg_modify(db) || cache_get_schema_reg_modify(db, (int)oi.schema_id);
  drop_view(db, oi);
  // Sent only after the removal has returned, so a drop that raises logs nothing.
  if (captured)
    tab_ddl_if().modi_send_ddl(kModiDrop, db, (int32_t)oi.schema_id, OBJT_VIEW, (int32_t)oi.obj_id,
                               stmt_text ? stmt_text : "");
}

// Makes no check of rights or dependants and writes no modify log; a caller that needs them does
// so beforehand, as the by-name form does.
void drop_view(int db, const ObjInfo &oi) {
  int id = (int)oi.obj_id;
  // An own copy, so the later steps do not rely on the storage behind oi.obj_name staying
  // unchanged while objects are invalidated and closed.
  std::string name = oi.obj_name ? oi.obj_name : "";
  invalidate_depend_objs(db, OBJT_VIEW, id, ddl_timeout, true, true, true);
  ddl_notify(db, id, NT_DROPPED, 0, nullptr);
  close_cached_view(db, id);
  {
    // The inner block ends the modifying scan before the synonym, dependency and column rows are
    // touched. A missing definition row raises 206 and the remaining steps do not run.
    auto cs = by_name(db, (int)oi.schema_id, name.c_str(), true);
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, kNoView, name.c_str());
    cs->remove();
  }
  drop_synonym_of(db, (int)oi.schema_id, name.c_str());
  remove_depend(db, id);
  TabDdlIf d = tab_ddl_if();
  d.delete_trig_defines(db, id);
  delete_view_column_infos(db, id);
  d.remove_acls(db, id, OBJT_VIEW);
  del_obj_audits(db, id);
  delete_obj_info(db, id);
}

void install_views() {
  // Picks the ObjInfo overload, so drops of a whole schema or database skip the per-view checks
  // and log entry.
  set_obj_dropper(OBJT_VIEW, [](int db, const ObjInfo &oi) { drop_view(db, oi); });
}
