// Key values that meet by value, for every operator that hashes keys or
// compares them for equality by their stored bytes: hash joins, grouping,
// DISTINCT and set operations, IN lists, sub-query links (exec/hash_row.h)
// and the table hash cache (catalog/table/tab_hash_cache.h). Bytes alone
// would keep 1.5 and 1.50 (or -0 and 0) of NUMERIC apart, and the DOUBLE or
// REAL -0.0 and 0.0, which `=` finds equal. Each key has a kind:
//   KEY_NUMERIC  hashed with num_hash, compared with numeric_cmp;
//   KEY_FLOAT    hashed and compared by its bytes with -0.0 taken as 0.0;
//   KEY_BYTES    hashed with tag_hash, compared by length and bytes.
// Equal values thus hash alike and test equal. The values themselves are
// left as they are. Here below storage/ and catalog/ so that a hash the
// table layer stores and one the executor computes agree.
#pragma once

#include <cstdint>

inline constexpr uint8_t KEY_BYTES = 0;
inline constexpr uint8_t KEY_NUMERIC = 1;
inline constexpr uint8_t KEY_FLOAT = 2;

// The kind of a key of this type.
uint8_t key_kind_of(int32_t type_id);
// NUMERIC image hash: equal values of any scale and sign hash alike.
int32_t num_hash(int32_t seed, const void *dec, int32_t len);
// A DOUBLE or REAL key's bytes with -0.0 as 0.0, into `to`; false for a
// length of neither type.
bool float_key_bytes(const void *p, int len, uint8_t *to);
// Continues h over a non-NULL key value's bytes by its kind.
int32_t hash_key_bytes(int32_t h, const void *p, int32_t len, uint8_t kind);
bool key_equal(const void *a, int la, const void *b, int lb, uint8_t kind);
