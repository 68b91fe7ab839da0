// Sub-query links: EXISTS, IN / NOT IN, comparisons with ANY and ALL, row
// comparisons, scalar sub-queries and selector links become ExprSubLink
// nodes over the analysed sub-query. A correlated IN at a condition
// position (CondPos) becomes EXISTS with the comparisons moved into the
// sub-query's WHERE, which the planner can then drive from the outer row.
#include "sql/analyze/an_int.h"
#include "sql/nodes/query_depend.h"
#include "types/conv_matrix.h"
#include "types/registry.h"

namespace {

int cmp_code(const char *op) {
  static const char *const codes[] = {"=", ">", "<", ">=", "<="};
  if (op)
    for (int i = 0; i < 5; ++i)
      if (!strcmp(op, codes[i])) return i + 1;
  return 6;
}

List *analyse_lefts(Query *q, List *nodes) {
  List *out = nullptr;
  for (List *c = nodes; c; c = c->next) out = lappend(out, parse_expr(q, (Node *)c->data.ptr));
  return out;
}

Expr *and_into(Expr *where, Expr *cond) {
  if (!where) return cond;
  auto *n = new_expr<ExprBool>(T_ExprAnd);
  n->name = const_cast<char *>("AND");
  n->type = SysTypeBool;
  n->prec = -1;
  n->left = where;
  n->right = cond;
  return n;
}

// Correlated x IN (SELECT y ...): each pair's comparison ANDed into the
// sub-query's WHERE; the link becomes EXISTS.
void in_to_exists(Query *q, ExprSubLink *link, const char *op) {
  Query *sub = link->sub;
  List *t = sub->targets;
  for (List *c = link->lefts; c && t; c = c->next, t = t->next) {
    auto *l = (Expr *)c->data.ptr, *r = (Expr *)t->data.ptr;
    Operator *o = get_operator(op, l->type, r->type);
    if (!o) zm_raise(ERROR, ERR_SUB_MISMATCH);
    auto *n = new_expr<ExprOp>(T_ExprOp);
    n->op = o->text;
    n->left = o->left ? cast_expr(l, o->left, -1) : l;
    n->right = o->right ? cast_expr(r, o->right, -1) : r;
    n->oper = o;
    n->type = SysTypeBool;
    n->prec = 0;
    if (!member(q, sub->outer_refs)) sub->outer_refs = lappend(sub->outer_refs, q);
    // The left side may itself reach blocks above q.
    traver_expr(l, pick_above_qry, sub, nullptr);
    sub->where = and_into(sub->where, n);
  }
  link->lefts = nullptr;
  link->link_kind = 0;
}

// Brings a left expression and a target to their common type, the way
// comparisons of two operands are unified.
void unify_pair(Query *q, Query *sub, List *lc, List *tc) {
  auto *l = (Expr *)lc->data.ptr, *r = (Expr *)tc->data.ptr;
  TType *t = get_common_type(l->type, r->type);
  if (!t) zm_raise(ERROR, ERR_SUB_MISMATCH);
  if (!t->cmp_func) zm_raise(ERROR, TYPE_NO_CMP_FUNC, t->name ? t->name : "");
  if (!can_convert(l->type, t) || !can_convert(r->type, t)) return;
  if (t->type_id != TID_NUM) {
    lc->data.ptr = cast_expr(q, l, t, -1);
    tc->data.ptr = cast_expr(sub, r, t, -1);
    return;
  }
  int s = -1;
  for (Expr *e : {l, r}) {
    if (tid_of(e) != TID_NUM) continue;
    int sc = e->prec > 0 ? (e->prec & 0xffff) : 6;
    if (sc > s) s = sc;
  }
  if (s < 0) s = 6;
  int32_t w = 38 << 16 | s;
  if (tid_of(l) != TID_NUM || (l->prec & 0xffff) != s) lc->data.ptr = cast_expr(q, l, t, w);
  if (tid_of(r) != TID_NUM || (r->prec & 0xffff) != s) tc->data.ptr = cast_expr(sub, r, t, w);
}

}  // namespace

Expr *parse_sublink(Query *q, Node *node) {
  auto *L = (SubqueryExpr *)node;
  bool at_cond = CondPos::on();
  CondPos block(false);
  PosGuard pos;
  PosGuard::set(L);
  auto *stmt = (SelectStmt *)L->subselect;
  Query *sub = nullptr;
  if (stmt && is_a((Node *)stmt, T_SelectStmt)) {
    sub = stmt->set_op ? parse_setop(q, (Node *)stmt, q->mode, nullptr)
                       : g_an_door.parse_select(q, (Node *)stmt, q->mode, nullptr);
  }
  if (!sub) zm_raise(ERROR, 626);
  if (!sub->from) zm_raise(ERROR, 954);
  PosGuard::set(L);

  auto *link = new_expr<ExprSubLink>(T_ExprSubLink);
  link->sub = sub;
  link->link_kind = L->sub_type;
  link->type = SysTypeBool;
  link->prec = -1;
  int ntargets = length(sub->targets);
  switch (L->sub_type) {
    case 0:
    case 8: break;
    case 7: {
      if (ntargets != 1) zm_raise(ERROR, 627);
      auto *t = (Expr *)sub->targets->data.ptr;
      link->type = t->type;
      link->prec = t->prec;
      break;
    }
    case 9: {
      link->lefts = analyse_lefts(q, L->lhs);
      if (length(link->lefts) != ntargets) zm_raise(ERROR, ERR_SUB_MORE_FIELD);
      for (List *c = link->lefts, *t = sub->targets; c && t; c = c->next, t = t->next) {
        auto *l = (Expr *)c->data.ptr, *r = (Expr *)t->data.ptr;
        TType *ct = get_common_type(l->type, r->type);
        if (!ct || !ct->cmp_func) zm_raise(ERROR, ERR_SUB_MISMATCH);
        c->data.ptr = cast_expr(q, l, ct, -1);
        t->data.ptr = cast_expr(sub, r, ct, -1);
      }
      link->selector = L->match_type;
      break;
    }
    default: {
      link->lefts = analyse_lefts(q, L->lhs);
      if (!L->no_lhs && length(link->lefts) != ntargets) zm_raise(ERROR, ERR_SUB_MORE_FIELD);
      // Not below LIMIT, OFFSET or ROWNUM: they take the sub-query's first
      // rows, which a comparison moved into its WHERE would change.
      if (L->sub_type == 4 && at_cond && !sub->aggrs && sub->from && sub->limit < 0 && sub->offset <= 0 &&
          !sub->rownum_used && query_depends_on(sub, q) >= 1) {
        in_to_exists(q, link, L->op_name ? L->op_name : "=");
        break;
      }
      link->cmp = cmp_code(L->op_name);
      for (List *c = link->lefts, *t = sub->targets; c && t; c = c->next, t = t->next) unify_pair(q, sub, c, t);
      break;
    }
  }
  q->sublinks = lappend(q->sublinks, link);
  return link;
}
