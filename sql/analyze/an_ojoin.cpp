// The outer-join marker: a comparison of the WHERE clause with (+) after a
// column makes, or adds a condition to, an outer join in the FROM list
// instead of becoming a filter. The comparison itself then yields no
// expression (null).
#include "sql/analyze/an_int.h"

namespace {

[[noreturn]] void join_err() {
  zm_raise(ERROR, 619);
  __builtin_unreachable();
}

// The one relation the column references of e belong to; null when there
// are none or several.
struct DepState {
  Relation *rel;
  bool many;
};
int dep_cb(Expr *e, void *p, void *) {
  auto *st = (DepState *)p;
  if (e->tag == T_ExprAttr) {
    Relation *r = ((ExprAttr *)e)->rel;
    if (st->rel && st->rel != r) st->many = true;
    st->rel = r;
  }
  return 1;
}
// Null covers both no column at all and columns of several relations. Callers that compare two
// results must therefore not read two nulls as the same relation.
Relation *depended_relation(Expr *e) {
  DepState st = {nullptr, false};
  traver_expr(e, dep_cb, &st, nullptr);
  return st.many ? nullptr : st.rel;
}

// Column references of this block in e, each once.
struct FieldState {
  Query *q;
  List *out;
};
int field_cb(Expr *e, void *p, void *) {
  auto *st = (FieldState *)p;
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    // References to enclosing queries are left out, as they do not take part in this block's join.
    // Since the same node is listed once, a.x + a.x counts as one column when both uses share
    // their reference.
    if ((!a->level || a->level == st->q->level) && !member(a, st->out)) st->out = lappend(st->out, a);
  }
  return 1;
}

// The first condition is stored as it is and later ones are added on top, so c1, c2, c3 become (c1
// AND c2) AND c3.
Expr *make_and(Expr *a, Expr *b) {
  if (!a) return b;
  auto *n = new_expr<ExprBool>(T_ExprAnd);
  n->name = const_cast<char *>("AND");
  n->type = SysTypeBool;
  n->prec = -1;
  n->left = a;
  n->right = b;
  return n;
}

bool in_from(Query *q, Relation *r) { return member(r, q->from); }

Expr *find_or_make(Query *q, const char *op, Expr *l, Expr *r) {
  // Types are unified before the lookup, so that the search compares operands in the form that a
  // new node would hold.
  unify_operand_dtype(q, l, r);
  if (Expr *f = find_parsed_op(q->shared, op, l, r, nullptr)) return f;
  return make_expr_op(op, l, r, nullptr);
}

struct Redir {
  Query *q;
  RSubJoin *join;
};

// Re-points a reference to a column of P or Q that the new join took as
// one of its columns to the join's own column.
Expr *redir_ora_join_expr(Expr *e, void *p, void *) {
  if (e->tag != T_ExprAttr) return e;
  auto *st = (Redir *)p;
  auto *a = (ExprAttr *)e;
  if (a->rel != st->join->left && a->rel != st->join->right) return e;
  // Matches by node identity, not by structure. A reference that is not one of the join's column
  // expressions, such as a pseudo column, is returned unchanged.
  for (int i = 0; i < st->join->col_num; ++i)
    if (st->join->cols[i]->expr == e) return find_or_make_attr(st->q, st->join, i, true);
  return e;
}

struct Swap {
  Expr *from;
  Expr *to;
};
Expr *redir_ora_join_base_expr(Expr *e, void *p, void *) {
  auto *s = (Swap *)p;
  return e == s->from ? s->to : e;
}

