// Partition pruning of a heap-table or index scan: a restraint list of the
// optimizer (sql/opt/parti_restr.h) as the scan's bound lists (IKey,
// exec/scan/parti_keys.h); the scan's partition walk then asks the
// partition layer's tests which partitions those ranges touch. Bounds are
// evaluated when the scan starts, so a parameter's value of each execution
// decides.
//
// Per restraint a low and a high IKey as wide as the level's key: the
// bound columns' bounds (inclusive), every other column open.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"

struct RTable;
struct Index;
struct Expr;
struct IKey;
struct List;

struct PartiRanges {
  IKey **lows = nullptr;
  IKey **highs = nullptr;
  int32_t num = 0;  // 0: every partition
};

PartiRanges plan_parti_ranges(MemCtx *ctx, List *restr);
// An index scan's: the restraints the relation's filter gives the index's
// partitioning (a local index's partitions are its table's).
PartiRanges plan_index_parti_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Index *ix);
// The same for the index's sub-partitions.
PartiRanges plan_index_subparti_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Index *ix);
