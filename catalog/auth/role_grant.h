// Roles, grants and revokes: the SYS_ACLS and SYS_ROLE_MEMBERS rows and
// role rows of SYS_USERS, and loading them into the caches. Rows change in
// the caller's transaction; each cache change is also sent to the other
// nodes as an AuthNot.
#pragma once

#include <cstdint>

void load_user_acls(int db, int32_t grantee);
void load_user_role_infos(int db, int32_t user_id);
void load_role_info(int db, int32_t role_id);
void load_all_role_info(int db);

// Clears from *mask the bits the grantee holds on exactly (object, kind):
// from a non-empty cache item and then the grantee's roles (with PUBLIC),
// else from its own SYS_ACLS rows. True when none remain.
bool check_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t *mask);

// Inserts or widens the grant row (grantor, grantee, object, kind, first
// grantor). Errors 165, 158, 166, 167.
void sys_grant(int db, int32_t first_grantor, int32_t grantor, const char *grantee, int32_t object_id, int8_t kind,
               uint64_t mask, bool grant_option);

// A new role with its first members (users); its id. Errors 278, 157, 158.
int32_t sys_cre_role(int db, const char *name, const char *const *members, int n);
// Errors 159, 158, 164 (before any row), 277 (while writing).
void sys_add_user_to_role(int db, const char *role, const char *const *users, int n);
// Errors 159, 158, 163.
void sys_drop_user_from_role(int db, const char *role, const char *const *users, int n);
