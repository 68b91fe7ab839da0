/*
 * Stores subscribers' stream positions and the file-number bounds of modify-log chains in system
 * tables, and looks up subscriber ids. `rows_of` opens a cursor on one database's rows, and
 * `bound_rows` and `stream_rows` narrow it by further keys. Getters read the first match; setters
 * update it or, where allowed, insert a row. Every write passes through `own_trans`, which holds
 * one mutex and wraps a separate transaction around the given work, so that work can't count on
 * the caller's transaction being open.
 */
#include "tools/modi/modi_bounds.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "net/dbc.h"
#include "pl/objects/trig_fire.h"
#include "storage/heap/heap.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

int curr_db() { return curr_thd ? curr_thd->db_id : 0; }

// The connection's user comes first, then the thread's; 0 when there is neither.
int32_t sess_user() {
  DBC *d = curr_dbc();
  if (d) return d->user_id;
  return curr_thd ? curr_thd->user_id : 0;
}

// A cursor over the rows of one database (0: the DB_ID 0 rows only).
std::unique_ptr<CScan> rows_of(int pos, int32_t db, bool modify) {
  // For a positive id the cursor is opened on that database and needs no key. For 0 the key on
  // DB_ID does the narrowing.
  ZMVar dbk = int_key(db);
  auto cs = std::make_unique<CScan>(db > 0 ? db : 0, open_sys_table(pos), nullptr, nullptr, modify);
  if (db <= 0) cs->add_key("DB_ID", &dbk);
  return cs;
}

std::unique_ptr<CScan> bound_rows(int32_t db, int32_t parti, bool modify) {
  auto cs = rows_of(SYSTAB_MODIFY_LOGS, db, modify);
  ZMVar p = int_key(parti);
  cs->add_key("PARTI_NO", &p);
  return cs;
}

std::unique_ptr<CScan> stream_rows(int32_t subs, int32_t parti, bool modify) {
  auto cs = rows_of(SYSTAB_STREAMS, curr_db(), modify);
  ZMVar s = int_key(subs), p = int_key(parti);
  cs->add_key("SUBS_ID", &s);
  cs->add_key("PARTI_NO", &p);
  return cs;
}

// The writer threads of all partitions record their chains' bounds at
// once when a database's first items arrive: one setter at a time, so they
// do not grow the unindexed tables' stores side by side.
Mutex setter_mu = {PTHREAD_MUTEX_INITIALIZER};

// Runs `work` in a transaction of its own (see the header).
template <class F>
void own_trans(F work) {
  // Checked before anything else, so a refused call leaves the caller's transaction uncommitted.
  if (trig_depth() != 0) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  MutexLock g(setter_mu);
  clear_error();
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  // Both flags are read before the commit, which ends the transaction they describe.
  const bool was_active = t->active != 0;
  const bool was_ro = t->no_write != 0;
  commit_trans();
  try {
    begin_trans(false);
    work();
    commit_trans();
    // Reached only once the commit has succeeded; on an error `forget_delay_gstores` is called
    // instead, before the rollback.
    drop_delay_gstores();
  } catch (ZMEx &) {
    // An error during the clean-up is swallowed, so the `throw` below passes on the one that made
    // the work fail.
    try {
      forget_delay_gstores();
      rollback_trans();
      commit_trans();
      if (was_active) begin_trans(was_ro);
    } catch (ZMEx &) {
    }
    throw;
  }
  if (was_active) begin_trans(was_ro);
}

