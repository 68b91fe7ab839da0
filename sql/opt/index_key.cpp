// B-tree key selection: which key ranges a condition allows on an index,
// and how many of the index's entries they visit.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/bkey.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/tab_stats.h"
#include "sql/plan/plan_util.h"
#include "types/ttype.h"
#include "types/zm_var.h"

using namespace opt;

namespace {

constexpr double kTwoSided = 0.1;
constexpr double kOneSided = 0.2;

int key_count(const BKey *k) {
  int n = 0;
  while (n < k->slots - 1 && (k->bounds[n].low || k->bounds[n].high)) n++;
  return n;
}

// Orders two constants of one type; false when they do not compare.
bool order_consts(Expr *a, Expr *b, int &out) {
  if (!a || !b || a->tag != T_ExprConst || b->tag != T_ExprConst || a->type != b->type || !a->type ||
      !a->type->cmp_func)
    return false;
  auto *ca = (ExprConst *)a, *cb = (ExprConst *)b;
  if (var_is_null(&ca->val) || var_is_null(&cb->val)) return false;
  out = a->type->cmp_func(var_ptr(&ca->val), (int)var_len(&ca->val), var_ptr(&cb->val), (int)var_len(&cb->val));
  return true;
}

// The tighter of the bound held and v. When they cannot be ordered here
// the one held stays: every bound comes from a condition the filter still
// checks, so either one is a correct bound.
Expr *narrow(Expr *held, Expr *v, bool low) {
  if (!held) return v;
  int c;
  if (!order_consts(held, v, c)) return held;
  return low ? (c >= 0 ? held : v) : (c <= 0 ? held : v);
}

int8_t uses_rel(Expr *e, void *rel, void *) {
  return e->tag == T_ExprAttr && ((ExprAttr *)e)->rel == (Relation *)rel ? 1 : -1;
}

int8_t uses_qry(Expr *e, void *q, void *) {
  return e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q ? 1 : -1;
}

bool can_be_idx_key(ExprAttr *col, Expr *v, bool other_qry_only) {
  if (!v) return false;
  if (is_const_or_param(v)) return true;
  if (v->tag == T_ExprSubLink || other_qry_only) return traver_check_expr(v, uses_qry, col->level, nullptr) != 1;
  return traver_check_expr(v, uses_rel, col->rel, nullptr) != 1;
}

ExprAttr *plain_col(Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  return e && e->tag == T_ExprAttr ? (ExprAttr *)e : nullptr;
}

// One argument of a call against the same argument of an expression key:
// columns by number (the call's of this relation), constants by type,
// length and bytes, casts by type and what they cast.
bool same_key_arg(RTable *r, Expr *q, Expr *k) {
  if (!q || !k || q->tag != k->tag) return false;
  switch ((int)q->tag) {
    case T_ExprAttr:
      return ((ExprAttr *)q)->rel == (Relation *)r && ((ExprAttr *)q)->col_no == ((ExprAttr *)k)->col_no;
    case T_ExprConst: {
      const ZMVar *a = &((ExprConst *)q)->val, *b = &((ExprConst *)k)->val;
      if (q->type != k->type || var_is_null(a) || var_is_null(b) || var_len(a) != var_len(b)) return false;
      return memcmp(var_ptr(a), var_ptr(b), var_len(a)) == 0;
    }
    case T_ExprCast:
      return q->type == k->type && same_key_arg(r, ((ExprCast *)q)->arg, ((ExprCast *)k)->arg);
    default: return false;
  }
}

bool same_func(const ExprCall *a, const ExprCall *b) {
  if (a->func && b->func) return a->func == b->func;
  return a->fname && b->fname && !strcasecmp(a->fname, b->fname);
}

// The first expression key column computing the call: the same function
// over argument lists of equal length that match pairwise; -1 when none.
int func_key_pos(RTable *r, Index *ix, ExprCall *c) {
  if (!ix->keys) return -1;
  for (int i = 0; i < ix->key_num; i++) {
    auto *k = (Expr *)ix->keys[i].expr;
    if (!k || k->tag != T_ExprCall || !same_func(c, (ExprCall *)k)) continue;
    List *qa = c->args, *ka = ((ExprCall *)k)->args;
    if (length(qa) != length(ka)) continue;
    bool eq = true;
    for (; qa && ka && eq; qa = qa->next, ka = ka->next) eq = same_key_arg(r, (Expr *)lfirst(qa), (Expr *)lfirst(ka));
    if (eq) return i;
  }
  return -1;
}

// The column whose relation and block decide which values can bound the
// key: the column itself, or the first column a key call reads.
ExprAttr *key_col(Expr *e) {
  if (ExprAttr *a = plain_col(e)) return a;
  if (!e || e->tag != T_ExprCall) return nullptr;
  for (List *c = ((ExprCall *)e)->args; c; c = c->next)
    if (ExprAttr *a = plain_col((Expr *)lfirst(c))) return a;
  return nullptr;
}

// col LIKE 'prefix...' on a text key column: the range of texts the
// pattern can match (like_text_range).
void apply_like(RTable *r, Index *ix, ExprOp *op, BKey *key) {
  Expr *colx = op->left;
  if (!colx || colx->tag != T_ExprAttr || !colx->type || colx->type->type_id != TID_CHAR) return;
  int i = get_index_fno(r, ix, colx);
  if (i < 0 || i >= key->slots - 1 || idx_key_type(ix, i) != TID_CHAR) return;
  BKeyBound &b = key->bounds[i];
  if (b.low && b.low == b.high) return;
  Expr *lo = nullptr, *hi = nullptr;
  if (!like_text_range(op, tab_charset_id(rel_table(r)), &lo, &hi)) return;
  b.low = narrow(b.low, lo, true);
  b.high = narrow(b.high, hi, false);
}

// Whether + and - are exact on the column's values (integers, decimals,
// date-times), so that col + k op v and col op v - k take the same rows.
// Not for floating point (0.1 + 0.2 is 0.30000000000000004, but
// 0.30000000000000004 - 0.2 is not 0.1: the key would miss the row) nor
// for texts compared as numbers.
bool exact_arith_type(const Expr *col) {
  if (!col || col->tag != T_ExprAttr || !col->type) return false;
  const int t = col->type->type_id;
  return (t >= TID_I1 && t <= TID_NUM) || (t >= TID_DATE && t <= TID_DTZ);
}

// col + k op v, k + col op v or col - k op v (either side of op), with k
// and v constants: the comparison with the arithmetic moved to the value
// side (col op v - k), made on a copy so that the filter keeps op as
// written. Only where the moved value evaluates now: a value that does not
// (an overflow) leaves the comparison without a key rather than failing a
// statement the written comparison would answer.
ExprOp *moved_cmp(RTable *r, Index *ix, ExprOp *op) {
  static const char *const kOps[] = {"=", "<", "<=", ">", ">="};
  if (std::none_of(std::begin(kOps), std::end(kOps), [&](const char *o) { return !strcmp(o, op->op); })) return nullptr;
  for (int side = 1; side <= 2; side++) {
    Expr *near = side == 1 ? op->left : op->right, *far = side == 1 ? op->right : op->left;
    if (!near || near->tag != T_ExprOp || !far || far->tag != T_ExprConst) continue;
    auto *arith = (ExprOp *)near;
    if (!arith->left || !arith->right) continue;
    Expr *col = arith->left->tag == T_ExprAttr ? arith->left : arith->right;
    Expr *k = col == arith->left ? arith->right : arith->left;
    if (k->tag != T_ExprConst || !exact_arith_type(col)) continue;
    auto *c = (ExprOp *)newNode(sizeof(ExprOp), T_ExprOp);
    *c = *op;
    convert_rela_expr(c, side);
    Expr *colx = side == 1 ? c->left : c->right, *v = side == 1 ? c->right : c->left;
    if (colx == near || !key_col(colx) || get_index_fno(r, ix, colx) < 0 || !v->type) continue;
    PlanValue now;
    if (!plan_time_value(v, v->type->type_id, now)) continue;
    return c;
  }
  return nullptr;
}

void apply_cmp(RTable *r, Index *ix, ExprOp *op, BKey *key, bool other_qry_only, bool eq_only) {
  if (ExprOp *moved = moved_cmp(r, ix, op)) op = moved;
  const char *s = op->op;
  if (!strcasecmp(s, "LIKE")) {
    if (!eq_only) apply_like(r, ix, op, key);
    return;
  }
  Expr *colx = op->left, *v = op->right;
  int i = get_index_fno(r, ix, colx);
  if (i < 0 || !key_col(colx)) {
    colx = op->right;
    v = op->left;
    i = get_index_fno(r, ix, colx);
    if (i < 0 || !key_col(colx)) return;
    if (!strcmp(s, "<")) s = ">";
    else if (!strcmp(s, ">")) s = "<";
    else if (!strcmp(s, "<=")) s = ">=";
    else if (!strcmp(s, ">=")) s = "<=";
  }
  if (i >= key->slots - 1 || !can_be_idx_key(key_col(colx), v, other_qry_only)) return;
  BKeyBound &b = key->bounds[i];
  if (!strcmp(s, "=")) {
    b.low = b.high = v;
    return;
  }
  if (eq_only) return;
  // An equality already pins the column.
  if (b.low && b.low == b.high) return;
  if (!strcmp(s, ">") || !strcmp(s, ">=")) b.low = narrow(b.low, v, true);
  else if (!strcmp(s, "<") || !strcmp(s, "<=")) b.high = narrow(b.high, v, false);
}

bool one_side_in(Expr *e, Index *ix, RTable *r, ExprIn *&in) {
  if (!e || e->tag != T_ExprIn || ((ExprIn *)e)->negated) return false;
  if (get_index_fno(r, ix, ((ExprIn *)e)->x) != 1) return false;
  in = (ExprIn *)e;
  return true;
}

}  // namespace

