// plan_window_stage (plan_window.h).
#include "sql/plan/plan_window.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/wind_frame.h"
#include "exec/ops/window.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_ltree_keys.h"

namespace {

// The visitor's return value steers the walk: 1 goes on into the node's operands, 0 stops at this
// node. pick_pass follows the same convention.
int find_window(Expr *e, void *found, void *) {
  if (e->tag != T_ExprWindow) return 1;
  *(bool *)found = true;
  return 0;
}

bool has_window(Expr *e) {
  bool found = false;
  traver_expr(e, find_window, &found, nullptr);
  return found;
}

// The largest window-free parts of an expression: what the Window hands
// through for the operators above it.
int pick_pass(Expr *e, void *out, void *) {
  // A window function gets an output column of its own, so neither it nor its arguments are passed
  // through from here.
  if (e->tag == T_ExprWindow) return 0;
  // A node with a window function somewhere below it cannot be passed through whole, so the walk
  // goes into its parts. In a + SUM(b) OVER (), the sum node is skipped and only a is collected.
  if (has_window(e)) return 1;
  auto **l = (List **)out;
  // Constants need no column, and an expression already in the list gets no second one.
  if (e->tag != T_ExprConst && !member(e, *l)) *l = lappend(*l, e);
  return 0;
}

// fill_group uses this test both to count the argument columns and to place them, so the key
// array's size and its contents agree.
bool has_arg(const ExprWindow *x) { return x->arg && x->win_kind >= WF_LEAD; }

CmpItem *new_item(MemCtx *ctx, int32_t col, Expr *e, int32_t dir, uint8_t nulls_first) {
  TType *t = e->type;
  // A key whose type has no comparison function cannot be sorted or grouped, so planning stops
  // here.
  if (!t || !t->cmp_func) zm_raise(ERROR, ERR_NO_COMP_FUNC, t ? t->name : "");
  auto *it = (CmpItem *)mc_alloc0(ctx, sizeof(CmpItem));
  it->col_no = col;
  it->dir = dir;
  it->type_id = (uint32_t)t->type_id;
  it->cmp = t->cmp_func;
  it->nulls_first = nulls_first;
  return it;
}

// A RANGE bound over the first ORDER BY key: the key reads the current
// row's key while the bound is compiled.
Eval *range_bound(MemCtx *ctx, Expr *bound, Expr *key) {
  if (!bound) return nullptr;
  void *saved = key->eval;
  // The swap makes an occurrence of the key inside the bound compile to the current row's key. The
  // key's own column was compiled earlier in fill_group, so it is not affected.
  key->eval = make_window_key(ctx, tid_of_expr(key));
  Eval *ev;
  try {
    ev = plan_expr(ctx, bound);
  } catch (...) {
    // The key node outlives this call, so its old binding must come back on the error path as
    // well.
    key->eval = saved;
    throw;
  }
  key->eval = saved;
  return ev;
}

// The LEAD/LAG default as a constant cell of the plan.
void default_value(MemCtx *ctx, Expr *d, ZMVar *out) {
  *out = ZMVar{};
  if (!d) return;
  Eval *ev = plan_expr(ctx, d);
  if (ev->kind == EV_CONST) {
    *out = ((EvConst *)ev)->val;
    // The struct copy shares the constant's object, so the copy gives up the ownership flag and
    // only one cell claims it.
    out->cap &= ~CF_OWNS_OBJECT;
    return;
  }
  // Any other default is computed once, at plan time and without a row. The value goes into the
  // plan's memory before the temporary is released, and a null result leaves the cell empty.
  ZMVar v{};
  compute_expr(ev, &v, nullptr);
  if (!var_is_null(&v)) mcSetData(ctx, out, var_ptr(&v), var_len(&v));
  var_release(&v);
}

void fill_fun(MemCtx *ctx, ExprWindow *x, int32_t P, int32_t arg_col, Expr *first_key, int32_t first_dir,
              WindFun *f) {
  f->kind = x->win_kind;
  f->arg_col = arg_col;
  // Columns count from 1 and the partition keys come first: with P = 2 the first ORDER BY key is
  // column 3.
  f->first_order_col = P + 1;
  f->aggr_no = x->win_kind == WF_AGGR ? x->aggr_word : 0;
  f->start_off = x->frame_start;
  f->end_off = x->frame_end;
  // LAST_VALUE's default frame over an ordered window ends at the last
  // peer, as an aggregate's does.
  f->peer = x->running || (x->win_kind == WF_LAST_VALUE && x->order_by && x->frame_opts == 0);
  f->offset = x->offset;
  f->ntile = x->buckets;
  f->distinct = x->distinct;
  f->frame_flags = (uint32_t)x->frame_opts;
  default_value(ctx, x->def_value, &f->def_val);
  if (f->frame_flags & WFR_RANGE) {
    // Without an ORDER BY key there is nothing to measure a RANGE bound against, and both bounds
    // stay null.
    if (!first_key) return;
    Expr *lower, *upper;
    window_bounds(x->frame_opts, first_dir, x->start_bound, x->end_bound, &lower, &upper);
    f->bound1 = range_bound(ctx, lower, first_key);
    f->bound2 = range_bound(ctx, upper, first_key);
    return;
  }
  // A constant ROWS offset is a row count: never negative.
  uint32_t fl = f->frame_flags;
  // Start offsets count backwards and end offsets forwards. A start of 2 FOLLOWING is held as -2,
  // so a positive start_off with WFR_S_FOLL means a negative count was written.
  if (((fl & WFR_S_PREC) && f->start_off < 0) || ((fl & WFR_S_FOLL) && f->start_off > 0) ||
      ((fl & WFR_E_FOLL) && f->end_off < 0) || ((fl & WFR_E_PREC) && f->end_off > 0))
    zm_raise(ERROR, ERR_WINDOW_5258);
  f->bound1 = x->start_bound ? plan_expr(ctx, x->start_bound) : nullptr;
  f->bound2 = x->end_bound ? plan_expr(ctx, x->end_bound) : nullptr;
}

void fill_group(MemCtx *ctx, List *funs, WindGrp *g) {
  // The functions of a group share their PARTITION BY and ORDER BY, so the first one speaks for
  // all.
  auto *x0 = (ExprWindow *)lfirst(funs);
  int32_t P = length(x0->partition_by), O = length(x0->order_by), A = 0;
  for (List *c = funs; c; c = c->next) A += has_arg((ExprWindow *)lfirst(c)) ? 1 : 0;
  g->key_num = P + O + A;
  g->parti_num = P;
  g->order_num = P + O;
  g->fun_num = length(funs);
  // The spare slot keeps the size above zero for OVER () without arguments.
  g->keys = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (g->key_num + 1)));
  g->funs = (WindFun *)mc_alloc0(ctx, (uint32_t)(sizeof(WindFun) * g->fun_num));
  int32_t k = 0;
  // Items are appended through the tail pointer, partition keys before ORDER BY keys, in the same
  // order as the key columns.
  CmpItem **tail = &g->cmp;
  for (List *c = x0->partition_by; c; c = c->next, ++k) {
    auto *e = (Expr *)lfirst(c);
    g->keys[k] = plan_expr(ctx, e);
    *tail = new_item(ctx, k + 1, e, 1, 0);
    tail = &(*tail)->next;
  }
  Expr *first_key = nullptr;
  int32_t first_dir = 1;
  CmpItem *first_item = nullptr;
  for (List *c = x0->order_by; c; c = c->next, ++k) {
    auto *sc = (SortClause *)lfirst(c);
    g->keys[k] = plan_expr(ctx, sc->expr);
    *tail = new_item(ctx, k + 1, sc->expr, sc->dir, sc->nulls_first);
    if (!first_key) {
      first_key = sc->expr;
      first_dir = sc->dir;
      first_item = *tail;
    }
    tail = &(*tail)->next;
  }
  int32_t j = 0;
  for (List *c = funs; c; c = c->next, ++j) {
    auto *x = (ExprWindow *)lfirst(c);
    int32_t arg_col = 0;
    if (has_arg(x)) {
      g->keys[k] = plan_expr(ctx, x->arg);
      // Slots count from 0 and columns from 1: an argument in keys[2] is column 3, which leaves 0
      // to mean no argument.
      arg_col = ++k;
    }
    fill_fun(ctx, x, P, arg_col, first_key, first_dir, &g->funs[j]);
    // A RANGE bound of another type than the key compares across types.
    Expr *b = x->start_bound ? x->start_bound : x->end_bound;
    if (first_item && (x->frame_opts & WFR_RANGE) && b && tid_of_expr(b) != tid_of_expr(first_key)) {
      int32_t no = 0;
      if (CmpFunc f = window_range_cmp(tid_of_expr(first_key), tid_of_expr(b), &no)) first_item->cmp2 = f;
    }
  }
}

}  // namespace

