/*
 * Marks catalog objects invalid, or records a package's body state, in the background.
 * validity_task takes a record from the task pool, opens a transaction of its own and hands the
 * record to apply_validity, which picks the check and the write by object kind. A catalog error is
 * traced and cleared inside the handler rather than passed on.
 */
#include "catalog/programs/prog_validity.h"

#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/pack_rows.h"
#include "catalog/programs/proc_rows.h"
#include "catalog/systab/sys_defs.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/task_pool.h"
#include "storage/txn/trans_life.h"

namespace {

// A stamp of 0 accepts whatever row holds the id. Otherwise it must equal CREATE_TIME: a report
// stamped 500 leaves a row recreated at 900 alone.
bool proc_row_is(int db, int proc_id, int64_t stamp) {
  ProcRow row;
  return find_proc_row(db, proc_id, row) && (stamp == 0 || row.create_time == stamp);
}

bool has_row(int db, int kind, int id) {
  const char *tab = nullptr, *col = nullptr;
  switch (kind) {
    case OBJT_VIEW: tab = "SYS_VIEWS", col = "VIEW_ID"; break;
    case OBJT_TRIGGER: tab = "SYS_TRIGGERS", col = "TRIG_ID"; break;
    case OBJT_PACKAGE: tab = "SYS_PACKAGES", col = "PACK_ID"; break;
    default: return false;
  }
  auto cs = cata_scan(db, sys_tab_pos(tab), col, id, false);
  return cs->begin() && cs->next();
}

void validity_task(void *data) {
  auto *rec = (ValidityRec *)data;
  ValidityRec r = *rec;
  // The record is copied and freed before the work starts, so no error path below has to release
  // it.
  mc_free(mc_owner(rec), rec);
  begin_trans(false);
  try {
    apply_validity(r);
    commit_trans();
  } catch (ZMEx &e) {
    reg_sys_trace("VALIDITY", "validity of object %d kind %d in database %d not written: error %d", r.obj,
                  r.obj_kind, r.db, e.no);
    clear_error();
    try {
      rollback_trans();
      commit_trans();
    } catch (ZMEx &) {
      clear_error();
    }
  }
}

}  // namespace

bool apply_validity(const ValidityRec &rec) {
  switch (rec.obj_kind) {
    case OBJT_PROC:
      return proc_row_is(rec.db, rec.obj, rec.stamp) && set_proc_valid(rec.db, rec.obj, false);
    case OBJT_PACKAGE:
      // With all_valid set the record is about the body state and ends here; otherwise a package
      // is marked invalid like a view.
      if (rec.all_valid) return set_pack_all_ok(rec.db, rec.obj, rec.body_valid != 0);
      [[fallthrough]];
    case OBJT_VIEW:
    case OBJT_TRIGGER:
      if (!has_row(rec.db, rec.obj_kind, rec.obj)) return false;
      set_obj_valid(rec.db, rec.obj_kind, rec.obj, false);
      return true;
    default:
      return false;
  }
}

void install_validity_task() { set_task_handler(TASK_VALIDITY, validity_task); }
