/*
 * Decides how far out a query block reads by comparing the blocks it refers to with chains of
 * enclosing blocks. The two public functions walk FROM items and sub-links through a pair of
 * mutually recursive helpers, which stop at the first reference that lands on a chain. Nothing is
 * changed or cached, so each call walks the tree again.
 */
#include "sql/nodes/query_depend.h"

#include "sql/nodes/list.h"

namespace {

// The chain includes `from` itself; a null `from` is an empty chain.
bool on_chain(Query *r, Query *from) {
  for (Query *o = from; o; o = o->outer)
    if (o == r) return true;
  return false;
}

// `a` and `b` start the chains of the blocks that count as outside: the
// asked block's own enclosing block and the caller's outer block (they
// differ once a pulled-up block's sub-links hang under its new owner).
bool refers_outside(Query *blk, Query *a, Query *b);

bool rel_refers_outside(Relation *r, Query *a, Query *b) {
  if (!r) return false;
  switch ((int)r->tag) {
    case T_RSubQry: {
      Query *s = ((RSubQry *)r)->query;
      return s && refers_outside(s, a, b);
    }
    case T_RSetOp:
      return rel_refers_outside(((RSetOp *)r)->left, a, b) || rel_refers_outside(((RSetOp *)r)->right, a, b);
    case T_RSubJoin:
      return rel_refers_outside(((RSubJoin *)r)->left, a, b) || rel_refers_outside(((RSubJoin *)r)->right, a, b);
    default: return false;
  }
}

// References to blocks between this one and the chains match neither chain, so they don't count.
bool refers_outside(Query *blk, Query *a, Query *b) {
  for (List *c = blk->outer_refs; c; c = c->next) {
    auto *ref = (Query *)lfirst(c);
    if (on_chain(ref, a) || on_chain(ref, b)) return true;
  }
  for (List *c = blk->from; c; c = c->next)
    if (rel_refers_outside((Relation *)lfirst(c), a, b)) return true;
  for (List *links : {blk->sublinks, blk->link_sublinks})
    for (List *c = links; c; c = c->next) {
      Query *s = ((ExprSubLink *)lfirst(c))->sub;
      if (s && refers_outside(s, a, b)) return true;
    }
  return false;
}

}  // namespace

// The answer is 0 or 2, never 1, since even a side reading just `outer` gives 2.
int setop_depends_on(RSetOp *s, Query *outer) {
  for (Relation *side : {s->left, s->right})
    if (rel_refers_outside(side, outer, outer)) return 2;
  return 0;
}

int query_depends_on(Query *sub, Query *outer) {
  for (List *c = sub->from; c; c = c->next)
    if (rel_refers_outside((Relation *)lfirst(c), sub->outer, outer)) return 2;
  for (List *links : {sub->sublinks, sub->link_sublinks})
    for (List *c = links; c; c = c->next) {
      Query *s = ((ExprSubLink *)lfirst(c))->sub;
      if (s && refers_outside(s, sub->outer, outer)) return 2;
    }
  int d = 0;
  for (List *c = sub->outer_refs; c; c = c->next) {
    auto *ref = (Query *)lfirst(c);
    // Starting above `outer` keeps a reference to `outer` itself at 1; the loop runs on because a
    // later reference may still give 2.
    if (outer && on_chain(ref, outer->outer)) return 2;
    if (ref == outer) d = 1;
  }
  return d;
}
