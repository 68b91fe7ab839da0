// Partition-key ranges of table scans: the planner's bound lists (`IKey`:
// a value count, then that many Eval pointers, 1 standing for a bound above
// every value and -1 for one below every value) evaluated for one run and
// merged into ascending disjoint ranges for the partition tests.
//
// Merged keys are storage `Key`s (bt_search.h): per value a type id, a
// bound flag (0 value, 1 above all, -1 below all) and the cell. Key order
// goes over the left key's values: a bound flag decides first, then NULL
// sorts below every value, then the left type's compare function.
//
// Arrays come from the current memory context on every run and live as
// long as it does. No locks.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"
#include "storage/btree/bt_search.h"

struct Eval;
class TabScan;

struct IKey {
  int32_t num;
  int32_t pad;
  Eval **vals() { return (Eval **)(this + 1); }
};
static_assert(sizeof(IKey) == 8);

inline Eval *const IKEY_ABOVE = (Eval *)1;
inline Eval *const IKEY_BELOW = (Eval *)-1;
inline constexpr int IKEY_MAX_VALS = 32;

// The merged ranges of one list; num 0: no pruning by key.
struct PartiKeys {
  int32_t num;
  Key *lows;
  Key *highs;
};

// A bound list of `num` IKeys made in `mem` (tests and the planner).
IKey *make_ikey(MemCtx *mem, int32_t n, Eval *const *vals);

// <0, 0, >0.
int parti_key_cmp(const Key &a, const Key &b);

// Evaluates the scan's partition and sub-partition ranges for this run
// and merges each list.
void init_parti_keys(TabScan *scan, char *frame, PartiKeys &parti, PartiKeys &subparti);
