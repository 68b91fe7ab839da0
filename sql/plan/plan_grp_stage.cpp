// The grouping stage of a block: Aggr (aggregates without GROUP BY),
// HashGroup, SortGroup (DISTINCT aggregates and those that need sorted
// input) and HashGrouping (ROLLUP, CUBE, GROUPING SETS). Each compiles its
// keys and aggregate arguments over the rows below, then re-binds the
// group expressions to columns 0..n-1, the aggregates to n..n+m-1 and the
// grouping functions to column n + m, so everything above reads the
// operator's row; HAVING is compiled last, over that row.
#include <cmath>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/aggr.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/sort_group.h"
#include "exec/scan.h"
#include "exec/sort.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_group.h"
#include "sql/plan/plan_int.h"
#include "types/registry.h"

namespace {

constexpr int E_GRP_NO_COMP = 243;
constexpr int E_TYPE_NO_CMP = 292;

const char *type_name_of(const Expr *e) { return e->type && e->type->name ? e->type->name : "?"; }

// The compare routine of a grouping key's type; `err` when there is none.
CmpFunc key_cmp(const Expr *e, int err) {
  CmpFunc f = e->type ? e->type->cmp_func : nullptr;
  if (!f) {
    if (err == E_TYPE_NO_CMP)
      zm_raise(ERROR, err, type_name_of(e));
    else
      zm_raise(ERROR, err);
  }
  return f;
}

// COUNT(*) carries no argument: every row counts, so it steps a constant.
Eval *aggr_arg(MemCtx *ctx, AggrItem *it) {
  if (it->arg) return plan_expr(ctx, it->arg);
  ZMVar one{};
  var_set_scalar<int32_t>(&one, 1);
  return make_const_node(ctx, &one, TID_I4);
}

// Aggregate item j: result slot n + j, argument into evals[n + j].
void compile_aggrs(MemCtx *ctx, Query *q, int32_t n, Eval **evals, Aggre **descs, bool *distinct) {
  int32_t j = 0;
  for (List *c = q->aggrs; c; c = c->next, ++j) {
    auto *it = (AggrItem *)lfirst(c);
    it->out_pos = n + j;
    descs[j] = it->aggr;
    if (distinct) distinct[j] = it->distinct != 0;
    evals[n + j] = aggr_arg(ctx, it);
  }
}

void rebind_aggrs(MemCtx *ctx, Query *q, Scan *op) {
  for (List *c = q->aggrs; c; c = c->next) {
    auto *it = (AggrItem *)lfirst(c);
    it->scan = op;
    if (it->ref) it->ref->eval = make_scan_data(ctx, op, it->out_pos, tid_of_expr(it->ref));
  }
}

template <class T>
T *alloc_array(MemCtx *ctx, int32_t n) {
  return (T *)mc_alloc0(ctx, (uint32_t)(sizeof(T) * (size_t)(n + 1)));
}

struct Arrays {
  Eval **evals;
  TypeID *types;
  CmpFunc *cmps;
  Aggre **descs;
  bool *distinct;
};

Arrays new_arrays(MemCtx *ctx, int32_t n, int32_t m) {
  return Arrays{alloc_array<Eval *>(ctx, n + m), alloc_array<TypeID>(ctx, n), alloc_array<CmpFunc>(ctx, n),
                alloc_array<Aggre *>(ctx, m), alloc_array<bool>(ctx, m)};
}

// Group expression i compiled into evals[i] with its type and compare
// routine (292 without one).
void compile_hash_keys(MemCtx *ctx, Query *q, Arrays &a) {
  int32_t i = 0;
  for (List *c = q->group_exprs; c; c = c->next, ++i) {
    auto *e = (Expr *)lfirst(c);
    a.evals[i] = plan_expr(ctx, e);
    a.types[i] = (TypeID)tid_of_expr(e);
    a.cmps[i] = key_cmp(e, E_TYPE_NO_CMP);
  }
}

// A target equal to key i but not the same node (the analyser copies a
// named shared expression such as LEVEL to give the target its own name)
// reads that key too: bound by pointer alone it would read the operator
// below, whose row is gone by then.
void rebind_key_copies(MemCtx *ctx, Query *q, Scan *op, List *keys) {
  for (List *t = q->targets; t; t = t->next) {
    auto *e = (Expr *)lfirst(t);
    int32_t i = 0;
    for (List *k = keys; k && e != lfirst(k); k = k->next, ++i) {
      if (!expr_equal(e, (Expr *)lfirst(k))) continue;
      e->eval = make_scan_data(ctx, op, i, tid_of_expr(e));
      break;
    }
  }
}

void finish_group(MemCtx *ctx, Query *q, Scan *op, List *keys) {
  plan_rebind(ctx, op, keys);
  rebind_key_copies(ctx, q, op, keys);
  rebind_aggrs(ctx, q, op);
  op->filter = plan_expr(ctx, q->having);
}

bool in_list(List *l, const void *p) {
  for (List *c = l; c; c = c->next)
    if (lfirst(c) == p) return true;
  return false;
}

SortClause *new_sort_item(Expr *e) {
  auto *s = (SortClause *)newNode(sizeof(SortClause), T_SortClause);
  s->expr = e;
  s->dir = 1;
  return s;
}

}  // namespace

