// Sub-query pull-up, in its no-rewrite form: the WHERE conjuncts go back
// into WHERE and every FROM sub-query stays a sub-query relation (planned
// as a SubQry over its own plan); it gives the rewritten form's rows. The
// sub-link rewrites are in sublink_pullup.cpp. Dissolving
// an inner join (mode 2) is not built yet and raises 245 rather than plan
// the block unrewritten.
#include "base/err.h"
#include "sql/nodes/list.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"

void pullup_subqry(Query *q, int mode) {
  for (List *c = q->from; c; c = c->next) {
    auto *r = (Relation *)lfirst(c);
    if (r->tag == T_RSubJoin && mode != 1 && !((RSubJoin *)r)->rownum && r->kind == 0)
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    if (it->tag == T_JoinCondItem) q->where = make_and_expr(q->where, it->cond);
  }
  q->where_conjs = nullptr;
}

