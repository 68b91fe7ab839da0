// The tighter of two bounds: at planning time when both are constants,
// else by a greatest-of or least-of node decided when the statement runs
// (index keys and partition restraints narrow their bounds with these).
#include "sql/nodes/list.h"
#include "sql/plan/plan_util.h"
#include "types/zm_var.h"

namespace {

bool null_const(const Expr *e) { return !e || (e->tag == T_ExprConst && var_is_null(&((const ExprConst *)e)->val)); }

// <0, 0, >0 by the compare function over the two constants' values.
int const_cmp(CmpFunc cmp, Expr *a, Expr *b) {
  const ZMVar &x = ((ExprConst *)a)->val, &y = ((ExprConst *)b)->val;
  return cmp(var_ptr(&x), (int)var_len(&x), var_ptr(&y), (int)var_len(&y));
}

Expr *make_minmax(NodeTag tag, CmpFunc cmp, Expr *a, Expr *b) {
  auto *m = (ExprMax2 *)newNode(sizeof(ExprMax2), tag);
  m->type = a->type;
  m->prec = a->prec;
  m->cmp = (void *)cmp;
  m->left = a;
  m->right = b;
  return m;
}

}  // namespace

Expr *get_max_const(CmpFunc cmp, Expr *a, Expr *b) {
  if (null_const(a)) return b;
  if (null_const(b)) return a;
  return const_cmp(cmp, a, b) < 0 ? b : a;
}

Expr *get_min_const(CmpFunc cmp, Expr *a, Expr *b) {
  if (null_const(a)) return b;
  if (null_const(b)) return a;
  return const_cmp(cmp, a, b) > 0 ? b : a;
}

Expr *make_max_expr(CmpFunc cmp, Expr *a, Expr *b) { return make_minmax(T_ExprMax2, cmp, a, b); }

Expr *make_min_expr(CmpFunc cmp, Expr *a, Expr *b) { return make_minmax(T_ExprMin2, cmp, a, b); }
