// Helpers shared by the DML planners: column references the plan reads,
// the target list the operator tree must produce, and RETURNING columns.
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_int.h"

Expr *plan_find_attr(Query *q, Relation *rel, int32_t idx) {
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)lfirst(c);
    if (a->tag == T_ExprAttr && a->rel == rel && a->col_no == idx) return a;
  }
  auto *a = (ExprAttr *)make_expr_attr(nullptr, rel, idx);
  a->level = q->level ? q->level : q;
  q->attrs = lappend(q->attrs, a);
  return a;
}

void plan_add_target(Query *q, Expr *e) {
  if (!member(e, q->targets)) q->targets = lappend(q->targets, e);
}

void plan_returning(DMLNode *n, Query *q) {
  n->target_num = length(q->returning);
  n->targets = q->returning ? plan_targets(n->mem, q->returning, &n->target_num) : nullptr;
  if (!q->returning) n->target_num = 0;
}