// Replaces P and Q in FROM by a new join of the two, with this comparison as its condition. It
// returns null because the comparison has been used up and must not act as a filter as well.
Expr *form_join(Query *q, Relation *P, Relation *Q, const char *op, Expr *l, Expr *r, int kind,
                int n_before) {
  q->from = lremove(P, q->from);
  q->from = lremove(Q, q->from);
  unify_operand_dtype(q, l, r);
  if (find_parsed_op(q->shared, op, l, r, nullptr)) join_err();
  Expr *cond = make_expr_op(op, l, r, nullptr);
  auto *j = (RSubJoin *)newNode(sizeof(RSubJoin), T_RSubJoin);
  j->left = P;
  j->right = Q;
  j->join_cond = cond;
  j->kind = kind;
  // Columns of P come first and those of Q follow. With three columns in P and two in Q, Q's
  // column 1 becomes column 4 of the join.
  j->col_num = P->col_num + Q->col_num;
  j->cols = (RelCol **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RelCol *) * (size_t)(j->col_num + 1)));
  int k = 0;
  for (Relation *side : {P, Q})
    for (int i = 0; i < side->col_num; ++i) {
      Expr *a = find_or_make_attr(q, side, i, false);
      j->cols[k++] = make_rel_col(a->type, a->prec, get_expr_name(a), nullptr, a, get_orig_expr(a));
    }
  q->from = lappend(q->from, j);
  Redir st = {q, j};
  for (List *c = q->targets; c; c = c->next)
    c->data.ptr = traver_modify_expr((Expr *)c->data.ptr, redir_ora_join_expr, &st, nullptr);
  int i = 0;
  // Only the first n_before shared expressions, those that existed before this comparison was
  // parsed, are moved to the join's columns. The join condition must keep pointing at P and Q
  // themselves, since it is evaluated below the join's output.
  for (List *c = q->shared; c && i < n_before; c = c->next, ++i)
    c->data.ptr = traver_modify_expr((Expr *)c->data.ptr, redir_ora_join_expr, &st, nullptr);
  return nullptr;
}

// The column item expressions of join J at the two references' columns,
// checked against the join's sides.
void join_sides(RSubJoin *J, Expr *eL, Expr *eR, int K, bool strict_kind) {
  // Each operand must depend on exactly one relation, and the two must differ. Two nulls count as
  // equal here and are refused as well.
  Relation *dL = depended_relation(eL), *dR = depended_relation(eR);
  if (dL == dR) join_err();
  bool sides = (dL == J->left || dL == J->right) && (dR == J->left || dR == J->right);
  if (J->kind == K) {
    if (!sides) join_err();
  } else {
    // A marker of the other kind is accepted only with the operands swapped: for a join with a on
    // the left and b on the right, the left operand must come from b and the right one from a.
    // With strict_kind even that is refused.
    if (strict_kind || !(dL == J->right && dR == J->left)) join_err();
  }
}

}  // namespace

