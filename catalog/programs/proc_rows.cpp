/*
 * Reads and writes SYS_PROCEDURES rows, which hold both procedures and functions. Lookups go
 * through cursors by name or by id, and read_row turns the row found into a ProcRow. register_proc
 * and replace_proc share put_define for their common columns, then add what differs: the id, the
 * system flag and the handling of the comment. Creating a procedure also registers its SYS_OBJECTS
 * row, while replacing or deleting one touches SYS_PROCEDURES alone.
 */
#include "catalog/programs/proc_rows.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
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

constexpr ProgCata kProcCata{"SYS_PROCEDURES", "PROC_NAME", "PROC_ID", OBJT_PROC};

Table *procs_tab() { return open_sys_table(sys_tab_pos("SYS_PROCEDURES")); }

std::unique_ptr<CScan> by_name(int db, int schema, const char *name, bool modify) {
  return prog_scan_by_name(db, kProcCata, schema, name, modify);
}

// No index leads with PROC_ID: the name leads to the row through PROC_IDX.
std::unique_ptr<CScan> by_id(int db, int proc_id, bool modify) {
  return prog_scan_by_id(db, kProcCata, proc_id, modify);
}

// A text column, trailing blanks of CHAR columns cut.
std::string text_of(CScan *cs, const char *col, bool trim, bool *present = nullptr) {
  std::string v = prog_text(cs, col, present);
  // "INT   " becomes "INT", and a value of blanks only becomes empty. present was filled before
  // the cut, so it does not reflect the trimming.
  if (trim)
    while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

void read_row(int db, CScan *cs, ProcRow &out) {
  out.db_id = db;
  out.schema_id = get_field_i4(cs, "SCHEMA_ID");
  out.user_id = get_field_i4(cs, "USER_ID");
  out.proc_id = get_field_i4(cs, "PROC_ID");
  out.name = text_of(cs, "PROC_NAME", false);
  out.language = text_of(cs, "LANGUAGE", true);
  // has_ret comes from the column's presence, so it can differ from whether ret_type is empty.
  out.ret_type = text_of(cs, "RET_TYPE", true, &out.has_ret);
  {
    // The text belongs to this block: it is copied into define, with null read as empty, and then
    // released with cata_free_text.
    char *d = get_field_clob(cs, "DEFINE");
    out.define = d ? d : "";
    cata_free_text(d);
  }
  out.comments = text_of(cs, "COMMENTS", false, &out.has_comments);
  out.create_time = get_field_i8(cs, "CREATE_TIME");
  out.valid = get_field_bool(cs, "VALID") != 0;
  out.is_sys = get_field_bool(cs, "IS_SYS") != 0;
  ROWID rid{};
  // The ROWID is in the cell just past the table's last column, at index field_num.
  memcpy(&rid, var_ptr(cs->cell(cs->table()->field_num)), sizeof rid);
  out.rowid = rid.pos;
}

// The columns CREATE and CREATE OR REPLACE both write.
void put_define(Record *r, Table *t, int db, const ProcDefine &d) {
  // PROC_ID, IS_SYS and COMMENTS are left out on purpose: register_proc sets the first two itself,
  // replace_proc leaves them alone, and each treats the comment differently.
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", d.schema_id);
  set_field_i4(r, t, "USER_ID", d.user_id);
  set_field_str(r, t, "PROC_NAME", d.name);
  set_field_str(r, t, "LANGUAGE", d.language ? d.language : "PLSQL");
  // Unlike language, the return type has no default and is handed on as given.
  set_field_str(r, t, "RET_TYPE", d.ret_type);
  // DEFINE is the statement text as the session sent it, already UTF-8.
  set_field_clob1(r, t, "DEFINE", d.define ? d.define : "");
  // Because replace_proc comes through here too, replacing a procedure renews its CREATE_TIME.
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", d.valid ? 1 : 0);
}

}  // namespace

bool find_proc_row(int db, int schema, const char *name, ProcRow &out) {
  auto cs = by_name(db, schema, name, false);
  if (!cs->begin() || !cs->next()) return false;
  read_row(db, cs.get(), out);
  return true;
}

bool find_proc_row(int db, int proc_id, ProcRow &out) {
  auto cs = by_id(db, proc_id, false);
  if (!cs->begin() || !cs->next()) return false;
  read_row(db, cs.get(), out);
  return true;
}

int check_exist_proc(int db, int schema, const char *name) {
  auto cs = by_name(db, schema, name, false);
  int n = 0;
  // Every match is counted, where find_proc_row stops at the first; a scan that does not begin
  // counts as 0.
  if (cs->begin())
    while (cs->next()) ++n;
  return n;
}

void register_proc(int db, int proc_id, const ProcDefine &d) {
  Table *t = procs_tab();
  CataRec cr(t);
  Record *r = cr.p();
  // A negative session user id marks an internal user. The owner in d.user_id plays no part in it.
  bool is_sys = cata_curr_user() < 0;
  put_define(r, t, db, d);
  set_field_i4(r, t, "PROC_ID", proc_id);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  // Null and empty comments are both skipped, leaving COMMENTS unset in the new row.
  if (d.comment && *d.comment) set_field_dbstr(r, t, "COMMENTS", d.comment);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  // The second row carries the same id, owner, schema and name, which lets later lookups by object
  // find the procedure.
  reg_obj_info(db, d.user_id, d.schema_id, proc_id, d.name, OBJT_PROC, is_sys);
}

bool replace_proc(int db, int proc_id, const ProcDefine &d) {
  auto cs = by_id(db, proc_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  Record *r = cr.p();
  // The row is found by id, but its name, schema and owner are rewritten from d. The caller must
  // therefore fill in the present values, since the SYS_OBJECTS row is not changed to match.
  put_define(r, t, db, d);
  // The comment goes through unfiltered, so that a null one and an empty one can be told apart on
  // replacement.
  set_comment_field(r, t, d.comment);
  cs->update(r);
  return true;
}

bool set_proc_valid(int db, int proc_id, bool valid) {
  auto cs = by_id(db, proc_id, true);
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  CataRec cr(t);
  // VALID is the only column set, so the definition and CREATE_TIME are not rewritten.
  set_field_bool(cr.p(), t, "VALID", valid ? 1 : 0);
  cs->update(cr.p());
  return true;
}

int32_t delete_proc_row(int db, int schema, const char *name) {
  auto cs = by_name(db, schema, name, true);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, 509, name);  // no such procedure
  // The id has to be fetched before remove takes the row away from under the cursor.
  int32_t id = get_field_i4(cs.get(), "PROC_ID");
  cs->remove();
  return id;
}
