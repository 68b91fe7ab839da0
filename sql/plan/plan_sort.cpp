// plan_sort: the ORDER BY of a block as one OrderBy over the rows below.
// The sorted row holds the block's targets, then any sort expression that
// is not a target; with DISTINCT every target not already a key becomes
// a further ascending key, so one sort both orders and removes duplicates.
#include <cmath>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/ops/order_by.h"
#include "exec/scan.h"
#include "exec/sort.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"

namespace {

constexpr int E_NO_COMP_FUNC = 237;

CmpFunc sort_cmp(const Expr *e) {
  CmpFunc f = e->type ? e->type->cmp_func : nullptr;
  if (!f) zm_raise(ERROR, E_NO_COMP_FUNC, e->type && e->type->name ? e->type->name : "?");
  return f;
}

int32_t target_pos(List *targets, const Expr *e) {
  int32_t i = 0;
  for (List *c = targets; c; c = c->next, ++i)
    if (lfirst(c) == e) return i;
  return -1;
}

}  // namespace

OrderBy *plan_sort(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input) {
  int32_t n = length(q->targets), m = length(q->order_by);
  auto **evals = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (size_t)(n + m + 1)));
  int32_t i = 0;
  for (List *c = q->targets; c; c = c->next) evals[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  int32_t cols = n;
  // At most one key per column: m ORDER BY items, then the DISTINCT ones.
  auto *keys = (CmpItem *)mc_alloc0(ctx, (uint32_t)(sizeof(CmpItem) * (size_t)(n + m + 1)));
  std::vector<bool> used((size_t)(n + m), false);
  int32_t k = 0;
  for (List *c = q->order_by; c; c = c->next) {
    auto *item = (SortClause *)lfirst(c);
    int32_t col = target_pos(q->targets, item->expr);
    if (col < 0) {
      col = cols++;
      evals[col] = plan_expr(ctx, item->expr);
    }
    CmpItem &it = keys[k++];
    it.col_no = col;
    it.dir = item->dir;
    it.type_id = (uint32_t)tid_of_expr(item->expr);
    it.cmp = sort_cmp(item->expr);
    it.nulls_first = item->nulls_first;
    used[(size_t)col] = true;
  }
  if (q->distinct && m < cols) {
    int32_t j = 0;
    for (List *c = q->targets; c; c = c->next, ++j) {
      if (used[(size_t)j]) continue;
      auto *e = (Expr *)lfirst(c);
      CmpItem &it = keys[k++];
      it.col_no = j;
      it.dir = 1;
      it.type_id = (uint32_t)tid_of_expr(e);
      it.cmp = sort_cmp(e);
    }
  }
  for (int32_t x = 0; x + 1 < k; ++x) keys[x].next = &keys[x + 1];
  int64_t ties = 0;
  if (q->top_n) {
    ties = q->limit;
    q->limit = -1;
  }
  uint16_t s = ++step;
  auto *op = new (ctx)
      OrderBy(ctx, child, cols, evals, k ? keys : nullptr, ties, q->distinct != 0, q->order_opt, false, s, input);
  double rows = child->est_rows;
  op->est_rows = rows;
  op->est_cost = rows > 0 ? rows * std::log(rows) + child->est_cost : child->est_cost;
  q->order_by = nullptr;
  plan_rebind(ctx, op, q->targets);
  return op;
}
