// CREATE POLICY, ALTER POLICY, ALTER USER POLICY and ALTER TABLE POLICY:
// security-label policies, reserved to the security officer, over the
// policy catalog (catalog/auth/label_policy.h).
#pragma once

#include "sql/nodes/nodes.h"

void ddl_cre_policy(CreatePolicyStmt *stmt);
void ddl_alt_policy(AlterPolicyStmt *stmt);
void ddl_set_user_policy(AlterUserPolicyStmt *stmt);
void ddl_set_tab_policy(AlterTabPolicyStmt *stmt);
