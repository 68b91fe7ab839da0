// Partition pruning of a heap-table or index scan: from the relation's filter, the
// ranges of partition-key values its rows can lie in, as the scan's bound
// lists (IKey, exec/scan/parti_keys.h); the scan's partition walk then
// asks the partition layer's tests which partitions those ranges touch.
//
// Restraints come from comparisons (=, <, <=, >, >=, either side),
// BETWEEN, AND (one range of the conjuncts' bounds; else the first side
// that restrains), OR (the union, none when a side restrains nothing) and
// IN lists on the first key column. A bound is a non-NULL constant or a
// statement parameter of the key column's own type: any other value is
// left to the filter, which still tests every condition, so pruning reads
// at least the partitions the rows are in. Bounds are inclusive; columns
// after the first unbound one are open.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"

struct RTable;
struct Index;
struct Expr;
struct IKey;

struct PartiRanges {
  IKey **lows = nullptr;
  IKey **highs = nullptr;
  int32_t num = 0;  // 0: every partition
};

PartiRanges plan_parti_ranges(MemCtx *ctx, RTable *rel, Expr *filter);
// The same for an index scan: a local index's partitions are its table's,
// an index with a scheme of its own is pruned by that scheme's keys.
PartiRanges plan_index_parti_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Index *ix);
