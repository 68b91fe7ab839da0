/*
 * Reads and writes the SYS_TRIGGERS rows and keeps the rows that hang on them consistent. The
 * lookups by id, by name and by object open a scan and fill a TrigRow through read_trig_row.
 * reg_trigger writes the trigger row and its object row together, and both deletes go through
 * remove_trig_refs, so dependency, privilege and object rows leave with the trigger. The flag
 * setters share set_trig_bool. Nothing here locks, checks rights or touches cached tables; callers
 * such as drop_trigger do that.
 */
#include "catalog/programs/trig_rows.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/auth/role_grant.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/depend/depend.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/prog_scan.h"
#include "catalog/systab/sys_defs.h"
#include "runtime/sys_state.h"

namespace {

int trig_pos() { return sys_tab_pos("SYS_TRIGGERS"); }

std::unique_ptr<CScan> trig_by_obj(int db, int32_t obj_id, bool modify) {
  return cata_scan(db, trig_pos(), "OBJ_ID", obj_id, modify);
}

// No index leads with TRIG_ID: the rows of its table through TRIG_IDX
// when the trigger's object row names it, else a scan of all rows.
std::unique_ptr<CScan> trig_by_id(int db, int32_t trig_id, bool modify) {
  return cata_scan(db, trig_pos(), "TRIG_ID", trig_id, modify);
}

void read_trig_row(int db, CScan *cs, TrigRow &out) {
  out.db_id = db;
  out.schema_id = get_field_i4(cs, "SCHEMA_ID");
  out.user_id = get_field_i4(cs, "USER_ID");
  out.obj_id = get_field_i4(cs, "OBJ_ID");
  out.trig_id = get_field_i4(cs, "TRIG_ID");
  out.name = prog_text(cs, "TRIG_NAME");
  out.timing = get_field_i4(cs, "TRIG_TIME");
  out.events = get_field_i4(cs, "TRIG_EVENT");
  out.level = get_field_i4(cs, "TRIG_TYPE");
  out.cond = prog_text(cs, "TRIG_COND", &out.has_cond);
  // Trailing blanks are stripped from LANGUAGE below, so a value stored as "PLSQL   " compares
  // equal to "PLSQL". Leading blanks stay.
  out.language = prog_text(cs, "LANGUAGE");
  while (!out.language.empty() && out.language.back() == ' ') out.language.pop_back();
  out.define = prog_clob(cs, "DEFINE");
  out.create_time = get_field_i8(cs, "CREATE_TIME");
  out.enabled = get_field_bool(cs, "ENABLE") != 0;
  // NULL counts as valid: only a written false makes a trigger invalid.
  out.valid = cata_test_null(cs, "VALID") || get_field_bool(cs, "VALID") != 0;
  out.is_sys = get_field_bool(cs, "IS_SYS") != 0;
}

bool set_trig_bool(int db, int32_t trig_id, const char *col, bool v) {
  auto cs = trig_by_id(db, trig_id, true);
  // Both calls can report that nothing was found, begin when the scan yields nothing and next when
  // no row is left; either way the caller gets false and no row is written.
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  // The record has just the one column set, so a change of ENABLE carries no value for VALID, and
  // the other way round.
  CataRec cr(t);
  set_field_bool(cr.p(), t, col, v ? 1 : 0);
  cs->update(cr.p());
  return true;
}

// The rows a trigger owns besides its own.
void remove_trig_refs(int db, int32_t trig_id) {
  remove_depend(db, trig_id);
  remove_acls(db, trig_id, (int8_t)OBJT_TRIGGER);
  delete_obj_info(db, trig_id);
}

}  // namespace

void reg_trigger(int db, int32_t trig_id, const TrigDefine &d) {
  Table *t = open_sys_table(trig_pos());
  CataRec cr(t);
  Record *r = cr.p();
  // The system mark follows the session's user, not d.user_id: a session with id -1 creating a
  // trigger owned by user 7 still marks it as system. The same value goes to the SYS_OBJECTS row.
  bool is_sys = cata_curr_user() < 0;
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "TRIG_ID", trig_id);
  set_field_i4(r, t, "USER_ID", d.user_id);
  set_field_i4(r, t, "SCHEMA_ID", d.schema_id);
  set_field_str(r, t, "TRIG_NAME", d.name);
  set_field_i4(r, t, "OBJ_ID", d.obj_id);
  set_field_i4(r, t, "TRIG_TIME", d.timing);
  set_field_i4(r, t, "TRIG_EVENT", d.events);
  set_field_i4(r, t, "TRIG_TYPE", d.level);
  // Without a condition the column is left unset, so that a later read can report has_cond false
  // instead of an empty condition.
  if (d.cond) set_field_str(r, t, "TRIG_COND", d.cond);
  set_field_str(r, t, "LANGUAGE", d.language ? d.language : "PLSQL");
  set_field_clob1(r, t, "DEFINE", d.define ? d.define : "");
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "VALID", 1);
  set_field_bool(r, t, "ENABLE", 1);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  if (d.comment && *d.comment) set_field_dbstr(r, t, "COMMENTS", d.comment);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  reg_obj_info(db, d.user_id, d.schema_id, trig_id, d.name, OBJT_TRIGGER, is_sys);
}

std::vector<TrigRow> find_trig_rows(int db, int32_t obj_id) {
  std::vector<TrigRow> rows;
  auto cs = trig_by_obj(db, obj_id, false);
  if (!cs->begin()) return rows;
  while (cs->next()) {
    // The row is appended first and then filled in place, which saves copying its strings, the
    // DEFINE text among them.
    rows.emplace_back();
    read_trig_row(db, cs.get(), rows.back());
  }
  return rows;
}

bool find_trig_row(int db, int32_t trig_id, TrigRow &out) {
  auto cs = trig_by_id(db, trig_id, false);
  if (!cs->begin() || !cs->next()) return false;
  read_trig_row(db, cs.get(), out);
  return true;
}

bool find_trig_row(int db, int32_t schema_id, const char *name, TrigRow &out) {
  ZMVar kn = text_key(name), ks = int_key(schema_id);
  // The name alone may match triggers in several schemas, so the schema key is needed before the
  // first row can be taken as the answer.
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(trig_pos()), "TRIG_NAME", &kn, false));
  cs->add_key("SCHEMA_ID", &ks);
  if (!cs->begin() || !cs->next()) return false;
  read_trig_row(db, cs.get(), out);
  return true;
}

bool set_trig_enable(int db, int32_t trig_id, bool on) { return set_trig_bool(db, trig_id, "ENABLE", on); }
bool set_trig_valid(int db, int32_t trig_id, bool valid) { return set_trig_bool(db, trig_id, "VALID", valid); }

bool delete_trig_row(int db, int32_t trig_id) {
  auto cs = trig_by_id(db, trig_id, true);
  if (!cs->begin() || !cs->next()) return false;
  cs->remove();
  // The dependent rows go only once the trigger row was found. With no such row the function
  // returns false and leaves them as they are.
  remove_trig_refs(db, trig_id);
  return true;
}

void delete_trig_defines(int db, int32_t obj_id) {
  auto cs = trig_by_obj(db, obj_id, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    // The id is read while the scan still stands on the row, since remove_trig_refs needs it after
    // the row is gone.
    int32_t id = get_field_i4(cs.get(), "TRIG_ID");
    cs->remove();
    remove_trig_refs(db, id);
  }
}
