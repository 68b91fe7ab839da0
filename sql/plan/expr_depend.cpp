// Which relations and blocks an expression or a query block depends on:
// the one relation of an expression, the correlation of a sub-query with
// the blocks around it, the base column under a join or sub-query column,
// the column references of a block that an expression uses, and conjunct
// lists. The planner doors that ask these questions are filled here.
#include "sql/analyze/analyze.h"
#include "sql/nodes/query_depend.h"
#include "sql/plan/plan_door.h"
#include "sql/plan/plan_util.h"

namespace {

struct RefRel {
  Relation *rel;
  bool two;
};

}  // namespace

int8_t get_expr_ref_relation(Expr *e, void *found, void *) {
  if (e->tag != T_ExprAttr) return -1;
  auto *f = (RefRel *)found;
  Relation *r = ((ExprAttr *)e)->rel;
  if (!f->rel) {
    f->rel = r;
    return -1;
  }
  if (f->rel == r) return -1;
  f->two = true;
  return 1;
}

Relation *get_depended_relation(Expr *e) {
  RefRel f{nullptr, false};
  traver_check_expr(e, get_expr_ref_relation, &f, nullptr);
  return f.two ? nullptr : f.rel;
}

int check_above_depend_setop(RSetOp *s, Query *outer) { return setop_depends_on(s, outer); }

int check_above_depend(Query *sub, Query *outer) { return query_depends_on(sub, outer); }

Expr *get_under_attr(Relation *r, int32_t col) {
  // Nesting is bounded by the analysed tree; each step goes one relation down.
  while (r && col >= 0) {
    Expr *e = nullptr;
    if (r->tag == T_RSubJoin) {
      if (col >= r->col_num || !r->cols[col]) return nullptr;
      e = r->cols[col]->expr;
    } else if (r->tag == T_RSubQry) {
      Query *sq = ((RSubQry *)r)->query;
      if (!sq || col >= length(sq->targets)) return nullptr;
      e = (Expr *)nth(col, sq->targets);
    } else {
      return nullptr;
    }
    if (!e || e->tag != T_ExprAttr) return nullptr;
    auto *a = (ExprAttr *)e;
    if (a->rel && a->rel->tag == T_RTable) return e;
    r = a->rel;
    col = a->col_no;
  }
  return nullptr;
}

int pick_expr_fields(Expr *e, void *q, void *out) {
  if (e->tag == T_ExprAttr) {
    Query *lv = ((ExprAttr *)e)->level;
    auto **l = (List **)out;
    if ((!lv || lv == (Query *)q) && !member(e, *l)) *l = lappend(*l, e);
  }
  return 1;
}

List *expand_and_expr(Expr *e) {
  if (!e) return nullptr;
  if (e->tag != T_ExprAnd) return lappend(nullptr, e);
  auto *b = (ExprBool *)e;
  return lconc(expand_and_expr(b->left), expand_and_expr(b->right));
}

void plan_util_seam_defaults(PlanDoor &d) {
  d.check_above_depend = check_above_depend;
  d.get_under_attr = get_under_attr;
  d.adjust_path_expr = [](void *p) { adjust_path_expr((Path *)p); };
  d.pick_expr_fields = [](Query *q, Expr *e, List *into) -> List * {
    traver_expr(e, pick_expr_fields, q, &into);
    return into;
  };
}
