// The group entry of the hash grouping operators (HashGroup,
// HashGrouping): making one from a row's key values, finding a row's group
// in a bucket chain, and reading keys and states back. Layout in
// hash_group.h.
#pragma once

#include <cstdint>

#include "exec/ops/hash_group.h"
#include "types/ttype.h"
#include "types/zm_var.h"

struct Aggre;
struct SGACtl;

inline constexpr int32_t GRP_ENTRY_MAX = 32768;

// Whether a key value is stored as NULL: NULL, or '' under
// empty_str_as_null (`esn`).
inline bool grp_key_is_null(const ZMVar *v, bool esn) {
  return var_is_null(v) || (esn && var_len(v) == 0);
}
inline int32_t grp_off_abs(int16_t o) { return o < 0 ? -(int32_t)o : (int32_t)o; }

// The hash of k key cells: tag_hash over each cell's bytes and length in
// turn from 0, whatever its NULL flag (a NULL cell holds no bytes); a
// non-NULL NUMERIC, DOUBLE or REAL key (`types`, null: none) by value
// (hash_key_bytes), so values the key compares find equal (1.5 and 1.50,
// -0.0 and 0.0) hash alike.
int32_t grp_key_hash(const ZMVar *keys, int k, const TypeID *types);
// The first entry of `chain` with hash `h` whose keys all compare equal
// to `keys`; null when none.
GrpEntry *grp_find(GrpEntry *chain, int32_t h, const ZMVar *keys, int k, const CmpFunc *cmps,
                   bool esn);
// A new entry for the key cells with every aggregate state initialised
// (not stepped), allocated from `sga`. 230 when larger than 32,768 bytes,
// 1040 when SGA memory is exhausted (`spill_ok`: null instead, so the
// caller can spill).
GrpEntry *grp_new_entry(SGACtl &sga, const ZMVar *keys, int k, Aggre *const *aggrs, int a,
                        int32_t h, bool esn, bool spill_ok = false);
// The bytes of key i (null for NULL) and their length.
const char *grp_key(const GrpEntry *e, int i, int32_t *len);
inline uint8_t *grp_state(GrpEntry *e, int k, int j) {
  return (uint8_t *)e + grp_off_abs(e->off[k + j]);
}
// Key i into `cell`: NULL, up to 8 bytes inline, longer ones pointing into
// the entry (valid while the entry lives).
void grp_key_to_cell(const GrpEntry *e, int i, ZMVar *cell);
