#include "stmt/ddl/ddl_recompile.h"

#include "base/err.h"
#include "base/thd.h"
#include "stmt/ddl/ddl_doors.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/cre_view.h"

namespace {

constexpr int RECOMPILE_TABLE = 5, RECOMPILE_PROC = 7, RECOMPILE_VIEW = 9, RECOMPILE_TRIG = 11, RECOMPILE_PACK = 18,
              RECOMPILE_TYPE = 19;
constexpr int AUDIT_PROC = 9, AUDIT_PACK = 26, AUDIT_TYPE = 27, ACT_ALTER = 26;

}  // namespace

void ddl_recompile(RecompileStmt *stmt) {
  // An earlier statement's recorded error must not fail this one.
  if (curr_thd->err_level > 1) clear_error();
  DdlFrame frame;
  switch (stmt->obj_type) {
    case RECOMPILE_TABLE:
      break;
    case RECOMPILE_PROC:
      frame.audit(AUDIT_PROC, 0, 0, stmt->name, RECOMPILE_PROC, ACT_ALTER);
      ddl_doors().recompile_proc(frame.db(), stmt->name);
      break;
    case RECOMPILE_PACK:
      frame.audit(AUDIT_PACK, 0, 0, stmt->name, RECOMPILE_PACK, ACT_ALTER);
      ddl_doors().recompile_pack(frame.db(), stmt->name);
      break;
    case RECOMPILE_TYPE:
      frame.audit(AUDIT_TYPE, 0, 0, stmt->name, RECOMPILE_TYPE, ACT_ALTER);
      ddl_doors().recompile_type(frame.db(), stmt->name);
      break;
    case RECOMPILE_VIEW:
      recompile_view(frame, stmt->name);
      break;
    case RECOMPILE_TRIG:
      ddl_doors().recompile_trig(frame.db(), stmt->name);
      break;
    default:
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  // A recompilation that only recorded an error fails the statement; a
  // warning goes with the answer.
  if (curr_thd->err_level > 1) zm_raise0();
  frame.finish();
}