BKey *make_bkey(Index *ix) {
  IdxInfo info{};
  idx_info(ix, &info);
  int slots = info.key_num + 1;
  auto *k = (BKey *)newNode((uint32_t)(sizeof(BKey) + sizeof(BKeyBound) * (slots - 1)), T_BKey);
  k->index = ix;
  k->slots = slots;
  return k;
}

int get_index_fno(RTable *r, Index *ix, Expr *e) {
  IdxInfo info{};
  if (!e || !idx_info(ix, &info)) return -1;
  ExprAttr *a = plain_col(e);
  if (a) {
    if (a->rel != (Relation *)r) return -1;
    for (int i = 0; i < info.key_num; i++)
      if (idx_key_col(ix, i) == a->col_no) return i;
    return -1;
  }
  if (e->tag == T_ExprCall) return func_key_pos(r, ix, (ExprCall *)e);
  if (e->tag == T_ExprBetween) return get_index_fno(r, ix, ((ExprBetween *)e)->x);
  if (e->tag == T_ExprIn) return get_index_fno(r, ix, ((ExprIn *)e)->x);
  if (e->tag == T_ExprConst) {
    int tid = e->type ? e->type->type_id : 0;
    return info.kind == 0 && tid != TID_CHAR && tid != TID_CLOB ? -2 : -1;
  }
  return -1;
}

