// Conditions moved towards the data: one condition into one FROM relation
// (a table's filter, an explicit join's condition or filter, a FROM
// sub-query's WHERE, the branches of a UNION), and the pre-treatment of an
// explicit join before its paths are built (simple sub-queries on its
// sides folded into their table, conditions split onto the sides that
// may take them).
//
// A condition that rejects NULL on the null-supplying side of an outer
// join makes it an inner join: the rows the outer join would have added
// could not pass anyway. A condition is never copied into a place where
// it could see other rows than it did: a sub-query that works on its rows
// as a whole (aggregates, grouping, ordering, ROWNUM, LIMIT, windows,
// hierarchies) keeps it on its own output, and a condition holding a
// sub-link stays where it was written.
#include <cstring>

#include "sql/analyze/analyze.h"
#include "sql/opt/opt_int.h"
#include "sql/plan/plan_util.h"
#include "types/registry.h"

using namespace opt;

namespace {

bool pd_has_sublink(Expr *e) {
  return e && traver_check_expr(
                  e, [](Expr *x, void *, void *) -> int8_t { return x->tag == T_ExprSubLink ? 1 : -1; }, nullptr,
                  nullptr) == 1;
}

// A column reference, under any casts.
ExprAttr *pd_column(Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  return e && e->tag == T_ExprAttr ? (ExprAttr *)e : nullptr;
}

bool pd_is_cmp_text(const char *s) {
  static const char *const texts[] = {"=", "<>", "!=", "<", "<=", ">", ">="};
  if (!s) return false;
  for (const char *t : texts)
    if (!strcmp(s, t)) return true;
  return false;
}

// Operator with a constant or parameter on a side, BETWEEN with constant
// bounds, or an IN list.
bool pd_simple(Expr *e) {
  switch ((int)e->tag) {
    case T_ExprOp: {
      auto *op = (ExprOp *)e;
      return op->left && op->right && (is_const_or_param(op->left) || is_const_or_param(op->right));
    }
    case T_ExprBetween:
      return is_const_or_param(((ExprBetween *)e)->low) && is_const_or_param(((ExprBetween *)e)->high);
    case T_ExprIn: return true;
    default: return false;
  }
}

// A condition that is false or unknown when its column is NULL: column
// against constant, BETWEEN and IN on a column.
bool pd_rejects_null(Expr *e) {
  switch ((int)e->tag) {
    case T_ExprOp: {
      auto *op = (ExprOp *)e;
      if (!pd_is_cmp_text(op->op) || !op->left || !op->right) return false;
      return (pd_column(op->left) && is_const_or_param(op->right)) ||
             (pd_column(op->right) && is_const_or_param(op->left));
    }
    case T_ExprBetween: return pd_column(((ExprBetween *)e)->x) && pd_simple(e);
    case T_ExprIn: return pd_column(((ExprIn *)e)->x) != nullptr;
    default: return false;
  }
}

bool pd_is_bool_const(Expr *e) { return e->tag == T_ExprConst && e->type == SysTypeBool; }

// Puts constant `k` into `slot`: FALSE replaces it, TRUE changes nothing,
// NULL is ANDed.
void pd_put_const(Expr *&slot, Expr *k) {
  const ZMVar *v = &((ExprConst *)k)->val;
  if (var_is_null(v)) slot = make_and_expr(slot, k);
  else if (var_len(v) >= 1 && *(const int8_t *)var_ptr(v) == 0) slot = k;
}

// The side of j whose columns an outer join makes NULL when nothing
// matches; null for inner and FULL joins.
Relation *null_side(RSubJoin *j) {
  return j->kind == JOIN_LEFT ? j->right : j->kind == JOIN_RIGHT ? j->left : nullptr;
}

// Whether the join gives NULL for x's columns where nothing matches: both
// sides of a FULL join.
bool null_supplied(RSubJoin *j, Relation *x) { return x == null_side(j) || (j->kind == JOIN_FULL); }

// The side whose every row the join keeps.
Relation *kept_side(RSubJoin *j) {
  return j->kind == JOIN_LEFT ? j->left : j->kind == JOIN_RIGHT ? j->right : nullptr;
}

Relation *only_relation(Query *q, Expr *e) {
  List *rels = expr_relations(q, e);
  return length(rels) == 1 ? (Relation *)lfirst(rels) : nullptr;
}

Expr *pd_join_inner_cb(Expr *e, void *q, void *j) { return redir_expr_to_join_inner(e, (Query *)q, (Relation *)j); }

// A copy of cond reading j's inputs instead of j's own columns; the
// original may be shared with other expressions of the block.
Expr *pd_to_join_inputs(Query *q, RSubJoin *j, Expr *cond) {
  return traver_modify_expr(Copy_Expr(cond), pd_join_inner_cb, q, j);
}

// ---- FROM sub-queries ----

// A sub-query whose WHERE cannot take a condition on its output.
bool subqry_closed(const Query *s) {
  return s->aggrs || s->group_exprs || s->grouping || s->having || s->rownum_used || s->connect_by ||
         s->start_with || s->windows || s->order_by || s->limit >= 0 || s->offset > 0 || s->top_n;
}

// A target that may stand in a WHERE condition of its block: one that is
// evaluated once per row and holds no sub-query.
int8_t pd_unsafe_target_cb(Expr *e, void *, void *) {
  if (e->tag == T_ExprSubLink || e->tag == T_ExprRownum || e->tag == T_ExprWindow || e->tag == T_ExprAggrRef)
    return 1;
  if (e->tag == T_ExprCall && ((ExprCall *)e)->call_flags == 1) return 1;
  return -1;
}

struct PdSubst {
  Relation *rel;
  List *targets;
  bool failed;
};

// Every reference of cond to r must have a target that can be copied.
int8_t pd_check_refs_cb(Expr *e, void *p, void *) {
  auto *s = (PdSubst *)p;
  if (e->tag != T_ExprAttr || ((ExprAttr *)e)->rel != s->rel) return -1;
  int32_t col = ((ExprAttr *)e)->col_no;
  if (col < 0 || col >= length(s->targets)) {
    s->failed = true;
    return 1;
  }
  auto *t = (Expr *)nth(col, s->targets);
  if (traver_check_expr(t, pd_unsafe_target_cb, nullptr, nullptr) == 1) {
    s->failed = true;
    return 1;
  }
  return -1;
}

// redir_subqry_base_expr over a whole condition: a reference to r becomes
// the target under it (shared with the select list, not copied).
Expr *pd_subst_cb(Expr *e, void *p, void *) {
  auto *s = (PdSubst *)p;
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->rel == s->rel) return (Expr *)nth(((ExprAttr *)e)->col_no, s->targets);
  return e;
}

