// dump_audit (dump_audit.h).
#include "tools/backup/dump_audit.h"

#include <atomic>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/ddl_doors.h"

void dump_audit(int audit_class, int32_t schema, int32_t obj, const char *name, int obj_kind, int action) {
  if (!enable_audit || sys_state.load(std::memory_order_acquire) != 1) return;
  const DdlDoors &d = ddl_doors();
  if ((d.proc_ctx && d.proc_ctx() != 0) || (d.trig_depth && d.trig_depth() != 0)) return;
  Thd *t = curr_thd;
  int when = find_audit_def(t->db_id, t->user_id, obj, audit_class);
  if (when != 0) audit_reg(audit_class, t->db_id, schema, obj, name, obj_kind, action, when);
}
