// Creating users and the built-in users, roles and grants of a new
// database; loading them when a database opens.
//
// A user's PASSWORD holds the verifier of the MD5 digest of its password
// text (pass_verifier.h), never the digest itself. The initial passwords
// of the built-in users are the settings sysdba_init_pass,
// syssso_init_pass, sysauditor_init_pass and guest_init_pass, read only
// here; an empty one leaves that user without a password (no login).
//
// Locks: the user-name global lock (X, no time limit): around a creation,
// released on every path; held by ALTER and DROP USER to the end of the
// transaction (with the new name's when renaming).
//
// What a change of a user does to live sessions belongs to the session
// layer and goes through UserSessIf; ALTER USER raises 245 before it
// changes anything while the door is not filled.
#pragma once

#include <cstdint>

#include "catalog/auth/quota_ctl.h"

// The new user's id. Errors 156, 157, 159, 271, 1039.
int32_t sys_create_user(int db, const char *name, const char *alias, const char *password, int priority,
                        bool check_complexity, const char *const *roles, int role_num, int64_t start_time,
                        int64_t until_time, bool locked, bool expired, const char *trust_ip, const QuotaCtl &quota,
                        int32_t encry_id);

// ALTER USER. Null texts and 0 values leave a field as it is; lock > 0
// locks, < 0 unlocks; a limit of -2 in `quota` (temporary space, cursors,
// I/O, sessions) is unchanged. The user's id. Errors 156, 157, 158, 160,
// 271, 1039, 1203 (renaming, expiring, locking or changing the validity of
// ids up to 9).
int32_t sys_alter_user(int db, const char *name, const char *new_name, const char *new_alias,
                       const char *new_pass, int64_t new_start, int64_t new_until, int lock, int priority,
                       bool expire, const char *trust_ip, const QuotaCtl &quota);
// DROP USER. The user's objects pass to SYSDBA (give_objs), are dropped
// (cascade), or are dropped unless others' objects depend on them.
// Errors 158, 161, 272, 273, 274, 276, 1263; 245 while the user owns
// objects (their sweeps are not built).
void sys_drop_user(int db, const char *name, bool give_objs, bool cascade);

// Filled by: server/auth_login.cpp `install_auth_login_if` (every slot).
struct UserSessIf {
  // Every live session of the user in db on this node takes the login
  // name and the limits of `quota`.
  void (*alter_user_dbc)(int db, int32_t user, const char *name, const QuotaCtl *quota);
  // The calling session re-checks its login with this password digest.
  void (*set_sess_digest)(const uint8_t *digest);
};
// Members left null keep what was set before.
void set_user_sess_if(const UserSessIf &uif);
// The installed table (the start-up check of the doors).
UserSessIf user_sess_if_now();
void reset_user_sess_if();

// Built-in users SYSDBA (alias `dba_alias`), SYSSSO, SYSAUDITOR, GUEST
// (ids 1-4), their schemas, the roles 5-10 with their grants and
// memberships; MAX_USER_ID raised to 101.
void init_sys_auths(int db, const char *dba_alias);
// Roles and the built-in users into the caches of a database being opened.
void load_sys_auths(int db);

// Fills the system database's door (built-in users, loading) and the
// schemas' user lookup.
void install_sys_auths();