// cond over r rewritten over the targets; null when some reference has no
// target fit to copy.
Expr *pd_over_targets(Relation *r, List *targets, Expr *cond) {
  PdSubst s{r, targets, false};
  traver_check_expr(cond, pd_check_refs_cb, &s, nullptr);
  if (s.failed) return nullptr;
  return traver_modify_expr(Copy_Expr(cond), pd_subst_cb, &s, nullptr);
}

bool pd_pushable_shape(Expr *cond) {
  return cond->tag == T_ExprOp || cond->tag == T_ExprIn || cond->tag == T_ExprBetween;
}

// ---- set operations ----

// A column reference of q to column `col` of relation r: the block's own
// node when it has one.
Expr *pd_col_ref(Query *q, Relation *r, int32_t col) {
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)lfirst(c);
    if (a->tag == T_ExprAttr && a->rel == r && a->col_no == col) return a;
  }
  auto *a = (ExprAttr *)make_expr_attr(nullptr, r, col);
  a->level = q;
  q->attrs = lappend(q->attrs, a);
  return a;
}

struct PdBranch {
  Query *q;
  Relation *from;
  Relation *to;
  bool bad;
};

// A reference to the set operation's column becomes one to the branch's
// column of the same place and type.
Expr *pd_branch_cb(Expr *e, void *p, void *) {
  auto *b = (PdBranch *)p;
  if (e->tag != T_ExprAttr || ((ExprAttr *)e)->rel != b->from) return e;
  int32_t col = ((ExprAttr *)e)->col_no;
  if (col < 0 || col >= b->to->col_num || col >= b->from->col_num || !b->to->cols[col] ||
      b->to->cols[col]->type != b->from->cols[col]->type) {
    b->bad = true;
    return e;
  }
  return pd_col_ref(b->q, b->to, col);
}

bool setop_push(Query *q, RSetOp *o, Expr *cond);

