// Cached built-in resolutions and notify items (cache_builtin.h).
#include "catalog/core/cache_builtin.h"

#include "catalog/core/cata_key.h"
#include "base/thd.h"
#include "types/ttype.h"

namespace {

// A comma follows every argument, even one without a type name, so the argument count is part of
// the key: F() and F(,) differ.
struct MethodKey : CataKey {
  MethodKey(const char *name, const TType *const *args, int argc) : CataKey("T5") {
    this->name(name);
    put("(", false);
    for (int i = 0; i < argc; ++i) {
      if (args && args[i]) put(args[i]->name, false);
      put(",", false);
    }
    put(")", false);
  }
};

// Kinds with only two names pass "" as the third. Get, add and delete must all do so, or they
// would build different keys for one entry.
struct ThreeKey : CataKey {
  ThreeKey(const char *prefix, const char *a, const char *b, const char *c) : CataKey(prefix) {
    name(a).name(b).name(c);
  }
};

// The database is read from the calling thread when the key is built, 0 without a thread. An item
// added under one current database is therefore not found or removed after switching to another.
struct NotifyKey : CataKey {
  NotifyKey(const char *first, const char *second) : CataKey("T9") {
    id(curr_thd ? curr_thd->db_id : 0).name(first).name(second);
  }
};

}  // namespace

void *cache_get_method(const char *name, const TType *const *args, int argc) {
  // The temporary key lives until the full expression ends, so its text stays valid throughout the
  // call.
  return cata_hash_get(MethodKey(name, args, argc).c_str());
}

void cache_add_method(const char *name, const TType *const *args, int argc, void *method) {
  MethodKey k(name, args, argc);
  // Look-up and add are two separate calls, so this check alone does not rule out a double entry.
  if (!cata_hash_get(k.c_str())) cata_hash_add(k.c_str(), method);
}

void cache_del_method(const char *name, const TType *const *args, int argc) {
  // The removed value is dropped, not freed: it points into the built-in tables.
  cata_hash_remove(MethodKey(name, args, argc).c_str());
}

void *cache_get_operator(const char *left, const char *op, const char *right) {
  return cata_hash_get(ThreeKey("T6", left, op, right).c_str());
}

void cache_add_operator(const char *left, const char *op, const char *right, void *rec) {
  // Adds without looking first, unlike cache_add_method.
  cata_hash_add(ThreeKey("T6", left, op, right).c_str(), rec);
}

void cache_del_operator(const char *left, const char *op, const char *right) {
  cata_hash_remove(ThreeKey("T6", left, op, right).c_str());
}

void *cache_get_convert(const char *first, const char *second) {
  return cata_hash_get(ThreeKey("T7", first, second, "").c_str());
}

void cache_add_convert(const char *first, const char *second, void *rec) {
  cata_hash_add(ThreeKey("T7", first, second, "").c_str(), rec);
}

void cache_del_convert(const char *first, const char *second) {
  cata_hash_remove(ThreeKey("T7", first, second, "").c_str());
}

void *cache_get_aggr(const char *name, const char *arg_type) {
  return cata_hash_get(ThreeKey("T8", name, arg_type, "").c_str());
}

void cache_add_aggr(const char *name, const char *arg_type, void *aggr) {
  cata_hash_add(ThreeKey("T8", name, arg_type, "").c_str(), aggr);
}

void cache_del_aggr(const char *name, const char *arg_type) {
  cata_hash_remove(ThreeKey("T8", name, arg_type, "").c_str());
}

bool add_notify_item(const char *first, const char *second, const char *text) {
  NotifyKey k(first, second);
  if (cata_hash_get(k.c_str())) return false;
  // The copy is made only after the look-up, so a refused item allocates nothing and the caller
  // keeps its own `text`.
  cata_hash_add(k.c_str(), mc_strdup(cata_mem, text));
  return true;
}

char *find_notify_item(const char *first, const char *second) {
  // The pointer is good only until remove_notify_item frees the text under these names.
  return (char *)cata_hash_get(NotifyKey(first, second).c_str());
}

bool remove_notify_item(const char *first, const char *second) {
  NotifyKey k(first, second);
  if (!cata_hash_get(k.c_str())) return false;
  // The text is freed only after its entry has left the hash, and into the context that mc_owner
  // reports for it.
  if (char *text = (char *)cata_hash_remove(k.c_str())) mc_free(mc_owner(text), text);
  return true;
}
