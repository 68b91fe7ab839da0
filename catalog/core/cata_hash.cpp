// The catalog cache's table and its three primitives (cata_hash.h): the
// bucket and stripe of a key, get, add, remove; and i8toa, which writes
// the id fields of every key.
#include <cstring>

#include "catalog/core/cata_hash_int.h"
#include "base/mem_ctx.h"

CataHash cata_hash;

void init_catalog_cache(int buckets) {
  if (buckets < 1) buckets = 1;
  for (CataStripe &s : cata_hash.stripes) s.lock.init(true);
  cata_hash.buckets = (CataEnt **)mc_alloc0(cata_mem, (uint32_t)buckets * (uint32_t)sizeof(CataEnt *));
  cata_hash.size = (uint32_t)buckets;
}

uint32_t cata_hash_bucket(const char *key, uint32_t size) {
  uint32_t h = 0;
  for (const char *p = key; *p; ++p) h = (h * 37u) ^ (uint32_t)(int32_t)(int8_t)*p;
  int32_t r = (int32_t)h % 1048583;
  return (uint32_t)r % size;
}

void *cata_hash_get(const char *key) {
  void *v = nullptr;
  cata_hash_with(key, false, [&](void *val) { v = val; });
  return v;
}

void cata_hash_add(const char *key, void *value) {
  size_t len = strlen(key);
  CataEnt *e = (CataEnt *)mc_alloc(cata_mem, (uint32_t)(sizeof(CataEnt) + len + 1));
  memcpy(e->key(), key, len + 1);
  e->value = value;
  uint32_t b = cata_hash_bucket(e->key(), cata_hash.size);
  WriteLock g(cata_hash.stripes[b % CATA_STRIPES].lock);
  e->next = cata_hash.buckets[b];
  cata_hash.buckets[b] = e;
}

void *cata_hash_remove(const char *key) {
  if (!key) return nullptr;
  uint32_t b = cata_hash_bucket(key, cata_hash.size);
  CataEnt *hit = nullptr;
  {
    WriteLock g(cata_hash.stripes[b % CATA_STRIPES].lock);
    for (CataEnt **link = &cata_hash.buckets[b]; *link; link = &(*link)->next) {
      if (cata_key_eq((*link)->key(), key)) {
        hit = *link;
        *link = hit->next;
        break;
      }
    }
  }
  if (!hit) return nullptr;
  void *v = hit->value;
  mc_free(cata_mem, hit);
  return v;
}

int i8toa(int64_t v, char *buf) {
  char tmp[20];
  int n = 0;
  // Magnitude as unsigned, so INT64_MIN needs no special case.
  uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  do {
    tmp[n++] = (char)('0' + m % 10);
    m /= 10;
  } while (m);
  int k = 0;
  if (v < 0) buf[k++] = '-';
  while (n) buf[k++] = tmp[--n];
  buf[k] = 0;
  return k;
}
