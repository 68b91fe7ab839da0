// GRANT and REVOKE of system rights (database-wide or IN SCHEMA), object
// rights and column rights: which rights apply to which kind of object,
// who may receive them, who may give or take them, and the separation of
// the administrator, security-officer and auditor rights. Rows, caches and
// cascades belong to the privilege catalog (catalog/auth).
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

void ddl_grant(ChangeACLStmt *stmt);
void ddl_field_grant(ChangeAttrACLStmt *stmt);

// Which applicability table a right is tested against.
enum class GrantTab { SYS, SCHEMA, OBJ };
// True when every set bit of `mask` applies to object kind `kind` (1-22)
// in that table; kind 0 is not tested.
bool grant_applies(GrantTab tab, uint64_t mask, int kind);
// What ALL stands for on an object of that kind (-1 where no default).
uint64_t grant_all_mask(int kind);
