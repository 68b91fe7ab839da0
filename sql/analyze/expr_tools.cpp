// The expression toolkit shared by analysis and the planner's rewrites:
// copies, the three walkers, the relevance test, and two parse-tree edits
// (renaming an identifier, clearing outer-join markers in an ON clause).
//
// The walkers follow the operands of each kind in one fixed order (the
// table in operands() below); callbacks see nodes before their operands.
#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "sql/analyze/an_int.h"
#include "sql/analyze/analyze.h"

namespace {

// Calls f on each operand slot of e in walking order. `vin_xs_only` limits
// a row IN list to its tested expressions (traver_modify_expr).
template <class F>
void operands(Expr *e, F &&f, bool vin_xs_only = false) {
  switch ((int)e->tag) {
    case T_ExprCast: f(((ExprCast *)e)->arg); break;
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: f(((ExprUnary *)e)->arg); break;
    case T_ExprLevelPseudo: f(((ExprLevelPseudo *)e)->arg1); break;
    case T_ExprCall:
      for (List *c = ((ExprCall *)e)->args; c; c = c->next) f(*(Expr **)&c->data.ptr);
      break;
    case T_ExprOp:
      f(((ExprOp *)e)->left);
      f(((ExprOp *)e)->right);
      break;
    case T_ExprMax2:
    case T_ExprMin2:
      f(((ExprMax2 *)e)->left);
      f(((ExprMax2 *)e)->right);
      break;
    case T_ExprBetween:
      f(((ExprBetween *)e)->x);
      f(((ExprBetween *)e)->low);
      f(((ExprBetween *)e)->high);
      break;
    case T_ExprAnd:
    case T_ExprOr:
      f(((ExprBool *)e)->left);
      f(((ExprBool *)e)->right);
      break;
    case T_ExprNot: f(((ExprNot *)e)->arg); break;
    case T_ExprLeast:
    case T_ExprGreatest:
      for (List *c = ((ExprArgs *)e)->args; c; c = c->next) f(*(Expr **)&c->data.ptr);
      break;
    case T_ExprAggrRef:
      if (((ExprAggrRef *)e)->item) f(((ExprAggrRef *)e)->item->arg);
      break;
    case T_ExprSubLink: {
      auto *s = (ExprSubLink *)e;
      for (List *c = s->corr_vals; c; c = c->next) f(*(Expr **)&c->data.ptr);
      for (List *c = s->lefts; c; c = c->next) f(*(Expr **)&c->data.ptr);
      if (s->sub) {
        for (List *c = s->sub->targets; c; c = c->next) f(*(Expr **)&c->data.ptr);
        f(s->sub->where);
        f(s->sub->having);
      }
      f(s->link_cond);
      break;
    }
    case T_ExprCase:
      for (List *c = ((ExprCase *)e)->whens; c; c = c->next) f(*(Expr **)&c->data.ptr);
      f(((ExprCase *)e)->else_expr);
      break;
    case T_WhenNode:
      f(((ExprWhen *)e)->cond);
      f(((ExprWhen *)e)->result);
      break;
    case T_ExprNvl:
      f(((ExprNvl *)e)->arg);
      f(((ExprNvl *)e)->repl);
      f(((ExprNvl *)e)->third);
      break;
    case T_ExprIn:
      f(((ExprIn *)e)->x);
      for (List *c = ((ExprIn *)e)->values; c; c = c->next) f(*(Expr **)&c->data.ptr);
      break;
    case T_ExprVIn:
      for (List *c = ((ExprVIn *)e)->xs; c; c = c->next) f(*(Expr **)&c->data.ptr);
      if (!vin_xs_only)
        for (List *r = ((ExprVIn *)e)->rows; r; r = r->next)
          for (List *c = (List *)r->data.ptr; c; c = c->next) f(*(Expr **)&c->data.ptr);
      break;
    case T_ExprGrouping: f(((ExprGrouping *)e)->arg); break;
    case T_ExprGroupingId:
      for (List *c = ((ExprGroupingId *)e)->args; c; c = c->next) f(*(Expr **)&c->data.ptr);
      break;
    case T_ExprWindow: {
      auto *w = (ExprWindow *)e;
      f(w->arg);
      for (List *c = w->partition_by; c; c = c->next) f(*(Expr **)&c->data.ptr);
      for (List *c = w->order_by; c; c = c->next) f(((SortClause *)c->data.ptr)->expr);
      break;
    }
    default: break;
  }
}

bool is_member_kind(int32_t tag) { return tag >= T_ExprMemberObj && tag <= T_ExprElemCVarray; }

}  // namespace

Expr *Copy_Expr(Expr *e) { return expr_copy(curr_mem(), e); }

