// plan_with: a WITH item planned once as a WithQry, and the WithRef that
// reads it wherever the item is named.
#include "exec/ops/with_qry.h"
#include "exec/ops/with_ref.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"

WithQry *plan_with_item(MemCtx *ctx, Query *, RSubQry *item) {
  if (item->with_qry) return (WithQry *)item->with_qry;
  Query *wq = item->query;
  if (!wq || !wq->path) zm_raise(ERROR, ERR_NO_SUPPORT);
  uint16_t &step = exec_thd()->step_no;
  Scan *tree = plan_query(ctx, wq, (Path *)wq->path, step, 1, false);
  int32_t n = 0;
  auto **targets = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (length(wq->targets) + 1)));
  for (List *c = wq->targets; c; c = c->next) targets[n++] = plan_expr(ctx, (Expr *)lfirst(c));
  uint16_t s = ++step;
  auto *w = new (ctx) WithQry(ctx, n, targets, tree, s);
  w->name = item->alias;
  item->with_qry = w;
  return w;
}

Scan *plan_with_scan(MemCtx *ctx, Query *, WithRefPath *path, uint16_t &step, uint8_t input) {
  RWithRef *rel = path->rel;
  auto *item = (RSubQry *)rel->with_item;
  if (!item || item->tag != T_RSubQry || !item->with_qry) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The filter reads the operator's cells, filled first: a sub-query it
  // runs moves the current row to its own rows, so the columns of this
  // relation it reads (listed by pick_fields) cannot read the stored row.
  List *cols = nullptr;
  for (List *c = path->out_cols; c; c = c->next) cols = lappend(cols, lfirst(c));
  if (path->filter) traver_expr(path->filter, pick_fields, rel, &cols);
  int32_t n = 0;
  auto **targets = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (length(cols) + 1)));
  for (List *c = cols; c; c = c->next) targets[n++] = plan_expr(ctx, (Expr *)lfirst(c));
  uint16_t s = ++step;
  auto *w = new (ctx) WithRef(ctx, n, targets, (WithQry *)item->with_qry, nullptr, s, input);
  plan_rebind(ctx, w, cols);
  w->filter = plan_expr(ctx, path->filter);
  rel->scan = w;
  return w;
}

void plan_with_seam_defaults(PlanDoor &d) {
  d.plan_with_item = [](MemCtx *ctx, Query *q, Relation *item) -> void * {
    if (!item || item->tag != T_RSubQry) zm_raise(ERROR, ERR_NO_SUPPORT);
    return plan_with_item(ctx, q, (RSubQry *)item);
  };
}