bool is_idx_key_expr(Index *ix, Expr *e, RTable *r) { return get_index_fno(r, ix, e) == 0; }

void get_btscan_ikey(RTable *r, Index *ix, Expr *cond, BKey *key, bool other_qry_only, bool eq_only) {
  if (!cond) return;
  switch ((int)cond->tag) {
    case T_ExprAnd:
      get_btscan_ikey(r, ix, ((ExprBool *)cond)->left, key, other_qry_only, eq_only);
      get_btscan_ikey(r, ix, ((ExprBool *)cond)->right, key, other_qry_only, eq_only);
      break;
    case T_ExprBetween: {
      if (eq_only) break;
      auto *b = (ExprBetween *)cond;
      int i = get_index_fno(r, ix, b->x);
      ExprAttr *col = key_col(b->x);
      if (i < 0 || i >= key->slots - 1 || !col) break;
      BKeyBound &kb = key->bounds[i];
      if (kb.low && kb.low == kb.high) break;
      if (can_be_idx_key(col, b->low, other_qry_only)) kb.low = narrow(kb.low, b->low, true);
      if (can_be_idx_key(col, b->high, other_qry_only)) kb.high = narrow(kb.high, b->high, false);
      break;
    }
    case T_ExprOp: {
      auto *op = (ExprOp *)cond;
      if (op->op && op->left && op->right) apply_cmp(r, ix, op, key, other_qry_only, eq_only);
      break;
    }
    default: break;
  }
}

