// Roles, grants and revokes: the SYS_ACLS and SYS_ROLE_MEMBERS rows and
// role rows of SYS_USERS, and loading them into the caches. Rows change in
// the caller's transaction; each cache change is also sent to the other
// nodes as an AuthNot.
#pragma once

#include <cstdint>
#include <vector>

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

// REVOKE: narrows or deletes the rows granting `mask` on (object, kind) to
// the grantee that the revoker made or passed on (any row when the
// session's user may grant on the object, action 38); with cascade also
// the rows the grantee passed on, one level. A grantee's cache item keeps
// what its other rows on the key still grant. Error 158.
void sys_revoke(int db, int32_t revoker, const char *grantee, int32_t object_id, int32_t schema_id,
                int32_t owner_id, int8_t kind, uint64_t mask, bool cascade);
// Withdraws the right to pass on `mask` from the grantee's rows made or
// passed on by the revoker; the grants and caches stay. Error 158.
void sys_revoke_regrant(int db, int32_t revoker, const char *grantee, int32_t object_id, int8_t kind,
                        uint64_t mask);
// The object's new owner takes over the grants the old one made, and the
// system's grants to the old owner.
void acl_chg_obj_owner(int db, int32_t old_owner, int32_t new_owner, int32_t object_id, int8_t kind);
// Every grant on a dropped object, with the grants on its columns (tables
// and views), out of the rows and the caches. No AuthNot.
void remove_acls(int db, int32_t object_id, int8_t kind);
// Every user, role, grant and membership row of a database (DROP DATABASE;
// the caches are cleared apart).
void drop_all_auths(int db);

// What a grantee may pass on of its own rows on exactly (object, kind):
// the OR of their REGRANT, and per row its grantor, REGRANT and first
// grantor in scan order.
uint64_t get_regrant_mask(int db, int32_t grantee, int32_t object_id, int8_t kind);
struct RegrantAuth {
  int32_t grantor_id;
  uint64_t regrant;
  int32_t org_grantor_id;
};
std::vector<RegrantAuth> sys_get_regrant_auth(int db, int32_t grantee, int32_t object_id, int8_t kind);
// DROP ROLE: the row, its cache items and every role list holding it, its
// grants, memberships and audit definitions. Errors 159, 275 (a built-in
// role other than PUBLIC).
void sys_drop_role(int db, const char *name);
