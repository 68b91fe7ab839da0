// The privilege table of the authorisation caches: the OR of the granted
// masks per (database, grantee, object, kind).
#include "base/mem_ctx.h"
#include "catalog/auth/auth_cache_int.h"

namespace {

// Keeps one item per (database, grantee, object, kind) in a chained hash table, holding the OR of
// the masks added for that key. Each single-key function computes the bucket, takes the lock that
// covers it and only then walks the chain. An item whose mask drops to zero is freed, so an absent
// item and an empty mask mean the same.
uint32_t acl_bucket(int db, int32_t grantee, int32_t obj, int8_t kind) {
  uint32_t a = ((uint32_t)(int32_t)kind * 2u) | ((uint32_t)db * 4u);
  // For db 1, grantee 2, object 3, kind 0: a is 4 and 74 ^ 57 is 115, giving bucket 119 % size.
  return (a + (((uint32_t)grantee * 37u) ^ ((uint32_t)obj * 19u))) % acls_tab.size;
}

// Returns the address of the pointer that leads to the item, so a caller can unlink it without
// tracking its predecessor. The bucket's lock must be held for as long as the result is used.
AclItem **find_link(uint32_t b, int db, int32_t grantee, int32_t obj, int8_t kind) {
  for (AclItem **pp = &acls_tab.buckets[b]; *pp; pp = &(*pp)->next) {
    AclItem *a = *pp;
    if (a->db_id == db && a->grantee_id == grantee && a->object_id == obj && a->object_type == kind) return pp;
  }
  return nullptr;
}

}  // namespace

void cache_add_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t mask) {
  uint32_t b = acl_bucket(db, grantee, object_id, kind);
  WriteLock g(acls_tab.lock_of(b));
  if (AclItem **pp = find_link(b, db, grantee, object_id, kind)) {
    (*pp)->authority |= mask;
    return;
  }
  // Keeps empty items out of the table.
  if (!mask) return;
  AclItem *a = (AclItem *)mc_alloc0(cata_mem, sizeof(AclItem));
  *a = AclItem{acls_tab.buckets[b], db, grantee, object_id, mask, kind};
  acls_tab.buckets[b] = a;
}

void cache_revoke_auth(int db, int32_t grantee, int32_t object_id, int8_t kind, uint64_t mask) {
  uint32_t b = acl_bucket(db, grantee, object_id, kind);
  WriteLock g(acls_tab.lock_of(b));
  AclItem **pp = find_link(b, db, grantee, object_id, kind);
  if (!pp) return;
  AclItem *a = *pp;
  a->authority &= ~mask;
  if (!a->authority) {
    *pp = a->next;
    mc_free(cata_mem, a);
  }
}

uint64_t get_auth_mask(int db, int32_t grantee, int32_t object_id, int8_t kind) {
  uint32_t b = acl_bucket(db, grantee, object_id, kind);
  ReadLock g(acls_tab.lock_of(b));
  AclItem **pp = find_link(b, db, grantee, object_id, kind);
  return pp ? (*pp)->authority : 0;
}

void cache_rmv_db_acls(int db) {
  for (uint32_t b = 0; b < acls_tab.size; b++) {
    WriteLock g(acls_tab.lock_of(b));
    for (AclItem **pp = &acls_tab.buckets[b]; *pp;) {
      AclItem *a = *pp;
      if (a->db_id == db) {
        *pp = a->next;
        mc_free(cata_mem, a);
      } else {
        // Advances only past a kept item; after an unlink *pp is already the next one.
        pp = &a->next;
      }
    }
  }
}

void cache_remove_all_auths(int db) {
  cache_rmv_db_users(db);
  cache_rmv_db_roles(db);
  cache_rmv_db_acls(db);
}
