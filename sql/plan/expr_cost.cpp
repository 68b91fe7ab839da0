// adjust_expr: the evaluation cost of an expression, with the cheaper
// operand of every AND and OR moved first so that the short cut of the
// connective skips the dearer one as often as it can.
#include <utility>

#include "sql/plan/plan_util.h"

int adjust_expr(Expr *e) {
  if (!e) return XCOST_NONE;
  switch ((int)e->tag) {
    case T_ExprAttr:
    case T_ExprIsNull:
    case T_ExprIsNotNull: return XCOST_COLUMN;
    case T_ExprConst: return XCOST_CONST;
    case T_ExprParam: return XCOST_PARAM;
    case T_ExprCall: return ((ExprCall *)e)->call_flags ? XCOST_STORED_CALL : XCOST_CALL;
    case T_ExprOp: {
      auto *o = (ExprOp *)e;
      return XCOST_OPER + adjust_expr(o->left) + adjust_expr(o->right);
    }
    case T_ExprBetween: {
      auto *b = (ExprBetween *)e;
      return XCOST_BETWEEN + adjust_expr(b->low) + adjust_expr(b->x) + adjust_expr(b->high);
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto *b = (ExprBool *)e;
      int l = adjust_expr(b->left);
      int r = adjust_expr(b->right);
      if (r < l) std::swap(b->left, b->right);
      return l + r;
    }
    case T_ExprNot: return XCOST_NOT + adjust_expr(((ExprNot *)e)->arg);
    case T_ExprMax2:
    case T_ExprMin2: {
      auto *m = (ExprMax2 *)e;
      return XCOST_MAX2 + adjust_expr(m->left) + adjust_expr(m->right);
    }
    case T_ExprSubLink: return XCOST_SUBLINK;
    case T_ExprCase:
    case T_ExprNvl: return XCOST_CASE;
    case T_ExprCast: return XCOST_CAST + adjust_expr(((ExprCast *)e)->arg);
    case T_ExprPrior: return adjust_expr(((ExprUnary *)e)->arg);
    default: return XCOST_OTHER;
  }
}
