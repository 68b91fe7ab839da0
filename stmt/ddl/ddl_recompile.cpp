#include "stmt/ddl/ddl_recompile.h"

#include "base/err.h"
#include "base/thd.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/cre_view.h"

namespace {

constexpr int RECOMPILE_TABLE = 5, RECOMPILE_VIEW = 9;

}  // namespace

void ddl_recompile(RecompileStmt *stmt) {
  // An earlier statement's recorded error must not fail this one.
  if (curr_thd->err_level > 1) clear_error();
  DdlFrame frame;
  switch (stmt->obj_type) {
    case RECOMPILE_TABLE:
      break;
    case RECOMPILE_VIEW:
      recompile_view(frame, stmt->name);
      break;
    default:
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  frame.finish();
}
