// The WHERE condition of a hierarchical block (opt.h, hier_hold_where).
//
// A CONNECT BY block filters the hierarchy, not its input: a row the
// WHERE condition rejects still brings its descendants. So the conjuncts
// that test single rows are taken out of the WHERE condition before the
// pre-treatment can push them into the scans, and join the KEEP condition,
// which the LevelTree applies to its output rows. Conjuncts between two or
// more relations are the joins that make the input and stay; so do those
// with ROWNUM, which numbers the input rows below the tree.
#include "sql/analyze/analyze.h"
#include "sql/opt/opt_int.h"

using namespace opt;

namespace {

int8_t find_rownum(Expr *e, void *, void *) { return e->tag == T_ExprRownum ? 1 : -1; }

}  // namespace

void hier_hold_where(Query *q) {
  if (!q->connect_by || !q->where) return;
  Expr *kept = nullptr;
  for (List *c = and_terms(q->where); c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    bool stays = length(expr_relations(q, e)) >= 2 || traver_check_expr(e, find_rownum, nullptr, nullptr) == 1;
    if (stays)
      kept = make_and_expr(kept, e);
    else
      q->keep = make_and_expr(q->keep, e);
  }
  q->where = kept;
}
