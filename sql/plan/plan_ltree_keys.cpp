// PRIOR key pairs, window groups and RANGE compare functions (see
// plan_ltree_keys.h).
#include "sql/plan/plan_ltree_keys.h"

#include <cstring>

#include "base/err.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_util.h"
#include "types/date_type.h"
#include "types/float_type.h"
#include "types/int_type.h"
#include "types/numeric_type.h"

namespace {

constexpr int E_CONNECT_BY = 1145;

int8_t has_prior(Expr *e, void *, void *) { return e->tag == T_ExprPrior ? 1 : -1; }

bool contains_prior(Expr *e) { return traver_check_expr(e, has_prior, nullptr, nullptr) == 1; }

// A PRIOR operand, also when the operator's type unification wrapped it
// in casts (PRIOR id = boss over INTEGER and BIGINT): the cast is part of
// the key, so both sides hash values of one type.
bool is_prior_side(const Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((const ExprCast *)e)->arg;
  return e && e->tag == T_ExprPrior;
}

bool is_int_tid(int32_t t) { return t >= TID_I1 && t <= TID_I8; }
bool is_real_tid(int32_t t) { return t == TID_R4 || t == TID_R8; }
bool is_time_tid(int32_t t) { return t == TID_DATE || t == TID_DT || t == TID_DTZ; }

bool same_sorts(List *a, List *b) {
  for (; a && b; a = a->next, b = b->next) {
    auto *x = (SortClause *)lfirst(a), *y = (SortClause *)lfirst(b);
    if (x->expr != y->expr || x->dir != y->dir) return false;
  }
  return !a && !b;
}

bool same_exprs(List *a, List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (lfirst(a) != lfirst(b)) return false;
  return !a && !b;
}

void add_ref(List **l, Expr *e) {
  if (!member(e, *l)) *l = lappend(*l, e);
}

int pick_export_fields(Expr *e, void *q, void *out) {
  auto **l = (List **)out;
  if (e->tag == T_ExprLevelPseudo || e->tag == T_ExprPrior) {
    *l = lappend(*l, e);
    return 0;
  }
  if (e->tag == T_ExprAttr) {
    Query *lv = ((ExprAttr *)e)->level;
    if ((!lv || lv == (Query *)q) && !member(e, *l)) *l = lappend(*l, e);
  }
  return 1;
}

int pick_tag_once(Expr *e, void *tag, void *out) {
  auto **l = (List **)out;
  if ((intptr_t)e->tag == (intptr_t)tag && !member(e, *l)) *l = lappend(*l, e);
  return 1;
}

int pick_level_refs(Expr *e, void *q, void *out) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q) add_ref((List **)out, e);
  return 1;
}

void refs_below(Query *q, Query *s, List **out);

void rel_refs_below(Query *q, Relation *r, List **out) {
  if (!r) return;
  traver_expr(r->join_cond, pick_level_refs, q, out);
  traver_expr(r->filter, pick_level_refs, q, out);
  if (r->tag == T_RSubJoin) {
    rel_refs_below(q, ((RSubJoin *)r)->left, out);
    rel_refs_below(q, ((RSubJoin *)r)->right, out);
  } else if (r->tag == T_RSubQry && ((RSubQry *)r)->query) {
    refs_below(q, ((RSubQry *)r)->query, out);
  }
}

void links_refs_below(Query *q, List *links, List **out) {
  for (List *c = links; c; c = c->next) {
    auto *l = (ExprSubLink *)lfirst(c);
    for (List *v = l->lefts; v; v = v->next) traver_expr((Expr *)lfirst(v), pick_level_refs, q, out);
    for (List *v = l->corr_vals; v; v = v->next) traver_expr((Expr *)lfirst(v), pick_level_refs, q, out);
    traver_expr(l->link_cond, pick_level_refs, q, out);
    if (l->sub) refs_below(q, l->sub, out);
  }
}

