// CREATE ROLE, GRANT ROLE / REVOKE ROLE, CREATE USER and ALTER USER: the
// guard around the built-in roles and users, the user options collected,
// and the order of the checks. Rows, caches and passwords belong to the
// user catalog (catalog/auth).
#pragma once

#include "catalog/auth/quota_ctl.h"
#include "sql/nodes/nodes.h"

void ddl_cre_role(CreateRoleStmt *stmt);
void ddl_alt_role(AlterRoleStmt *stmt);
void ddl_cre_user(CreateUserStmt *stmt);
void ddl_alt_user(AlterUserStmt *stmt);

// True when `text` is "ANY" (any case) or a comma-separated list of IPv4
// addresses and ranges "low-high" with low <= high. An empty text, an
// empty item and 255.255.255.255 are refused. The text is not changed.
bool check_ipstr_format(const char *text);

// The quota items of a statement over limits that start at `start` (-1
// CREATE USER, -2 ALTER USER); a later item for a resource wins, "SPACE"
// matches nothing.
QuotaCtl quotas_of(const List *items, int32_t start);
