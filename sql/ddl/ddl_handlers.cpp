#include "sql/ddl/ddl_handlers.h"

#include "exec/dml/sel_into_tab.h"
#include "sql/ddl/cre_as.h"
#include "sql/ddl/ddl_audit.h"
#include "sql/ddl/cre_index.h"
#include "sql/ddl/cre_table.h"
#include "sql/ddl/ddl_drop.h"
#include "sql/ddl/ddl_encrypt.h"
#include "sql/ddl/ddl_grant.h"
#include "sql/ddl/ddl_policy.h"
#include "sql/ddl/ddl_trunc.h"
#include "sql/ddl/ddl_user.h"

namespace {

template <class Stmt, void (*F)(Stmt *)>
void call(Node *n) {
  F((Stmt *)n);
}

const DdlHandlerRow k_rows[] = {
    {CreateTabStmt::kTag, "ddl_create_table", call<CreateTabStmt, ddl_create_table>},
    {DropStmt::kTag, "ddl_drop_obj", call<DropStmt, ddl_drop_obj>},
    {IndexStmt::kTag, "ddl_cre_index", call<IndexStmt, ddl_cre_index>},
    {TruncateStmt::kTag, "ddl_truncate_table", call<TruncateStmt, ddl_truncate_table>},
    {CreateRoleStmt::kTag, "ddl_cre_role", call<CreateRoleStmt, ddl_cre_role>},
    {AlterRoleStmt::kTag, "ddl_alt_role", call<AlterRoleStmt, ddl_alt_role>},
    {CreateUserStmt::kTag, "ddl_cre_user", call<CreateUserStmt, ddl_cre_user>},
    {AlterUserStmt::kTag, "ddl_alt_user", call<AlterUserStmt, ddl_alt_user>},
    {ChangeACLStmt::kTag, "ddl_grant", call<ChangeACLStmt, ddl_grant>},
    {ChangeAttrACLStmt::kTag, "ddl_field_grant", call<ChangeAttrACLStmt, ddl_field_grant>},
    {CreatePolicyStmt::kTag, "ddl_cre_policy", call<CreatePolicyStmt, ddl_cre_policy>},
    {AlterPolicyStmt::kTag, "ddl_alt_policy", call<AlterPolicyStmt, ddl_alt_policy>},
    {AlterUserPolicyStmt::kTag, "ddl_set_user_policy", call<AlterUserPolicyStmt, ddl_set_user_policy>},
    {AlterTabPolicyStmt::kTag, "ddl_set_tab_policy", call<AlterTabPolicyStmt, ddl_set_tab_policy>},
    {AuditStmt::kTag, "ddl_audit", call<AuditStmt, ddl_audit>},
    {EncryptStmt::kTag, "ddl_encrypt", call<EncryptStmt, ddl_encrypt>},
    {(NodeTag)0, nullptr, nullptr},
};

}  // namespace

const DdlHandlerRow *ddl_handler_rows() { return k_rows; }

int ddl_register_handlers(void (*reg)(NodeTag tag, DdlHandler fn)) {
  int n = 0;
  // SELECT ... INTO a table runs on the DML road and makes its table here.
  set_into_table_maker(ddl_create_as_table);
  for (const DdlHandlerRow *r = k_rows; r->fn; ++r, ++n) reg(r->tag, r->fn);
  return n;
}