bool aggr_have_sort(const Query *q) {
  for (List *c = q->aggrs; c; c = c->next) {
    auto *it = (AggrItem *)lfirst(c);
    if (it->distinct || (it->aggr && it->aggr->keep_sorted)) return true;
  }
  return false;
}

List *plan_sort_group_keys(Query *q) {
  bool follow = !q->distinct;
  for (List *c = q->order_by; c && follow; c = c->next)
    follow = in_list(q->group_exprs, ((SortClause *)lfirst(c))->expr);
  List *keys = nullptr;
  if (follow) {
    // The sort that groups also gives the ORDER BY: the group expressions
    // it lacks follow it, ascending.
    for (List *c = q->group_exprs; c; c = c->next) {
      bool listed = false;
      for (List *o = q->order_by; o && !listed; o = o->next) listed = ((SortClause *)lfirst(o))->expr == lfirst(c);
      if (!listed) q->order_by = lappend(q->order_by, new_sort_item((Expr *)lfirst(c)));
    }
    for (List *c = q->order_by; c; c = c->next) keys = lappend(keys, lfirst(c));
  } else {
    for (List *c = q->group_exprs; c; c = c->next) keys = lappend(keys, new_sort_item((Expr *)lfirst(c)));
  }
  return keys;
}

Scan *plan_sort_group(MemCtx *ctx, Query *q, Scan *input, List *keys, double groups, uint16_t &step,
                      uint8_t side) {
  int32_t n = length(keys), m = length(q->aggrs);
  Arrays a = new_arrays(ctx, n, m);
  auto *items = alloc_array<CmpItem>(ctx, n);
  List *exprs = nullptr;
  int32_t i = 0;
  for (List *c = keys; c; c = c->next, ++i) {
    auto *k = (SortClause *)lfirst(c);
    a.evals[i] = plan_expr(ctx, k->expr);
    CmpItem &it = items[i];
    it.col_no = i;
    it.dir = k->dir;
    it.type_id = (uint32_t)tid_of_expr(k->expr);
    it.cmp = key_cmp(k->expr, E_GRP_NO_COMP);
    it.nulls_first = k->nulls_first;
    it.next = i + 1 < n ? &items[i + 1] : nullptr;
    exprs = lappend(exprs, k->expr);
  }
  compile_aggrs(ctx, q, n, a.evals, a.descs, a.distinct);
  uint16_t s = ++step;
  auto *op = new (ctx) SortGroup(ctx, input, n, m, a.evals, n ? items : nullptr, a.descs, a.distinct, groups, s, side);
  finish_group(ctx, q, op, exprs);
  ++step;
  return op;
}

Scan *plan_hash_group(MemCtx *ctx, Query *q, Scan *input, double groups, uint16_t &step, uint8_t side) {
  int32_t n = length(q->group_exprs), m = length(q->aggrs);
  Arrays a = new_arrays(ctx, n, m);
  compile_hash_keys(ctx, q, a);
  compile_aggrs(ctx, q, n, a.evals, a.descs, nullptr);
  uint16_t s = ++step;
  auto *op = new (ctx) HashGroup(ctx, input, n, m, a.evals, a.types, a.cmps, a.descs, groups, s, side);
  finish_group(ctx, q, op, q->group_exprs);
  ++step;
  return op;
}

