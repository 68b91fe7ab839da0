// Plans of sub-query links and sub-query operators (plan_link.cpp): the
// SubQry of a FROM sub-query, the ROWNUM stage of a block, and the doors
// through which plan_expr builds link records.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
struct MemCtx;
struct SubQryPath;

// Path kind 307 over a FROM sub-query: a SubQry of the sub-query's
// targets over its plan; column references to the relation read it.
Scan *plan_sub_qry(MemCtx *ctx, Query *q, SubQryPath *path, uint16_t &step, uint8_t input);
// The ROWNUM stage over `base`: a SubQry that numbers the rows; the
// block's WHERE becomes its stop condition (the ROWNUM bounds) and filter.
Scan *plan_rownum(MemCtx *ctx, Query *q, Scan *base, uint16_t &step, uint8_t input);
// Sets the planner seam's new_sublk and set_sublk in `d`.
struct PlanDoor;
void plan_link_seam_defaults(PlanDoor &d);
