// Full-text keys: the CONTAINS conjunct a full-text index answers.
#include <strings.h>

#include "sql/opt/bkey.h"
#include "sql/opt/opt.h"
#include "sql/opt/opt_int.h"
#include "types/ttype.h"

namespace {

// Looks through any depth of casts; null when what lies beneath is not a column.
ExprAttr *ft_plain_col(Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  return e && e->tag == T_ExprAttr ? (ExprAttr *)e : nullptr;
}

bool is_contains(const Expr *e) {
  if (!e || e->tag != T_ExprOp) return false;
  auto *op = (const ExprOp *)e;
  // A CONTAINS with a third operand does not qualify, so it yields no pattern.
  return op->op && strcasecmp(op->op, "CONTAINS") == 0 && op->left && op->right && !op->third;
}

// -1 stands for an untyped expression, which the type tests in ft_conjunct then reject.
int type_of(const Expr *e) { return e && e->type ? e->type->type_id : -1; }

// CONTAINS(key column, CHAR constant or parameter) on r's column that is ix's text column.
bool ft_conjunct(RTable *r, Index *ix, Expr *e) {
  if (!is_contains(e)) return false;
  auto *op = (ExprOp *)e;
  ExprAttr *col = ft_plain_col(op->left);
  if (!col || col->rel != (Relation *)r || get_index_fno(r, ix, op->left) != 0) return false;
  // Types are read with casts still on, so a cast column is judged by the type it is cast to.
  int lt = type_of(op->left), rt = type_of(op->right);
  if (lt != TID_CHAR && lt != TID_CLOB) return false;
  if (rt != TID_CHAR) return false;
  return opt::is_const_or_param(op->right);
}

}  // namespace

Expr *pick_ftscan_patt(RTable *r, Index *ix, Expr *cond) {
  if (!cond) return nullptr;
  // Only ANDs are descended: a CONTAINS under an OR need not hold for every row of the result. The
  // leftmost match wins.
  if (cond->tag == T_ExprAnd) {
    auto *a = (ExprBool *)cond;
    if (Expr *p = pick_ftscan_patt(r, ix, a->left)) return p;
    return pick_ftscan_patt(r, ix, a->right);
  }
  return ft_conjunct(r, ix, cond) ? ((ExprOp *)cond)->right : nullptr;
}

// patt is matched by address, so it must be the node pick_ftscan_patt returned from this same
// tree; an equal copy finds nothing.
Expr *split_ft_expr(Index *ix, Expr *filter, Expr **rest, RTable *r, Expr *patt) {
  *rest = filter;
  if (!filter) return nullptr;
  if (filter->tag == T_ExprAnd) {
    auto *a = (ExprBool *)filter;
    Expr *lr = nullptr, *rr = nullptr;
    Expr *l = split_ft_expr(ix, a->left, &lr, r, patt);
    // The right side is searched only when the left gave nothing, so a single conjunct is taken
    // out. For a AND (c AND b) with c matching, c is returned and rest joins a with b.
    Expr *rt = l ? nullptr : split_ft_expr(ix, a->right, &rr, r, patt);
    if (l) {
      *rest = make_and_expr(lr, a->right);
      return l;
    }
    if (rt) {
      *rest = make_and_expr(a->left, rr);
      return rt;
    }
    // No match: rest still holds the whole filter.
    return nullptr;
  }
  if (ft_conjunct(r, ix, filter) && ((ExprOp *)filter)->right == patt) {
    *rest = nullptr;
    return filter;
  }
  return nullptr;
}
