// The window stage of a query block: its window functions (q->windows) as
// one Window operator (exec/ops/window.h) over the stage below, with the
// values the operators above read passed through it.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
struct MemCtx;

// Builds the Window over `below` and re-binds every window function and
// every window-free expression of the targets and ORDER BY to its output.
Scan *plan_window_stage(MemCtx *ctx, Query *q, Scan *below, uint16_t &step, uint8_t side);
