// The role table of the authorisation caches: for each user or role, the
// roles granted to it, in order of joining.
#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/auth/auth_cache_int.h"

namespace {

// Keeps the role lists in a hash table of linked items, keyed by database and user id, with a lock
// found per bucket. Readers take the read lock and copy ids out; joins and removals take the write
// lock. find_link takes no lock itself, so its callers hold the bucket's lock for as long as they
// use the result. It returns the address of the pointer leading to the item, which lets a removal
// unlink it without a search for its predecessor. An item whose list becomes empty is unlinked and
// freed, so an item found always has at least one role.
RoleItem **find_link(uint32_t b, int db, int32_t user_id) {
  for (RoleItem **pp = &role_tab.buckets[b]; *pp; pp = &(*pp)->next)
    if ((*pp)->db_id == db && (*pp)->user_id == user_id) return pp;
  return nullptr;
}

void free_item(RoleItem *r) {
  mc_free(cata_mem, r->role_ids);
  mc_free(cata_mem, r);
}

// Removes every occurrence of role_id; true when the list is now empty.
bool drop_id(RoleItem *r, int32_t role_id, bool all) {
  int32_t k = 0;
  // With all false, done is set at the first match and later ids are kept. The remaining ids move
  // down in place, so their order of joining is preserved.
  bool done = false;
  for (int32_t i = 0; i < r->count; i++) {
    if (r->role_ids[i] == role_id && !done) {
      done = !all;
      continue;
    }
    r->role_ids[k++] = r->role_ids[i];
  }
  r->count = k;
  return k == 0;
}

// A copy of a role list: five ids inline, more in curr_mem().
struct RoleCopy {
  int32_t local[5];
  int32_t *ids = local;
  int32_t n = 0;
  RoleCopy(int db, int32_t user_id) {
    uint32_t b = role_bucket(db, user_id);
    // The lock is held only during the constructor. cache_check_circle can therefore recurse and
    // lock further buckets, or the same one, with none held.
    ReadLock g(role_tab.lock_of(b));
    RoleItem **pp = find_link(b, db, user_id);
    if (!pp) return;
    n = (*pp)->count;
    if (n > 5) ids = (int32_t *)mc_alloc(curr_mem(), (uint32_t)n * 4u);
    memcpy(ids, (*pp)->role_ids, (size_t)n * 4);
  }
  ~RoleCopy() {
    // Frees through curr_mem(), so the current context must be the one in force at construction.
    if (ids != local) mc_free(curr_mem(), ids);
  }
  // A copied object would have ids pointing into the other object's local array, or two owners of
  // one allocation.
  RoleCopy(const RoleCopy &) = delete;
  RoleCopy &operator=(const RoleCopy &) = delete;
};

}  // namespace

void cache_join_role(int db, int32_t user_id, int32_t role_id) {
  uint32_t b = role_bucket(db, user_id);
  WriteLock g(role_tab.lock_of(b));
  RoleItem **pp = find_link(b, db, user_id);
  RoleItem *r;
  if (!pp) {
    int32_t *ids = (int32_t *)mc_alloc(cata_mem, 10 * 4);
    // The zeroed item starts with count 0, so the append at the end fills the first of the ten
    // slots.
    r = (RoleItem *)mc_alloc0(cata_mem, sizeof(RoleItem));
    r->db_id = db;
    r->user_id = user_id;
    r->role_ids = ids;
    r->next = role_tab.buckets[b];
    role_tab.buckets[b] = r;
  } else {
    r = *pp;
    for (int32_t i = 0; i < r->count; i++)
      if (r->role_ids[i] == role_id) return;
    // Room grows in steps of ten: a list of 10 is enlarged to 20 before the eleventh id is stored.
    // After removals the count may meet a multiple of ten again, and the resize still leaves ten
    // free slots.
    if (r->count % 10 == 0)
      r->role_ids = (int32_t *)mc_realloc(cata_mem, r->role_ids, (uint32_t)(r->count + 10) * 4u);
  }
  r->role_ids[r->count++] = role_id;
}

void cache_disjoin_role(int db, int32_t user_id, int32_t role_id) {
  uint32_t b = role_bucket(db, user_id);
  WriteLock g(role_tab.lock_of(b));
  RoleItem **pp = find_link(b, db, user_id);
  if (!pp) return;
  RoleItem *r = *pp;
  // True means the last role has gone; the item must be unlinked before it is freed.
  if (drop_id(r, role_id, false)) {
    *pp = r->next;
    free_item(r);
  }
}

void cache_rmv_usr_roles(int db, int32_t role_id) {
  for (uint32_t b = 0; b < role_tab.size; b++) {
    WriteLock g(role_tab.lock_of(b));
    for (RoleItem **pp = &role_tab.buckets[b]; *pp;) {
      RoleItem *r = *pp;
      // On removal pp stays where it is, because it now leads to the following item; advancing it
      // would skip that one.
      if (r->db_id == db && drop_id(r, role_id, true)) {
        *pp = r->next;
        free_item(r);
      } else {
        pp = &r->next;
      }
    }
  }
}

int get_user_roles(int db, int32_t user_id, int32_t **out) {
  *out = nullptr;
  uint32_t b = role_bucket(db, user_id);
  ReadLock g(role_tab.lock_of(b));
  RoleItem **pp = find_link(b, db, user_id);
  if (!pp) return 0;
  int32_t n = (*pp)->count;
  *out = (int32_t *)mc_alloc(curr_mem(), (uint32_t)n * 4u);
  memcpy(*out, (*pp)->role_ids, (size_t)n * 4);
  return n;
}

int copy_user_roles(int db, int32_t user_id, int32_t *buf, int cap, int32_t **out) {
  *out = buf;
  uint32_t b = role_bucket(db, user_id);
  ReadLock g(role_tab.lock_of(b));
  RoleItem **pp = find_link(b, db, user_id);
  if (!pp) return 0;
  int32_t n = (*pp)->count;
  // buf is used when the list fits in cap ids; the caller must free *out only when it differs from
  // buf.
  if (n > cap) *out = (int32_t *)mc_alloc(curr_mem(), (uint32_t)n * 4u);
  memcpy(*out, (*pp)->role_ids, (size_t)n * 4);
  return n;
}

bool is_role_member(int db, int32_t role_id, int32_t user_id) {
  uint32_t b = role_bucket(db, user_id);
  ReadLock g(role_tab.lock_of(b));
  RoleItem **pp = find_link(b, db, user_id);
  if (!pp) return false;
  for (int32_t i = 0; i < (*pp)->count; i++)
    if ((*pp)->role_ids[i] == role_id) return true;
  return false;
}

// Tells whether user_id can be reached from role_id through granted roles. If role 5 holds 7 and 7
// holds 9, a call with role 5 and user 9 finds no direct match, recurses into 7 and returns true.
// The recursion ends because role chains are expected to hold no circle already.
bool cache_check_circle(int db, int32_t role_id, int32_t user_id) {
  RoleCopy c(db, role_id);
  for (int32_t i = 0; i < c.n; i++)
    if (c.ids[i] == user_id) return true;
  for (int32_t i = 0; i < c.n; i++)
    if (cache_check_circle(db, c.ids[i], user_id)) return true;
  return false;
}

void cache_rmv_db_roles(int db) {
  for (uint32_t b = 0; b < role_tab.size; b++) {
    WriteLock g(role_tab.lock_of(b));
    for (RoleItem **pp = &role_tab.buckets[b]; *pp;) {
      RoleItem *r = *pp;
      if (r->db_id == db) {
        *pp = r->next;
        free_item(r);
      } else {
        pp = &r->next;
      }
    }
  }
}
