// Internal to the catalog cache (catalog/core only): the table, its
// entries and the walk that lets a typed operation read or change a
// record while the stripe lock of its key is held (the lookups that copy
// fields, the flag writes).
//
// Guarded fields: a bucket's chain (heads and `next` links) by the stripe
// lock of its bucket (bucket mod 256); `buckets`, `size` never change after
// init_catalog_cache. The clang analysis cannot name an array element, so
// the rule is kept by cata_hash.cpp and cata_hash_with alone.
#pragma once

#include <cstdint>

#include "catalog/core/cata_hash.h"
#include "base/mutex.h"
#include "base/setup.h"

// One mapped key; the key text follows the entry in the same block of
// cata_mem, so an add takes one allocation and a remove one free.
struct CataEnt {
  CataEnt *next;
  void *value;
  char *key() { return (char *)(this + 1); }
};

// A stripe lock on a cache line of its own: readers of different stripes
// would otherwise bounce a shared line between cores.
struct alignas(64) CataStripe {
  RwLock lock;
};

struct CataHash {
  CataEnt **buckets = nullptr;
  uint32_t size = 0;
  CataStripe stripes[CATA_STRIPES];
};
extern CataHash cata_hash;

// Key equality: same length and equal bytes, a-z folded on both sides in
// case-folding mode.
inline bool cata_key_eq(const char *a, const char *b) {
  if (g_cata_caps) {
    for (;; ++a, ++b) {
      unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
      if (x >= 'a' && x <= 'z') x -= 32;
      if (y >= 'a' && y <= 'z') y -= 32;
      if (x != y) return false;
      if (!x) return true;
    }
  }
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

// Finds the first entry of the key with its stripe held (exclusive when
// `excl`) and runs f(value) before the lock is let go; false on a miss.
// f may raise: the guard releases the stripe.
template <class F>
bool cata_hash_with(const char *key, bool excl, F &&f) {
  if (!key) return false;
  uint32_t b = cata_hash_bucket(key, cata_hash.size);
  RwLock &l = cata_hash.stripes[b % CATA_STRIPES].lock;
  auto walk = [&]() {
    for (CataEnt *e = cata_hash.buckets[b]; e; e = e->next) {
      if (cata_key_eq(e->key(), key)) {
        f(e->value);
        return true;
      }
    }
    return false;
  };
  if (excl) {
    WriteLock g(l);
    return walk();
  }
  ReadLock g(l);
  return walk();
}