// The copy of cond for one branch of o, pushed into it; false when the
// branch could not take it (its rows then go up unfiltered).
bool pd_push_branch(Query *q, RSetOp *o, Relation *side, Expr *cond) {
  PdBranch b{q, o, side, false};
  Expr *copy = traver_modify_expr(Copy_Expr(cond), pd_branch_cb, &b, nullptr);
  if (b.bad) return false;
  if (side->tag == T_RSetOp) return setop_push(q, (RSetOp *)side, copy);
  return push_down_relation_cons(q, side, copy) != nullptr;
}

// Copies cond into both branches of a UNION. False when o is another set
// operation, or a branch below could not take it: the caller then keeps
// cond above o (a copy already in a branch filters nothing the caller's
// copy would keep).
bool setop_push(Query *q, RSetOp *o, Expr *cond) {
  if (o->kind != 1 || !pd_pushable_shape(cond) || pd_has_sublink(cond)) return false;
  if (only_relation(q, cond) != o || !o->left || !o->right) return false;
  bool left = pd_push_branch(q, o, o->left, cond);
  bool right = pd_push_branch(q, o, o->right, cond);
  return left && right;
}

// ---- join pre-treatment ----

// Moves the conjuncts of e that read only `side` (and hold no sub-link)
// into it; returns what stays. New AND nodes: the old ones may be shared.
Expr *split_to_side(Query *q, Relation *side, Expr *e) {
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto *a = (ExprBool *)e;
    Expr *l = split_to_side(q, side, a->left);
    Expr *r = split_to_side(q, side, a->right);
    if (l == a->left && r == a->right) return e;
    return make_and_expr(l, r);
  }
  if (!side || pd_has_sublink(e) || only_relation(q, e) != side) return e;
  return push_down_relation_cons(q, side, e) ? nullptr : e;
}

// The constraints of e merged (a contradiction gives FALSE), those over
// `side` alone pushed into it, the others back with the rest.
Expr *split_side_constraints(Query *q, Relation *side, Expr *e) {
  List *cons = nullptr;
  Expr *rest = split_constraints(e, cons);
  if (!cons) return rest;
  if (length(cons) >= 2) {
    bool never = false;
    cons = merge_constraints(cons, never);
    if (never) return make_const_bool(false);
  }
  for (List *c = cons; c; c = c->next) {
    auto *k = (Expr *)lfirst(c);
    if (side && !pd_has_sublink(k) && only_relation(q, k) == side && push_down_relation_cons(q, side, k)) continue;
    rest = make_and_expr(rest, k);
  }
  return rest;
}

int8_t pd_contain_null_cb(Expr *e, void *, void *) { return expr_contain_null(e); }

struct PdFold {
  RSubQry *x;
  Query *s;
  bool bad;
};

int8_t pd_fold_check_cb(Expr *e, void *p, void *) {
  auto *f = (PdFold *)p;
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->rel == f->x &&
      (((ExprAttr *)e)->col_no < 0 || ((ExprAttr *)e)->col_no >= length(f->s->targets))) {
    f->bad = true;
    return 1;
  }
  return -1;
}

// Whether side x of j is a sub-query over one table that can become that
// table: nothing in it works on its rows as a whole or reads other blocks,
// and on a null-supplying side every target is a plain column (any other
// target would show its value where the join gives NULL).
bool foldable(RSubJoin *j, Relation *x) {
  if (x->tag != T_RSubQry) return false;
  auto *r = (RSubQry *)x;
  Query *s = r->query;
  if (!s || s->kind != QK_SELECT || s->setop || length(s->from) != 1) return false;
  auto *t = (Relation *)lfirst(s->from);
  if (t->tag != T_RTable || t->pending_filter || r->pending_filter || r->is_target || r->with_refs) return false;
  if (subqry_closed(s) || s->distinct || s->sublinks || s->link_sublinks || s->with_list || s->outer_refs ||
      s->seq_calls || s->snapshot_sync || s->into || s->into_table)
    return false;
  if (null_supplied(j, x)) {
    for (List *c = s->targets; c; c = c->next) {
      auto *e = (Expr *)lfirst(c);
      if (e->tag != T_ExprAttr || ((ExprAttr *)e)->rel != t) return false;
    }
  }
  // References the rewrite would not reach: inside sub-links of the join's
  // conditions, or to a column the sub-query has no target for.
  if (pd_has_sublink(j->join_cond) || pd_has_sublink(j->filter) || pd_has_sublink(r->filter)) return false;
  PdFold f{r, s, false};
  for (int32_t i = 0; i < j->col_num && !f.bad; ++i)
    if (j->cols[i]) traver_check_expr(j->cols[i]->expr, pd_fold_check_cb, &f, nullptr);
  if (!f.bad) traver_check_expr(j->join_cond, pd_fold_check_cb, &f, nullptr);
  if (!f.bad) traver_check_expr(j->filter, pd_fold_check_cb, &f, nullptr);
  if (!f.bad) traver_check_expr(r->filter, pd_fold_check_cb, &f, nullptr);
  return !f.bad;
}

