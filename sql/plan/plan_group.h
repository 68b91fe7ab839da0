// Grouping sets of a block's grouping clause (GROUP BY with ROLLUP, CUBE
// or GROUPING SETS) as 32-bit masks over its group expression list, and
// their partition into rollup chains: nested sets one pass of the
// grouping operator produces together.
//
// A grouping vector is an array of 32-bit words: the set count n, then n
// masks (bit i = group expression i); null stands for no sets. Vectors
// come from the current memory context. Clauses over more than 32 group
// expressions and CUBEs of more than GROUPING_CUBE_MAX elements are
// refused (245): the masks could not tell the sets apart, and a CUBE's
// sets double with every element.
#pragma once

#include <cstdint>

#include "exec/ops/hash_grouping.h"
#include "sql/nodes/query_nodes.h"

inline constexpr int32_t GROUPING_MAX_EXPRS = 32;
inline constexpr int32_t GROUPING_CUBE_MAX = 12;

// One rollup chain is the grouping operator's GroupingCore: its columns
// are the group expression indices of the chain's largest set, ascending;
// its levels the chain's sets, widest first (level l groups by the first
// widths[l] columns).
uint32_t *vector_cross_product(uint32_t *a, uint32_t *b);
uint32_t *merge_grouping_vector(uint32_t *a, uint32_t *b);
// The sets of one grouping-clause item (GroupItem or GroupingSet node).
uint32_t *grouping2vector(Node *item);
// The chains of a whole grouping clause, in ctx; their count in `chains`.
GroupingCore *plan_grouping_sets(MemCtx *ctx, List *grouping, int unused, int &chains);
