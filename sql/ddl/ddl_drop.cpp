#include "sql/ddl/ddl_drop.h"

#include "base/err.h"
#include "base/thd.h"
#include "catalog/table/tab_drop.h"
#include "exec/ddl/ddl_frame.h"
#include "sql/ddl/ddl_codes.h"

namespace {

constexpr int KIND_TABLE = 4, KIND_INDEX = 8, KIND_CONTEXT = 24;

}  // namespace

void ddl_drop_obj(DropStmt *stmt) {
  switch (stmt->obj_type) {
    case KIND_CONTEXT:
      return;
    case KIND_TABLE: {
      DdlFrame frame;
      frame.audit(AUDIT_TABLE, 0, 0, stmt->name, 5, ACT_DROP);
      drop_table(frame.db(), stmt->name, stmt->behavior != 0, stmt->if_exists);
      frame.finish();
      return;
    }
    case KIND_INDEX: {
      DdlFrame frame;
      frame.audit(8, 0, 0, stmt->name, 10, ACT_DROP);
      drop_index(frame.db(), stmt->name);
      frame.finish();
      return;
    }
    default:
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
}
