// The columns an explicit join's inputs deliver for the join's own
// columns that the block reads above it, and the columns the join itself
// delivers.
#include "sql/analyze/analyze.h"
#include "sql/opt/opt.h"

namespace {

int8_t add_attr(Expr *e, void *q, void *out) {
  auto *l = (List **)out;
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q && !member(e, *l)) *l = lappend(*l, e);
  return -1;
}

}  // namespace

List *add_join_col_sources(Query *q, RSubJoin *r, List *exports, List *want) {
  // A reference to column i of the join is computed from the join's
  // column expression, which reads its inputs' columns: those must come
  // up from the inputs, or the join's output would have nothing to read.
  for (List *c = exports; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e->tag != T_ExprAttr) continue;
    auto *a = (ExprAttr *)e;
    if (a->rel != r || a->col_no < 0 || a->col_no >= r->col_num || !r->cols[a->col_no]->expr) continue;
    traver_check_expr(r->cols[a->col_no]->expr, add_attr, q, &want);
  }
  return want;
}

List *join_rel_outputs(RSubJoin *r, List *want) {
  // Only columns of relations under the join (or of the join itself): a
  // column of a relation joined later cannot be read here, and compiling
  // it here would leave it a form that reads nothing.
  List *out = nullptr;
  for (List *c = want; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e->tag != T_ExprAttr) continue;
    Relation *rel = ((ExprAttr *)e)->rel;
    if (!rel || (rel->masks[0] | rel->masks[1]) == 0) continue;
    if ((rel->masks[0] & ~r->masks[0]) || (rel->masks[1] & ~r->masks[1])) continue;
    if (!member(e, out)) out = lappend(out, e);
  }
  return out;
}