int pd_rehome_cb(Expr *e, void *from, void *to) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)from) ((ExprAttr *)e)->level = (Query *)to;
  return 1;
}

void pd_rehome(Expr *e, Query *from, Query *to) {
  if (e) traver_expr(e, pd_rehome_cb, from, to);
}

struct PdJoinRedir {
  RSubQry *x;
  Query *q;
};

Expr *pd_join_redir_cb(Expr *e, void *p, void *) {
  auto *d = (PdJoinRedir *)p;
  return redir_join_expr(e, d->x, d->q);
}

Expr *pd_redir_copy(Expr *e, PdJoinRedir &d) {
  return e ? traver_modify_expr(Copy_Expr(e), pd_join_redir_cb, &d, nullptr) : nullptr;
}

// Side x of j becomes the one table of its sub-query.
void fold_side(Query *q, RSubJoin *j, RSubQry *x) {
  Query *s = x->query;
  auto *t = (RTable *)lfirst(s->from);
  pretreat_where_clause(s);
  t->filter = make_and_expr(t->filter, s->where);
  s->where = nullptr;
  // The sub-query's references now belong to q's rows.
  for (List *c = s->attrs; c; c = c->next)
    if (((Expr *)lfirst(c))->tag == T_ExprAttr && ((ExprAttr *)lfirst(c))->level == s)
      ((ExprAttr *)lfirst(c))->level = q;
  pd_rehome(t->filter, s, q);
  for (List *c = s->targets; c; c = c->next) pd_rehome((Expr *)lfirst(c), s, q);
  PdJoinRedir d{x, q};
  for (int32_t i = 0; i < j->col_num; ++i)
    if (j->cols[i] && j->cols[i]->expr) j->cols[i]->expr = pd_redir_copy(j->cols[i]->expr, d);
  j->join_cond = pd_redir_copy(j->join_cond, d);
  j->filter = pd_redir_copy(j->filter, d);
  t->filter = make_and_expr(t->filter, pd_redir_copy(x->filter, d));
  t->masks[0] = x->masks[0];
  t->masks[1] = x->masks[1];
  if (j->left == x) j->left = t;
  else j->right = t;
}

}  // namespace

int8_t expr_contain_null(Expr *e) {
  return e->tag == T_ExprNvl || e->tag == T_ExprIsNull || e->tag == T_ExprIsNotNull ? 1 : -1;
}

Expr *redir_subqry_base_expr(Expr *e, Expr *old_e, Expr *new_e) { return e == old_e ? new_e : e; }

Expr *redir_join_expr(Expr *e, RSubQry *r, Query *q) {
  if (!e || e->tag != T_ExprAttr || ((ExprAttr *)e)->rel != r || !r->query) return e;
  Query *s = r->query;
  int32_t col = ((ExprAttr *)e)->col_no;
  if (col < 0 || col >= length(s->targets)) return e;
  auto *t = (Expr *)nth(col, s->targets);
  pd_rehome(t, s, q);
  return t;
}

