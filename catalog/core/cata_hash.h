// The catalog cache: the one node-local map from text keys to catalog
// records, shared by every thread of the process. A chained hash table of
// `cata_hash_size` buckets under 256 writer-preferring read-write locks
// (stripe = bucket mod 256); no eviction, no size limit, no rehashing.
// The map stores untyped pointers and never looks inside them: the typed
// operations (cache_db.h, cache_obj.h, cache_builtin.h) build the keys,
// decide what a record is and who frees it.
//
// Keys: a kind prefix and fields joined by "|", ids written by i8toa,
// "??" in the place of a name in by-id keys (cata_key.h builds them). In
// case-folding mode (g_cata_caps, the negation of `cata_case_sensitive`)
// keys are built with a-z turned into A-Z and compare without regard to
// ASCII letter case; otherwise byte for byte. The primitives take a key
// exactly as passed: they neither build nor fold it.
//
// Hash: h = h * 37 xor (signed byte) over the key in 32-bit wrap-around;
// r = h mod 1048583 with the sign of h; bucket = (u32)r mod size. So
// "T01|0|??|1" lands in bucket 3369, stripe 41 with 8192 buckets.
//
// Concurrency: any thread may call any operation after init_catalog_cache.
// get takes its stripe shared, add and remove exclusive; each holds one
// stripe lock and never allocates or frees under it, so there is no lock
// order. A value is handed out raw: the caller keeps the record alive by
// its own catalog lock (nothing is pinned or counted here). Adding the
// same key twice leaves two entries; the later one is found first.
#pragma once

#include <cstdint>

// Called once at start-up, after the settings are loaded and before any
// catalog access; `buckets` below 1 counts as 1.
void init_catalog_cache(int buckets);

// The value of the first entry with the key, or null (a null key too).
void *cata_hash_get(const char *key);
// Maps the key to the value; no presence test. Out of memory raises 64.
void cata_hash_add(const char *key, void *value);
// Unmaps the first entry with the key and returns its value, or null.
void *cata_hash_remove(const char *key);

// Decimal text of `v` into `buf` (at most 21 bytes with the NUL); the
// number of characters written before the NUL.
int i8toa(int64_t v, char *buf);

// The bucket of a key with `size` buckets (0 for an empty key); its
// stripe is the bucket mod 256.
uint32_t cata_hash_bucket(const char *key, uint32_t size);
inline constexpr int CATA_STRIPES = 256;
