// Sizing of the authorisation caches and the hashes that place entries.
#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/auth/auth_cache_int.h"

// Users, roles and privilege entries sit in three chained hash tables. init_auth_mgr frees and
// rebuilds all three without taking their locks, and the bucket functions reduce a hash by the
// current size, so a bucket number is valid only until the next rebuild.
AuthTab<UserItem> user_tab;
AuthTab<RoleItem> role_tab;
AuthTab<AclItem> acls_tab;
uint32_t parti_num = 1;

namespace {

template <class T>
void tab_free(AuthTab<T> &t, void (*free_item)(T *)) {
  if (!t.buckets) return;
  for (uint32_t i = 0; i < t.size; i++)
    for (T *e = t.buckets[i]; e;) {
      T *n = e->next;
      free_item(e);
      e = n;
    }
  mc_free(cata_mem, t.buckets);
  t.buckets = nullptr;
  for (RwLock &l : t.locks) l.destroy();
}

// The size never falls below parti_num: a request of 0 with 4 parts gives 4 buckets, so the bucket
// functions never divide by zero.
template <class T>
void tab_init(AuthTab<T> &t, int requested) {
  t.size = (uint32_t)(requested > (int)parti_num ? requested : (int)parti_num);
  t.buckets = (T **)mc_alloc0(cata_mem, t.size * (uint32_t)sizeof(T *));
  for (RwLock &l : t.locks) l.init(true);
}

void free_role(RoleItem *r) {
  mc_free(cata_mem, r->role_ids);
  mc_free(cata_mem, r);
}

}  // namespace

// A refused part count returns before anything is freed, leaving the old tables in place.
bool init_auth_mgr(int user_buckets, int role_buckets, int acls_buckets, int parts) {
  if (parts < 1 || parts > AUTH_MAX_PARTS) return false;
  tab_free<UserItem>(user_tab, [](UserItem *e) { mc_free(cata_mem, e); });
  tab_free<RoleItem>(role_tab, free_role);
  tab_free<AclItem>(acls_tab, [](AclItem *e) { mc_free(cata_mem, e); });
  parti_num = (uint32_t)parts;
  tab_init(user_tab, user_buckets);
  tab_init(role_tab, role_buckets);
  tab_init(acls_tab, acls_buckets);
  return true;
}

// Folds a to z first, so "ab" and "AB" both give 65, then (65 * 37) ^ 66 = 2343. The remainder can
// be negative; user_bucket casts it to unsigned.
int32_t auth_name_rem(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    unsigned char b = *p;
    if (b >= 'a' && b <= 'z') b = (unsigned char)(b - 32);
    h = (h * 37u) ^ (uint32_t)(int32_t)(int8_t)b;
  }
  return (int32_t)h % 0x100007;
}

uint32_t user_bucket(int db, const char *name) {
  return ((uint32_t)auth_name_rem(name) ^ ((uint32_t)db * 4u)) % user_tab.size;
}

uint32_t user_tab_buckets() { return user_tab.size; }

uint32_t role_bucket(int db, int32_t user_id) {
  return (((uint32_t)user_id * 37u) ^ ((uint32_t)db * 4u)) % role_tab.size;
}

// Must fold exactly as auth_name_rem does, or equal names would land in different buckets.
bool auth_name_equ(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}
