// Rewrites of column references and comparisons: a reference to a merged
// sub-query or join becomes the expression under it (pull-up and
// push-down), and a comparison with arithmetic on its column side moves
// the arithmetic to the value side so that an index key can bind it.
#include <strings.h>

#include "base/err.h"
#include "base/thd.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_util.h"
#include "types/registry.h"

namespace {

bool nonempty(const char *s) { return s && *s; }

[[noreturn]] void no_field(ExprAttr *a) {
  const char *n = nonempty(a->name) ? a->name : (a->col_name ? a->col_name : "");
  zm_raise(ERROR, ERR_FIELD_NO_EXIST, n);
  __builtin_unreachable();
}

void add_attr(Query *q, Expr *e) {
  if (q && e->tag == T_ExprAttr && !member(e, q->attrs)) q->attrs = lappend(q->attrs, e);
}

// The replacement carries the reference's display name on a copy, so the
// shared node under it keeps its own.
Expr *named_like(Expr *repl, ExprAttr *ref) {
  if (!nonempty(ref->name)) return repl;
  Expr *c = dup_expr(curr_mem(), repl);
  c->name = ref->name;
  // One sub-query is planned once: the copy is compiled as its original.
  if (c != repl && c->tag == T_ExprSubLink) {
    auto *o = (ExprSubLink *)repl;
    ((ExprSubLink *)c)->origin = o->origin ? o->origin : o;
  }
  return c;
}

Expr *redir_subqry(ExprAttr *a, Query *q, RSubQry *r) {
  if (a->col_no < 0) no_field(a);
  Query *sq = r->query;
  if (!sq || a->col_no >= length(sq->targets)) no_field(a);
  auto *t = (Expr *)nth(a->col_no, sq->targets);
  if (t->tag == T_ExprAttr) {
    add_attr(q, t);
    if (r->is_view) {
      auto *ta = (ExprAttr *)t;
      ta->schema_id = a->schema_id;
      ta->rel_name = a->rel_name;
      ta->col_name = a->col_name;
    }
  } else if (r->is_view) {
    int n = 1;
    t->name = plan_attr_name(curr_mem(), a, n);
  }
  return named_like(t, a);
}

bool is_plus(const char *op) { return op && !strcasecmp(op, "+"); }
bool is_minus(const char *op) { return op && !strcmp(op, "-"); }

}  // namespace

Expr *redir_expr_to(Expr *e, Query *q, Relation *rel) {
  if (!e || e->tag != T_ExprAttr) return e;
  auto *a = (ExprAttr *)e;
  if (a->rel != rel || !rel) return e;
  if (rel->tag == T_RSubQry) return redir_subqry(a, q, (RSubQry *)rel);
  if (rel->tag == T_RSubJoin) {
    if (a->col_no < 0 || a->col_no >= rel->col_num || !rel->cols[a->col_no]->expr) no_field(a);
    Expr *u = rel->cols[a->col_no]->expr;
    add_attr(q, u);
    return named_like(u, a);
  }
  return e;
}

Expr *redir_expr_to_join_inner(Expr *e, Query *, Relation *j) {
  if (!e || e->tag != T_ExprAttr) return e;
  auto *a = (ExprAttr *)e;
  if (a->rel != j || !j) return e;
  if (a->col_no < 0 || a->col_no >= j->col_num || !j->cols[a->col_no]->expr) no_field(a);
  Expr *u = j->cols[a->col_no]->expr;
  if (u->tag == T_ExprAttr) {
    auto *ua = (ExprAttr *)u;
    ua->for_update = a->for_update;
    if (ua->for_update && ua->rel) ua->rel->is_target = 1;
  }
  return u;
}

ExprOp *convert_rela_expr(ExprOp *cmp, int side) {
  if (!cmp || !cmp->left || !cmp->right) return cmp;
  Expr *&near = side == 1 ? cmp->left : cmp->right;
  Expr *&far = side == 1 ? cmp->right : cmp->left;
  if (near->tag != T_ExprOp) return cmp;
  auto *arith = (ExprOp *)near;
  if (!arith->left || !arith->right) return cmp;
  Expr *col = nullptr, *k = nullptr;
  const char *inverse = nullptr;
  if (is_plus(arith->op)) {
    // col + k or k + col: subtract k on the other side.
    if (arith->left->tag == T_ExprAttr) {
      col = arith->left;
      k = arith->right;
    } else if (arith->right->tag == T_ExprAttr) {
      col = arith->right;
      k = arith->left;
    }
    inverse = "-";
  } else if (is_minus(arith->op) && arith->left->tag == T_ExprAttr) {
    // Only a difference can be undone by adding: col * k or col || k
    // moved across would change which rows compare true.
    col = arith->left;
    k = arith->right;
    inverse = "+";
  }
  if (!col) return cmp;
  // No arithmetic for these operand types: the comparison stays.
  bool can = get_operator(inverse, far->type, k->type) || (*inverse == '+' && get_operator(inverse, k->type, far->type));
  if (!can) return cmp;
  Expr *value = make_expr_op(inverse, far, k, nullptr);
  Expr *l = side == 1 ? col : value;
  Expr *r = side == 1 ? value : col;
  Operator *o = get_operator(cmp->op, l->type, r->type);
  if (!o) return cmp;
  cmp->oper = o;
  cmp->left = o->left ? cast_expr(l, o->left, -1) : l;
  cmp->right = o->right ? cast_expr(r, o->right, -1) : r;
  return cmp;
}
