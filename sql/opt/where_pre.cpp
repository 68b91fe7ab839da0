// WHERE-clause pre-treatment: constraints merged (a contradiction becomes
// FALSE), conditions of one relation moved into that relation's filter,
// equalities completed to their closure, and the conditions between two
// FROM relations gathered into join-condition items for the path search.
// Also the statement's unnamed placeholders numbered before analysis.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "sql/analyze/analyze.h"
#include "sql/nodes/node_desc.h"
#include "sql/opt/opt_int.h"
#include "types/registry.h"

using namespace opt;

namespace {

bool contains_sublink(Expr *e) {
  return traver_check_expr(
             e, [](Expr *x, void *, void *) -> int8_t { return x->tag == T_ExprSubLink ? 1 : -1; }, nullptr,
             nullptr) == 1;
}

bool in_from(Query *q, Relation *r) { return member(r, q->from) != 0; }

bool reads_other_block(Query *q, Expr *e) {
  return traver_check_expr(
             e,
             [](Expr *x, void *qq, void *) -> int8_t {
               return x->tag == T_ExprAttr && ((ExprAttr *)x)->level != (Query *)qq ? 1 : -1;
             },
             q, nullptr) == 1;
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
  for (List *c = cons; c; c = c->next) rest = make_and_expr(rest, (Expr *)lfirst(c));
  if (q) transfer_constraints_sublk(q, cons);
  return rest;
}

namespace {

bool push_down_constraint_in(Query *q, Expr *cons, List *scope) {
  Expr *x = nullptr;
  switch ((int)cons->tag) {
    case T_ExprOp: {
      auto *op = (ExprOp *)cons;
      x = op->left && !is_const_or_param(op->left) ? op->left : op->right;
      break;
    }
    case T_ExprIn: x = ((ExprIn *)cons)->x; break;
    case T_ExprBetween: x = ((ExprBetween *)cons)->x; break;
    default: return false;
  }
  List *rels = expr_relations(q, x);
  if (length(rels) != 1 || length(expr_relations(q, cons)) != 1) return false;
  auto *r = (Relation *)lfirst(rels);
  // A relation below an outer join's null-supplying side is no place for
  // a condition written above the join.
  if (!member(r, scope) || contains_sublink(cons)) return false;
  return push_down_relation_cons(q, r, cons) != nullptr;
}

}  // namespace

bool push_down_constraint(Query *q, Expr *cons) { return push_down_constraint_in(q, cons, q->from); }

Expr *pretreat_cond_expr(Query *q, Expr *e) { return pretreat_cond_in(q, e, q->from); }

Expr *opt::pretreat_cond_in(Query *q, Expr *e, List *scope) {
  if (!e) return nullptr;
  if (e->tag == T_ExprOr) e = or_to_and(e);
  e = add_or_restrictions(q, e);
  List *cons = nullptr;
  Expr *rest = split_constraints(e, cons);
  // What the equalities of the rest make of the constraints: t.a = 5 and
  // t.a = s.b give s.b = 5.
  // Only those over this block's own columns: one reading an enclosing
  // block would add a correlation the sub-link rewrite did not see.
  if (rest && cons) {
    for (List *d = transfer_constraints(rest, cons); d; d = d->next)
      if (!reads_other_block(q, (Expr *)lfirst(d))) cons = lappend(cons, lfirst(d));
  }
  if (length(cons) >= 2) {
    bool never = false;
    cons = merge_constraints(cons, never);
    if (never) {
      // A block whose WHERE is never true numbers no rows.
      if (scope == q->from) q->rownum_used = 0;
      return make_const_bool(false);
    }
  }
  transfer_constraints_sublk(q, cons);
  for (List *c = cons; c; c = c->next) {
    auto *k = (Expr *)lfirst(c);
    if (!push_down_constraint_in(q, k, scope)) rest = make_and_expr(rest, k);
  }
  if (rest) {
    List *families = nullptr;
    rest = pick_equal_family(rest, families);
    for (List *f = families; f; f = f->next) {
      for (List *i = (List *)lfirst(f); i; i = i->next) {
        for (List *j = i->next; j; j = j->next) {
          auto *a = (Expr *)lfirst(i), *b = (Expr *)lfirst(j);
          // A pair with no "=" operator for its types is skipped.
          if (!a->type || !b->type || !get_operator("=", a->type, b->type)) continue;
          rest = make_and_expr(rest, make_expr_op("=", a, b, nullptr));
        }
      }
    }
  }
  return rest;
}

Expr *split_where_clause(Query *q, Expr *e) { return split_where_in(q, e, q->from); }

Expr *opt::split_where_in(Query *q, Expr *e, List *scope) {
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto *a = (ExprBool *)e;
    Expr *l = split_where_in(q, a->left, scope);
    Expr *r = split_where_in(q, a->right, scope);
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
  if (n == 1) {
    auto *r = (Relation *)lfirst(rels);
    return member(r, scope) && push_down_relation_cons(q, r, e) ? nullptr : e;
  }
  if (n == 2 && e->tag == T_ExprOp) {
    auto *r1 = (Relation *)lfirst(rels), *r2 = (Relation *)lfirst(rels->next);
    if (!in_from(q, r1) || !in_from(q, r2)) return e;
    if (JoinCondItem *it = find_item(q, r1, r2)) {
      it->cond = make_and_expr(it->cond, e);
      return nullptr;
    }
    auto *it = (JoinCondItem *)newNode(sizeof(JoinCondItem), T_JoinCondItem);
    it->left = r1;
    it->right = r2;
    it->cond = e;
    q->where_conjs = lappend(q->where_conjs, it);
    return nullptr;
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

// Unnamed placeholders numbered in the order they are written. Analysis
// meets a statement's parts in its own order (FROM before the select
// list), so numbering them as it goes would bind `SELECT ?, x FROM (SELECT
// ? AS x ...)` the wrong way round. The grammar gives every placeholder
// its place in the text; that order is the written one for every kind of
// statement.
namespace {

bool pq_value_tag(NodeTag t) { return t >= T_Boolean && t <= T_MaxValue; }

// The ANY field of a TextPattern holds text for '[' and 't'.
bool pq_any_is_text(NodeTag tag, const void *n) {
  return tag == T_TextPattern && (((const TextPattern *)n)->op == '[' || ((const TextPattern *)n)->op == 't');
}

}  // namespace

void pretreat_qry_params(Node *&tree, int &count) {
  if (!tree) return;
  std::vector<const void *> todo{tree};
  std::unordered_set<const void *> seen;
  std::vector<ParamExpr *> found;
  while (!todo.empty()) {
    const void *n = todo.back();
    todo.pop_back();
    if (!n || !seen.insert(n).second) continue;
    NodeTag tag = node_tag(n);
    if (pq_value_tag(tag) || is_expr_tag(tag)) continue;
    if (tag == T_ParamExpr) {
      auto *p = (ParamExpr *)n;
      if (p->is_named == 0) found.push_back(p);
      continue;
    }
    const NodeDesc *d = node_desc(tag);
    if (!d) continue;
    const char *base = (const char *)n;
    for (int i = 0; i < d->nfields; ++i) {
      const FieldDesc &f = d->fields[i];
      const char *s = base + f.offset;
      switch (f.kind) {
        case FK_NODE: todo.push_back(*(void *const *)s); break;
        case FK_ANY:
          if (!pq_any_is_text(tag, n)) todo.push_back(*(void *const *)s);
          break;
        case FK_LIST:
          // CREATE PROFILE's items are records, not nodes.
          if (tag == T_CreateProfileStmt) break;
          for (const List *c = field_list(s); c; c = c->next) todo.push_back(c->data.ptr);
          break;
        default: break;
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const ParamExpr *a, const ParamExpr *b) {
    return ((const ParseNode *)a)->start_pos < ((const ParseNode *)b)->start_pos;
  });
  for (ParamExpr *p : found) p->number = count++;
}
