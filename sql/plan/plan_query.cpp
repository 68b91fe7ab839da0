// plan_query: the operator stack of one query block over the tree of its
// FROM part. Stages in order: the ROWNUM sub-query, the hierarchy,
// grouping or aggregation, windows, ORDER BY, DISTINCT. Each stage's
// operator belongs to the executor's operator set; until a stage's
// operator exists, a block that needs it is refused with 245.
#include "base/err.h"
#include "exec/scan.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_door.h"
#include "sql/plan/plan_int.h"

namespace {

// Stages a block needs above its FROM tree.
enum : uint32_t {
  STAGE_ROWNUM = 1,
  STAGE_CONNECT = 2,
  STAGE_AGGR = 4,
  STAGE_GROUP = 8,
  STAGE_WINDOW = 16,
  STAGE_ORDER = 32,
  STAGE_DISTINCT = 64,
};

uint32_t stages_of(const Query *q) {
  uint32_t b = 0;
  if (q->rownum_used) b |= STAGE_ROWNUM;
  if (q->connect_by) b |= STAGE_CONNECT;
  if (q->aggrs) b |= STAGE_AGGR;
  if (q->group_exprs) b |= STAGE_GROUP;
  if (q->windows) b |= STAGE_WINDOW;
  if (q->order_by) b |= STAGE_ORDER;
  if (q->distinct) b |= STAGE_DISTINCT;
  return b;
}

void set_degree(Scan *s, const Query *q) { s->parallel = (uint16_t)q->parallel; }

}  // namespace

Scan *plan_query(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input, bool sub) {
  uint32_t b = stages_of(q);
  if (sub && (b == 0 || b == STAGE_ROWNUM)) {
    // The ROWNUM stage of a FROM sub-query is its SubQry's.
    Scan *base = plan_path(ctx, q, path, step, input);
    if (!base) zm_raise(ERROR, ERR_NO_SUPPORT);
    q->scan = base;
    set_degree(base, q);
    return base;
  }
  // Every stage above the FROM tree needs an operator not built yet:
  // refuse before planning anything rather than return unstacked rows.
  if (b) zm_raise(ERROR, ERR_NO_SUPPORT);
  Scan *base = plan_path(ctx, q, path, step, input);
  if (!base) zm_raise(ERROR, ERR_NO_SUPPORT);
  set_degree(base, q);
  q->scan = base;
  return base;
}

void plan_build_fill_doors() {
  g_plan_door.plan_query = [](MemCtx *ctx, Query *q, void *path, uint16_t &step, uint8_t side, bool sub) {
    return plan_query(ctx, q, (Path *)path, step, side, sub);
  };
}
