/*
 * Reads and writes SYS_PACKAGES rows through cursors opened by name or by id. Readers copy the
 * first matching row into a PackRow, while the updating functions fill a fresh record with just
 * the columns they change and apply it at the cursor. Except for delete_pack_row, which raises, a
 * missing row is reported as false. register_pack also creates the SYS_OBJECTS row, but
 * delete_pack_row leaves that row to its caller.
 */
#include "catalog/programs/pack_rows.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/setup.h"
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

constexpr ProgCata kPackCata{"SYS_PACKAGES", "PACK_NAME", "PACK_ID", OBJT_PACKAGE};

constexpr int kPkNoPackage = 295;

Table *pk_tab() { return open_sys_table(sys_tab_pos("SYS_PACKAGES")); }

std::unique_ptr<CScan> pk_by_name(int db, int schema, const char *name, bool modify) {
  return prog_scan_by_name(db, kPackCata, schema, name, modify);
}

// The index leads with the name: SYS_OBJECTS gives it, the id still
// checked; a sequential scan only when the name is not known.
std::unique_ptr<CScan> pk_by_id(int db, int pack_id, bool modify) {
  return prog_scan_by_id(db, kPackCata, pack_id, modify);
}

void pk_read_row(int db, CScan *cs, PackRow &out) {
  out.db_id = db;
  out.schema_id = get_field_i4(cs, "SCHEMA_ID");
  out.user_id = get_field_i4(cs, "USER_ID");
  out.pack_id = get_field_i4(cs, "PACK_ID");
  out.name = prog_text(cs, "PACK_NAME");
  out.spec = prog_clob(cs, "SPEC");
  out.body = prog_clob(cs, "BODY");
  // This follows the text and not the presence of a value, so the empty BODY written by
  // replace_pack_spec reads as no body.
  out.has_body = !out.body.empty();
  out.comments = prog_text(cs, "COMMENTS");
  out.create_time = get_field_i8(cs, "CREATE_TIME");
  out.valid = get_field_bool(cs, "VALID") != 0;
  out.all_ok = get_field_bool(cs, "ALL_OK") != 0;
  out.is_sys = get_field_bool(cs, "IS_SYS") != 0;
  ROWID rid{};
  // The ROWID sits in the cell after the last column: with 5 columns, cells 0 to 4 are the columns
  // and cell 5 is the ROWID.
  memcpy(&rid, var_ptr(cs->cell(cs->table()->field_num)), sizeof rid);
  out.rowid = rid.pos;
}

}  // namespace

bool find_pack_row(int db, int schema, const char *name, PackRow &out) {
  auto cs = pk_by_name(db, schema, name, false);
  // On false, out keeps whatever the caller had in it.
  if (!cs->begin() || !cs->next()) return false;
  pk_read_row(db, cs.get(), out);
  return true;
}

bool find_pack_row(int db, int pack_id, PackRow &out) {
  auto cs = pk_by_id(db, pack_id, false);
  if (!cs->begin() || !cs->next()) return false;
  pk_read_row(db, cs.get(), out);
  return true;
}

void register_pack(int db, int pack_id, int32_t schema, int32_t owner, const char *name, const char *spec,
                   const char *comment) {
  Table *t = pk_tab();
  CataRec cr(t);
  Record *r = cr.p();
  // The session's user decides this, not the owner argument, so an internal user can create a
  // system package owned by someone else.
  bool is_sys = cata_curr_user() < 0;
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_i4(r, t, "PACK_ID", pack_id);
  set_field_str(r, t, "PACK_NAME", name);
  set_field_str(r, t, "LANGUAGE", "PL/SQL");
  // The statement text as the session sent it, already UTF-8.
  set_field_clob1(r, t, "SPEC", spec ? spec : "");
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", 1);
  // A new package has no compiled result yet; set_pack_body, set_pack_all_ok or set_pack_valid
  // records one later.
  set_field_bool(r, t, "ALL_OK", 0);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  if (comment && *comment) set_field_dbstr(r, t, "COMMENTS", comment);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  // The same pack_id and is_sys go into both rows. The drop by name tests the flag from the object
  // record, not the one in SYS_PACKAGES, so the two must agree.
  reg_obj_info(db, owner, schema, pack_id, name, OBJT_PACKAGE, is_sys);
}

bool replace_pack_spec(int db, int pack_id, const char *spec, const char *comment) {
  // The true asks for a modifying cursor, needed because the row is updated through it.
  auto cs = pk_by_id(db, pack_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  Record *r = cr.p();
  set_field_clob1(r, t, "SPEC", spec ? spec : "");
  // The stored body does not outlive a new declaration; it has to be stored again with
  // set_pack_body. Name, owner and CREATE_TIME are not set here.
  set_field_clob1(r, t, "BODY", "");
  set_field_bool(r, t, "VALID", 1);
  set_field_bool(r, t, "ALL_OK", 0);
  // The comment is passed on even when null or empty, because the two mean different things here,
  // unlike in register_pack.
  set_comment_field(r, t, comment);
  cs->update(r);
  return true;
}

bool set_pack_body(int db, int pack_id, const char *body, bool all_ok) {
  auto cs = pk_by_id(db, pack_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  // A null body is stored as empty text, which find_pack_row then reports as has_body false.
  set_field_clob1(cr.p(), t, "BODY", body ? body : "");
  // VALID is not set here; set_pack_valid is the function that changes both flags.
  set_field_bool(cr.p(), t, "ALL_OK", all_ok ? 1 : 0);
  cs->update(cr.p());
  return true;
}

bool set_pack_all_ok(int db, int pack_id, bool all_ok) {
  auto cs = pk_by_id(db, pack_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  set_field_bool(cr.p(), t, "ALL_OK", all_ok ? 1 : 0);
  cs->update(cr.p());
  return true;
}

bool set_pack_valid(int db, int pack_id, bool valid, bool all_ok) {
  auto cs = pk_by_id(db, pack_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  // Both flags go into one record and so into one update of the row.
  set_field_bool(cr.p(), t, "VALID", valid ? 1 : 0);
  set_field_bool(cr.p(), t, "ALL_OK", all_ok ? 1 : 0);
  cs->update(cr.p());
  return true;
}

int32_t delete_pack_row(int db, int schema, const char *name) {
  auto cs = pk_by_name(db, schema, name, true);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, kPkNoPackage, name);
  // The id is read before remove, while the cursor still stands on the row.
  int32_t id = get_field_i4(cs.get(), "PACK_ID");
  cs->remove();
  return id;
}
