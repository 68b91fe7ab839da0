// Sub-query links and sub-query operators in plans: the link records that
// plan_expr builds (the planner doors new_sublk/set_sublk), the SubQry over
// a FROM sub-query (path kind 307), and the ROWNUM stage of a block.
//
// ROWNUM stage: a SubQry over the block's FROM tree whose call counter the
// block's ROWNUM expressions read. Of the block's WHERE, only the ROWNUM
// bounds (ROWNUM <, <= or = a constant or parameter, either way round)
// become the stop condition, which ends the output at the first row that
// fails it; every other conjunct is the SubQry's filter, tested before a
// row is numbered. A WHERE that stopped at its first failing conjunct would
// end `ROWNUM <= 10 AND x > 5` at the first row with x <= 5.
#include <cstring>

#include "base/err.h"
#include "exec/expr/eval.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_link.h"
#include "sql/plan/plan_util.h"

namespace {

Expr *strip_cast(Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  return e;
}

bool is_own_rownum(Expr *e, const Query *q) {
  e = strip_cast(e);
  return e && e->tag == T_ExprRownum && ((ExprRownum *)e)->qry == q;
}

bool is_fixed_value(Expr *e) {
  e = strip_cast(e);
  return e && (e->tag == T_ExprConst || e->tag == T_ExprParam);
}

// ROWNUM < v, ROWNUM <= v, ROWNUM = v, or the same written the other way
// round: once false for one row, false for every later row.
bool is_rownum_bound(Expr *e, const Query *q) {
  if (!e || e->tag != T_ExprOp) return false;
  auto *o = (ExprOp *)e;
  if (!o->op || !o->left || !o->right || o->third) return false;
  const char *op = o->op;
  if (is_own_rownum(o->left, q) && is_fixed_value(o->right))
    return !strcmp(op, "<") || !strcmp(op, "<=") || !strcmp(op, "=");
  if (is_own_rownum(o->right, q) && is_fixed_value(o->left))
    return !strcmp(op, ">") || !strcmp(op, ">=") || !strcmp(op, "=");
  return false;
}

SubLk *new_sublk(MemCtx *ctx) {
  return make_sublk(ctx, SLK_EXISTS, ROP_NONE, nullptr, nullptr, nullptr, 0, 0, nullptr, false, 0, 0);
}

void set_sublk(SubLk *l, const SubLkSpec &sp) {
  // A selector link has no defined answer: refuse it before it can run.
  if (sp.link_kind == SLK_SELECTOR || sp.link_kind < 0 || sp.link_kind > SLK_SELECTOR)
    zm_raise(ERROR, ERR_NO_SUPPORT);
  l->link_kind = sp.link_kind;
  l->cmp = sp.cmp;
  l->cmp_num = sp.left_num;
  l->lefts = sp.lefts;
  l->cmps = sp.cmps;
  l->target_num = sp.target_num;
  l->targets = sp.targets;
  l->sub = sp.sub;
  l->correlated = sp.correlated;
  l->sel_low = (uint8_t)sp.selector;
  l->sel_flag = ((uint32_t)sp.selector >> 16) != 0;
  l->mode = sp.mode;
  l->zero_when_empty = sp.count_flag;
  l->zero_val = sp.zero_val;
  l->pos_num = sp.out_num;
  l->positions = sp.key_map;
  l->key_num = sp.filter_num;
  l->key_exprs = sp.filter_keys;
  l->key_cmps = sp.filter_cmps;
  l->resid = sp.link_cond;
  // Every compared column must lie inside the sub-query's row.
  for (int32_t i = 0; i < l->cmp_num; ++i)
    if (!l->positions || i >= l->pos_num || l->positions[i] < 0 || l->positions[i] >= l->target_num)
      zm_raise(ERROR, ERR_EXPR);
  if (l->link_kind == SLK_SCALAR && (l->target_num < 1 || (l->pos_num > 0 && l->positions[0] >= l->target_num)))
    zm_raise(ERROR, ERR_EXPR);
}

}  // namespace

Scan *plan_rownum(MemCtx *ctx, Query *q, Scan *base, uint16_t &step, uint8_t input) {
  uint16_t s = ++step;
  auto *sq = new (ctx) SubQry(ctx, base, 0, nullptr, nullptr, nullptr, s, input);
  sq->local = 1;
  // The block's ROWNUM expressions count this operator's rows.
  q->scan = sq;
  Expr *stop = nullptr, *rest = nullptr;
  for (List *c = expand_and_expr(q->where); c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (is_rownum_bound(e, q))
      stop = plan_and_expr(stop, e);
    else
      rest = plan_and_expr(rest, e);
  }
  sq->stop_cond = plan_expr(ctx, stop);
  sq->filter = plan_expr(ctx, rest);
  q->where = nullptr;
  return sq;
}

Scan *plan_sub_qry(MemCtx *ctx, Query *q, SubQryPath *p, uint16_t &step, uint8_t input) {
  (void)q;
  Relation *rel = p->rel;
  if (!rel || rel->tag != T_RSubQry || !((RSubQry *)rel)->query) zm_raise(ERROR, ERR_NO_SUPPORT);
  Query *sub = ((RSubQry *)rel)->query;
  Scan *child = p->sub ? g_plan_door.plan_query(ctx, sub, p->sub, step, 1, true) : nullptr;
  if (child && sub->rownum_used && sub->scan == child) {
    // Nothing numbered the block's rows yet: this operator does.
    child = plan_rownum(ctx, sub, child, step, 1);
  }
  int32_t n = 0;
  Eval **tgts = plan_expr_list(ctx, sub->targets, &n);
  uint16_t s = ++step;
  auto *sq = new (ctx) SubQry(ctx, child, n, tgts, nullptr, nullptr, s, input);
  sq->local = sub->rownum_used ? 1 : 0;
  if (!child) {
    sq->est_rows = 1;
    // A block without FROM has no stack of its own: this operator gives
    // its one row, within its LIMIT and OFFSET.
    if (plan_needs_limit(sub)) {
      sq->limit = sub->top_n ? -1 : sub->limit;
      sq->skip = sub->offset > 0 ? sub->offset : 0;
      sq->local = 1;
    }
  }
  // Column references to the relation read this operator's row.
  rel->scan = sq;
  sq->filter = plan_expr(ctx, p->filter);
  return sq;
}

void plan_link_seam_defaults(PlanDoor &d) {
  d.new_sublk = new_sublk;
  d.set_sublk = set_sublk;
}