Expr *dup_expr(MemCtx *ctx, Expr *e) {
  if (!e) return nullptr;
  int32_t t = e->tag;
  bool covered = (t >= 215 && t <= 218) || t == 220 || t == 222 || (t >= 224 && t <= 239) ||
                 (t >= 242 && t <= 257);
  if (!covered) return e;
  // The one-node copy shares operands and lists; expr_copy's table of
  // sizes gives the node's width.
  Expr *shallow = nullptr;
  switch (t) {
#define SZ(tag, type) \
  case tag: shallow = (Expr *)mc_alloc(ctx, sizeof(type)); memcpy(shallow, e, sizeof(type)); break;
    SZ(T_Expr, Expr)
    SZ(T_ExprCast, ExprCast)
    SZ(T_ExprRownum, ExprRownum)
    SZ(T_ExprLevelPseudo, ExprLevelPseudo)
    SZ(T_ExprAttr, ExprAttr)
    SZ(T_ExprConst, ExprConst)
    SZ(T_ExprParam, ExprParam)
    SZ(T_ExprConstructor, ExprConstructor)
    SZ(T_ExprCall, ExprCall)
    SZ(T_ExprOp, ExprOp)
    SZ(T_ExprBetween, ExprBetween)
    SZ(T_ExprAnd, ExprBool)
    SZ(T_ExprOr, ExprBool)
    SZ(T_ExprNot, ExprNot)
    SZ(T_ExprMax2, ExprMax2)
    SZ(T_ExprMin2, ExprMax2)
    SZ(T_ExprLeast, ExprArgs)
    SZ(T_ExprGreatest, ExprArgs)
    SZ(T_ExprAggrRef, ExprAggrRef)
    SZ(T_ExprSubLink, ExprSubLink)
    SZ(T_ExprCase, ExprCase)
    SZ(T_WhenNode, ExprWhen)
    SZ(T_ExprNvl, ExprNvl)
    SZ(T_ExprIsNull, ExprUnary)
    SZ(T_ExprIsNotNull, ExprUnary)
    SZ(T_ExprPrior, ExprUnary)
    SZ(T_ExprMemberObj, ExprMember)
    SZ(T_ExprMemberRow, ExprMember)
    SZ(T_ExprMemberCur, ExprMember)
    SZ(T_ExprElemNTab, ExprElem)
    SZ(T_ExprElemITab, ExprElem)
    SZ(T_ExprElemVarray, ExprElem)
    SZ(T_ExprElemCVarray, ExprElem)
    SZ(T_ExprIn, ExprIn)
    SZ(T_ExprVIn, ExprVIn)
    SZ(T_ExprGrouping, ExprGrouping)
    SZ(T_ExprGroupingId, ExprGroupingId)
    SZ(T_ExprWindow, ExprWindow)
#undef SZ
    default: return e;
  }
  return shallow;
}

int8_t traver_check_expr(Expr *e, ExprCheckFn f, void *p, void *q) {
  if (!e) return -1;
  // Casts and WHEN nodes are transparent to the callback.
  if (e->tag != T_ExprCast && e->tag != T_WhenNode) {
    int8_t r = f(e, p, q);
    if (r >= 0) return r;
    if (e->tag == T_ExprConstructor || is_member_kind(e->tag)) return -1;
    if (e->tag == T_ExprLevelPseudo) {
      auto *lp = (ExprLevelPseudo *)e;
      if (!lp->arg1) return -1;
      int8_t r2 = f(lp->arg1, p, q);
      return r2 >= 0 ? r2 : -1;
    }
  }
  int8_t result = -1;
  operands(e, [&](Expr *&op) {
    if (result >= 0 || !op) return;
    int8_t r = traver_check_expr(op, f, p, q);
    if (r >= 0) result = r;
  });
  return result;
}

void traver_expr(Expr *e, ExprVisitFn f, void *p, void *q) {
  if (!e) return;
  if (!f(e, p, q)) return;
  operands(e, [&](Expr *&op) { traver_expr(op, f, p, q); });
}

Expr *traver_modify_expr(Expr *e, ExprModifyFn f, void *p, void *q) {
  if (!e) return nullptr;
  Expr *r = f(e, p, q);
  if (r != e) return r;
  if (e->tag == T_ExprAnd || e->tag == T_ExprOr) {
    auto *b = (ExprBool *)e;
    Expr *l = traver_modify_expr(b->left, f, p, q);
    Expr *rr = traver_modify_expr(b->right, f, p, q);
    // A callback removes a conjunct by answering null for it.
    if (!l) return rr;
    if (!rr) return l;
    b->left = l;
    b->right = rr;
    return e;
  }
  operands(
      e, [&](Expr *&op) { op = traver_modify_expr(op, f, p, q); }, true);
  return e;
}

int pick_belong_qry(Expr *e, void *levels, void *) {
  if (e->tag == T_ExprAttr) {
    auto **l = (List **)levels;
    Query *lv = ((ExprAttr *)e)->level;
    if (!member(lv, *l)) *l = lappend(*l, lv);
  }
  return 1;
}

