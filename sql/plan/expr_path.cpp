// Expressions against path trees: the cost-ordering of every condition of
// a chosen path, and whether a path node can evaluate an expression.
#include "sql/opt/path.h"
#include "sql/plan/plan_util.h"

// Inputs are handled before the node's own conditions; a null path ends the descent.
void adjust_path_expr(Path *p) {
  if (!p) return;
  switch ((int)p->tag) {
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath: {
      auto *j = (JoinPath *)p;
      adjust_path_expr(j->third);
      adjust_path_expr(j->second);
      break;
    }
    case T_JoinRelPath: adjust_path_expr(((JoinRelPath *)p)->join); break;
    case T_HashLinkPath:
    case T_IdxLinkPath: adjust_path_expr(((LinkPath *)p)->outer); break;
    default: break;
  }
  // Called for the operand swaps made in place inside the tree; the returned cost is not needed,
  // and a null condition is accepted.
  adjust_expr(p->join_cond);
  adjust_expr(p->filter);
}

bool is_path_expr(Path *p, Expr *e) {
  if (!p || !e) return false;
  // These name no relation, so get_depended_relation would give null for them; they are answered
  // before the relation tests.
  if (e->tag == T_ExprConst || e->tag == T_ExprParam) return true;
  switch ((int)p->tag) {
    case T_ScanPath: return get_depended_relation(e) == ((ScanPath *)p)->rel;
    case T_SubQryPath: return get_depended_relation(e) == ((SubQryPath *)p)->rel;
    case T_WithRefPath: return get_depended_relation(e) == ((WithRefPath *)p)->rel;
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath: {
      auto *j = (JoinPath *)p;
      // One input must cover the whole expression: for a join of a and b, a.x + b.y depends on two
      // relations, get_depended_relation gives null, and neither scan matches.
      return is_path_expr(j->third, e) || is_path_expr(j->second, e);
    }
    case T_JoinRelPath: return get_depended_relation(e) == ((JoinRelPath *)p)->rel;
    case T_HashLinkPath:
    case T_IdxLinkPath: return is_path_expr(((LinkPath *)p)->outer, e);
    default: return false;
  }
}