List *get_btscan_ikeys(RTable *r, Index *ix, Expr *cond) {
  if (!cond) return nullptr;
  switch ((int)cond->tag) {
    case T_ExprOp:
    case T_ExprBetween: {
      BKey *k = make_bkey(ix);
      get_btscan_ikey(r, ix, cond, k, true, false);
      k->count = key_count(k);
      return k->count ? lappend(nullptr, k) : nullptr;
    }
    case T_ExprAnd: {
      auto *a = (ExprBool *)cond;
      BKey *k = make_bkey(ix);
      get_btscan_ikey(r, ix, cond, k, true, false);
      k->count = key_count(k);
      if (k->count > 1) return lappend(nullptr, k);
      if (k->count == 1) {
        ExprIn *in = nullptr;
        if (k->slots > 2 && (one_side_in(a->left, ix, r, in) || one_side_in(a->right, ix, r, in))) {
          List *keys = nullptr;
          for (List *c = in->values; c; c = c->next) {
            BKey *kk = make_bkey(ix);
            kk->bounds[0] = k->bounds[0];
            kk->bounds[1].low = kk->bounds[1].high = (Expr *)lfirst(c);
            kk->count = 2;
            keys = lappend(keys, kk);
          }
          return keys;
        }
        return lappend(nullptr, k);
      }
      if (List *l = get_btscan_ikeys(r, ix, a->left)) return l;
      return get_btscan_ikeys(r, ix, a->right);
    }
    case T_ExprOr: {
      IdxInfo info{};
      idx_info(ix, &info);
      if (info.kind != 0) return nullptr;
      auto *o = (ExprBool *)cond;
      List *l = get_btscan_ikeys(r, ix, o->left);
      List *rr = l ? get_btscan_ikeys(r, ix, o->right) : nullptr;
      if (!l || !rr) return nullptr;
      int nl = ((BKey *)lfirst(l))->count, nr = ((BKey *)lfirst(rr))->count;
      // The side with more bound columns is cut to the other's count.
      List *cut = nl > nr ? l : rr;
      int to = std::min(nl, nr);
      for (List *c = cut; c; c = c->next) {
        auto *k = (BKey *)lfirst(c);
        for (int i = to; i < k->slots; i++) k->bounds[i] = BKeyBound{nullptr, nullptr};
        k->count = std::min(k->count, to);
      }
      return lconc(l, rr);
    }
    case T_ExprIn: {
      auto *in = (ExprIn *)cond;
      if (in->negated || !is_idx_key_expr(ix, in->x, r)) return nullptr;
      List *keys = nullptr;
      for (List *c = in->values; c; c = c->next) {
        BKey *k = make_bkey(ix);
        k->bounds[0].low = k->bounds[0].high = (Expr *)lfirst(c);
        k->count = 1;
        keys = lappend(keys, k);
      }
      return keys;
    }
    default: return nullptr;
  }
}

bool is_valid_iscan_key(void *key) {
  if (!key) return false;
  auto tag = node_tag(key);
  if (tag == T_BKey) return ((BKey *)key)->count > 0;
  if (tag == T_KeyList) {
    for (List *c = ((KeyList *)key)->keys; c; c = c->next)
      if (!is_valid_iscan_key(lfirst(c))) return false;
    return ((KeyList *)key)->keys != nullptr;
  }
  return false;
}

double compute_ikey_select_rate(RTable *r, void *key) {
  if (!key) return 1.0;
  if (node_tag(key) == T_KeyList) {
    double sum = 0;
    auto *kl = (KeyList *)key;
    if (!kl->keys && kl->op) return std::min(1.0, compute_ikey_select_rate(r, kl->left) + compute_ikey_select_rate(r, kl->right));
    for (List *c = kl->keys; c; c = c->next) sum += compute_ikey_select_rate(r, lfirst(c));
    return std::min(1.0, sum);
  }
  auto *k = (BKey *)key;
  Table *t = rel_table(r);
  double rows = table_rows(r);
  double rate = 1.0;
  bool all_eq = true;
  for (int i = 0; i < k->count; i++) {
    BKeyBound &b = k->bounds[i];
    int col = idx_key_col(k->index, i);
    ColStats cs{};
    bool has = tab_col_stats(t, col, &cs) && cs.min_val && cs.max_val;
    if (b.low && b.low == b.high) {
      bool exact = false;
      rate *= t ? get_field_select_rate(t, col, exact) : 0.01;
      continue;
    }
    all_eq = false;
    // Bounds known now (constants, or values computable at planning time
    // and evaluated here) rate by the column's range; others by default.
    PlanValue lv, hv;
    bool known = has && range_rate_covers(cs.type_id) && (!b.low || plan_time_value(b.low, cs.type_id, lv)) &&
                 (!b.high || plan_time_value(b.high, cs.type_id, hv));
    rate *= known ? range_rate_tid(cs.type_id, cs.min_val, cs.max_val, lv.val, hv.val)
                  : b.low && b.high ? kTwoSided : kOneSided;
  }
  IdxInfo info{};
  if (all_eq && k->count > 0 && idx_info(k->index, &info) && k->count == info.key_num && info.unique && rows > 0)
    return 1.0 / rows;
  return rate;
}

bool is_primary_point_key(void *key) {
  if (!key || node_tag(key) != T_BKey) return false;
  auto *k = (BKey *)key;
  IdxInfo info{};
  if (k->count <= 0 || !idx_info(k->index, &info) || !info.primary || k->count != info.key_num) return false;
  for (int i = 0; i < k->count; i++)
    if (!k->bounds[i].low || k->bounds[i].low != k->bounds[i].high) return false;
  return true;
}