Expr *push_down_join_expr(Query *q, RSubJoin *j, Expr *cond) {
  // ROWNUM in the join's scope counts the rows its condition passes; a
  // sub-link would be copied; a UNION join has no operator.
  if (j->rownum || j->kind == JOIN_UNION || pd_has_sublink(cond)) return nullptr;
  bool outer = j->kind != JOIN_INNER;
  if (pd_is_bool_const(cond)) {
    pd_put_const(outer ? j->filter : j->join_cond, cond);
    return cond;
  }
  Expr *c = pd_to_join_inputs(q, j, cond);
  if (!outer) {
    j->join_cond = make_and_expr(j->join_cond, c);
    return c;
  }
  Relation *r = pd_simple(c) ? only_relation(q, c) : nullptr;
  if (r && r != j->left && r != j->right) r = nullptr;
  if (r && r != null_side(j)) {
    // Kept side: the condition filters the joined rows; what it implies
    // through the join's equalities may also narrow the other side.
    List *one = lappend(nullptr, c);
    for (List *d = transfer_constraints(j->join_cond, one); d; d = d->next)
      j->join_cond = make_and_expr(j->join_cond, (Expr *)lfirst(d));
    j->filter = make_and_expr(j->filter, c);
  } else if (r && pd_rejects_null(c)) {
    // The rows the outer join adds would fail c: an inner join.
    j->join_cond = make_and_expr(j->join_cond, c);
    j->kind = JOIN_INNER;
    if (j->filter) {
      List *cons = nullptr;
      j->filter = split_constraints(j->filter, cons);
      for (List *k = cons; k; k = k->next) j->join_cond = make_and_expr(j->join_cond, (Expr *)lfirst(k));
    }
  } else {
    j->filter = make_and_expr(j->filter, c);
  }
  return c;
}

Expr *push_down_subqry_cons(Query *q, RSubQry *r, Expr *cond) {
  Query *s = r->query;
  // Kept on the relation: its path filters the sub-query's output.
  auto keep = [&]() {
    r->filter = make_and_expr(r->filter, cond);
    return cond;
  };
  if (!s || r->is_target || r->with_refs || subqry_closed(s) || s->seq_calls || !pd_pushable_shape(cond) ||
      pd_has_sublink(cond) || only_relation(q, cond) != r)
    return keep();
  Expr *c = pd_over_targets(r, s->targets, cond);
  if (!c) return keep();
  if (s->setop) {
    // The block's targets read the set operation's columns; a branch
    // that cannot take the condition leaves it on this relation.
    if (s->setop->tag != T_RSetOp || !setop_push(s, (RSetOp *)s->setop, c)) return keep();
    return c;
  }
  s->where = make_and_expr(s->where, c);
  return c;
}

Expr *push_down_setop_cons(Query *q, RSetOp *o, Expr *cond) { return setop_push(q, o, cond) ? cond : nullptr; }

Expr *push_down_relation_cons(Query *q, Relation *rel, Expr *cond) {
  switch ((int)rel->tag) {
    case T_RSubJoin: return push_down_join_expr(q, (RSubJoin *)rel, cond);
    case T_RSubQry: return push_down_subqry_cons(q, (RSubQry *)rel, cond);
    case T_RSetOp: return push_down_setop_cons(q, (RSetOp *)rel, cond);
    default: rel->filter = make_and_expr(rel->filter, cond); return cond;
  }
}

Expr *split_pushdown_jnode_join_cond(Query *q, RSubJoin *j, Expr *e) { return split_to_side(q, null_side(j), e); }

Expr *split_pushdown_jnode_scan_filter(Query *q, RSubJoin *j, Expr *e) { return split_to_side(q, kept_side(j), e); }

void pretreat_join(Query *q, RSubJoin *j) {
  if (j->rownum || j->kind == JOIN_UNION) return;
  if (!j->is_merge && (j->left->tag == T_RSubQry || j->right->tag == T_RSubQry)) {
    for (Relation *x : {j->left, j->right}) {
      if (!foldable(j, x)) continue;
      // On a null-supplying side NVL or IS [NOT] NULL would see the
      // table's values, not the join's NULL.
      if (null_supplied(j, x)) {
        bool nulls = false;
        for (List *c = ((RSubQry *)x)->query->targets; c && !nulls; c = c->next)
          nulls = traver_check_expr((Expr *)lfirst(c), pd_contain_null_cb, nullptr, nullptr) == 1;
        if (nulls) continue;
      }
      fold_side(q, j, (RSubQry *)x);
    }
  }
  if (j->kind == JOIN_INNER && j->join_cond) {
    List *scope = lappend(lappend(nullptr, j->left), j->right);
    j->join_cond = pretreat_cond_in(q, j->join_cond, scope);
    j->join_cond = split_where_in(q, j->join_cond, scope);
    return;
  }
  if (j->filter) {
    Expr *rest = split_side_constraints(q, kept_side(j), j->filter);
    j->filter = split_pushdown_jnode_scan_filter(q, j, rest);
  }
  if (j->join_cond) {
    Expr *rest = split_side_constraints(q, null_side(j), j->join_cond);
    j->join_cond = split_pushdown_jnode_join_cond(q, j, rest);
  }
}