int qry_expr_relevancy(Query *q, Expr *e) {
  if (!e) return 0;
  int r = 0;
  auto or_of = [&](Expr *x) { r |= qry_expr_relevancy(q, x); };
  switch ((int)e->tag) {
    case T_ExprAttr: return ((ExprAttr *)e)->level == q ? 1 : 2;
    case T_ExprCast: return qry_expr_relevancy(q, ((ExprCast *)e)->arg);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return qry_expr_relevancy(q, ((ExprUnary *)e)->arg);
    case T_ExprNot: return qry_expr_relevancy(q, ((ExprNot *)e)->arg);
    case T_ExprAggrRef: {
      auto *a = (ExprAggrRef *)e;
      return a->item ? qry_expr_relevancy(q, a->item->arg) : 0;
    }
    case T_ExprOp:
      or_of(((ExprOp *)e)->left);
      or_of(((ExprOp *)e)->right);
      return r;
    case T_ExprIn: return qry_expr_relevancy(q, ((ExprIn *)e)->x);
    case T_ExprVIn:
      for (List *c = ((ExprVIn *)e)->xs; c; c = c->next) or_of((Expr *)c->data.ptr);
      return r;
    case T_ExprCall:
    case T_ExprLeast:
    case T_ExprGreatest:
    case T_ExprCase:
    case T_WhenNode:
    case T_ExprWindow:
    case T_ExprBetween:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprMax2:
    case T_ExprMin2:
    case T_ExprNvl:
      operands(e, [&](Expr *&op) { or_of(op); });
      return r;
    case T_ExprSubLink: {
      List *levels = nullptr;
      traver_expr(e, pick_belong_qry, &levels, nullptr);
      for (List *c = levels; c; c = c->next) {
        auto *lv = (Query *)c->data.ptr;
        if (lv == q) {
          r |= 1;
          continue;
        }
        for (Query *o = q->outer; o; o = o->outer)
          if (o == lv) {
            r |= 2;
            break;
          }
      }
      return r;
    }
    default: return 0;
  }
}

// ---- parse-tree edits ----

void chg_ident_name(Node *n, const char *old_name, const char *new_name) {
  if (!n) return;
  auto each = [&](List *l) {
    for (List *c = l; c; c = c->next) chg_ident_name((Node *)c->data.ptr, old_name, new_name);
  };
  switch ((int)n->tag) {
    case T_A_Expr: {
      auto *a = (A_Expr *)n;
      if (a->kind >= 0 && a->kind <= 3) {
        chg_ident_name(a->lexpr, old_name, new_name);
        chg_ident_name(a->rexpr, old_name, new_name);
      } else if (a->kind == 4 || a->kind == 5) {
        chg_ident_name(a->lexpr, old_name, new_name);
      }
      return;
    }
    case T_AliasClause:
      for (List *c = ((AliasClause *)n)->col_names; c; c = c->next)
        if (an_name_eq((const char *)c->data.ptr, old_name)) c->data.ptr = const_cast<char *>(new_name);
      return;
    case T_Ident: {
      auto *id = (Ident *)n;
      bool has_args = id->next && ((Ident *)id->next)->kind == 5;
      if (id->kind == 0 && !has_args && an_name_eq(id->name, old_name)) id->name = const_cast<char *>(new_name);
      // A call's arguments are expressions of their own: MOD(a, 2).
      for (auto *p = (Ident *)id->next; p; p = (Ident *)p->next)
        if (p->kind == 5) each(p->args);
      return;
    }
    case T_InList:
      chg_ident_name(((InList *)n)->expr, old_name, new_name);
      each(((InList *)n)->values);
      return;
    case T_VectorInList:
      each(((VectorInList *)n)->exprs);
      for (List *r = ((VectorInList *)n)->values; r; r = r->next) each((List *)r->data.ptr);
      return;
    case T_CastExpr: chg_ident_name(((CastExpr *)n)->arg, old_name, new_name); return;
    case T_SubqueryExpr: each(((SubqueryExpr *)n)->lhs); return;
    case T_CaseNode: {
      auto *c = (CaseNode *)n;
      chg_ident_name(c->arg, old_name, new_name);
      for (List *l = c->whens; l; l = l->next) {
        auto *w = (WhenClause *)l->data.ptr;
        chg_ident_name(w->cond, old_name, new_name);
        chg_ident_name(w->result, old_name, new_name);
      }
      chg_ident_name(c->default_result, old_name, new_name);
      return;
    }
    case T_NvlExpr: {
      auto *v = (NvlExpr *)n;
      chg_ident_name(v->arg, old_name, new_name);
      chg_ident_name(v->if_null, old_name, new_name);
      chg_ident_name(v->if_not_null, old_name, new_name);
      return;
    }
    case T_BetweenExpr: {
      auto *b = (BetweenExpr *)n;
      chg_ident_name(b->expr, old_name, new_name);
      chg_ident_name(b->low, old_name, new_name);
      chg_ident_name(b->high, old_name, new_name);
      return;
    }
    default: return;
  }
}

void chg_ora_join_attr(Node *n) {
  while (is_a(n, T_A_Expr)) {
    auto *a = (A_Expr *)n;
    if (a->kind == 0) {
      a->outer_join = 0;
      return;
    }
    if (a->kind != 1 && a->kind != 2) return;
    chg_ora_join_attr(a->lexpr);
    n = a->rexpr;
  }
}
