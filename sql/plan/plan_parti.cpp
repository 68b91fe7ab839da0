#include "sql/plan/plan_parti.h"

#include <cstring>
#include <vector>

#include "catalog/table/table.h"
#include "exec/scan/parti_keys.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/nodes/list.h"
#include "sql/plan/plan.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

struct PrBound {
  Expr *low = nullptr, *high = nullptr;
};

struct PrCtx {
  RTable *rel;
  const Table *tab;
  int32_t n;
  const int32_t *keys;  // the scheme's key columns (the table's or an index's)
};

using Restraint = std::vector<PrBound>;

// The key position the expression stands for, or -1: a plain column of
// this relation, never one under a cast or function.
int pr_key_pos(const PrCtx &c, const Expr *e) {
  if (e == nullptr || e->tag != T_ExprAttr) return -1;
  auto *a = (const ExprAttr *)e;
  if (a->rel != (Relation *)c.rel || a->kind != ATTR_PLAIN) return -1;
  for (int32_t i = 0; i < c.n; ++i)
    if (c.keys[i] == a->col_no) return i;
  return -1;
}

bool pr_int(int32_t t) { return t >= TID_I1 && t <= TID_I8; }

// The bound a value gives on key position `pos`, in the key column's type
// (the partition tests compare by that type), or null. Besides a value of
// the column's own type only a narrower integer is taken, widened: that
// cast is exact and cannot fail.
Expr *pr_value(const PrCtx &c, int pos, Expr *v) {
  if (v == nullptr || v->type == nullptr) return nullptr;
  if (v->tag == T_ExprConst ? var_is_null(&((const ExprConst *)v)->val) : v->tag != T_ExprParam) return nullptr;
  const FieldInfo &f = c.tab->fields[c.keys[pos]];
  int32_t vt = v->type->type_id;
  if (vt == f.type_id) return v;
  if (!pr_int(vt) || !pr_int(f.type_id) || vt > f.type_id || f.type == nullptr) return nullptr;
  return cast_expr(v, f.type, -1);
}

// The tighter of two bounds when both are constants; else the one held
// (either bound is correct: the filter tests both conditions).
Expr *pr_narrow(Expr *held, Expr *v, bool low) {
  if (held == nullptr) return v;
  if (held->tag != T_ExprConst || v->tag != T_ExprConst || held->type != v->type || !held->type->cmp_func)
    return held;
  const ZMVar &a = ((ExprConst *)held)->val, &b = ((ExprConst *)v)->val;
  int cmp = held->type->cmp_func(var_ptr(&a), (int)var_len(&a), var_ptr(&b), (int)var_len(&b));
  return low ? (cmp >= 0 ? held : v) : (cmp <= 0 ? held : v);
}

void pr_set(PrBound &b, Expr *v, int dir) {
  if (dir == 0) {
    b.low = b.high = v;
    return;
  }
  if (b.low != nullptr && b.low == b.high) return;  // an equality pins it
  if (dir > 0)
    b.low = pr_narrow(b.low, v, true);
  else
    b.high = pr_narrow(b.high, v, false);
}

// Narrows one restraint by a condition.
void pr_narrow_by(const PrCtx &c, Expr *cond, Restraint &r) {
  if (cond == nullptr) return;
  switch ((int)cond->tag) {
    case T_ExprAnd:
      pr_narrow_by(c, ((ExprBool *)cond)->left, r);
      pr_narrow_by(c, ((ExprBool *)cond)->right, r);
      return;
    case T_ExprBetween: {
      auto *b = (ExprBetween *)cond;
      int i = pr_key_pos(c, b->x);
      if (i < 0) return;
      if (Expr *lo = pr_value(c, i, b->low)) pr_set(r[(size_t)i], lo, 1);
      if (Expr *hi = pr_value(c, i, b->high)) pr_set(r[(size_t)i], hi, -1);
      return;
    }
    case T_ExprOp: {
      auto *op = (ExprOp *)cond;
      if (op->op == nullptr || op->left == nullptr || op->right == nullptr) return;
      const char *s = op->op;
      int dir;
      if (!strcmp(s, "="))
        dir = 0;
      else if (!strcmp(s, ">") || !strcmp(s, ">="))
        dir = 1;
      else if (!strcmp(s, "<") || !strcmp(s, "<="))
        dir = -1;
      else
        return;
      Expr *v = op->right;
      int i = pr_key_pos(c, op->left);
      if (i < 0) {
        i = pr_key_pos(c, op->right);
        v = op->left;
        dir = -dir;  // 5 > k bounds k from above
      }
      if (i < 0) return;
      if (Expr *b = pr_value(c, i, v)) pr_set(r[(size_t)i], b, dir);
      return;
    }
    default:
      return;
  }
}

