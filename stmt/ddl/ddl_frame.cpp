#include "stmt/ddl/ddl_frame.h"

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/table/tab_drop.h"
#include "cluster/gstore/gcall.h"
#include "stmt/ddl/ddl_doors.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int ERR_TRIG_NO_DDL_NO = 1273;

TransCtl *curr_trans() { return sto_thd(curr_thd)->curr_trans; }

}  // namespace

std::atomic<void (*)()> ddl_committed_hook{nullptr};

DdlFrame::DdlFrame() {
  Thd *thd = curr_thd;
  if (ddl_doors().trig_depth() != 0) zm_raise(ERROR, ERR_TRIG_NO_DDL_NO);
  db_ = thd->db_id;
  user_ = thd->user_id;
  schema_ = thd->schema_id;
  thd->err_level = 0;
  thd->err_no = 0;
  TransCtl *t = curr_trans();
  was_active_ = t->active != 0;
  was_deferred_ = t->no_write != 0;
  // The user's work is committed whatever becomes of the DDL; an error here
  // reaches the caller as it is, with nothing of the frame to undo.
  commit_trans();
  begin_trans(false);
}

DdlFrame::~DdlFrame() {
  if (done_) return;
  Thd *thd = curr_thd;
  thd->schema_id = schema_;
  thd->user_id = user_;
  // The error being raised is the one the caller must see: a second
  // failure while cleaning up is not allowed to replace it.
  try {
    forget_delay_gstores();
    rollback_trans();
    commit_trans();
    reopen();
  } catch (ZMEx &) {
  }
}

void DdlFrame::audit(int audit_class, int32_t schema, int32_t obj, const char *name, int obj_kind, int action) {
  if (!enable_audit || ddl_doors().proc_ctx() != 0 || sys_state.load(std::memory_order_acquire) != 1) return;
  int when = find_audit_def(db_, user_, obj, audit_class);
  if (when != 0) audit_reg(audit_class, db_, schema, obj, name, obj_kind, action, when);
}

void DdlFrame::lock_catalog() { glock(db_ddl_lock_id(db_), LOCK_X, -1); }

bool DdlFrame::lock_object(int32_t obj, int wait) { return glock(ddl_obj_lock_id(db_, obj), LOCK_X, wait) != 0; }

void DdlFrame::check_right(int32_t obj, int32_t schema, int32_t owner, int kind, int action) {
  if (!sys_check_auth(db_, user_, obj, schema, owner, (int8_t)kind, action)) zm_raise(ERROR, ERR_NO_AUTH);
}

void DdlFrame::finish() {
  Thd *thd = curr_thd;
  thd->schema_id = schema_;
  thd->user_id = user_;
  commit_trans();
  done_ = true;
  if (void (*hook)() = ddl_committed_hook.load(std::memory_order_acquire)) hook();
  // From here the change is committed: a failure to free the stores or to
  // reopen is reported, and nothing is rolled back.
  try {
    drop_delay_gstores();
  } catch (ZMEx &) {
    reopen();
    throw;
  }
  reopen();
  // A DDL that took effect goes to the command log under reg_ddl.
  if (reg_ddl && thd->stmt_text != nullptr) ddl_doors().log_ddl(thd->stmt_text);
}

void DdlFrame::reopen() {
  if (was_active_) begin_trans(was_deferred_);
}
