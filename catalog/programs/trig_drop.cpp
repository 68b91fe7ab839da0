/*
 * Drops triggers and switches them on or off, keeping the catalog rows, this node's cached table
 * or view and the other nodes in step. The checked paths read the trigger's row, lock its table
 * exclusively, check the right, write the row, send a notice and then bring the cached object into
 * line. Undo is registered before the cached object is touched, so a rollback does not leave it
 * out of step with the rows. A database trigger stops after its row is written. drop_trigger_by_id
 * is the bare form, with no lock, check or notice.
 */
#include "catalog/programs/trig_drop.h"

#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/trig_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "runtime/sys_state.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kTdTrigNoExist = 204, kTdLockBusy = 874, kTdSysObj = 1001;
constexpr int kTdActDrop = 32, kTdActAlter = 26, kTdActAlterTrigs = 24;
constexpr int kTdAuditTrig = 10;
constexpr int kTdModiDrop = 10;

// A database trigger's OBJ_ID is its database's id and its level 0.
bool trig_is_db_trigger(int db, const TrigRow &r) { return r.obj_id == db && r.level == 0; }

// The cached table the trigger is attached to, or null.
Table *trig_cached_table(int db, int32_t obj_id) {
  auto *o = (ZMDBObj *)cache_get_obj(db, obj_id);
  return o != nullptr && o->obj_type == OBJ_TYPE_TABLE ? static_cast<Table *>(o) : nullptr;
}

// Nothing happens when the object is not cached or the trigger door has no close hook: there is
// then no open trigger to take away.
void trig_detach(int db, int32_t obj_id, int32_t trig_id) {
  // A view's cached record is built again, with its triggers, on next use.
  if (auto *o = (ZMDBObj *)cache_get_obj(db, obj_id); o && o->obj_type == OBJT_VIEW) return close_obj(o, 0);
  if (Table *t = trig_cached_table(db, obj_id); t && g_trig_door.close_trigger) g_trig_door.close_trigger(t, trig_id);
}

void trig_lock_table(int db, int32_t obj_id) {
  // A return of 0 from glock means the lock was not granted within ddl_timeout.
  if (glock(tab_lock_id(db, obj_id), LOCK_X, ddl_timeout) == 0) zm_raise(ERROR, kTdLockBusy);
}

// The trigger `name` in the current schema; 204 when there is none.
ObjInfo trig_trigger_named(int db, const char *name) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_TRIGGER) zm_raise(ERROR, kTdTrigNoExist, name);
  return oi;
}

}  // namespace

ObjInfo get_trig_obj_info(int db, int32_t trig_id) {
  TrigRow r;
  // An OBJ_ID of 0 names no table, so it gives the same zeroed result as a missing row.
  if (!find_trig_row(db, trig_id, r) || r.obj_id == 0 || trig_is_db_trigger(db, r)) return ObjInfo{};
  return get_obj_info(db, r.obj_id);
}

void drop_trigger(int db, const ObjInfo &trig) {
  const int32_t id = (int32_t)trig.obj_id;
  const char *name = trig.obj_name ? trig.obj_name : "";
  TrigRow r;
  if (!find_trig_row(db, id, r)) zm_raise(ERROR, kTdTrigNoExist, name);
  const bool on_db = trig_is_db_trigger(db, r);
  // The lock comes before the system-trigger and right checks, so a refusal by either can follow a
  // wait for the table.
  if (!on_db) trig_lock_table(db, r.obj_id);
  if (r.is_sys) zm_raise(ERROR, kTdSysObj, obj_type_name(OBJT_TRIGGER), name);
  if (!sys_check_auth(db, cata_curr_user(), id, r.schema_id, r.user_id, (int8_t)OBJT_TRIGGER, kTdActDrop))
    zm_raise(ERROR, ERR_NO_AUTH);
  // The other nodes hear of it only once the drop is sure to go ahead.
  if (!delete_trig_row(db, id)) zm_raise(ERROR, kTdTrigNoExist, name);
  if (on_db) return;
  ddl_notify(db, r.obj_id, NT_DROP_TRIG, id, nullptr);
  reg_undo_open_obj(db, r.obj_id);
  trig_detach(db, r.obj_id, id);
}

