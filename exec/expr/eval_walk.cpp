// traver_check_eval: the depth-first walk over an Eval tree with which
// constraint checks find column references and sub-query stages find
// references to outer rows. Which nodes are checked and which operands
// are visited is fixed per kind; the table below is the contract.
//
//   kinds                                    check  then visited
//   888, 893-896, 922, 931-938               no     nothing
//   889-892, 897-899, 920, 921, 923, 926-928 yes    nothing
//   900, 901                                 yes    check on each argument
//   902, 929                                 no     operand
//   903                                      yes    left, right (not third)
//   904, 905, 908, 913-915                   yes    operand
//   906, 907, 909, 910                       yes    both operands in order
//   911, 912                                 yes    each argument
//   916-919                                  yes    index (or key), collection
//   924                                      yes    each WHEN's condition and
//                                                   result, then ELSE
//   925                                      yes    tested, third, replacement
//   930                                      no     check on each tested node
#include "exec/expr/eval.h"

namespace {

struct Walk {
  EvalCheck check;
  void *c1, *c2;

  int8_t visit(Eval *n) {
    if (!n) return -1;
    switch (n->kind) {
      case EV_CAST: return visit(((EvCast *)n)->arg);
      case EV_IN: return visit(((EvIn *)n)->arg);
      case EV_VIN: {
        auto *v = (EvVIn *)n;
        for (int32_t i = 0; i < v->n; ++i)
          if (int8_t r = call(v->tested[i]); r >= 0) return r;
        return -1;
      }
      case EV_SUBLK_ROW_COL: case EV_PRIOR_COL: case EV_LTREE_COL: case EV_CONNECT_ROOT:
      case EV_CONNECT_PATH: case EV_SUBLINK: case EV_GROUPING: case EV_GROUPING_ID:
      case EV_UDT_VAL:
        return -1;
      default: break;
    }
    if (n->kind < EV_SUBLK_ROW_COL || n->kind > EV_UDT_VAL) return -1;
    if (n->kind > EV_GROUPING_ID) return -1;  // 933-937 unassigned
    if (int8_t r = check(n, c1, c2); r >= 0) return r;
    switch (n->kind) {
      case EV_FUNCALL: {
        auto *f = (EvFuncall *)n;
        for (int32_t i = 0; i < f->argc; ++i)
          if (int8_t r = call(f->args[i]); r >= 0) return r;
        return -1;
      }
      case EV_CONSTRUCTOR: {
        auto *f = (EvConstructor *)n;
        for (int32_t i = 0; i < f->argc; ++i)
          if (int8_t r = call(f->args[i]); r >= 0) return r;
        return -1;
      }
      case EV_OPER: return pair(((EvOper *)n)->left, ((EvOper *)n)->right);
      case EV_IS_NULL: case EV_NOT_NULL: case EV_NOT: return visit(((EvUnary *)n)->arg);
      case EV_ROW_MEMBER: case EV_REC_MEMBER: case EV_CUR_MEMBER: return visit(((EvMember *)n)->obj);
      case EV_AND: case EV_OR: return pair(((EvBool2 *)n)->left, ((EvBool2 *)n)->right);
      case EV_MAX2: case EV_MIN2: return pair(((EvMinMax2 *)n)->first, ((EvMinMax2 *)n)->second);
      case EV_LEAST: case EV_GREATEST: {
        auto *g = (EvLeastGreatest *)n;
        for (int32_t i = 0; i < g->argc; ++i)
          if (int8_t r = visit(g->args[i]); r >= 0) return r;
        return -1;
      }
      case EV_TAB_MEMBER: case EV_ITAB_MEMBER: case EV_VARRAY_MEMBER: case EV_CVARRAY_MEMBER:
        return pair(((EvElem *)n)->idx, ((EvElem *)n)->coll);
      case EV_CASE: {
        auto *c = (EvCase *)n;
        for (EvWhen *w = c->when; w; w = w->next)
          if (int8_t r = pair(w->cond, w->result); r >= 0) return r;
        return visit(c->els);
      }
      case EV_NVL: {
        auto *v = (EvNvl *)n;
        if (int8_t r = pair(v->tested, v->third); r >= 0) return r;
        return visit(v->repl);
      }
      default: return -1;  // leaves
    }
  }
  int8_t pair(Eval *a, Eval *b) {
    if (int8_t r = visit(a); r >= 0) return r;
    return visit(b);
  }
  // The check alone, without descending (arguments of calls, tested nodes
  // of a row IN list).
  int8_t call(Eval *n) { return n ? check(n, c1, c2) : -1; }
};

}  // namespace

int8_t traver_check_eval(Eval *node, EvalCheck check, void *ctx1, void *ctx2) {
  Walk w{check, ctx1, ctx2};
  int8_t r = w.visit(node);
  return r >= 0 ? r : -1;
}
