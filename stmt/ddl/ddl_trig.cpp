/*
 * Drops, enables or disables a trigger by handing the name to the trigger catalog inside a
 * DdlFrame.
 */
#include "stmt/ddl/ddl_trig.h"

#include "base/err.h"
#include "base/thd.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/trig_drop.h"
#include "sql/nodes/nodes.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_frame.h"

namespace {

constexpr int kAuditTrigger = 10;

}  // namespace

void drop_trigger_stmt(DropStmt *stmt) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(kAuditTrigger, 0, 0, stmt->name, OBJT_TRIGGER, ACT_DROP);
  drop_trigger(frame.db(), stmt->name ? stmt->name : "", curr_thd->stmt_text);
  frame.finish();
}

void ddl_enable(EnableStmt *stmt) {
  // An error left from earlier would otherwise be raised by the same test after enable_trigger,
  // which reports its failures through err_level.
  if (curr_thd->err_level > 1) clear_error();
  DdlFrame frame;
  if (stmt->obj_type != OBJT_TRIGGER) zm_raise(ERROR, ERR_NO_SUPPORT);
  enable_trigger(frame.db(), stmt->name ? stmt->name : "", stmt->enable);
  if (curr_thd->err_level > 1) zm_raise0();
  frame.finish();
}
