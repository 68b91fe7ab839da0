/*
 * Reads and writes the SYS_TYPES rows of user-defined types. Scans by name or id come from the
 * shared program-catalog helpers through kUdtCata, and both find_udt_row forms fill a UdtRow with
 * ut_read. Creating and replacing a type share ut_put_kind, which decides what columns an object
 * type or a collection uses; the body is stored separately by reg_obj_body. Functions that work by
 * id report a missing row with false, while delete_udt_row raises an error.
 */
#include "catalog/programs/udt_rows.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/prog_scan.h"
#include "catalog/systab/sys_defs.h"
#include "runtime/sys_state.h"

namespace {

constexpr ProgCata kUdtCata{"SYS_TYPES", "TYPE_NAME", "TYPE_ID", OBJT_UDT};

constexpr int kUdtNoType = 363;
constexpr int32_t kUdtObject = 1001, kUdtVarray = 1004;

Table *ut_tab() { return open_sys_table(sys_tab_pos("SYS_TYPES")); }

std::unique_ptr<CScan> ut_by_name(int db, int schema, const char *name, bool modify) {
  return prog_scan_by_name(db, kUdtCata, schema, name, modify);
}

std::unique_ptr<CScan> ut_by_id(int db, int type_id, bool modify) {
  return prog_scan_by_id(db, kUdtCata, type_id, modify);
}

void ut_read(int db, CScan *cs, UdtRow &out) {
  out.db_id = db;
  out.schema_id = get_field_i4(cs, "SCHEMA_ID");
  out.user_id = get_field_i4(cs, "USER_ID");
  out.type_id = get_field_i4(cs, "TYPE_ID");
  out.name = prog_text(cs, "TYPE_NAME");
  out.udt_type = get_field_i4(cs, "UDT_TYPE");
  // A NULL SUPER_ID reads as 0, the same value ut_put_kind writes when it resets the column, so
  // readers meet a single form of "no supertype".
  out.super_id = cata_test_null(cs, "SUPER_ID") ? 0 : get_field_i4(cs, "SUPER_ID");
  out.member_dt = prog_text(cs, "MEMBER_DT");
  out.member_scale = cata_test_null(cs, "MEMBER_SCALE") ? 0 : get_field_i4(cs, "MEMBER_SCALE");
  // The flag keeps a NULL MEMBER_NUM apart from a stored 0, since member_num is 0 in both cases.
  out.has_member_num = !cata_test_null(cs, "MEMBER_NUM");
  out.member_num = out.has_member_num ? get_field_i4(cs, "MEMBER_NUM") : 0;
  out.spec = prog_clob(cs, "SPEC");
  out.body = prog_clob(cs, "BODY");
  out.create_time = get_field_i8(cs, "CREATE_TIME");
  out.valid = get_field_bool(cs, "VALID") != 0;
  out.is_sys = get_field_bool(cs, "IS_SYS") != 0;
  ROWID rid{};
  // The cell at index field_num, just past the table's own columns, holds the row's ROWID: with a
  // field_num of 20, cell 20 is read. It is copied out by bytes, so the cell needs no particular
  // alignment.
  memcpy(&rid, var_ptr(cs->cell(cs->table()->field_num)), sizeof rid);
  out.rowid = rid.pos;
}

// The columns of the kind; the others of a replaced row go NULL.
void ut_put_kind(Record *r, Table *t, const UdtDefine &d, bool replacing) {
  set_field_i4(r, t, "USER_ID", d.user_id);
  set_field_i4(r, t, "UDT_TYPE", d.udt_type);
  set_field_bool(r, t, "VALID", 1);
  // A replaced type may change kind, so the old kind's columns are reset before the new one's are
  // written. When an object type becomes a varray, SPEC and BODY go NULL here and the three MEMBER
  // columns are filled below. BODY is cleared even when the kind stays the same, so a body has to
  // be stored again after a replace.
  if (replacing) {
    set_field_i4(r, t, "SUPER_ID", 0);
    set_field_str(r, t, "MEMBER_DT", nullptr);
    set_field_data(r, t, "MEMBER_SCALE", nullptr, 0);
    set_field_data(r, t, "MEMBER_NUM", nullptr, 0);
    set_field_data(r, t, "SPEC", nullptr, 0);
    set_field_data(r, t, "BODY", nullptr, 0);
  }
  if (d.udt_type == kUdtObject) {
    set_field_i4(r, t, "SUPER_ID", d.super_id);
    // The statement text as the session sent it, already UTF-8.
    set_field_clob1(r, t, "SPEC", d.spec ? d.spec : "");
  } else {
    set_field_str(r, t, "MEMBER_DT", d.member_dt ? d.member_dt : "");
    set_field_i4(r, t, "MEMBER_SCALE", d.member_scale);
    // Other collection kinds have no limit to store: MEMBER_NUM stays NULL and reads back as
    // has_member_num false.
    if (d.udt_type == kUdtVarray) set_field_i4(r, t, "MEMBER_NUM", d.member_num);
  }
}

}  // namespace

