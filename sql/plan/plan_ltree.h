// The hierarchical stage of a query block: its CONNECT BY as one LevelTree
// operator (exec/ops/level_tree.h) over the stage below, with every
// expression above re-bound to the operator's output.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
struct MemCtx;

// Whether the block's ORDER BY is ORDER SIBLINGS BY (led by the
// CONNECT_BY_SIBLINGS marker): the LevelTree takes it, no sort follows.
bool plan_has_siblings(const Query *q);
// Builds the LevelTree over `input`. Errors: 1145 (CONNECT BY without a
// PRIOR equality), 237 (a sibling key that is not a column of the block
// or cannot be compared).
Scan *plan_level_tree(MemCtx *ctx, Query *q, Scan *input, uint16_t &step, uint8_t side);
