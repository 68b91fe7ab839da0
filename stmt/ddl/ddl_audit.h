// AUDIT and NOAUDIT: audit classes database-wide or access kinds on one
// object, for all or listed users, turned into the audit catalog's
// definitions (catalog/auth/audit.h).
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

void ddl_audit(AuditStmt *stmt);

// The access bits an object of that kind may be audited for (what ALL
// stands for); 0 for kinds that take none.
uint32_t audit_obj_mask(int kind);
