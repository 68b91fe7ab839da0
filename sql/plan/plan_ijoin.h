// Index joins (path 305) turned into IndexJoin operators (plan_ijoin.cpp):
// the probed table's path becomes a B-tree scan of the join's index that
// reads only through the join's probe batches, the other input drives.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
struct MemCtx;
struct Path;

Scan *plan_index_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
