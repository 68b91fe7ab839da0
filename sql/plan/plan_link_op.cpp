// Link paths turned into operators: a HashLink (309) or an IndexLink
// (310) over the outer path's tree and a SubQry of the link's sub-query,
// planned as a block of its own in the same frame and step sequence.
//
// The SubQry yields the sub-query's targets: the link's keys first (the
// sub-query was rewritten so), then the columns its link condition reads
// and the compared columns (at the target position map's places). Column
// references to those targets, in the link condition too, read the
// SubQry's row; references to the outer block read the outer tree's.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/index_link.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/bkey.h"
#include "sql/opt/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_link_op.h"

namespace {

// Error 292: a compared type without a compare function.
constexpr int E_TYPE_NO_CMP = 292;

struct LinkParts {
  SubQry *sub = nullptr;
  Scan *outer = nullptr;
  int32_t m = 0;              // compared pairs
  Eval **lefts = nullptr;
  TypeID *types = nullptr;
  CmpFunc *cmps = nullptr;
  int32_t *positions = nullptr;
  int32_t r = 0;              // keys
  Eval **keys = nullptr;
};

SubQry *plan_link_sub(MemCtx *ctx, Query *sq, uint16_t &step) {
  Scan *child = path_and_plan(ctx, sq, step, 1);
  int32_t n = 0;
  Eval **tgts = plan_expr_list(ctx, sq->targets, &n);
  uint16_t s = ++step;
  auto *sub = new (ctx) SubQry(ctx, child, n, tgts, nullptr, nullptr, s, 2);
  if (!child) sub->est_rows = 1;
  int32_t i = 0;
  for (List *c = sq->targets; c; c = c->next, ++i) {
    auto *t = (Expr *)lfirst(c);
    t->eval = make_scan_data(ctx, sub, i, tid_of_expr(t));
  }
  return sub;
}

// Step 4-6 of both builders: the outer tree, the compared pairs and the
// keys (the correlation values, else the compared values themselves).
void plan_link_parts(MemCtx *ctx, Query *q, LinkPath *p, uint16_t &step, LinkParts &lp) {
  auto *l = (ExprSubLink *)p->link;
  Query *sq = l->sub;
  lp.outer = plan_path(ctx, q, p->outer, step, 1);
  if (!lp.outer) zm_raise(ERROR, ERR_NO_SUPPORT);
  lp.m = length(l->lefts);
  if (lp.m > 0) {
    lp.lefts = plan_expr_list(ctx, l->lefts, &lp.m);
    lp.types = (TypeID *)mc_alloc0(ctx, (uint32_t)(sizeof(TypeID) * (lp.m + 1)));
    lp.cmps = (CmpFunc *)mc_alloc0(ctx, (uint32_t)(sizeof(CmpFunc) * (lp.m + 1)));
    int32_t i = 0;
    for (List *c = l->lefts; c; c = c->next, ++i) {
      auto *e = (Expr *)lfirst(c);
      if (!e->type || !e->type->cmp_func) zm_raise(ERROR, E_TYPE_NO_CMP, e->type && e->type->name ? e->type->name : "?");
      lp.types[i] = (TypeID)tid_of_expr(e);
      lp.cmps[i] = e->type->cmp_func;
    }
  }
  int32_t t = length(sq->targets);
  lp.positions = (int32_t *)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (t + 1)));
  for (int32_t i = 0; i < t; ++i) lp.positions[i] = l->pos_num > 0 && i < l->pos_num ? l->pos_map[i] : i;
  if (l->corr_vals) {
    lp.keys = plan_expr_list(ctx, l->corr_vals, &lp.r);
  } else {
    lp.keys = lp.lefts;
    lp.r = lp.m;
  }
}

// A link returns its outer input's cells unchanged, so each column the
// operators above read is re-bound to the outer cell that holds it: a FROM
// sub-query's or set operation's operator gives its relation's columns in
// column order, not in the order of the path's out_cols (a column read
// twice is one cell there).
void rebind_outer_cells(MemCtx *ctx, Scan *link, Scan *outer, List *cols) {
  int32_t i = 0;
  for (List *c = cols; c; c = c->next, ++i) {
    auto *e = (Expr *)lfirst(c);
    auto *ev = plan_expr(ctx, e);
    int32_t pos = i;
    if (ev && ev->kind == EV_SCAN_DATA && ((EvScanData *)ev)->scan == outer) pos = ((EvScanData *)ev)->col;
    e->eval = make_scan_data(ctx, link, pos, tid_of_expr(e));
  }
}