Expr *parse_ora_join(Query *q, A_Expr *n) {
  const char *op = n->op_name;
  int K = n->outer_join;
  // Must be taken before the operands are parsed, because parsing can add shared expressions that
  // form_join has to leave alone.
  int n_before = length(q->shared);
  Expr *l = parse_expr(q, n->lexpr);
  Expr *r = parse_expr(q, n->rexpr);
  if (!l || !r) join_err();
  bool la = l->tag == T_ExprAttr, ra = r->tag == T_ExprAttr;
  if (la && ra) {
    auto *al = (ExprAttr *)l, *ar = (ExprAttr *)r;
    if (al->rel != ar->rel) {
      // Both relations must still stand in FROM by themselves. After form_join they are found
      // through the join, so a second comparison of the same pair gives references with the same
      // rel and takes the path below, which extends the condition.
      if (!al->rel || !ar->rel || !in_from(q, al->rel) || !in_from(q, ar->rel)) join_err();
      return form_join(q, al->rel, ar->rel, op, l, r, K, n_before);
    }
    if (!al->rel || al->rel->tag != T_RSubJoin || al->col_no < 0 || ar->col_no < 0) join_err();
    auto *J = (RSubJoin *)al->rel;
    Expr *eL = J->cols[al->col_no]->expr, *eR = J->cols[ar->col_no]->expr;
    join_sides(J, eL, eR, K, false);
    J->join_cond = make_and(J->join_cond, find_or_make(q, op, eL, eR));
    return nullptr;
  }
  bool lv = l->tag == T_ExprConst || l->tag == T_ExprParam;
  bool rv = r->tag == T_ExprConst || r->tag == T_ExprParam;
  if ((la && rv) || (ra && lv)) {
    auto *col = (ExprAttr *)(la ? l : r);
    Expr *other = la ? r : l;
    // A comparison with a constant can only add to a join that already exists. In WHERE, a.x =
    // b.y(+) therefore has to come before b.z(+) = 1.
    if (!col->rel || col->rel->tag != T_RSubJoin || col->col_no < 0) join_err();
    auto *J = (RSubJoin *)col->rel;
    Expr *e = J->cols[col->col_no]->expr;
    Relation *D = depended_relation(e);
    // Joins can be nested when three or more tables are chained. The descent ends at the innermost
    // join that holds the column, so J, e and D then describe that join, its column expression and
    // the side it comes from.
    while (D && D->tag == T_RSubJoin && e->tag == T_ExprAttr && ((ExprAttr *)e)->col_no >= 0) {
      J = (RSubJoin *)D;
      e = J->cols[((ExprAttr *)e)->col_no]->expr;
      D = depended_relation(e);
    }
    if (other->tag == T_ExprParam) {
      if (is_untyped_param(other)) {
        other->type = col->type;
        other->prec = -1;
      } else if (one_param_row()) {
        other = param2const(q, other);
      }
    }
    Expr *cond = la ? find_or_make(q, op, e, other) : find_or_make(q, op, other, e);
    // For a LEFT join of a and b, a condition on b belongs in join_cond, where a failed test still
    // keeps a's row with b missing. A condition on a goes into the join's filter instead. RIGHT is
    // the mirror image.
    bool optional = (J->kind == JOIN_LEFT && D == J->right) || (J->kind == JOIN_RIGHT && D == J->left);
    if (optional)
      J->join_cond = make_and(J->join_cond, cond);
    else
      J->filter = make_and(J->filter, cond);
    return nullptr;
  }
  FieldState fl = {q, nullptr}, fr = {q, nullptr};
  traver_expr(l, field_cb, &fl, nullptr);
  traver_expr(r, field_cb, &fr, nullptr);
  // For operands that are expressions, as in a.x + 1 = b.y(+), each side must use exactly one
  // column of this block. None or several leave the joined pair undetermined and raise 619.
  if (length(fl.out) != 1 || length(fr.out) != 1) join_err();
  auto *cL = (ExprAttr *)fl.out->data.ptr, *cR = (ExprAttr *)fr.out->data.ptr;
  if (cL->rel != cR->rel) {
    if (!cL->rel || !cR->rel || !in_from(q, cL->rel) || !in_from(q, cR->rel)) join_err();
    return form_join(q, cL->rel, cR->rel, op, l, r, K, n_before);
  }
  if (!cL->rel || cL->rel->tag != T_RSubJoin || cL->col_no < 0 || cR->col_no < 0) join_err();
  auto *J = (RSubJoin *)cL->rel;
  Expr *eL = J->cols[cL->col_no]->expr, *eR = J->cols[cR->col_no]->expr;
  join_sides(J, eL, eR, K, true);
  // The operands refer to the join's output columns, but its condition has to be written in terms
  // of the two sides. Each column is therefore replaced inside its operand by the expression
  // behind it before the comparison is built.
  Swap sl = {cL, eL}, sr = {cR, eR};
  l = traver_modify_expr(l, redir_ora_join_base_expr, &sl, nullptr);
  r = traver_modify_expr(r, redir_ora_join_base_expr, &sr, nullptr);
  J->join_cond = make_and(J->join_cond, find_or_make(q, op, l, r));
  return nullptr;
}