bool find_udt_row(int db, int schema, const char *name, UdtRow &out) {
  auto cs = ut_by_name(db, schema, name, false);
  if (!cs->begin() || !cs->next()) return false;
  ut_read(db, cs.get(), out);
  return true;
}

bool find_udt_row(int db, int type_id, UdtRow &out) {
  auto cs = ut_by_id(db, type_id, false);
  if (!cs->begin() || !cs->next()) return false;
  ut_read(db, cs.get(), out);
  return true;
}

void register_udt(int db, int type_id, const UdtDefine &d) {
  Table *t = ut_tab();
  CataRec cr(t);
  Record *r = cr.p();
  bool is_sys = cata_curr_user() < 0;
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", d.schema_id);
  set_field_i4(r, t, "TYPE_ID", type_id);
  set_field_str(r, t, "TYPE_NAME", d.name);
  set_field_str(r, t, "LANGUAGE", "PL/SQL");
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  // A new row has no earlier kind to clear, hence `false`.
  ut_put_kind(r, t, d, false);
  if (d.comment && *d.comment) set_field_dbstr(r, t, "COMMENTS", d.comment);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  reg_obj_info(db, d.user_id, d.schema_id, type_id, d.name, OBJT_UDT, is_sys);
}

bool replace_udt(int db, int type_id, const UdtDefine &d) {
  auto cs = ut_by_id(db, type_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  Record *r = cr.p();
  // TYPE_ID, TYPE_NAME, SCHEMA_ID and IS_SYS are not set here, so the type keeps its identity;
  // USER_ID is written from `d` and VALID becomes true.
  ut_put_kind(r, t, d, true);
  set_comment_field(r, t, d.comment);
  cs->update(r);
  return true;
}

bool reg_obj_body(int db, int type_id, const char *body) {
  auto cs = ut_by_id(db, type_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  // A null body is stored as empty text, not as NULL. VALID is not set here; set_udt_valid changes
  // it separately.
  set_field_clob1(cr.p(), t, "BODY", body ? body : "");
  set_field_i8(cr.p(), t, "CREATE_TIME", sys_time_us.load());
  cs->update(cr.p());
  return true;
}

bool set_udt_valid(int db, int type_id, bool valid) {
  auto cs = ut_by_id(db, type_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  set_field_bool(cr.p(), t, "VALID", valid ? 1 : 0);
  cs->update(cr.p());
  return true;
}

int32_t delete_udt_row(int db, int schema, const char *name) {
  auto cs = ut_by_name(db, schema, name, true);
  // Unlike the lookups, a missing row raises 363, so a caller that gets an id back knows that a
  // row was removed.
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, kUdtNoType, name);
  // The id is taken before the row is removed, while the scan can still read it.
  int32_t id = get_field_i4(cs.get(), "TYPE_ID");
  cs->remove();
  return id;
}
