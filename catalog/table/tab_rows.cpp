/*
 * Keeps the catalog's rows about tables and their columns by treating SYS_TABLES, SYS_COLUMNS,
 * SYS_OBJECTS, SYS_LOBS and SYS_CONSTRAINTS as ordinary tables. New rows are filled in a RowRec
 * and go in through `insert_table_row`; changes open a keyed scan, step to the row and write a
 * record back through the cursor. Functions given a table id check no right themselves, so their
 * callers must have done it; the setters given a table name check the alter right before they
 * write.
 */
#include "catalog/table/tab_rows.h"

#include <string>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cata_rec.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table_mgr.h"
#include "runtime/sys_state.h"

using namespace tab_rows;

namespace {

constexpr int ACT_ALTER = 26;

int32_t curr_user() { return curr_thd ? curr_thd->user_id : 0; }

// Shared by `reg_attr` and `alt_attr`, so an added and an altered column fill the same fields.
// Keys, collator and default stay with the callers, which treat them differently.
void write_col(Record *rec, Table *t, const ColRowDef &c) {
  set_field_str(rec, t, "COL_NAME", c.name);
  set_field_str(rec, t, "TYPE_NAME", c.type_name);
  set_field_i4(rec, t, "DOMAIN_ID", c.domain_id);
  set_field_i4(rec, t, "SCALE", c.scale);
  set_field_bool(rec, t, "VARYING", c.varying);
  set_field_bool(rec, t, "NOT_NULL", c.not_null);
  set_field_bool(rec, t, "IS_SERIAL", c.is_serial);
  set_field_i4(rec, t, "SERIAL_ID", c.serial_id);
  char ts[2] = {c.ts_kind, 0};
  set_field_str(rec, t, "TIMESTAMP_T", ts);
}

// Changes one row found by the cursor: `fill` sets the changed columns.
template <class F>
bool change_first(CScan *cs, F fill) {
  // False means no row matched and nothing was written; each caller decides whether that is an
  // error. `fill` gets a fresh record, not a copy of the found row, so it cannot read old values
  // from it.
  if (!cs->begin() || !cs->next()) return false;
  RowRec r(cs->table());
  fill(&r.rec, cs->table());
  cs->update(&r.rec);
  return true;
}

// The object of an ALTER TABLE, resolved in the current schema, with the
// alter right checked.
ObjInfo alter_target(int32_t db, const char *name) {
  ObjInfo oi{};
  // Another kind of object under this name gives the same error as a missing one. The right check
  // has to follow, since it needs the ids found here.
  if (!tab_open_if().obj_info_by_name(db, name, oi) || oi.obj_type != OBJ_TYPE_TABLE)
    zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (!sys_check_auth(db, curr_user(), (int32_t)oi.obj_id, (int32_t)oi.schema_id, (int32_t)oi.user_id,
                      OBJ_TYPE_TABLE, ACT_ALTER))
    zm_raise(ERROR, ERR_NO_AUTH);
  return oi;
}

}  // namespace

int reg_attr(int32_t db, int32_t table_id, const ColRowDef &c, const char *comments) {
  Table *t = sys_tab("SYS_COLUMNS");
  RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "TABLE_ID", table_id);
  set_field_i4(&r.rec, t, "COL_NO", c.col_no);
  write_col(&r.rec, t, c);
  if (c.collator) set_field_str(&r.rec, t, "COLLATOR", c.collator);
  if (c.def_val) set_field_str(&r.rec, t, "DEF_VAL", c.def_val);
  if (comments && *comments) set_field_str(&r.rec, t, "COMMENTS", comments);
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
  return 1;
}

int reg_lob_row(int32_t db, int32_t table_id, int32_t parti_no, int32_t col_no, uint32_t gsto) {
  Table *t = sys_tab("SYS_LOBS");
  RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "TABLE_ID", table_id);
  set_field_i4(&r.rec, t, "PARTI_NO", parti_no);
  set_field_i4(&r.rec, t, "COL_NO", col_no);
  // The field is a signed 32-bit one, so a store number from 0x80000000 up is kept as negative:
  // 0x80000001 becomes -2147483647. A reader must cast it back to uint32_t.
  set_field_i4(&r.rec, t, "LOB_GSTOS", (int32_t)gsto);
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
  return 1;
}

