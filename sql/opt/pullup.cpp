// Sub-query pull-up and sub-link rewrites for the blocks that need no
// rewrite: the WHERE conjuncts go back into WHERE and every relation that
// stays as written goes back to FROM. Merging a FROM sub-query, dissolving
// an inner join (mode 2) and rewriting sub-links are not built yet and
// raise 245 rather than plan the block unrewritten.
#include "base/err.h"
#include "sql/nodes/list.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"

namespace {

// Whether `s` is a plain select-project-join block that pull-up merges.
bool mergeable(const Query *s) {
  if (!s || s->aggrs || s->distinct || s->group_exprs || s->order_by || s->rownum_used || s->connect_by ||
      s->windows)
    return false;
  auto *first = s->from ? (const Relation *)lfirst(s->from) : nullptr;
  return !first || first->tag != T_RSetOp;
}

}  // namespace

void pullup_subqry(Query *q, int mode) {
  for (List *c = q->from; c; c = c->next) {
    auto *r = (Relation *)lfirst(c);
    if (r->tag == T_RSubQry && mergeable(((RSubQry *)r)->query)) zm_raise(ERROR, ERR_NO_SUPPORT);
    if (r->tag == T_RSubJoin && mode != 1 && !((RSubJoin *)r)->rownum && r->kind == 0)
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    if (it->tag == T_JoinCondItem) q->where = make_and_expr(q->where, it->cond);
  }
  q->where_conjs = nullptr;
}

void pullup_sublinks(Query *q) {
  if (q->sublinks || q->link_sublinks) zm_raise(ERROR, ERR_NO_SUPPORT);
}