void drop_trigger(int db, const char *name, const char *stmt_text) {
  ObjInfo oi = trig_trigger_named(db, name);
  // Both capture flags are read before the drop, and the log record is sent after it, so a drop
  // that raises records nothing.
  bool captured = cache_get_db_reg_modify(db) || cache_get_schema_reg_modify(db, (int)oi.schema_id);
  drop_trigger(db, oi);
  if (captured)
    tab_ddl_if().modi_send_ddl(kTdModiDrop, db, (int32_t)oi.schema_id, OBJT_TRIGGER, (int32_t)oi.obj_id,
                               stmt_text ? stmt_text : "");
}

void drop_trigger_by_id(int db, int32_t trig_id) {
  TrigRow r;
  // The row is read before it is deleted because its OBJ_ID is still needed to find the cached
  // table. A missing row is not an error here.
  bool had = find_trig_row(db, trig_id, r);
  delete_trig_row(db, trig_id);
  if (had && !trig_is_db_trigger(db, r)) trig_detach(db, r.obj_id, trig_id);
}

void enable_trigger(int db, const char *name, bool on) {
  Thd *t = curr_thd;
  // Internal statements are not audited, nor is anything while enable_audit is off or sys_state
  // differs from 1.
  if (enable_audit && t->internal_exec == 0 && sys_state.load(std::memory_order_acquire) == 1) {
    int when = find_audit_def(db, t->user_id, 0, kTdAuditTrig);
    if (when != 0) audit_reg(kTdAuditTrig, db, 0, 0, nullptr, OBJT_TRIGGER, kTdActAlterTrigs, when);
  }
  if (t->err_level > 1) clear_error();
  ObjInfo oi = trig_trigger_named(db, name);
  TrigRow r;
  if (!find_trig_row(db, (int32_t)oi.obj_id, r)) zm_raise(ERROR, kTdTrigNoExist, name);
  const bool on_db = trig_is_db_trigger(db, r);
  if (!on_db) trig_lock_table(db, r.obj_id);
  if (!sys_check_auth(db, t->user_id, r.trig_id, r.schema_id, r.user_id, (int8_t)OBJT_TRIGGER, kTdActAlter))
    zm_raise(ERROR, ERR_NO_AUTH);
  // Setting the state the trigger already has ends here, after the lock and the right check but
  // without a write, a notice or a reload.
  if (r.enabled == on) return;
  if (!set_trig_enable(db, r.trig_id, on)) zm_raise(ERROR, kTdTrigNoExist, name);
  if (on_db) return;
  ddl_notify(db, r.obj_id, NT_REOPEN_TRIG, r.trig_id, nullptr);
  // A view is closed whole rather than trigger by trigger; the return keeps it away from the table
  // path below.
  if (auto *o = (ZMDBObj *)cache_get_obj(db, r.obj_id); o && o->obj_type == OBJT_VIEW) {
    reg_undo_open_obj(db, r.obj_id);
    return close_obj(o, 0);
  }
  // Reloaded from the row this transaction wrote; a rollback closes the
  // table, which then loads the committed state.
  if (Table *tab = trig_cached_table(db, r.obj_id); tab && g_trig_door.close_trigger && g_trig_door.open_trigger) {
    reg_undo_open_obj(db, r.obj_id);
    g_trig_door.close_trigger(tab, r.trig_id);
    g_trig_door.open_trigger(tab, r.trig_id);
  }
}

void install_trigs() {
  // The dropper uses the overload that takes a resolved object, so drops arriving this way write
  // no modify-log record of their own.
  set_obj_dropper(OBJT_TRIGGER, [](int db, const ObjInfo &oi) { drop_trigger(db, oi); });
}
