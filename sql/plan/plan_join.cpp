// Join paths turned into join operators: nested-loop joins (302), hash
// joins (304) and the explicit joins of the FROM clause (308), whose own
// join path is planned under a private query record of the block.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/nest_join.h"
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"

namespace {

// The join kinds the operators take; JOIN_UNION has no operator.
void need_join_kind(int32_t jtype) {
  if (jtype < JOIN_INNER || jtype > JOIN_RIGHT) zm_raise(ERROR, ERR_NO_SUPPORT);
}

// An inner join tests its filter with the join condition: one test per
// pair, and no residual pass.
void fold_inner_filter(JoinPath *j) {
  if (j->jtype != JOIN_INNER || !j->filter) return;
  j->join_cond = plan_and_expr(j->join_cond, j->filter);
  j->filter = nullptr;
}

Expr *redir_walk(Expr *e, void *j, void *q) { return redir_subjoin_expr(e, (RSubJoin *)j, (Query *)q); }

bool is_const_false(const Expr *e) {
  if (!e || e->tag != T_ExprConst) return false;
  const ZMVar *v = &((const ExprConst *)e)->val;
  return !var_is_null(v) && var_len(v) == 1 && *(const int8_t *)var_ptr(v) == 0;
}

}  // namespace

void plan_rebind_at(MemCtx *ctx, Scan *s, List *op_cols, List *exprs) {
  for (List *c = exprs; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    int i = member_no(e, op_cols);
    if (i >= 0) e->eval = make_scan_data(ctx, s, i, tid_of_expr(e));
  }
}

Scan *plan_nest_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  auto *j = (JoinPath *)path;
  need_join_kind(j->jtype);
  fold_inner_filter(j);
  Scan *outer = plan_path(ctx, q, j->outer(), step, 1);
  if (!outer) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The outer row stays current while the whole inner input is read.
  plan_plain_read(outer, 0);
  Scan *inner = plan_path(ctx, q, j->inner(), step, 2);
  if (!inner) zm_raise(ERROR, ERR_NO_SUPPORT);
  int32_t n = 0;
  Eval **tgts = plan_expr_list(ctx, j->out_cols, &n);
  Eval *cond = plan_expr(ctx, j->join_cond);
  Eval *flt = plan_expr(ctx, j->filter);
  uint16_t s = ++step;
  auto *nj = new (ctx) NestJoin(ctx, n, tgts, outer, inner, cond, flt, j->jtype, true, s, input);
  plan_rebind(ctx, nj, j->out_cols);
  nj->path = path;
  return nj;
}

Scan *plan_hash_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  auto *j = (JoinPath *)path;
  need_join_kind(j->jtype);
  fold_inner_filter(j);
  Scan *build = plan_path(ctx, q, j->inner(), step, 2);
  if (!build) zm_raise(ERROR, ERR_NO_SUPPORT);
  Scan *probe = plan_path(ctx, q, j->outer(), step, 1);
  if (!probe) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *okeys_l = (List *)j->fourth, *ikeys_l = (List *)j->fifth;
  int32_t n = length(ikeys_l);
  auto **okeys = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (n + 1)));
  auto **ikeys = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (n + 1)));
  int32_t k = 0;
  for (List *o = okeys_l, *i = ikeys_l; o && i; o = o->next, i = i->next, ++k) {
    ikeys[k] = plan_expr(ctx, (Expr *)lfirst(i));
    okeys[k] = plan_expr(ctx, (Expr *)lfirst(o));
  }
  Eval *cond = plan_expr(ctx, j->join_cond);
  Eval *flt = plan_expr(ctx, j->filter);
  int32_t t = 0;
  Eval **tgts = plan_expr_list(ctx, j->out_cols, &t);
  uint16_t s = ++step;
  auto *hj = new (ctx) HashJoin(ctx, t, tgts, probe, build, k, okeys, ikeys, cond, flt, j->jtype, s, input);
  plan_rebind(ctx, hj, j->out_cols);
  hj->path = path;
  return hj;
}

Expr *redir_subjoin_expr(Expr *e, RSubJoin *j, Query *) {
  if (e->tag != T_ExprAttr) return e;
  auto *a = (ExprAttr *)e;
  if (a->rel != j || a->col_no < 0 || a->col_no >= j->col_num || !j->cols[a->col_no]->expr) return e;
  return j->cols[a->col_no]->expr;
}

Scan *plan_sub_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  auto *jp = (JoinRelPath *)path;
  RSubJoin *rel = jp->rel;
  Path *inner = jp->join;
  if (!inner) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The join's own record: its own path depth, and the outer link that
  // keeps the plain-read rule on the statement's outermost query. It
  // lives in the plan memory with everything planned under it.
  auto *own = (Query *)mc_alloc0(ctx, sizeof(Query));
  own->tag = T_Query;
  own->outer = q;
  own->level = q->level;
  own->limit = -1;
  Expr *f = jp->filter;
  if (is_const_false(f)) {
    inner->filter = f;
  } else if (f) {
    f = traver_modify_expr(f, redir_walk, rel, q);
    inner->filter = plan_and_expr(inner->filter, f);
  }
  Scan *op = plan_path(ctx, own, inner, step, input);
  if (!op) zm_raise(ERROR, ERR_NO_SUPPORT);
  rel->scan = op;
  // The join relation's columns where the operator delivers them.
  plan_rebind_at(ctx, op, inner->out_cols, jp->out_cols);
  return op;
}
