// The path of a set-operation tree: each side's own path under a
// sub-query path, combined with the set operation's cost and row rules.
#include "sql/opt/opt_int.h"
#include "sql/plan/plan_door.h"

namespace {

enum { SETOP_UNION = 1, SETOP_INTERSECT = 2, SETOP_EXCEPT = 3 };

Path *side_path(Relation *side) {
  if (side->tag == T_RSetOp) return path_setop((RSetOp *)side);
  auto *p = (SubQryPath *)newNode(sizeof(SubQryPath), T_SubQryPath);
  p->rel = side;
  p->filter = side->filter;
  if (side->tag == T_RSubQry && ((RSubQry *)side)->query) {
    Query *sub = ((RSubQry *)side)->query;
    g_plan_door.pullup_subqry(sub, 1);
    g_plan_door.pullup_sublinks(sub);
    Path *child = sub->setop ? path_setop((RSetOp *)sub->setop) : path_one_qry(sub);
    sub->path = child;
    p->sub = child;
    if (child) {
      p->startup_cost = child->startup_cost;
      p->run_cost = child->run_cost;
      p->rows = child->rows;
    } else {
      // Answered without a path (no FROM list, or the row count): one row.
      p->rows = 1;
    }
  }
  return p;
}

}  // namespace

Path *path_setop(RSetOp *r) {
  Path *l = side_path(r->left);
  Path *rr = side_path(r->right);
  auto *p = (SetOpPath *)newNode(sizeof(SetOpPath), T_SetOpPath);
  p->rel = r;
  p->left = l;
  p->right = rr;
  p->startup_cost = l->total_cost() + rr->total_cost() + (HASH_ONE_COST + ROW_MEM_COST) * l->rows;
  switch (r->kind) {
    case SETOP_UNION: p->rows = r->all ? l->rows + rr->rows : 0.7 * (l->rows + rr->rows); break;
    case SETOP_EXCEPT: p->rows = 0.7 * l->rows; break;
    case SETOP_INTERSECT: p->rows = 0.3 * (l->rows < rr->rows ? l->rows : rr->rows); break;
    default: p->rows = l->rows + rr->rows; break;
  }
  return p;
}
