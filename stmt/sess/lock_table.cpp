/*
 * Locks the tables a statement names one after another, all in the same mode and with the same
 * wait. dml_do_lock does the audit step first, settles mode and wait, then gives each name to
 * lock_one, which checks rights before it asks for the lock. Nothing here unlocks: when a later
 * table raises, this code does not undo the locks taken for the earlier ones.
 */
#include "stmt/sess/lock_table.h"

#include <atomic>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cata_rec.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "stmt/dispatch/dispatch_door.h"
#include "runtime/sys_state.h"
#include "sql/nodes/list.h"

namespace {

constexpr int AUDIT_LOCK = 20;
constexpr int AUDIT_LOCK_KIND = 5;
constexpr int AUDIT_LOCK_RIGHT = 53;

bool in_proc_code() {
  auto f = dispatch_doors().in_proc;
  return f && f();
}

void audit_lock(int32_t db, int32_t user) {
  if (!enable_audit || in_proc_code() || sys_state.load(std::memory_order_acquire) != 1) return;
  int when = find_audit_def(db, user, 0, AUDIT_LOCK);
  if (when != 0) audit_reg(AUDIT_LOCK, db, 0, 0, "", AUDIT_LOCK_KIND, AUDIT_LOCK_RIGHT, when);
}

// One right of the four is enough whatever the mode, so a user who may only SELECT can still take
// an exclusive lock.
bool may_lock(int32_t db, int32_t user, const ObjInfo &oi) {
  for (int act : {AA_SELECT, AA_INSERT, AA_UPDATE, AA_DELETE})
    if (sys_check_auth(db, user, (int32_t)oi.obj_id, (int32_t)oi.schema_id, (int32_t)oi.user_id, AK_TABLE, act))
      return true;
  return false;
}

void lock_one(int32_t db, int32_t user, const char *name, LockT mode, int wait) {
  ObjInfo oi{};
  if (tab_open_if().obj_info_by_name(db, name, oi) && oi.obj_type == OBJ_TYPE_TABLE && !may_lock(db, user, oi))
    zm_raise(ERROR, ERR_NO_AUTH);
  if (open_table(db, name, mode, wait) != nullptr) return;
  // A null return has two meanings: an error already recorded on the thread is raised as it
  // stands, otherwise the name is unknown.
  if (curr_thd->err_level >= 2) zm_raise0();
  zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
}

}  // namespace

void dml_do_lock(LockStmt *stmt) {
  Thd *thd = curr_thd;
  const int32_t db = thd->db_id, user = thd->user_id;
  audit_lock(db, user);
  // The grammar gives 1 S, 2 X, 3 IS, 4 IX; no clause is X.
  LockT mode = stmt->mode >= LOCK_S && stmt->mode <= LOCK_IX ? (LockT)stmt->mode : LOCK_X;
  // NOWAIT 0, WAIT n milliseconds; no clause and a bare WAIT wait without
  // limit (deadlocks are still found).
  int wait = stmt->wait >= 0 ? stmt->wait : -1;
  for (List *c = stmt->rel_names; c; c = c->next) lock_one(db, user, (const char *)lfirst(c), mode, wait);
}
