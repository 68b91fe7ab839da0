// The filter of a table scan split between the storage side and the node
// that receives the rows, the column references a local filter adds to
// the scan's outputs, and the AND of two optional conditions.
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_util.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

constexpr int8_t WALK_STOP = 0;
constexpr int8_t WALK_ON = -1;

bool sublink_stays_local(ExprSubLink *s) {
  if (s->lefts) return true;
  Query *sq = s->sub;
  return sq && check_above_depend(sq, sq->outer) > 0;
}

struct RemoteWalk {
  Query *q;
  RTable *rel;
  bool local;
};

// The walk of one conjunct: a sub-link that may go with the scan is not
// walked into, since its own block's columns belong to other relations.
int remote_walk(Expr *e, void *walk, void *) {
  auto *w = (RemoteWalk *)walk;
  if (w->local) return 0;
  if (expr_can_remote_exec(e, w->q, w->rel) != WALK_ON) {
    w->local = true;
    return 0;
  }
  return e->tag == T_ExprSubLink ? 0 : 1;
}

}  // namespace

int8_t expr_can_remote_exec(Expr *e, void *, void *rel) {
  switch ((int)e->tag) {
    case T_ExprAttr: {
      auto *a = (ExprAttr *)e;
      if (a->rel != (Relation *)rel || (a->type && a->type->is_lob)) return WALK_STOP;
      return WALK_ON;
    }
    case T_ExprCall: {
      auto *c = (ExprCall *)e;
      if (c->call_flags) return WALK_STOP;
      if (c->func && (((Method *)c->func)->props & MP_CONTEXT)) return WALK_STOP;
      return WALK_ON;
    }
    case T_ExprRownum:
    case T_ExprLevelPseudo: return WALK_STOP;
    case T_ExprSubLink: return sublink_stays_local((ExprSubLink *)e) ? WALK_STOP : WALK_ON;
    default: return WALK_ON;
  }
}

Expr *plan_and_expr(Expr *a, Expr *b) {
  if (!a) return b;
  if (!b) return a;
  auto *n = (ExprBool *)newNode(sizeof(ExprBool), T_ExprAnd);
  n->name = const_cast<char *>("AND");
  n->type = SysTypeBool;
  n->prec = -1;
  n->left = a;
  n->right = b;
  return n;
}

Expr *split_filter(Query *q, RTable *rel, Expr *&filter) {
  if (!filter) return nullptr;
  if (filter->tag == T_ExprAnd) {
    auto *b = (ExprBool *)filter;
    Expr *l = b->left, *r = b->right;
    Expr *ls = split_filter(q, rel, l);
    Expr *rs = split_filter(q, rel, r);
    if (!ls && !rs) return nullptr;  // nothing left the storage side
    filter = plan_and_expr(l, r);
    return plan_and_expr(ls, rs);
  }
  RemoteWalk w{q, rel, false};
  traver_expr(filter, remote_walk, &w, nullptr);
  if (!w.local) return nullptr;
  Expr *local = filter;
  filter = nullptr;
  return local;
}

int pick_fields(Expr *e, void *rel, void *cols) {
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    auto **l = (List **)cols;
    if (a->rel == (Relation *)rel && a->rel->tag == T_RTable && !member(e, *l)) *l = lappend(*l, e);
  } else if (e->tag == T_ExprSubLink) {
    // The sub-query's own conditions read the outer row too.
    Query *sq = ((ExprSubLink *)e)->sub;
    if (sq) {
      if (sq->path) traver_expr(((Path *)sq->path)->filter, pick_fields, rel, cols);
      traver_expr(sq->where, pick_fields, rel, cols);
    }
  }
  return 1;
}