// The result is 1 also when the column has no row, so it does not tell whether anything changed.
int alt_attr(int32_t db, int32_t table_id, const ColRowDef &c) {
  auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, true);
  ZMVar k = int_key(c.col_no);
  cs->add_key("COL_NO", &k);
  if (!cs->begin() || !cs->next()) return 1;
  // The old serial's id is known only from the stored row, so it is dropped before the update
  // overwrites that id. This happens even if the column stays serial; `c` must then carry another
  // serial's id.
  if (get_field_bool(cs.get(), "IS_SERIAL")) tab_ddl_if().drop_serial(db, get_field_i4(cs.get(), "SERIAL_ID"));
  Table *t = cs->table();
  RowRec r(t);
  write_col(&r.rec, t, c);
  // Passed on even when null, unlike in `reg_attr`: the row exists already and may hold an earlier
  // collator or default.
  set_field_str(&r.rec, t, "COLLATOR", c.collator);
  set_field_str(&r.rec, t, "DEF_VAL", c.def_val);
  cs->update(&r.rec);
  return 1;
}

void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no) {
  auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, true);
  ZMVar k = int_key(col_no);
  cs->add_key("COL_NO", &k);
  if (!cs->begin()) return;
  while (cs->next()) {
    RowRec r(cs->table());
    set_field_i4(&r.rec, cs->table(), "DOMAIN_ID", 0);
    cs->update(&r.rec);
  }
}

int32_t scan_get_field_no(int32_t db, int32_t table_id, const char *name) {
  int pos = sys_tab_pos("SYS_COLUMNS");
  // The position is tested before it is used as an index; a system table that is not open yet
  // raises here instead of reaching the scan.
  if (pos < 0 || sys_tables[pos] == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, "SYS_COLUMNS");
  auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, false);
  ZMVar k = text_key(name);
  cs->add_key("COL_NAME", &k);
  // -100 means the table has no such column; it is returned, not raised, so callers must test for
  // it.
  if (!cs->begin() || !cs->next()) return -100;
  return get_field_i4(cs.get(), "COL_NO");
}

// Gives schema and table joined by a dot, unquoted: S1 and T1 give "S1.T1". The text is allocated
// from the thread's current memory, and the result is null when the id has no row.
char *get_table_name(int32_t db, int32_t table_id) {
  auto cs = scan(db, "SYS_TABLES", "TABLE_ID", table_id, false);
  if (!cs->begin() || !cs->next()) return nullptr;
  FieldText tname(get_field_str(cs.get(), "TABLE_NAME"));
  FieldText sname(get_schema_name(db, get_field_i4(cs.get(), "SCHEMA_ID")));
  std::string full = std::string(sname.c_str()) + "." + tname.c_str();
  return mc_strdup(curr_mem(), full.c_str());
}

void set_table_name(int32_t db, int32_t table_id, const char *name) {
  // The name is stored in two catalog tables, and both must change together. The temporary scan
  // lives until the end of the full statement, so the raw pointer stays valid during the call.
  change_first(scan(db, "SYS_TABLES", "TABLE_ID", table_id, true).get(),
               [&](Record *rec, Table *t) { set_field_str(rec, t, "TABLE_NAME", name); });
  change_first(scan(db, "SYS_OBJECTS", "OBJ_ID", table_id, true).get(),
               [&](Record *rec, Table *t) { set_field_str(rec, t, "OBJ_NAME", name); });
}

void set_table_acl(int32_t db, int32_t table_id, bool set, uint32_t bits) {
  auto cs = scan(db, "SYS_TABLES", "TABLE_ID", table_id, true);
  if (!cs->begin() || !cs->next()) return;
  uint32_t old = (uint32_t)get_field_i4(cs.get(), "ACL_MASK");
  RowRec r(cs->table());
  // The new mask depends on the stored one, hence the read first. With old 6 and bits 3, setting
  // gives 7 and clearing gives 4.
  set_field_i4(&r.rec, cs->table(), "ACL_MASK", (int32_t)(set ? old | bits : old & ~bits));
  cs->update(&r.rec);
}

