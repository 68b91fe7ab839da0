/*
 * Creates a trigger on a table or, with INSTEAD timing, on a view; replacing one means dropping it
 * and creating another under a new id. The name, schema and owner are settled first, then the
 * target, which is held in either tab or view, and the later steps branch on which of the two is
 * set. Rights are checked only once both trigger and target are known, because a right on either
 * can suffice. After that the rows are written, the target's other users are notified and the
 * frame is finished.
 */
#include "pl/ddl/trig_ddl.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/db_counter.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/trig_drop.h"
#include "catalog/programs/trig_rows.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table.h"
#include "catalog/view/view_rows.h"
#include "pl/objects/trig_obj.h"
#include "pl/objects/view_obj.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/print.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_schema.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kTdAuditTrig = 10;
constexpr int kTdActCreTrigOn = 23, kTdActAlterTrigsOn = 24, kTdActAlter = 26;
constexpr int kTdModeReplace = 1;
constexpr int kTdModiNew = 8;
constexpr int kTdKopenwait = 2000;
constexpr int kTdErrTrigName = 343, kTdErrNoSchema = 280, kTdErrNameTaken = 364, kTdErrSysObj = 1001;
constexpr int kTdErrSameNameTrig = 203, kTdErrWhenStmt = 1281, kTdErrInsteadTable = 1243;
constexpr int kTdErrInsteadWhen = 1282, kTdErrTabBusy = 191, kTdErrTabInUse = 1115, kTdErrSysTab = 1004;
constexpr int kTdErrSysView = 1005, kTdErrViewTiming = 1007, kTdErrViewOption = 1006, kTdErrNoView = 206;

std::string trig_text(const void *node) {
  const char *all = curr_thd->stmt_text ? curr_thd->stmt_text : "";
  auto *pn = (const ParseNode *)node;
  size_t n = strlen(all);
  // The end is exclusive: 0 and 5 give the first five bytes. A node without a usable range yields
  // the whole request instead.
  if (pn->end_pos > pn->start_pos && pn->start_pos >= 0 && (size_t)pn->end_pos <= n)
    return std::string(all + pn->start_pos, (size_t)(pn->end_pos - pn->start_pos));
  return std::string(all);
}

// The table's lock, released when the statement is done with it.
class TrigTableHold {
 public:
  // Only computes the lock id; the lock itself is taken elsewhere. Until held() is called the
  // destructor releases nothing.
  TrigTableHold(int32_t db, int32_t id) : lid_(ddl_obj_lock_id(db, id)) {}
  ~TrigTableHold() {
    if (held_) gunlock(lid_, LOCK_X);
  }
  void held() { held_ = true; }
  // A copy would release the same lock a second time.
  TrigTableHold(const TrigTableHold &) = delete;
  TrigTableHold &operator=(const TrigTableHold &) = delete;

 private:
  uint64_t lid_;
  bool held_ = false;
};

}  // namespace

