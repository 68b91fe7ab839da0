#include "stmt/ddl/ddl_link.h"

#include "base/err.h"
#include "net/link/link_reg.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_frame.h"

namespace {

constexpr int CRE_AUDIT_LINK = 28, CRE_OBJ_LINK = 12;
constexpr int ERR_NO_PASSWORD = 490;

}  // namespace

void ddl_cre_dblink(CreateLinkStmt *stmt) {
  DdlFrame frame;
  const char *name = stmt->link_name ? stmt->link_name : "";
  frame.audit(CRE_AUDIT_LINK, 0, 0, name, CRE_OBJ_LINK, ACT_CREATE);
  frame.check_right(0, 0, 0, CRE_OBJ_LINK, ACT_CREATE);
  if (stmt->password == nullptr) zm_raise(ERROR, ERR_NO_PASSWORD);
  int kind = link_kind_code(stmt->link_kind);
  if (kind < 0) zm_raise(ERROR, ERR_PARSE);
  reg_db_link(frame.db(), name, stmt->conn_str, stmt->user, stmt->password, nullptr, kind);
  frame.finish();
}