// Block q's column references read inside block s or below it: what a
// correlated sub-query of q reads of q's row.
void refs_below(Query *q, Query *s, List **out) {
  auto walk = [&](Expr *e) { traver_expr(e, pick_level_refs, q, out); };
  for (List *c = s->targets; c; c = c->next) walk((Expr *)lfirst(c));
  for (List *c = s->group_exprs; c; c = c->next) walk((Expr *)lfirst(c));
  for (List *c = s->order_by; c; c = c->next) walk(((SortClause *)lfirst(c))->expr);
  for (List *c = s->aggrs; c; c = c->next) walk(((AggrItem *)lfirst(c))->arg);
  for (List *c = s->where_conjs; c; c = c->next) walk((Expr *)lfirst(c));
  for (Expr *e : {s->where, s->having, s->connect_by, s->start_with, s->keep}) walk(e);
  for (List *c = s->from; c; c = c->next) rel_refs_below(q, (Relation *)lfirst(c), out);
  links_refs_below(q, s->sublinks, out);
  links_refs_below(q, s->link_sublinks, out);
}

// The collectors over one expression: exports (when asked), carried
// columns, pseudo columns and PRIOR expressions.
void collect(Query *q, Expr *e, LtreeFields *f, bool exports) {
  if (!e) return;
  if (exports) traver_expr(e, pick_export_fields, q, &f->exports);
  traver_expr(e, pick_expr_fields, q, &f->carried);
  traver_expr(e, pick_tag_once, (void *)(intptr_t)T_ExprLevelPseudo, &f->pseudos);
  traver_expr(e, pick_tag_once, (void *)(intptr_t)T_ExprPrior, &f->priors);
}

}  // namespace

void plan_ltree_fields(Query *q, LtreeFields *f) {
  *f = LtreeFields{};
  for (List *c = q->targets; c; c = c->next) collect(q, (Expr *)lfirst(c), f, true);
  for (List *c = q->group_exprs; c; c = c->next) collect(q, (Expr *)lfirst(c), f, true);
  for (List *c = q->order_by; c; c = c->next) collect(q, ((SortClause *)lfirst(c))->expr, f, true);
  for (List *c = q->aggrs; c; c = c->next) collect(q, ((AggrItem *)lfirst(c))->arg, f, true);
  for (List *c = q->returning; c; c = c->next) collect(q, (Expr *)lfirst(c), f, true);
  collect(q, q->connect_by, f, false);
  traver_expr(q->start_with, pick_expr_fields, q, &f->carried);
  collect(q, q->keep, f, false);
  // A correlated sub-query reads the block's row wherever it stands: the
  // columns it reads are carried, and handed upward for those evaluated
  // above the tree (a scalar sub-query among the targets).
  List *below = nullptr;
  links_refs_below(q, q->sublinks, &below);
  links_refs_below(q, q->link_sublinks, &below);
  for (List *c = below; c; c = c->next) {
    add_ref(&f->carried, (Expr *)lfirst(c));
    add_ref(&f->exports, (Expr *)lfirst(c));
  }
  // CONNECT_BY_ROOT and SYS_CONNECT_BY_PATH read their operand on every row.
  for (List *c = f->pseudos; c; c = c->next) {
    auto *p = (ExprLevelPseudo *)lfirst(c);
    if ((p->sub_kind == LP_ROOT || p->sub_kind == LP_PATH) && p->arg1 && !member(p->arg1, f->carried))
      f->carried = lappend(f->carried, p->arg1);
  }
}

List *plan_sibling_cols(Query *q, List *carried) {
  if (!q->order_by) return nullptr;
  Expr *mark = ((SortClause *)lfirst(q->order_by))->expr;
  if (!mark || mark->tag != T_ExprLevelPseudo || ((ExprLevelPseudo *)mark)->sub_kind != LP_SIBLINGS) return nullptr;
  List *cols = nullptr;
  for (List *c = q->order_by->next; c; c = c->next) {
    Expr *e = ((SortClause *)lfirst(c))->expr;
    int h = member_no(e, carried);
    if (h < 0 || !e->type || !e->type->cmp_func) zm_raise(ERROR, ERR_NO_COMP_FUNC, e->type ? e->type->name : "");
    cols = lappendi(cols, LTREE_FIRST_COL + h);
  }
  return cols;
}