// A grouped comparison link with the COUNT flag: a key without a group
// compares with COUNT's value over no rows, 0, as the compared target's
// type.
Eval *plan_empty_value(MemCtx *ctx, ExprSubLink *l, const LinkParts &lp) {
  if (!l->count_flag || l->link_kind != SLK_ONE_CMP || lp.m != 1) return nullptr;
  auto *t = (Expr *)nth(lp.positions[0], l->sub->targets);
  if (!t || !t->type) zm_raise(ERROR, ERR_EXPR);
  auto *zero = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
  zero->type = SysTypeI8;
  zero->prec = -1;
  var_set_scalar<int64_t>(&zero->val, 0);
  return plan_expr(ctx, cast_expr(zero, t->type, t->prec));
}

}  // namespace

Scan *plan_hash_link(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  auto *p = (LinkPath *)path;
  auto *l = (ExprSubLink *)p->link;
  if (!l || !l->sub) zm_raise(ERROR, ERR_NO_SUPPORT);
  SubQry *sub = plan_link_sub(ctx, l->sub, step);
  ++step;
  LinkParts lp;
  plan_link_parts(ctx, q, p, step, lp);
  Eval *flt = plan_expr(ctx, p->filter);
  Eval *cond = plan_expr(ctx, l->link_cond);
  uint16_t s = ++step;
  auto *hl = new (ctx) HashLink(ctx, l->link_kind, l->cmp, lp.outer, sub, lp.m, lp.lefts, lp.positions, lp.types,
                                lp.cmps, lp.r, lp.keys, flt, cond, l->selector, 7, s, input);
  hl->empty_val = plan_empty_value(ctx, l, lp);
  rebind_outer_cells(ctx, hl, lp.outer, p->outer->out_cols);
  hl->path = path;
  return hl;
}

// The index scan a link probes: a plain B-tree scan of the path's index
// whose first range is open, so that it reads nothing until probe keys
// come; its filter still holds every condition.
ScanPath *probe_scan_path(ScanPath *sp, Index *ix) {
  auto *c = (ScanPath *)newNode(sizeof(ScanPath), T_ScanPath);
  *c = *sp;
  c->method = SCAN_PLAIN;
  c->index = ix;
  c->keys = nullptr;
  c->hash_keys = nullptr;
  c->rowids = nullptr;
  c->parti_restr = nullptr;
  c->subparti_restr = nullptr;
  return c;
}

Scan *plan_index_link(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input) {
  auto *p = (LinkPath *)path;
  auto *l = (ExprSubLink *)p->link;
  auto *key = (BKey *)p->key;
  if (!l || !l->sub || !key || key->count < 1) zm_raise(ERROR, ERR_NO_SUPPORT);
  Query *sq = l->sub;
  if (p->direction == 0) {
    if (p->outer->tag != T_ScanPath) zm_raise(ERROR, ERR_NO_SUPPORT);
    p->outer = probe_scan_path((ScanPath *)p->outer, p->index);
  } else {
    if (!sq->path || ((Path *)sq->path)->tag != T_ScanPath) zm_raise(ERROR, ERR_NO_SUPPORT);
    sq->path = probe_scan_path((ScanPath *)sq->path, p->index);
  }
  SubQry *sub = plan_link_sub(ctx, sq, step);
  LinkParts lp;
  plan_link_parts(ctx, q, p, step, lp);
  int32_t k = key->count;
  auto **probe = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (k + 1)));
  for (int32_t i = 0; i < k; ++i) probe[i] = plan_expr(ctx, key->bounds[i].low);
  // The path's filter holds for the rows returned, not for candidates:
  // NOT EXISTS over candidates the filter rejected would be TRUE.
  Eval *cond = plan_expr(ctx, l->link_cond);
  Eval *flt = plan_expr(ctx, p->filter);
  uint16_t s = ++step;
  auto *il = new (ctx) IndexLink(ctx, l->link_kind, l->cmp, lp.outer, sub, k, probe, lp.m, lp.lefts, lp.positions,
                                 lp.types, lp.cmps, lp.r, lp.keys, cond, l->selector, 7, p->direction, s, input);
  il->filter = flt;
  rebind_outer_cells(ctx, il, lp.outer, p->outer->out_cols);
  il->path = path;
  return il;
}
