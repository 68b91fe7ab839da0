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
  // Object and collection values, their constructors and compares do not
  // travel in a storage node's filter: tested where the rows arrive.
  if (e->type && (e->type->type_id == TID_OBJECT || e->type->type_id == TID_VARRAY ||
                  e->type->type_id == TID_NTABLE))
    return WALK_STOP;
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

namespace {

void pick_exprs(List *l, void *rel, void *cols) {
  for (List *c = l; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, rel, cols);
}

void pick_path_fields(Path *p, void *rel, void *cols);

// The outer columns a block reads: its path tree, WHERE, HAVING and targets.
void pick_block_fields(Query *sq, void *rel, void *cols) {
  pick_path_fields((Path *)sq->path, rel, cols);
  traver_expr(sq->where, pick_fields, rel, cols);
  traver_expr(sq->having, pick_fields, rel, cols);
  pick_exprs(sq->targets, rel, cols);
}

// The outer columns a sub-query's path tree reads: the search moves its
// WHERE conjuncts into the filters and conditions of the scans and joins
// under the root, and into FROM sub-queries and the branches of their set
// operations, so a correlation can sit in any of them.
void pick_path_fields(Path *p, void *rel, void *cols) {
  if (!p) return;
  traver_expr(p->filter, pick_fields, rel, cols);
  traver_expr(p->join_cond, pick_fields, rel, cols);
  switch ((int)p->tag) {
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath: {
      auto *j = (JoinPath *)p;
      pick_exprs(j->inner_keys, rel, cols);
      pick_exprs(j->outer_keys, rel, cols);
      pick_path_fields(j->second, rel, cols);
      pick_path_fields(j->third, rel, cols);
      break;
    }
    case T_JoinRelPath: pick_path_fields(((JoinRelPath *)p)->join, rel, cols); break;
    case T_HashLinkPath:
    case T_IdxLinkPath: {
      auto *l = (LinkPath *)p;
      traver_expr(l->link, pick_fields, rel, cols);
      pick_path_fields(l->outer, rel, cols);
      break;
    }
    case T_SubQryPath: {
      auto *s = (SubQryPath *)p;
      Relation *r = s->rel;
      if (r && r->tag == T_RSubQry && ((RSubQry *)r)->query) pick_block_fields(((RSubQry *)r)->query, rel, cols);
      else pick_path_fields(s->sub, rel, cols);
      break;
    }
    case T_SetOpPath:
      pick_path_fields(((SetOpPath *)p)->left, rel, cols);
      pick_path_fields(((SetOpPath *)p)->right, rel, cols);
      break;
    default: break;
  }
}

}  // namespace

int pick_fields(Expr *e, void *rel, void *cols) {
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    auto **l = (List **)cols;
    if (a->rel == (Relation *)rel && (a->rel->tag == T_RTable || a->rel->tag == T_RWithRef) && !member(e, *l))
      *l = lappend(*l, e);
  } else if (e->tag == T_ExprSubLink) {
    // The sub-query's own conditions and targets read the outer row too.
    if (Query *sq = ((ExprSubLink *)e)->sub) pick_block_fields(sq, rel, cols);
  }
  return 1;
}
