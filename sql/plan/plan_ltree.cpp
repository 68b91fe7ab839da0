// plan_level_tree: the LevelTree stage of a hierarchical block (plan_ltree.h).
//
// Every expression is compiled against the row it reads: the carried
// columns and START WITH against the input row; PRIOR operands against
// the parent row; CONNECT BY, the filter and the outputs against the
// operator's own row. Each binding is a cached form stored in the Expr
// before the compile that needs it, so the carried columns are re-bound
// three times (input, parent, own row) and the exports a fourth time, to
// the operator's output, for the stages above.
#include "sql/plan/plan_ltree.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/level_tree.h"
#include "exec/sort.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_ltree_keys.h"

namespace {

Eval **compile_list(MemCtx *ctx, List *l, int32_t *n) {
  *n = length(l);
  auto **a = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (*n + 1)));
  int32_t i = 0;
  for (List *c = l; c; c = c->next) a[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  return a;
}

void bind_carried(MemCtx *ctx, List *carried, Eval *(*make)(MemCtx *, int32_t, int32_t)) {
  int32_t i = 0;
  for (List *c = carried; c; c = c->next, ++i) {
    auto *e = (Expr *)lfirst(c);
    e->eval = make(ctx, LTREE_FIRST_COL + i, tid_of_expr(e));
  }
}

void bind_pseudos(MemCtx *ctx, List *pseudos, List *carried) {
  for (List *c = pseudos; c; c = c->next) {
    auto *p = (ExprLevelPseudo *)lfirst(c);
    if (p->sub_kind >= LP_LEVEL && p->sub_kind <= LP_SIBLINGS) {
      p->eval = make_ltree_col(ctx, p->sub_kind, TID_I4);
    } else if (p->sub_kind == LP_ROOT) {
      p->eval = make_connect_by_root(ctx, LTREE_FIRST_COL + member_no(p->arg1, carried), tid_of_expr(p->arg1));
    } else if (p->sub_kind == LP_PATH) {
      const ZMVar *sep = p->arg2 && p->arg2->tag == T_ExprConst ? &((ExprConst *)p->arg2)->val : nullptr;
      if (!sep) zm_raise(ERROR, ERR_EXPR);
      p->eval = make_connect_by_path(ctx, LTREE_FIRST_COL + member_no(p->arg1, carried), sep);
    }
  }
}

// ORDER SIBLINGS BY as sort items over the operator's rows; the block's
// ORDER BY list is consumed. Null when the block has none.
CmpItem *sibling_items(MemCtx *ctx, Query *q, List *carried) {
  List *cols = plan_sibling_cols(q, carried);
  if (!q->order_by || !plan_has_siblings(q)) return nullptr;
  CmpItem *first = nullptr, **tail = &first;
  List *col = cols;
  for (List *c = q->order_by->next; c; c = c->next, col = col->next) {
    auto *s = (SortClause *)lfirst(c);
    auto *it = (CmpItem *)mc_alloc0(ctx, sizeof(CmpItem));
    it->col_no = lfirsti(col);
    it->dir = s->dir;
    it->type_id = (uint32_t)tid_of_expr(s->expr);
    it->cmp = s->expr->type->cmp_func;
    it->nulls_first = s->nulls_first;
    *tail = it;
    tail = &it->next;
  }
  q->order_by = nullptr;
  return first;
}

int pick_rownum(Expr *e, void *out, void *) {
  auto **l = (List **)out;
  if (e->tag == T_ExprRownum && !member(e, *l)) *l = lappend(*l, e);
  return 1;
}

void add_once(List **l, Expr *e) {
  if (!member(e, *l)) *l = lappend(*l, e);
}

// ROWNUM numbers the input rows (its SubQry sits below the tree): each
// row carries its number, as it carries a column, else every use above
// would read the counter after the tree drained its input.
void carry_rownum(Query *q, LtreeFields *f) {
  List *above = nullptr, *inside = nullptr;
  for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_rownum, &above, nullptr);
  for (List *c = q->group_exprs; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_rownum, &above, nullptr);
  for (List *c = q->order_by; c; c = c->next) traver_expr(((SortClause *)lfirst(c))->expr, pick_rownum, &above, nullptr);
  for (List *c = q->aggrs; c; c = c->next) traver_expr(((AggrItem *)lfirst(c))->arg, pick_rownum, &above, nullptr);
  for (List *c = q->returning; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_rownum, &above, nullptr);
  traver_expr(q->connect_by, pick_rownum, &inside, nullptr);
  traver_expr(q->keep, pick_rownum, &inside, nullptr);
  for (List *c = above; c; c = c->next) {
    add_once(&f->exports, (Expr *)lfirst(c));
    add_once(&f->carried, (Expr *)lfirst(c));
  }
  for (List *c = inside; c; c = c->next) add_once(&f->carried, (Expr *)lfirst(c));
}

}  // namespace

bool plan_has_siblings(const Query *q) {
  if (!q->connect_by || !q->order_by) return false;
  Expr *mark = ((SortClause *)lfirst(q->order_by))->expr;
  return mark && mark->tag == T_ExprLevelPseudo && ((ExprLevelPseudo *)mark)->sub_kind == LP_SIBLINGS;
}

Scan *plan_level_tree(MemCtx *ctx, Query *q, Scan *input, uint16_t &step, uint8_t side) {
  LtreeFields f;
  plan_ltree_fields(q, &f);
  carry_rownum(q, &f);
  List *prior_sides, *other_sides;
  plan_connect_by_keys(q->connect_by, &prior_sides, &other_sides);

  int32_t k = 0, g = 0, n = 0;
  Eval **carried = compile_list(ctx, f.carried, &k);
  Eval *start = q->start_with ? plan_expr(ctx, q->start_with) : nullptr;

  // PRIOR x reads x from the parent row.
  bind_carried(ctx, f.carried, make_prior_col);
  for (List *c = f.priors; c; c = c->next) {
    auto *p = (ExprUnary *)lfirst(c);
    p->eval = plan_expr(ctx, p->arg);
  }
  bind_carried(ctx, f.carried, make_ltree_col);
  Eval **prior_keys = compile_list(ctx, prior_sides, &g);
  Eval **row_keys = compile_list(ctx, other_sides, &g);
  bind_pseudos(ctx, f.pseudos, f.carried);

  Eval *connect = plan_expr(ctx, q->connect_by);
  Eval *filter = q->keep ? plan_expr(ctx, q->keep) : nullptr;
  Eval **outputs = compile_list(ctx, f.exports, &n);
  CmpItem *siblings = sibling_items(ctx, q, f.carried);

  auto *t = new (ctx) LevelTree(input, carried, k, prior_keys, row_keys, g, connect, start, filter, siblings,
                                outputs, n, q->nocycle != 0, ++step, side);
  t->child = input;
  t->est_rows = input->est_rows;
  t->est_cost = input->est_cost;
  plan_rebind(ctx, t, f.exports);
  return t;
}