void set_table_field_num(int32_t db, int32_t table_id, int32_t n) {
  // Any `n` below 1 asks for a recount from the column rows, so those must be up to date before
  // the call.
  if (n < 1) {
    auto cols = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, false);
    n = cols->begin() ? (int32_t)cols->row_count() : 0;
  }
  change_first(scan(db, "SYS_TABLES", "TABLE_ID", table_id, true).get(),
               [&](Record *rec, Table *t) { set_field_i4(rec, t, "FIELD_NUM", n); });
}

void set_slow_modify(int32_t db, const char *name, bool flag) {
  ObjInfo oi = alter_target(db, name);
  if (!change_first(scan(db, "SYS_TABLES", "TABLE_ID", (int32_t)oi.obj_id, true).get(),
                    [&](Record *rec, Table *t) { set_field_bool(rec, t, "SLOW_MODIFY", flag); }))
    zm_raise(ERROR, ERR_TAB_NO_EXIST, oi.obj_name ? oi.obj_name : name);
}

void set_table_online(int32_t db, const char *name, bool flag) {
  ObjInfo oi = alter_target(db, name);
  const char *tname = oi.obj_name ? oi.obj_name : name;
  // Declared ahead of the scan so that they outlive it, as it is handed only their addresses. The
  // schema key is needed because the name alone may match tables of several schemas, and only the
  // first row is changed.
  ZMVar kn = text_key(tname), ks = int_key((int32_t)oi.schema_id);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_TABLES"), "TABLE_NAME", &kn, true));
  cs->add_key("SCHEMA_ID", &ks);
  change_first(cs.get(), [&](Record *rec, Table *t) { set_field_bool(rec, t, "ONLINE", flag); });
}

void set_cache_heap_data(int32_t db, const char *name, const std::vector<const char *> &cols) {
  // Audited before the table is opened or checked, so refused attempts are reported too.
  if (enable_audit && curr_thd && curr_thd->user_id >= 0 && sys_state == 1)
    tab_ddl_if().audit_alter(db, 6, name, OBJ_TYPE_TABLE, ACT_ALTER);
  Table *tab = open_table(db, name, LOCK_NONE, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (tab->is_sys) zm_raise(ERROR, 402, name);
  if (tab->temp_type == TEMP_LOCAL) zm_raise(ERROR, 403, name);
  // Compares by order: a table kind numbered above TAB_IOT is refused, so the enumeration's order
  // matters here.
  if (tab->table_type > TAB_IOT) zm_raise(ERROR, 410);
  if (!sys_check_auth(db, curr_user(), tab->obj_id, tab->schema_id, tab->user_id, OBJ_TYPE_TABLE, ACT_ALTER))
    zm_raise(ERROR, ERR_NO_AUTH);
  std::string key;
  for (const char *c : cols) {
    // All columns are checked before the row is touched, so one unknown name leaves the stored key
    // as it was.
    if (get_field_no(tab, c) < 0) zm_raise(ERROR, ERR_FIELD_NO_EXIST, c);
    if (!key.empty()) key += ',';
    append_std_name(key, c);
  }
  if (!change_first(scan(db, "SYS_TABLES", "TABLE_ID", tab->obj_id, true).get(), [&](Record *rec, Table *t) {
        // An empty column list stores null instead of a key.
        set_field_str(rec, t, "CACHE_HASH_KEY", key.empty() ? nullptr : key.c_str());
      }))
    zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
}

// One entry per foreign key, in scan order and without removing repeats: keys to tables 10, 10 and
// 12 give {10, 10, 12}. A table that refers to itself lists its own id.
std::vector<int32_t> get_ref_tab_oids(int32_t db, int32_t table_id) {
  std::vector<int32_t> out;
  auto cs = scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, false);
  if (!cs->begin()) return out;
  while (cs->next())
    if (get_field_char(cs.get(), "CONS_TYPE") == 'F') out.push_back(get_field_i4(cs.get(), "REF_TABLE_ID"));
  return out;
}
