// plan_distinct: the hash DISTINCT over a block's stack when no ORDER BY
// takes the duplicates out while sorting.
#include "exec/ops/distinct.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"

namespace {

constexpr uint32_t DISTINCT_MIN_BUCKETS = 200;
constexpr uint32_t DISTINCT_MAX_BUCKETS = 0x100000;

}  // namespace

uint32_t plan_distinct_capacity(double est_rows) {
  // Compared as unsigned 32-bit values: a negative or huge estimate
  // lands on a bound.
  uint32_t c = est_rows >= 4294967295.0 ? 0xFFFFFFFFu : est_rows > 0 ? (uint32_t)est_rows : 0;
  if (c < DISTINCT_MIN_BUCKETS) c = DISTINCT_MIN_BUCKETS;
  if (c > DISTINCT_MAX_BUCKETS) c = DISTINCT_MAX_BUCKETS;
  return c;
}

Scan *plan_distinct(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input) {
  int32_t n = 0;
  Eval **targets = plan_expr_list(ctx, q->targets, &n);
  uint16_t s = ++step;
  auto *d = new (ctx) Distinct(ctx, child, targets, n, plan_distinct_capacity(child->est_rows), s, input);
  d->est_cost = child->est_cost;
  plan_rebind(ctx, d, q->targets);
  d->parallel = (uint16_t)q->parallel;
  return d;
}
