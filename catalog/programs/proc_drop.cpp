/*
 * Drops procedures and functions, and supplies the two lock helpers that package drops use as
 * well. The overload taking a name makes the checks and then calls the one taking an ObjInfo,
 * which locks, invalidates dependants, closes the cached copy and deletes the catalog rows.
 * refuse_held_program looks for a lock the transaction already has, while lock_program_x acquires
 * it, and both build its id with depend_lock_id. install_procs sets the dropper and runs the
 * installers of the other program kinds.
 */
#include "catalog/programs/proc_drop.h"

#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/pack_drop.h"
#include "catalog/programs/prog_validity.h"
#include "catalog/programs/udt_drop.h"
#include "catalog/programs/proc_rows.h"
#include "catalog/programs/trig_drop.h"
#include "catalog/syn/synonym.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"

namespace {

constexpr int kNoProc = 509, kDepended = 218, kSysObj = 1001, kLockBusy = 900;
constexpr int kActDrop = 32;
constexpr int kModiDrop = 10;

}  // namespace

void drop_procedure(int db, const char *name, int mode, bool maint, const char *stmt_text) {
  ObjInfo oi = get_obj_info(db, 0, name);
  // Functions share OBJT_PROC with procedures, so this one test admits both.
  if (oi.obj_type != OBJT_PROC) zm_raise(ERROR, kNoProc, name);
  if (oi.is_sys && !maint) zm_raise(ERROR, kSysObj, obj_type_name(OBJT_PROC), name);
  if (mode <= 1 && !sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id,
                                   (int8_t)OBJT_PROC, kActDrop))
    zm_raise(ERROR, ERR_NO_AUTH);
  bool depended = mode == 0 ? check_depend(db, (int)oi.obj_id) : check_tab_depend(db, (int)oi.obj_id);
  if (depended) zm_raise(ERROR, kDepended, name);
  // This must run before the second overload takes the X lock, since afterwards the transaction
  // would hold the lock through its own drop.
  refuse_held_program(db, (int)oi.obj_id, name);
  // The flags are read up front, and the log entry is sent only if the drop returns normally.
  bool captured = cache_get_db_reg_modify(db) || cache_get_schema_reg_modify(db, (int)oi.schema_id);
  drop_procedure(db, oi);
  if (captured)
    tab_ddl_if().modi_send_ddl(kModiDrop, db, (int32_t)oi.schema_id, OBJT_PROC, (int32_t)oi.obj_id,
                               stmt_text ? stmt_text : "");
}

void lock_program_x(int db, int obj_id, const char *name) {
  // A result of 0 means the lock was not granted within ddl_timeout. A null name is reported as
  // empty text.
  if (glock(depend_lock_id(db, obj_id), LOCK_X, ddl_timeout) == 0) zm_raise(ERROR, kLockBusy, name ? name : "");
}

void refuse_held_program(int db, int obj_id, const char *name) {
  // This only looks and never waits. The id needs LOCK_GLOBAL_BIT here, though glock above is
  // given it without the bit.
  if (trans_holds_lock(depend_lock_id(db, obj_id) | LOCK_GLOBAL_BIT)) zm_raise(ERROR, kLockBusy, name ? name : "");
}

void drop_procedure(int db, const ObjInfo &oi) {
  int id = (int)oi.obj_id;
  std::string name = oi.obj_name ? oi.obj_name : "";
  lock_program_x(db, id, name.c_str());
  // Dependants are invalidated while the dependency rows still exist; remove_depend deletes those
  // further down.
  invalidate_depend_objs(db, OBJT_PROC, id, ddl_timeout, true, true, true);
  ddl_notify(db, id, NT_DROPPED, 0, nullptr);
  // The compiled copy belongs to the procedural layer's closer.
  if (auto *obj = (ZMDBObj *)cache_get_obj(db, id)) close_obj(obj, 0);
  // The row is found by schema and name, not by id, and a missing one raises 509 before the
  // remaining rows are touched.
  delete_proc_row(db, (int)oi.schema_id, name.c_str());
  drop_synonym_of(db, (int)oi.schema_id, name.c_str());
  del_obj_audits(db, id);
  tab_ddl_if().remove_acls(db, id, OBJT_PROC);
  remove_depend(db, id);
  delete_obj_info(db, id);
}

void install_procs() {
  // The lambda selects the ObjInfo overload, so drops arriving this way skip the checks of the
  // drop by name.
  set_obj_dropper(OBJT_PROC, [](int db, const ObjInfo &oi) { drop_procedure(db, oi); });
  install_packs();
  install_udts();
  install_trigs();
  install_validity_task();
}
