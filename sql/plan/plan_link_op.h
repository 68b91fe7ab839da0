// Builders of the link paths (plan_link_op.cpp): kind 309 a HashLink,
// kind 310 an IndexLink, each over the outer path's tree and a SubQry of
// the link's sub-query.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
struct MemCtx;
struct Path;

Scan *plan_hash_link(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
Scan *plan_index_link(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
