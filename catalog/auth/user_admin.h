// Creating users and the built-in users, roles and grants of a new
// database; loading them when a database opens.
//
// A user's PASSWORD holds the verifier of the MD5 digest of its password
// text (pass_verifier.h), never the digest itself. The initial passwords
// of the built-in users are the settings sysdba_init_pass,
// syssso_init_pass, sysauditor_init_pass and guest_init_pass, read only
// here; an empty one leaves that user without a password (no login).
//
// Locks: the user-name global lock (X, no time limit) around a creation,
// released on every path.
#pragma once

#include <cstdint>

#include "catalog/auth/quota_ctl.h"

// The new user's id. Errors 156, 157, 159, 271, 1039.
int32_t sys_create_user(int db, const char *name, const char *alias, const char *password, int priority,
                        bool check_complexity, const char *const *roles, int role_num, int64_t start_time,
                        int64_t until_time, bool locked, bool expired, const char *trust_ip, const QuotaCtl &quota,
                        int32_t encry_id);

// Built-in users SYSDBA (alias `dba_alias`), SYSSSO, SYSAUDITOR, GUEST
// (ids 1-4), their schemas, the roles 5-10 with their grants and
// memberships; MAX_USER_ID raised to 101.
void init_sys_auths(int db, const char *dba_alias);
// Roles and the built-in users into the caches of a database being opened.
void load_sys_auths(int db);

// Fills the system database's door (built-in users, loading) and the
// schemas' user lookup.
void install_sys_auths();