namespace {

// GROUPING_ID(e1, ..., ek) is the k-bit number whose bit k - 1 - i tells
// whether e_i is aggregated in the row's set: the arguments' order, not
// the group list's, places the bits (the set column holds bit n - 1 - p
// for group expression p of n).
// The set column's bit of group expression `e`; 0 when it is none.
uint32_t group_expr_bit(Query *q, const void *e) {
  int32_t n = length(q->group_exprs), p = 0;
  for (List *x = q->group_exprs; x; x = x->next, ++p)
    if (x->data.ptr == e) return n - 1 - p < 32 ? 1u << (n - 1 - p) : 0;
  return 0;
}

Eval *grouping_id_eval(MemCtx *ctx, Query *q, ExprGroupingId *g, Eval *set_col) {
  int32_t k = length(g->args);
  auto *bits = (uint32_t *)mc_alloc0(ctx, (uint32_t)(sizeof(uint32_t) * (size_t)(k + 1)));
  int32_t i = 0;
  for (List *a = g->args; a; a = a->next, ++i) bits[i] = group_expr_bit(q, a->data.ptr);
  auto *ev = (EvGrouping *)make_grouping(ctx, set_col, (uint32_t)g->mask, true);
  ev->arg_bits = bits;
  ev->arg_num = k;
  return ev;
}

}  // namespace

bool plan_grouping_one_set(const Query *q) {
  for (List *c = q->grouping; c; c = c->next)
    if (((Node *)lfirst(c))->tag != T_GroupItem) return false;
  return true;
}

void plan_grouping_zero(MemCtx *ctx, Query *q) {
  for (List *c = q->grouping_funcs; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    e->eval = make_grouping(ctx, nullptr, 0, e->tag == T_ExprGroupingId);
  }
}

Scan *plan_hash_grping(MemCtx *ctx, Query *q, Scan *input, double groups, uint16_t &step, uint8_t side) {
  // The operator merges hashed states set by set: a DISTINCT aggregate
  // would come out as if plain. Refused, not wrong. MEDIAN's state keeps
  // its values, so finer groups' states merge into their union's.
  for (List *c = q->aggrs; c; c = c->next)
    if (((AggrItem *)lfirst(c))->distinct) zm_raise(ERROR, ERR_NO_SUPPORT);
  int32_t n = length(q->group_exprs), m = length(q->aggrs);
  Arrays a = new_arrays(ctx, n, m);
  compile_hash_keys(ctx, q, a);
  compile_aggrs(ctx, q, n, a.evals, a.descs, nullptr);
  int chains = 0;
  GroupingCore *cores = plan_grouping_sets(ctx, q->grouping, 0, chains);
  uint16_t s = ++step;
  auto *op = new (ctx)
      HashGrouping(ctx, input, n, m, a.evals, a.types, a.cmps, a.descs, chains, cores, groups, s, side);
  plan_rebind(ctx, op, q->group_exprs);
  rebind_key_copies(ctx, q, op, q->group_exprs);
  rebind_aggrs(ctx, q, op);
  for (List *c = q->grouping_funcs; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    Eval *set_col = make_scan_data(ctx, op, n + m, TID_I4);
    if (e->tag == T_ExprGrouping) {
      // A grouping function first met in HAVING, after the group list
      // gave the others their masks, still needs its bit.
      auto *g = (ExprGrouping *)e;
      if (uint32_t bit = group_expr_bit(q, g->arg)) g->mask = (int32_t)bit;
      g->set_eval = set_col;
    } else if (e->tag == T_ExprGroupingId) {
      ((ExprGroupingId *)e)->set_eval = set_col;
      e->eval = grouping_id_eval(ctx, q, (ExprGroupingId *)e, set_col);
    }
  }
  op->filter = plan_expr(ctx, q->having);
  return op;
}

Scan *plan_aggr(MemCtx *ctx, Query *q, Scan *input, uint16_t &step, uint8_t side) {
  int32_t m = length(q->aggrs);
  Arrays a = new_arrays(ctx, 0, m);
  compile_aggrs(ctx, q, 0, a.evals, a.descs, a.distinct);
  uint16_t s = ++step;
  auto *op = new (ctx) Aggr(ctx, input, a.evals, m, a.descs, a.distinct, s, side);
  op->est_cost = input->est_cost;
  rebind_aggrs(ctx, q, op);
  // A HAVING without GROUP BY tests the one row.
  op->filter = plan_expr(ctx, q->having);
  ++step;
  return op;
}