void set_bound(int32_t db, int32_t parti, int32_t file_no, const char *col, bool insert_missing) {
  own_trans([&] {
    auto cs = bound_rows(db, parti, true);
    Table *tab = cs->table();
    if (cs->begin() && cs->next()) {
      CataRec cr(tab);
      // The record starts from the stored row, so the columns not set here keep their values.
      init_record(&cr.rec, cs.get());
      set_field_i4(&cr.rec, tab, col, file_no);
      cs->update(&cr.rec);
      return;
    }
    // This leaves only the callback; `own_trans` still commits and restores the caller's
    // transaction.
    if (!insert_missing) return;
    CataRec cr(tab);
    set_field_i4(&cr.rec, tab, "DB_ID", db);
    set_field_i4(&cr.rec, tab, "PARTI_NO", parti);
    set_field_i4(&cr.rec, tab, "MIN_FILE_NO", 0);
    set_field_i4(&cr.rec, tab, "MAX_FILE_NO", 0);
    ROWID rid{};
    insert_table_row(tab, &cr.rec, &rid, 0);
  });
}

// A missing row and a stored 0 give the same result.
int32_t get_bound(int32_t db, int32_t parti, const char *col) {
  auto cs = bound_rows(db, parti, false);
  if (!cs->begin() || !cs->next()) return 0;
  return get_field_i4(cs.get(), col);
}

}  // namespace

// The name is searched among the current user's subscribers in the current database, so another
// user's subscriber of the same name isn't found. 0 means no match.
int32_t get_subscriber_id(const char *name) {
  auto cs = rows_of(SYSTAB_SUBSCRIBERS, curr_db(), false);
  ZMVar u = int_key(sess_user());
  ZMVar n = text_key(name);
  cs->add_key("USER_ID", &u);
  cs->add_key("SUBS_NAME", &n);
  if (!cs->begin() || !cs->next()) return 0;
  return get_field_i4(cs.get(), "SUBS_ID");
}

int32_t get_stream_pos(int32_t subs, int32_t parti, int64_t *offset) {
  *offset = 0;
  auto cs = stream_rows(subs, parti, false);
  // -1 sets a missing position apart from file 0, which is a valid one; `offset` is 0 by then.
  if (!cs->begin() || !cs->next()) return -1;
  *offset = get_field_i8(cs.get(), "FILE_OFF");
  return get_field_i4(cs.get(), "FILE_NO");
}

void set_stream_pos(int32_t subs, int32_t parti, int32_t file_no, int64_t offset) {
  own_trans([&] {
    auto cs = stream_rows(subs, parti, true);
    Table *tab = cs->table();
    CataRec cr(tab);
    if (cs->begin() && cs->next()) {
      init_record(&cr.rec, cs.get());
      set_field_i4(&cr.rec, tab, "FILE_NO", file_no);
      set_field_i4(&cr.rec, tab, "PARTI_NO", parti);
      set_field_i8(&cr.rec, tab, "FILE_OFF", offset);
      cs->update(&cr.rec);
      return;
    }
    // The new row gets the same database id that `stream_rows` searches by, so the next call finds
    // and updates it.
    set_field_i4(&cr.rec, tab, "DB_ID", curr_db());
    set_field_i4(&cr.rec, tab, "SUBS_ID", subs);
    set_field_i4(&cr.rec, tab, "FILE_NO", file_no);
    set_field_i4(&cr.rec, tab, "PARTI_NO", parti);
    set_field_i8(&cr.rec, tab, "FILE_OFF", offset);
    ROWID rid{};
    insert_table_row(tab, &cr.rec, &rid, 0);
  });
}

int32_t get_modify_log_min_fn(int32_t db, int32_t parti) { return get_bound(db, parti, "MIN_FILE_NO"); }
int32_t get_modify_log_max_fn(int32_t db, int32_t parti) { return get_bound(db, parti, "MAX_FILE_NO"); }

// Doesn't create a row: without one for this chain the call changes nothing and raises no error.
void set_modify_log_min_fn(int32_t db, int32_t parti, int32_t file_no) {
  set_bound(db, parti, file_no, "MIN_FILE_NO", false);
}

// Unlike the setter of the lower bound, this one creates the chain's row when there is none.
void set_modify_log_max_fn(int32_t db, int32_t parti, int32_t file_no) {
  set_bound(db, parti, file_no, "MAX_FILE_NO", true);
}
