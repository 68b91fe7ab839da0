// Authorisation caches: three process-wide hash tables for all open
// databases: users and roles by name (UserItem), the roles granted to each
// user or role (RoleItem) and the granted privilege masks (AclItem). The
// system tables stay the truth; a missing entry is loaded on demand by
// the owners of those rows (user_login.cpp, roles and grants).
//
// Locking: bucket i of a table is guarded by lock i mod parti_num of that
// table's own array of writer-preferring read-write locks. At most one
// cache lock is held at a time: walks over several buckets or tables
// release each lock before the next, and recursive role walks copy a list
// out and recurse after releasing it. Entries live in cata_mem.
//
// Names compare ASCII case-insensitively over their whole length.
#pragma once

#include <cstdint>

#include "catalog/auth/pass_verifier.h"
#include "catalog/auth/quota_ctl.h"

inline constexpr int AUTH_NAME_LEN = 128;
inline constexpr int AUTH_MAX_PARTS = 256;

// An IPv4 range in host order; low 0 is empty.
struct IpArea {
  uint32_t low;
  uint32_t high;
};

// The login facts of a user filed under one name.
struct UserInfo {
  const PassVerifier *passwd;   // null: none (no login passes)
  int64_t until_time;           // microseconds
  int32_t priority;
  const IpArea *areas;          // four, or null
  const QuotaCtl *quota;        // or null
};

// Sizes the tables (bucket counts are raised to the partition count).
// False when parts is outside 1..256. Boot thread only: a second call
// frees the old tables, for tests.
bool init_auth_mgr(int user_buckets, int role_buckets, int acls_buckets, int parts);

// Bucket of a name and the hash remainder behind it (also the low word of
// the user-name global-lock key).
int32_t auth_name_rem(const char *name);
uint32_t user_bucket(int db, const char *name);
uint32_t user_tab_buckets();

void cache_add_user(int db, const char *name, const char *alias, int32_t user_id, const UserInfo &info,
                    bool is_role);
void cache_add_user(int db, const char *name, const char *alias, int32_t user_id, const UserInfo &info,
                    int32_t policy_id, int32_t level_id, uint64_t category_bits, int32_t encry_id);
void cache_del_user(int db, const char *name, const char *alias, bool cascade);
int32_t cache_get_usr_encry_id(int db, const char *name);
uint64_t cache_get_usr_policy(int db, const char *name);
// Update the items filed under the given names (the caller read them from
// the user's row).
void cache_set_user_encry(int db, const char *name, const char *alias, int32_t encry_id);
void cache_alt_user_policy(int db, const char *name, const char *alias, int32_t policy_id, uint64_t label);

// What a lookup by name finds: id 0 when absent.
struct UserFound {
  int32_t user_id;
  bool is_role;
};
UserFound cache_find_user(int db, const char *name);

// Login of a cached user: user id, 0 (bad password or address), -1 (not
// cached), -2 (validity over). Copies the quota and priority on success.
int32_t cache_check_login(int db, const char *name, const uint8_t *digest, uint32_t ip, int8_t *priority,
                          QuotaCtl *quota, int64_t now);
// The user's session counter, found by name or alias (one count per user:
// the name's item holds it): 1 counted, 0 refused at the limit, -1 the
// login name is not cached. *limit and *count report what was seen.
int cache_count_session(int db, const char *name, int32_t *limit, int32_t *count);
void cache_uncount_session(int db, const char *name);

void cache_join_role(int db, int32_t user_id, int32_t role_id);
void cache_disjoin_role(int db, int32_t user_id, int32_t role_id);
void cache_rmv_usr_roles(int db, int32_t role_id);
// Count of the user's roles; *out is a copy in curr_mem() (null when 0).
int get_user_roles(int db, int32_t user_id, int32_t **out);
// The same into buf when it holds at most cap ids, else into curr_mem()
// (*out tells which; free it when it is not buf).
int copy_user_roles(int db, int32_t user_id, int32_t *buf, int cap, int32_t **out);
bool is_role_member(int db, int32_t role_id, int32_t user_id);
bool cache_check_circle(int db, int32_t role_id, int32_t user_id);

void cache_add_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t mask);
void cache_revoke_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t mask);
uint64_t get_auth_mask(int db, int32_t grantee, int32_t object_id, int8_t kind);

void cache_rmv_db_users(int db);
void cache_rmv_db_roles(int db);
void cache_rmv_db_acls(int db);
void cache_remove_all_auths(int db);

// Fills four ranges from a TRUST_IP text. Returns the number of pieces
// seen, so callers can refuse more than four.
int parse_ip_areas(IpArea *areas, const char *text);
// False when the text has a piece that is no address or range, or more
// than four pieces (null, empty and "ANY" are fine).
bool check_ip_areas(const char *text);

// AuthNot: a user, role or privilege change sent to the other nodes.
//
//   off width field
//     0     4 database id
//     4     4 first id
//     8     4 second id
//    12     1 object kind
//    13     1 zero
//    14     2 action 1..7
//    16     8 privilege mask
//    24   n+1 name, NUL-terminated (only when sent)
inline constexpr int AUTH_NOT_HEAD = 24;
enum AuthAction : uint16_t {
  AUTH_ROLE_CREATED = 1,
  AUTH_ROLE_JOINED = 2,
  AUTH_USER_DROPPED = 3,
  AUTH_ROLE_LEFT = 4,
  AUTH_GRANTED = 5,
  AUTH_REVOKED = 6,
  AUTH_USER_ALTERED = 7,
};
// Writes the payload into out (AUTH_NOT_HEAD + name length + 1 bytes when
// a name is given); returns its length.
int auth_not_pack(uint8_t *out, uint16_t action, int db, int32_t id1, int32_t id2, int8_t kind, uint64_t mask,
                  const char *name);
// Applies a change made on another node to this node's caches only.
void on_auth_notify(const uint8_t *payload, int len);