int pick_connect_by_key(Expr *e, void *prior, void *other) {
  if (e->tag != T_ExprOp) return 1;
  auto *o = (ExprOp *)e;
  if (!o->op || strcmp(o->op, "=") != 0 || !o->left || !o->right) return 1;
  auto **p = (List **)prior, **x = (List **)other;
  if (is_prior_side(o->left) && !contains_prior(o->right)) {
    *p = lappend(*p, o->left);
    *x = lappend(*x, o->right);
  } else if (is_prior_side(o->right) && !contains_prior(o->left)) {
    *p = lappend(*p, o->right);
    *x = lappend(*x, o->left);
  }
  return 1;
}

void plan_connect_by_keys(Expr *cond, List **prior, List **other) {
  *prior = *other = nullptr;
  List *anywhere = nullptr, *others = nullptr;
  traver_expr(cond, pick_connect_by_key, &anywhere, &others);
  if (!anywhere) zm_raise(ERROR, E_CONNECT_BY);
  // A key picks the one bucket a child can lie in, so only an equality
  // every child meets may be one: a conjunct of the whole condition. One
  // under OR or NOT (PRIOR id = boss OR ...) is left to the condition,
  // and without any such conjunct every row is tested against every
  // parent.
  for (List *c = expand_and_expr(cond); c; c = c->next) pick_connect_by_key((Expr *)lfirst(c), prior, other);
}

List *plan_window_groups(List *windows) {
  List *groups = nullptr;
  for (List *c = windows; c; c = c->next) {
    auto *w = (ExprWindow *)lfirst(c);
    List *home = nullptr;
    for (List *g = groups; g && !home; g = g->next) {
      auto *first = (ExprWindow *)lfirst((List *)lfirst(g));
      if (same_exprs(first->partition_by, w->partition_by) && same_sorts(first->order_by, w->order_by))
        home = g;
    }
    if (home)
      home->data.ptr = lappend((List *)lfirst(home), w);
    else
      groups = lappend(groups, lappend(nullptr, w));
  }
  return groups;
}

CmpFunc window_range_cmp(int32_t k, int32_t b, int32_t *no) {
  struct Entry {
    int32_t no;
    CmpFunc f;
  };
  Entry e{0, nullptr};
  if (k != b && k <= TID_DTZ && b <= TID_DTZ) {
    if (is_int_tid(k) && is_int_tid(b)) e = {2, w_int_cmp_int_op};
    else if (is_int_tid(k) && b == TID_NUM) e = {6, w_int_cmp_numeric_op};
    else if (k == TID_NUM && is_int_tid(b)) e = {5, w_numeric_cmp_int_op};
    else if (k == TID_NUM && is_real_tid(b)) e = {7, w_numeric_cmp_r_op};
    else if (is_real_tid(k) && is_int_tid(b)) e = {4, w_doule_cmp_int_op};
    else if (is_real_tid(k) && b == TID_NUM) e = {8, w_r_cmp_numeric_op};
    else if (is_real_tid(k) && is_real_tid(b)) e = {3, w_doule_cmp_float_op};
    else if (is_time_tid(k) && is_time_tid(b)) e = {1, w_date_cmp_datetime_op};
  }
  *no = e.no;
  return e.f;
}

void window_bounds(int32_t frame_opts, int32_t first_dir, Expr *start, Expr *end, Expr **lower, Expr **upper) {
  bool swap = (frame_opts & WIN_FRAME_RANGE) && first_dir == -1;
  *lower = swap ? end : start;
  *upper = swap ? start : end;
}