void ddl_cre_trig(CreateTrigStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *written_name = stmt->trig_name ? stmt->trig_name : "";
  frame.audit(kTdAuditTrig, 0, 0, written_name, OBJT_TRIGGER, ACT_CREATE);
  frame.lock_catalog();
  std::string cond;
  // The condition is kept as text printed from its parse tree. Only the table branch passes it on,
  // since a view accepts nothing but INSTEAD and refuses that together with WHEN.
  if (stmt->when_cond) cond = strof(stmt->when_cond);
  if (stmt->target_kind && strcasecmp(stmt->target_kind, "DATABASE") == 0) zm_raise(ERROR, ERR_NO_SUPPORT);

  std::vector<std::string> parts = ddl_name_parts(written_name);
  // Two parts at most: S.T is trigger T in schema S, and a third part is an error.
  if (parts.size() > 2) zm_raise(ERROR, kTdErrTrigName, written_name);
  int32_t schema = curr_thd->schema_id;
  if (parts.size() == 2) {
    schema = get_schema_id(db, parts[0].c_str());
    if (schema < 1) zm_raise(ERROR, kTdErrNoSchema, parts[0].c_str());
  }
  const char *name = mc_strdup(curr_mem(), parts.back().c_str());
  int32_t owner = frame.user();
  // A trigger in another user's schema belongs to that schema's owner; if none is found, the
  // current user stays the owner.
  if (schema != owner) {
    int32_t o = get_schema_owner(db, schema);
    if (o > 0) owner = o;
  }

  ObjInfo old = get_obj_info(db, schema, name);
  bool replace = false;
  // A free name creates, a trigger of that name needs OR REPLACE, and any other kind of object
  // blocks the name even with it.
  if (old.obj_type == OBJT_TRIGGER) {
    if (old.is_sys) zm_raise(ERROR, kTdErrSysObj, obj_type_name(OBJT_TRIGGER), written_name);
    if (!(stmt->replace & kTdModeReplace)) zm_raise(ERROR, kTdErrSameNameTrig, written_name);
    replace = true;
  } else if (old.obj_type != 0) {
    zm_raise(ERROR, kTdErrNameTaken, obj_type_name(old.obj_type), written_name);
  }
  // A WHEN condition is accepted only on a row-level trigger.
  if (stmt->when_cond && stmt->for_each != TRIG_ROW) zm_raise(ERROR, kTdErrWhenStmt);

  const char *target = stmt->rel_name ? stmt->rel_name : "";
  ObjInfo ti{};
  if (!tab_open_if().obj_info_by_name(db, target, ti)) zm_raise(ERROR, ERR_TAB_NO_EXIST, target);
  Table *tab = nullptr;
  View *view = nullptr;
  if (ti.obj_type == OBJT_VIEW) {
    if (stmt->timing == TRIG_INSTEAD && stmt->when_cond) zm_raise(ERROR, kTdErrInsteadWhen);
    // A zero result means the lock was not obtained within the wait.
    if (glock(tab_lock_id(db, (int32_t)ti.obj_id), LOCK_X, kTdKopenwait) == 0) zm_raise(ERROR, kTdErrTabBusy, target);
    if (ti.is_sys) zm_raise(ERROR, kTdErrSysView, target);
    // Every timing but INSTEAD ends here; the view's row only decides which error is raised. A
    // missing row counts as having no option.
    if (stmt->timing != TRIG_INSTEAD) {
      ViewRow vr;
      bool has_option = find_view_row(db, (int)ti.obj_id, vr) && vr.option != 0;
      zm_raise(ERROR, has_option ? kTdErrViewOption : kTdErrViewTiming, target);
    }
    view = open_view_rec(db, (int32_t)ti.obj_id);
    if (view == nullptr) zm_raise(ERROR, kTdErrNoView, target);
  } else {
    if (ti.obj_type != OBJ_TYPE_TABLE) zm_raise(ERROR, ERR_TAB_NO_EXIST, target);
    if (stmt->timing == TRIG_INSTEAD) zm_raise(ERROR, kTdErrInsteadTable, target);
    // Asked before open_table requests the exclusive lock.
    if (tab_ddl_if().using_table(db, (int32_t)ti.obj_id)) zm_raise(ERROR, kTdErrTabInUse, target);
    if (ti.is_sys) zm_raise(ERROR, kTdErrSysTab, target);
    tab = open_table(db, target, LOCK_X, kTdKopenwait);
    // If the failed open has already recorded an error of level USEREX or above, that one is
    // raised; otherwise the table is reported as busy.
    if (tab == nullptr) {
      if (curr_thd->err_level >= USEREX) zm_raise0();
      zm_raise(ERROR, kTdErrTabBusy, target);
    }
  }
  // Set up right after the open so that any later error also releases the table's lock. Being
  // declared after frame, it is destroyed first, but on success still only after frame.finish()
  // has run. For a view it stays inactive.
  TrigTableHold hold(db, tab ? tab->obj_id : view->obj_id);
  if (tab) hold.held();
  // Temporary tables are refused with the same error as system tables; temp_type is read from the
  // opened table, so this cannot be tested earlier.
  if (tab && (tab->is_sys || tab->temp_type != TEMP_NONE)) zm_raise(ERROR, kTdErrSysTab, target);
  const int32_t on_id = tab ? tab->obj_id : view->obj_id;
  const int32_t on_schema = tab ? tab->schema_id : view->schema_id;
  const int32_t on_owner = tab ? tab->user_id : view->user_id;
  const int8_t on_kind = tab ? (int8_t)OBJ_TYPE_TABLE : (int8_t)OBJT_VIEW;
  // The trigger list changes before the commit: a rollback closes the
  // table (or view record), which then loads the committed triggers.
  reg_undo_open_obj(db, on_id);

  bool same_target = false;
  TrigRow old_row;
  // Tells whether the replaced trigger sat on the same object. Moving one from object 50 to object
  // 60 gives false: 50 is told of the drop and 60 of a new trigger, where an unchanged target gets
  // a single reopen notice.
  if (replace && find_trig_row(db, (int32_t)old.obj_id, old_row)) same_target = old_row.obj_id == on_id;
  // One of two rights is enough: on the trigger or its schema, or on the target. A replacement
  // that moves to another target needs the right to create triggers there, not just to alter them.
  if (!replace) {
    if (!sys_check_auth(db, frame.user(), 0, schema, 0, (int8_t)OBJT_TRIGGER,
                        ACT_CREATE) &&
        !sys_check_auth(db, frame.user(), on_id, on_schema, on_owner, on_kind, kTdActCreTrigOn))
      zm_raise(ERROR, ERR_NO_AUTH);
  } else if (!sys_check_auth(db, frame.user(), (int32_t)old.obj_id, schema, (int32_t)old.user_id,
                             (int8_t)OBJT_TRIGGER, kTdActAlter) &&
             !sys_check_auth(db, frame.user(), on_id, on_schema, on_owner, on_kind,
                             same_target ? kTdActAlterTrigsOn : kTdActCreTrigOn)) {
    zm_raise(ERROR, ERR_NO_AUTH);
  }

  // The old target is registered for undo before the drop changes its trigger list, just as the
  // new target was above.
  if (replace) {
    // The old trigger goes with its rows; the new one gets a new id.
    if (!same_target) reg_undo_open_obj(db, old_row.obj_id);
    drop_trigger_by_id(db, (int32_t)old.obj_id);
    if (!same_target) ddl_notify(db, old_row.obj_id, NT_DROP_TRIG, (int32_t)old.obj_id, nullptr);
    // Dropping a view's trigger closed its record.
    if (view) view = open_view_rec(db, on_id);
    // The view pointer from before the drop is stale, so it was fetched again; if that fails there
    // is no target left. A table's pointer stays in use.
    if (view == nullptr && tab == nullptr) zm_raise(ERROR, kTdErrNoView, target);
  }
  // Allocated for a replacement too, and locked exclusively before the rows are written.
  int32_t id = alloc_oid(db);
  glock(ddl_obj_lock_id(db, id), LOCK_X, -1);
  const std::string define = trig_text(stmt);
  if (tab)
    cata_cre_tab_trig(db, tab, schema, owner, id, name, stmt->timing, stmt->events, stmt->for_each,
                      cond.empty() ? nullptr : cond.c_str(), define.c_str(), stmt->comment, frame.user());
  else
    cata_cre_view_trig(db, view, schema, owner, id, name, stmt->timing, stmt->events, stmt->for_each,
                       define.c_str(), stmt->comment, frame.user());
  ddl_notify(db, on_id, replace && same_target ? NT_REOPEN_TRIG : NT_CRE_TRIG, id, nullptr);
  // A replacement is passed on with the same code as a new trigger, under its new id.
  if (cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db))
    tab_ddl_if().modi_send_ddl(kTdModiNew, db, schema, OBJT_TRIGGER, id, define.c_str());
  frame.finish();
}
