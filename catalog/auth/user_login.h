// Users and login: the password rule, the login decision against the user
// cache (loading the user's SYS_USERS row on a miss), the per-user
// session quota and name lookups.
//
// Logins of one name meet at the user-name global lock: checks share it
// (200 ms at most), a cache miss takes it exclusively so one session loads
// the row while the others wait. A refused login of any kind (unknown
// user, bad password, timed-out lock) is the same false to the caller; an
// error raised in the lock's wait (a cancel, a deadlock) is raised on.
#pragma once

#include <cstdint>

#include "catalog/auth/quota_ctl.h"

bool check_pass_complexity(const char *pass);

// The global-lock key of a user name.
uint64_t user_name_lock_key(int db, const char *name);

// Checks (db, name, password digest, client address in host order, 0 for
// none). *user_id: the id when accepted, else 0, -1 (refused) or -2
// (expired).
bool sys_check_login(int db, const char *name, const uint8_t *digest, uint32_t ip, int32_t *user_id,
                     int8_t *priority, QuotaCtl *quota);
// The row behind a cache miss: user id, 0 (no such user), -1 (refused),
// -2 (expired). Files a user who may log in.
int32_t load_user_info(int db, const char *name, const uint8_t *digest, int8_t *priority, QuotaCtl *quota);

// After an accepted login: false (notice 1219) when the login name's
// session limit is reached or it is not cached; counts the session.
bool check_session_quota(int db, const char *name);
void dec_session_num(int db, const char *name);

// Caches the user of that id with its roles and grants when it is inside
// its validity and neither locked nor expired (a password is not needed:
// stored programs run with their owner's rights).
void load_user_auth_by_id(int db, int32_t user_id);
// USER_NAME of the row of that id (user or role), a copy in the current
// memory context; null when there is none.
char *get_user_name(int db, int32_t user_id);

// Id of a user by name or alias (0: none), a cached role (0: none).
int32_t get_user_id(int db, const char *name);
int32_t get_role_id(int db, const char *name);