int32_t pr_count(const Restraint &r) {
  int32_t n = 0;
  while (n < (int32_t)r.size() && (r[(size_t)n].low || r[(size_t)n].high)) ++n;
  return n;
}

// The union of the returned restraints holds every row the filter passes;
// false: no restraint (every partition).
bool pr_list(const PrCtx &c, Expr *cond, std::vector<Restraint> &out) {
  if (cond == nullptr) return false;
  switch ((int)cond->tag) {
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd: {
      Restraint r((size_t)c.n);
      pr_narrow_by(c, cond, r);
      if (pr_count(r) > 0) {
        out.push_back(std::move(r));
        return true;
      }
      if (cond->tag != T_ExprAnd) return false;
      return pr_list(c, ((ExprBool *)cond)->left, out) || pr_list(c, ((ExprBool *)cond)->right, out);
    }
    case T_ExprOr: {
      std::vector<Restraint> l, rr;
      if (!pr_list(c, ((ExprBool *)cond)->left, l) || !pr_list(c, ((ExprBool *)cond)->right, rr)) return false;
      for (auto &x : l) out.push_back(std::move(x));
      for (auto &x : rr) out.push_back(std::move(x));
      return true;
    }
    case T_ExprIn: {
      auto *in = (ExprIn *)cond;
      if (in->negated || pr_key_pos(c, in->x) != 0) return false;
      std::vector<Restraint> vals;
      for (List *l = in->values; l; l = l->next) {
        Expr *v = pr_value(c, 0, (Expr *)lfirst(l));
        if (v == nullptr) return false;
        Restraint r((size_t)c.n);
        r[0].low = r[0].high = v;
        vals.push_back(std::move(r));
      }
      if (vals.empty()) return false;
      for (auto &x : vals) out.push_back(std::move(x));
      return true;
    }
    default:
      return false;
  }
}

IKey *pr_ikey(MemCtx *ctx, const Restraint &r, int32_t count, bool low) {
  std::vector<Eval *> vals(r.size(), low ? IKEY_BELOW : IKEY_ABOVE);
  for (int32_t i = 0; i < count; ++i) {
    Expr *e = low ? r[(size_t)i].low : r[(size_t)i].high;
    if (e != nullptr) vals[(size_t)i] = plan_expr(ctx, e);
  }
  return make_ikey(ctx, (int32_t)vals.size(), vals.data());
}

}  // namespace

namespace {

PartiRanges pr_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Table *tab, const int32_t *keys,
                      int32_t key_num) {
  PartiRanges out;
  if (tab == nullptr || keys == nullptr || key_num < 1 || key_num > IKEY_MAX_VALS) return out;
  PrCtx c{rel, tab, key_num, keys};
  std::vector<Restraint> rs;
  if (!pr_list(c, filter, rs) || rs.empty()) return out;
  auto n = (int32_t)rs.size();
  out.lows = (IKey **)mc_alloc0(ctx, (uint32_t)(sizeof(IKey *) * (size_t)n));
  out.highs = (IKey **)mc_alloc0(ctx, (uint32_t)(sizeof(IKey *) * (size_t)n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t count = pr_count(rs[(size_t)i]);
    out.lows[i] = pr_ikey(ctx, rs[(size_t)i], count, true);
    out.highs[i] = pr_ikey(ctx, rs[(size_t)i], count, false);
  }
  out.num = n;
  return out;
}

}  // namespace

PartiRanges plan_parti_ranges(MemCtx *ctx, RTable *rel, Expr *filter) {
  auto *tab = rel && rel->table ? (const Table *)rel->table->handle : nullptr;
  if (tab == nullptr || tab->parti_type == 0) return PartiRanges{};
  return pr_ranges(ctx, rel, filter, tab, tab->parti_keys, tab->parti_key_num);
}

PartiRanges plan_index_parti_ranges(MemCtx *ctx, RTable *rel, Expr *filter, const Index *ix) {
  auto *tab = rel && rel->table ? (const Table *)rel->table->handle : nullptr;
  if (tab == nullptr || ix == nullptr || ix->parti_type == 0) return PartiRanges{};
  if (ix->is_local) return pr_ranges(ctx, rel, filter, tab, tab->parti_keys, tab->parti_key_num);
  return pr_ranges(ctx, rel, filter, tab, ix->parti_keys, ix->parti_key_num);
}