Scan *plan_window_stage(MemCtx *ctx, Query *q, Scan *below, uint16_t &step, uint8_t side) {
  List *groups = plan_window_groups(q->windows);
  int32_t gn = length(groups);
  auto *grps = (WindGrp *)mc_alloc0(ctx, (uint32_t)(sizeof(WindGrp) * (gn ? gn : 1)));
  int32_t i = 0;
  for (List *c = groups; c; c = c->next) fill_group(ctx, (List *)lfirst(c), &grps[i++]);
  // What the operators above read besides the window functions.
  List *pass = nullptr;
  for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_pass, &pass, nullptr);
  for (List *c = q->order_by; c; c = c->next)
    traver_expr(((SortClause *)lfirst(c))->expr, pick_pass, &pass, nullptr);
  int32_t pn = length(pass);
  auto **pev = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (pn + 1)));
  i = 0;
  // These must be compiled before the loops below re-bind the same nodes, or the Window would read
  // its own output instead of the stage below.
  for (List *c = pass; c; c = c->next) pev[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  auto *w = new (ctx) Window(ctx, below, pev, pn, grps, gn, ++step, side);
  // Above the Window: function values first, groups in order, then the
  // pass-through values.
  int32_t out = 0;
  // The numbering has to match the order of grps and pev. With groups of 2 and 1 functions, the
  // functions take outputs 0 to 2 and the first passed value is output 3.
  for (List *g = groups; g; g = g->next)
    for (List *c = (List *)lfirst(g); c; c = c->next, ++out) {
      auto *x = (Expr *)lfirst(c);
      x->eval = make_scan_data(ctx, w, out, tid_of_expr(x));
    }
  for (List *c = pass; c; c = c->next, ++out) {
    auto *e = (Expr *)lfirst(c);
    e->eval = make_scan_data(ctx, w, out, tid_of_expr(e));
  }
  return w;
}
