// WHERE-clause pre-treatment: constraints merged (a contradiction becomes
// FALSE), conditions of one relation moved into that relation's filter,
// equalities completed to their closure, and the conditions between two
// FROM relations gathered into join-condition items for the path search.
#include <cstring>

#include "sql/analyze/analyze.h"
#include "sql/opt/opt_int.h"

using namespace opt;

namespace {

bool contains_sublink(Expr *e) {
  return traver_check_expr(
             e, [](Expr *x, void *, void *) -> int8_t { return x->tag == T_ExprSubLink ? 1 : -1; }, nullptr,
             nullptr) == 1;
}

bool in_from(Query *q, Relation *r) { return member(r, q->from) != 0; }

// A condition on one relation of q goes into that relation's filter. Only
// a member of the FROM list takes it here: a table inside an explicit
// join may be the null-supplying side of an outer join, where a filter
// would change the join's rows.
bool push_down_relation_cons(Query *q, Relation *r, Expr *cond) {
  if (!in_from(q, r)) return false;
  r->filter = make_and_expr(r->filter, cond);
  return true;
}

bool push_down_constraint(Query *q, Expr *cons) {
  List *rels = expr_relations(q, cons);
  if (length(rels) != 1) return false;
  return push_down_relation_cons(q, (Relation *)lfirst(rels), cons);
}

JoinCondItem *find_item(Query *q, Relation *a, Relation *b) {
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    if (it->tag != T_JoinCondItem) continue;
    if ((it->left == a && it->right == b) || (it->left == b && it->right == a)) return it;
  }
  return nullptr;
}

}  // namespace

Expr *simplify_where_clause(Query *q, Expr *w) {
  if (!w) return nullptr;
  if (w->tag == T_ExprOr) w = or_to_and(w);
  List *cons = nullptr;
  Expr *rest = split_constraints(w, cons);
  if (!cons) return rest;
  if (length(cons) >= 2) {
    bool never = false;
    cons = merge_constraints(cons, never);
    if (never) return make_const_bool(false);
  }
  (void)q;
  for (List *c = cons; c; c = c->next) rest = make_and_expr(rest, (Expr *)lfirst(c));
  return rest;
}

Expr *pretreat_cond_expr(Query *q, Expr *e) {
  if (!e) return nullptr;
  if (e->tag == T_ExprOr) e = or_to_and(e);
  List *cons = nullptr;
  Expr *rest = split_constraints(e, cons);
  if (length(cons) >= 2) {
    bool never = false;
    cons = merge_constraints(cons, never);
    if (never) {
      q->rownum_used = 0;
      return make_const_bool(false);
    }
  }
  for (List *c = cons; c; c = c->next) {
    auto *k = (Expr *)lfirst(c);
    if (!push_down_constraint(q, k)) rest = make_and_expr(rest, k);
  }
  if (rest) {
    List *families = nullptr;
    rest = pick_equal_family(rest, families);
    for (List *f = families; f; f = f->next) {
      for (List *i = (List *)lfirst(f); i; i = i->next) {
        for (List *j = i->next; j; j = j->next) {
          // A pair with no "=" operator for its types is skipped.
          Expr *eq = make_expr_op("=", (Expr *)lfirst(i), (Expr *)lfirst(j), nullptr);
          if (eq) rest = make_and_expr(rest, eq);
        }
      }
    }
  }
  return rest;
}

Expr *split_where_clause(Query *q, Expr *e) {
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto *a = (ExprBool *)e;
    Expr *l = split_where_clause(q, a->left);
    Expr *r = split_where_clause(q, a->right);
    if (l && r) {
      a->left = l;
      a->right = r;
      return e;
    }
    return l ? l : r;
  }
  if (contains_sublink(e)) return e;
  List *rels = expr_relations(q, e);
  int n = length(rels);
  if (n == 1) return push_down_relation_cons(q, (Relation *)lfirst(rels), e) ? nullptr : e;
  if (n == 2 && e->tag == T_ExprOp) {
    auto *r1 = (Relation *)lfirst(rels), *r2 = (Relation *)lfirst(rels->next);
    if (JoinCondItem *it = find_item(q, r1, r2)) {
      it->cond = make_and_expr(it->cond, e);
      return nullptr;
    }
    if (in_from(q, r1) && in_from(q, r2)) {
      auto *it = (JoinCondItem *)newNode(sizeof(JoinCondItem), T_JoinCondItem);
      it->left = r1;
      it->right = r2;
      it->cond = e;
      q->where_conjs = lappend(q->where_conjs, it);
      return nullptr;
    }
  }
  return e;
}

void pretreat_where_clause(Query *q) {
  if (!q->from || !q->where) return;
  auto *only = (Relation *)lfirst(q->from);
  if (!q->from->next && only->tag == T_RTable && !only->pending_filter && !q->rownum_used && !q->outer) {
    only->filter = make_and_expr(only->filter, simplify_where_clause(q, q->where));
    q->where = nullptr;
    return;
  }
  q->where = pretreat_cond_expr(q, q->where);
  q->where = split_where_clause(q, q->where);
}
