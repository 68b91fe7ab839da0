// The optimizer's own doors (sessions and transactions sit above it) and
// the filling of the planner's doors to the path search.
#include "sql/opt/opt.h"
#include "sql/plan/plan_door.h"

OptDoor g_opt_door = {
    []() -> int32_t { return 0; },
    [](RTable *) { return false; },
    []() -> uint32_t { return 0; },
};

void opt_fill_doors() {
  g_plan_door.pullup_subqry = pullup_subqry;
  g_plan_door.pullup_sublinks = pullup_sublinks;
  g_plan_door.path_one_qry = [](Query *q) -> void * { return path_one_qry(q); };
  g_plan_door.path_setop = [](Query *q) -> void * {
    return q->setop && q->setop->tag == T_RSetOp ? path_setop((RSetOp *)q->setop) : nullptr;
  };
}
