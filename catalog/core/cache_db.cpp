// Cached databases and schemas (cache_db.h): their keys, adds, lookups,
// flags and deletes over the catalog cache primitives.
#include "catalog/core/cache_db.h"

#include <cstring>

#include "catalog/core/cata_hash_int.h"
#include "catalog/core/cata_if.h"
#include "catalog/core/cata_key.h"

namespace {

// Name and id keys of one record differ in their prefix ("T1" and "T01", "T2" and "T02"), so a
// name made of digits cannot be taken for an id.
struct DbNameKey : CataKey {
  explicit DbNameKey(const char *name) : CataKey("T1") { this->name(name).name("").name(""); }
};
struct DbIdKey : CataKey {
  explicit DbIdKey(int db_id) : CataKey("T01") { id(0).name("??").id(db_id); }
};
struct SchNameKey : CataKey {
  SchNameKey(int db_id, const char *name) : CataKey("T2") { id(db_id).name(name).name(""); }
};
struct SchIdKey : CataKey {
  SchIdKey(int db_id, int schema_id) : CataKey("T02") { id(db_id).name("??").id(schema_id); }
};

// The owning context is found from the pointer itself, so the delete functions need not know where
// a record was allocated.
void free_rec(void *p) { mc_free(mc_owner(p), p); }

// The record is copied inside the callback, while the entry is held, so the caller keeps no
// pointer that a later delete could free. On a miss `out` is left alone.
bool get_db(const char *key, DBInfo &out) {
  return cata_hash_with(key, false, [&](void *v) { out = *(DBInfo *)v; });
}

}  // namespace

// One record is reachable under two keys, and the cache takes it over: the delete functions free
// it. Each must therefore remove both entries before the record goes.
void cache_add_dbinfo(const char *name, DBInfo *rec) {
  DbNameKey nk(name);
  if (!cata_hash_get(nk.c_str())) cata_hash_add(nk.c_str(), rec);
  DbIdKey ik(rec->db_id);
  if (!cata_hash_get(ik.c_str())) cata_hash_add(ik.c_str(), rec);
  cata_reg_listener(rec->db_id, 0);
}

bool cache_get_dbinfo(const char *name, DBInfo &out) { return get_db(DbNameKey(name).c_str(), out); }
bool cache_get_dbinfo(int db_id, DBInfo &out) { return get_db(DbIdKey(db_id).c_str(), out); }

void cache_del_dbinfo(int db_id) {
  DBInfo *rec = (DBInfo *)cata_hash_remove(DbIdKey(db_id).c_str());
  if (!rec) return;
  // The other key is built from the record's own name, so this has to come before free_rec.
  cata_hash_remove(DbNameKey(rec->name).c_str());
  free_rec(rec);
}

void cache_del_dbinfo(const char *name) {
  DBInfo *rec = (DBInfo *)cata_hash_remove(DbNameKey(name).c_str());
  if (!rec) return;
  // The listener and the id key both need rec->db_id, so they are dealt with while the record is
  // still alive.
  cata_unreg_listener(rec->db_id, 0);
  cata_hash_remove(DbIdKey(rec->db_id).c_str());
  free_rec(rec);
}

bool cache_get_db_reg_modify(int db_id) {
  bool flag = false;
  // The flag is read in place through an atomic; relaxed order is enough for the value itself but
  // orders no other data. An uncached database reads as false.
  cata_hash_with(DbIdKey(db_id).c_str(), true,
                 [&](void *v) { flag = ((DBInfo *)v)->reg_modify.load(std::memory_order_relaxed); });
  return flag;
}

void cache_set_db_reg_modify(int db_id, bool flag) {
  cata_hash_with(DbIdKey(db_id).c_str(), true,
                 [&](void *v) { ((DBInfo *)v)->reg_modify.store(flag, std::memory_order_relaxed); });
}

void cache_set_db_encry(int db_id, int encry_id) {
  // Changes the cached record only; nothing happens when the database is not cached.
  cata_hash_with(DbIdKey(db_id).c_str(), true,
                 [&](void *v) { ((DBInfo *)v)->encry_id.store((uint32_t)encry_id, std::memory_order_relaxed); });
}

bool cache_add_schema(int db_id, const char *name, Schema *rec) {
  SchNameKey nk(db_id, name);
  // On false nothing was stored, and the record still belongs to the caller.
  if (cata_hash_get(nk.c_str())) return false;
  cata_hash_add(nk.c_str(), rec);
  SchIdKey ik(db_id, rec->schema_id);
  if (!cata_hash_get(ik.c_str())) cata_hash_add(ik.c_str(), rec);
  cata_reg_listener(db_id, rec->schema_id);
  return true;
}

int cache_get_schema_id(int db_id, const char *name) {
  // 0 doubles as the answer for a schema that is not cached.
  int id = 0;
  cata_hash_with(SchNameKey(db_id, name).c_str(), false, [&](void *v) { id = ((Schema *)v)->schema_id; });
  return id;
}

int cache_get_schema_owner(int db_id, int schema_id) {
  int owner = 0;
  cata_hash_with(SchIdKey(db_id, schema_id).c_str(), false, [&](void *v) { owner = ((Schema *)v)->user_id; });
  return owner;
}

char *cache_get_schema_name(int db_id, int schema_id) {
  // Copied out under the stripe lock, allocated after it is let go.
  char name[CATA_NAME_LEN + 1];
  bool hit = cata_hash_with(SchIdKey(db_id, schema_id).c_str(), false, [&](void *v) {
    // The copy takes the full buffer size whatever the name's length, so Schema::name must be at
    // least CATA_NAME_LEN + 1 bytes. The last byte is then forced to zero.
    memcpy(name, ((Schema *)v)->name, sizeof name);
    name[CATA_NAME_LEN] = 0;
  });
  // The caller gets its own copy in its current memory context, or null on a miss.
  return hit ? mc_strdup(curr_mem(), name) : nullptr;
}

bool cache_get_schema_reg_modify(int db_id, int schema_id) {
  bool flag = false;
  cata_hash_with(SchIdKey(db_id, schema_id).c_str(), false,
                 [&](void *v) { flag = ((Schema *)v)->reg_modify.load(std::memory_order_relaxed); });
  return flag;
}

void cache_set_schema_reg_modify(int db_id, int schema_id, bool flag) {
  cata_hash_with(SchIdKey(db_id, schema_id).c_str(), true,
                 [&](void *v) { ((Schema *)v)->reg_modify.store(flag, std::memory_order_relaxed); });
}

void cache_del_schema(int db_id, int schema_id) {
  Schema *rec = (Schema *)cata_hash_remove(SchIdKey(db_id, schema_id).c_str());
  if (!rec) return;
  // This entry holds the same record; its returned pointer is ignored, so the record is freed just
  // once below.
  cata_hash_remove(SchNameKey(db_id, rec->name).c_str());
  free_rec(rec);
}

void cache_del_schema(int db_id, const char *name) {
  Schema *rec = (Schema *)cata_hash_remove(SchNameKey(db_id, name).c_str());
  if (!rec) return;
  // Both ids come from the record, so the listener and the id entry go before the memory does.
  cata_unreg_listener(rec->db_id, rec->schema_id);
  cata_hash_remove(SchIdKey(db_id, rec->schema_id).c_str());
  free_rec(rec);
}
