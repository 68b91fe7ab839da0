// Internal to the authorisation caches: the entries, tables and locks.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "catalog/auth/auth_cache.h"

struct UserItem {
  UserItem *next;
  bool is_role;
  bool has_pass;
  int32_t db_id;
  int32_t user_id;
  char name[AUTH_NAME_LEN + 1];
  // In an alias's item, the user's name: that item holds the user's one
  // session count. Empty in the name's item and without an alias.
  char primary[AUTH_NAME_LEN + 1];
  PassVerifier passwd;
  int64_t until_time;
  int32_t priority;
  IpArea trust_areas[4];
  QuotaCtl quota;
  int32_t policy_id;
  int32_t level_id;
  uint64_t category_bits;
  int32_t encry_id;
};

struct RoleItem {
  RoleItem *next;
  int32_t db_id;
  int32_t user_id;
  int32_t *role_ids;   // cata_mem, room for a multiple of 10
  int32_t count;
};

struct AclItem {
  AclItem *next;
  int32_t db_id;
  int32_t grantee_id;
  int32_t object_id;
  uint64_t authority;
  int8_t object_type;
};

template <class T>
struct AuthTab {
  T **buckets = nullptr;
  uint32_t size = 0;
  RwLock locks[AUTH_MAX_PARTS];
  RwLock &lock_of(uint32_t bucket);
};

extern AuthTab<UserItem> user_tab;
extern AuthTab<RoleItem> role_tab;
extern AuthTab<AclItem> acls_tab;
extern uint32_t parti_num;

uint32_t role_bucket(int db, int32_t user_id);
bool auth_name_equ(const char *a, const char *b);

template <class T>
RwLock &AuthTab<T>::lock_of(uint32_t bucket) {
  return locks[bucket % parti_num];
}
