// R-tree keys of a condition (rt_scan_key.h).
#include "sql/opt/rt_scan_key.h"

#include "base/mem_ctx.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/query_nodes.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/tab_stats.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

int8_t rt_uses_qry(Expr *e, void *q, void *) {
  return e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q ? 1 : -1;
}

bool rt_spatial(const Expr *e) {
  int t = e && e->type ? e->type->type_id : 0;
  return t >= TID_GEOM && t <= TID_POLYGON;
}

// The index's key column of this relation, under casts.
ExprAttr *rt_key_col(RTable *r, Index *ix, Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto *a = (ExprAttr *)e;
  return a->rel == (Relation *)r && a->col_no == idx_key_col(ix, 0) ? a : nullptr;
}

// A value the scan can compute before it reads the relation.
bool rt_accepted(ExprAttr *col, Expr *v) {
  if (!v) return false;
  if (is_const_or_param(v)) return true;
  return traver_check_expr(v, rt_uses_qry, col->level, nullptr) != 1;
}

RtPathKey *rt_node(int code, RtPathKey *l, RtPathKey *r, Expr *v) {
  auto *k = (RtPathKey *)mc_alloc0(curr_mem(), sizeof(RtPathKey));
  k->code = code;
  k->left = l;
  k->right = r;
  k->value = v;
  return k;
}

}  // namespace

RtPathKey *get_rtscan_ikeys(RTable *r, Index *ix, Expr *cond) {
  if (!cond) return nullptr;
  switch ((int)cond->tag) {
    case T_ExprAnd: {
      auto *a = (ExprBool *)cond;
      RtPathKey *l = get_rtscan_ikeys(r, ix, a->left), *rr = get_rtscan_ikeys(r, ix, a->right);
      if (l && rr) return rt_node(5, l, rr, nullptr);
      return l ? l : rr;
    }
    case T_ExprOr: {
      auto *o = (ExprBool *)cond;
      RtPathKey *l = get_rtscan_ikeys(r, ix, o->left);
      RtPathKey *rr = l ? get_rtscan_ikeys(r, ix, o->right) : nullptr;
      return l && rr ? rt_node(6, l, rr, nullptr) : nullptr;
    }
    case T_ExprOp: {
      auto *op = (ExprOp *)cond;
      if (!op->left || !op->right || !op->oper) return nullptr;
      if (!rt_spatial(op->left) && !rt_spatial(op->right)) return nullptr;
      if (ExprAttr *c = rt_key_col(r, ix, op->left)) {
        if (op->oper->rtree_class == 0 || !rt_accepted(c, op->right)) return nullptr;
        return rt_node(op->oper->rtree_class, nullptr, nullptr, op->right);
      }
      if (ExprAttr *c = rt_key_col(r, ix, op->right)) {
        const Operator *sw = op->oper->swapped;
        if (!sw || sw->rtree_class == 0 || !rt_accepted(c, op->left)) return nullptr;
        return rt_node(sw->rtree_class, nullptr, nullptr, op->left);
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}
