// Selectivity and row estimates: rates from the column statistics kept
// with each table column, fixed default rates where there are none.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/parti_restr.h"
#include "storage/btree/bt_search.h"
#include "sql/opt/tab_stats.h"
#include "sql/plan/plan.h"
#include "types/decimal.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

using namespace opt;

namespace {

constexpr double kCmpRate = 0.4;
constexpr double kRangeRate = 0.1;
constexpr double kOtherRate = 0.6;
constexpr double kCountFloor = 0.001;

// A value of type `tid` as a double; false for a type the range rate does
// not cover (character, binary, large objects, spatial, user types).
bool var_to_double(int tid, const ZMVar *v, double &out) {
  if (!v || var_is_null(v)) return false;
  const char *p = var_ptr(v);
  switch (tid) {
    case TID_I1: out = (int8_t)p[0]; return true;
    case TID_I2: out = var_get<int16_t>(v); return true;
    case TID_I8:
    case TID_DT:
    case TID_D2S:
    case TID_H2S:
    case TID_M2S:
    case TID_S:
    case TID_DTZ: out = (double)var_get<int64_t>(v); return true;
    case TID_NUM: out = numeric2r8(p, (int)var_len(v)); return true;
    case TID_R4: out = var_get<float>(v); return true;
    case TID_R8: out = var_get<double>(v); return true;
    default:
      if (tid >= TID_I1 && tid <= TID_S) {
        out = var_get<int32_t>(v);
        return true;
      }
      return false;
  }
}

const ColStats *field_of(const RTable *r, int col, ColStats &buf) {
  return tab_col_stats(rel_table(r), col, &buf) ? &buf : nullptr;
}

bool has_min_max(const ColStats *f) { return f && f->min_val && f->max_val; }

// Equality rate of one column: statistics, else the type's default.
double field_rate(double rows, const ColStats *f, int type_id, int32_t len, int col, bool &exact) {
  exact = true;
  if (rows <= 1) return 1.0;
  if (col < 0) return 1.0 / rows;
  if (f && f->repet_rate > 0) return f->repet_rate / rows;
  if (f && f->dispersion > 0) return 1.0 / f->dispersion;
  exact = false;
  switch (type_id) {
    case TID_I2: return 0.0001;
    case TID_CHAR: return len == 1 ? 0.02 : 0.01;
    case TID_BOOL: return 0.5;
    default: return 0.01;
  }
}

ExprAttr *table_col(const RTable *r, Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto *a = (ExprAttr *)e;
  return a->rel == (const Relation *)r ? a : nullptr;
}

}  // namespace

int8_t expr_can_pre_compute(Expr *e, void *, void *) {
  switch ((int)e->tag) {
    case T_ExprConst: return -1;
    case T_ExprOp: return ((ExprOp *)e)->oper ? -1 : 0;
    // A statement parameter only while the thread holds its values.
    case T_ExprParam: return !((ExprParam *)e)->holder && curr_thd && curr_thd->param_num != 0 ? -1 : 0;
    case T_ExprCall: {
      auto *c = (ExprCall *)e;
      return c->call_flags == 0 && c->func && (((const Method *)c->func)->props & MP_PRECOMPUTE) ? -1 : 0;
    }
    default: return 0;
  }
}

bool opt::can_pre_compute(Expr *e) {
  return e && traver_check_expr(e, expr_can_pre_compute, nullptr, nullptr) != 0;
}

bool opt::range_rate_covers(int tid) { return tid >= TID_I1 && tid <= TID_S; }

opt::PlanValue::~PlanValue() { var_release(&own); }

bool opt::plan_time_value(Expr *e, int tid, PlanValue &out) {
  if (!e) return false;
  if (e->tag == T_ExprConst && e->type && e->type->type_id == tid) {
    out.val = &((ExprConst *)e)->val;
    return !var_is_null(out.val);
  }
  TType *type = get_type_by_id(tid);
  if (!type || !can_pre_compute(e)) return false;
  try {
    compute_expr_once(curr_mem(), cast_expr(Copy_Expr(e), type, -1), &out.own);
  } catch (ZMEx &x) {
    // An estimate never fails the statement: a value that does not
    // evaluate now (1 / 0, a text that is no number) raises, if at all,
    // when the statement runs.
    if (x.level > ERROR) throw;
    clear_error();
    var_release(&out.own);
    return false;
  }
  out.val = &out.own;
  return !var_is_null(out.val);
}

double opt::attr_eq_rate(const RTable *r, ExprAttr *a) {
  bool exact = false;
  return attr_eq_rate(r, a, exact);
}

double opt::attr_eq_rate(const RTable *r, ExprAttr *a, bool &exact) {
  ColStats fbuf;
  const ColStats *f = field_of(r, a->col_no, fbuf);
  int tid = f ? f->type_id : (a->type ? a->type->type_id : 0);
  int32_t len = f ? f->len : a->prec;
  exact = false;
  return field_rate(table_rows(r), f, tid, len, a->col_no, exact);
}

namespace {

double attr_rate(const RTable *r, ExprAttr *a) { return attr_eq_rate(r, a); }

void count_col(ExprAttr *a, BitMask &counted) { counted.set(attr_sel_no(a)); }

bool is_counted(ExprAttr *a, const BitMask &counted) { return a->sel_no && counted.test(a->sel_no); }

const char *mirror(const char *op) {
  if (!strcmp(op, "<")) return ">";
  if (!strcmp(op, ">")) return "<";
  if (!strcmp(op, "<=")) return ">=";
  if (!strcmp(op, ">=")) return "<=";
  return op;
}

// A one-sided range rate with the floor rules: below 0.001 the column is
// counted, and 0 becomes one row.
double floor_rate(double rate, double rows, ExprAttr *a, BitMask &counted) {
  if (rate < kCountFloor) count_col(a, counted);
  if (rate <= 0) return rows > 0 ? 1.0 / rows : 1.0;
  return rate;
}

double like_rate(const RTable *r, ExprAttr *a, Expr *pat, BitMask &counted) {
  if (!pat || pat->tag != T_ExprConst || var_is_null(&((ExprConst *)pat)->val)) return kRangeRate;
  const ZMVar *v = &((ExprConst *)pat)->val;
  const char *s = var_ptr(v);
  uint32_t n = var_len(v);
  if (n > 0 && s[0] == '%') return kRangeRate;
  ColStats fbuf;
  const ColStats *f = field_of(r, a->col_no, fbuf);
  double rows = table_rows(r);
  if (!f || !f->prefix_tab) {
    count_col(a, counted);
    return attr_rate(r, a);
  }
  if (n == 0) return 1.0;
  int32_t entries = 0;
  memcpy(&entries, f->prefix_tab, sizeof entries);
  const auto *tab = (const double *)((const char *)f->prefix_tab + 8);
  uint32_t p = 0;
  while (p < n && s[p] != '%') p++;
  if (p > (uint32_t)entries || p == 0) {
    count_col(a, counted);
    return rows > 0 ? 1.0 / rows : 1.0;
  }
  double rate = tab[p - 1];
  if (rate < kCountFloor) count_col(a, counted);
  if (rate == 0) return rows > 0 ? 1.0 / rows : 1.0;
  return rate;
}

double cmp_rate(const RTable *r, ExprOp *op, BitMask &counted) {
  const char *s = op->op;
  ExprAttr *a = table_col(r, op->left);
  Expr *val = op->right;
  if (!a) {
    a = table_col(r, op->right);
    val = op->left;
    s = mirror(s);
  }
  if (!a) return kCmpRate;
  if (is_counted(a, counted)) return 1.0;
  double rows = table_rows(r);
  if (!strcmp(s, "=")) {
    count_col(a, counted);
    return is_const_or_param(val) ? attr_rate(r, a) : kCmpRate;
  }
  if (!strcasecmp(s, "LIKE")) return like_rate(r, a, val, counted);
  bool lt = !strcmp(s, "<") || !strcmp(s, "<=");
  bool gt = !strcmp(s, ">") || !strcmp(s, ">=");
  if (!lt && !gt) return kCmpRate;
  ColStats fbuf;
  const ColStats *f = field_of(r, a->col_no, fbuf);
  if (!has_min_max(f)) return kCmpRate;
  // The value as the column's type, evaluated now when it is not a
  // constant; ordered against MIN and MAX by the type's own compare.
  PlanValue k;
  TType *type = get_type_by_id(f->type_id);
  CmpFunc cmp = type ? type->cmp_func : nullptr;
  if (!cmp || !plan_time_value(val, f->type_id, k)) return kCmpRate;
  auto order = [&](const ZMVar *b) { return cmp(var_ptr(k.val), (int)var_len(k.val), var_ptr(b), (int)var_len(b)); };
  int vs_min = order(f->min_val), vs_max = order(f->max_val);
  if (lt ? vs_max >= 0 : vs_min <= 0) return 1.0;
  if (lt ? vs_min <= 0 : vs_max >= 0) {
    count_col(a, counted);
    return attr_rate(r, a);
  }
  // Between the two: a share of the range where the type converts to a
  // number; the comparison default otherwise.
  if (!range_rate_covers(f->type_id)) return kCmpRate;
  double rate = lt ? range_rate_tid(f->type_id, f->min_val, f->max_val, nullptr, k.val)
                   : range_rate_tid(f->type_id, f->min_val, f->max_val, k.val, nullptr);
  return floor_rate(rate, rows, a, counted);
}

double between_rate(const RTable *r, ExprBetween *b, BitMask &counted) {
  ExprAttr *a = table_col(r, b->x);
  if (!a || !b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return kRangeRate;
  if (is_counted(a, counted)) return 1.0;
  count_col(a, counted);
  ColStats fbuf;
  const ColStats *f = field_of(r, a->col_no, fbuf);
  double lo = 0, hi = 0, kl = 0, kh = 0;
  if (!has_min_max(f) || !var_to_double(f->type_id, f->min_val, lo) ||
      !var_to_double(f->type_id, f->max_val, hi) ||
      !var_to_double(b->low->type ? b->low->type->type_id : 0, &((ExprConst *)b->low)->val, kl) ||
      !var_to_double(b->high->type ? b->high->type->type_id : 0, &((ExprConst *)b->high)->val, kh))
    return kRangeRate;
  double rate = lo >= hi ? 1.0 : (kl >= hi || kh <= lo) ? 0 : (std::min(hi, kh) - std::max(lo, kl)) / (hi - lo);
  double rows = table_rows(r);
  return rate == 0 ? (rows > 0 ? 1.0 / rows : 1.0) : rate;
}

// A column's IN list of constants and parameters is the OR of equalities
// it was merged from: one equality rate per value, at most every row.
double in_rate(const RTable *r, ExprIn *in, BitMask &counted) {
  ExprAttr *a = in->negated ? nullptr : table_col(r, in->x);
  if (!a || !in->values) return kOtherRate;
  for (List *v = in->values; v; v = v->next)
    if (!is_const_or_param((Expr *)lfirst(v))) return kOtherRate;
  if (is_counted(a, counted)) return 1.0;
  count_col(a, counted);
  return std::min(1.0, length(in->values) * attr_rate(r, a));
}

// One side of a restraint as a partition Key of `slots` entries: its
// constant bounds; a bound that is not a constant, and every column past
// the bound ones, open.
void restr_side_key(const PartiRestr *r, bool low, Key &k) {
  k.count = r->slots;
  for (int32_t i = 0; i < r->slots; ++i) {
    KeyEntry &e = k.ent[i];
    Expr *b = i < r->count ? (low ? r->bounds[i].low : r->bounds[i].high) : nullptr;
    if (b && b->tag == T_ExprConst && b->type && !var_is_null(&((ExprConst *)b)->val)) {
      e.type_id = b->type->type_id;
      e.val = ((ExprConst *)b)->val;  // read only, while the restraint lives
    } else {
      e.bound = low ? -1 : 1;
    }
  }
}

// An equality on every bound column with a parameter among its bounds
// selects its partition only when the statement runs.
bool restr_unresolved(const PartiRestr *r) {
  bool param = false;
  for (int32_t i = 0; i < r->count; ++i) {
    const BKeyBound &b = r->bounds[i];
    if (!b.low || b.low != b.high) return false;
    param = param || parti_bound_has_param(b.low);
  }
  return param;
}

PartiClipRanges clip_ranges(List *restr) {
  PartiClipRanges out;
  if (!restr) return out;
  out.all = false;
  MemCtx *mem = curr_mem();
  auto n = (size_t)length(restr);
  auto *lows = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * n));
  auto *highs = (Key *)mc_alloc0(mem, (uint32_t)(sizeof(Key) * n));
  for (List *c = restr; c; c = c->next) {
    auto *r = (const PartiRestr *)lfirst(c);
    if (r->count == 0) {
      out.all = true;
      continue;
    }
    if (restr_unresolved(r)) {
      ++out.unresolved;
      continue;
    }
    Key &lo = lows[out.n], &hi = highs[out.n];
    lo.ent = (KeyEntry *)mc_alloc0(mem, (uint32_t)(sizeof(KeyEntry) * (size_t)r->slots));
    hi.ent = (KeyEntry *)mc_alloc0(mem, (uint32_t)(sizeof(KeyEntry) * (size_t)r->slots));
    restr_side_key(r, true, lo);
    restr_side_key(r, false, hi);
    ++out.n;
  }
  out.lows = lows;
  out.highs = highs;
  return out;
}

}  // namespace

int64_t count_visit_parti_rown(Table *t, List *parti_restr, List *subparti_restr) {
  double v = tab_parti_visit_rows(t, clip_ranges(parti_restr), clip_ranges(subparti_restr));
  return (int64_t)(v + 0.5);
}

uint16_t attr_sel_no(ExprAttr *a) {
  if (!a->sel_no) a->sel_no = ++exec_thd()->sel_no;
  return a->sel_no;
}

double get_field_select_rate(Table *t, int col, bool &exact) {
  ColStats buf;
  const ColStats *f = tab_col_stats(t, col, &buf) ? &buf : nullptr;
  return field_rate((double)tab_row_num(t), f, f ? f->type_id : 0, f ? f->len : -1, col, exact);
}

double compute_range_select_rate(TType *type, const ZMVar *min, const ZMVar *max, const ZMVar *low,
                                 const ZMVar *high) {
  return opt::range_rate_tid(type ? type->type_id : 0, min, max, low, high);
}

double opt::range_rate_tid(int tid, const ZMVar *min, const ZMVar *max, const ZMVar *low, const ZMVar *high) {
  double lo = 0, hi = 0, kl = 0, kh = 0;
  if (!var_to_double(tid, min, lo) || !var_to_double(tid, max, hi)) return 1.0;
  if (lo >= hi) return 1.0;
  bool has_l = low && var_to_double(tid, low, kl);
  bool has_h = high && var_to_double(tid, high, kh);
  // A bound beyond the far end of the range leaves no share, not a
  // negative one.
  if (has_h && !has_l) return std::max(0.0, (std::min(hi, kh) - lo) / (hi - lo));
  if (has_l && !has_h) return std::max(0.0, (hi - std::max(lo, kl)) / (hi - lo));
  if (!has_l) return 1.0;
  if (kl >= hi || kh <= lo) return 0;
  return (std::min(hi, kh) - std::max(lo, kl)) / (hi - lo);
}

double compute_select_rate(const RTable *r, Expr *cond, BitMask &counted) {
  if (!cond || table_rows(r) <= 0) return 1.0;
  switch ((int)cond->tag) {
    case T_ExprOr: {
      // Each branch is an alternative: a column the left branch counts
      // still restricts the right one (a = 1 OR a = 2 is two rates).
      BitMask right = counted;
      double rate = compute_select_rate(r, ((ExprBool *)cond)->left, counted);
      rate += compute_select_rate(r, ((ExprBool *)cond)->right, right);
      counted = counted | right;
      return rate;
    }
    case T_ExprAnd:
      return compute_select_rate(r, ((ExprBool *)cond)->left, counted) *
             compute_select_rate(r, ((ExprBool *)cond)->right, counted);
    case T_ExprBetween: return between_rate(r, (ExprBetween *)cond, counted);
    case T_ExprIn: return in_rate(r, (ExprIn *)cond, counted);
    case T_ExprOp: {
      auto *op = (ExprOp *)cond;
      if (!op->left || !op->right) return kCmpRate;
      return cmp_rate(r, op, counted);
    }
    default: return kOtherRate;
  }
}

double compute_group_rate(List *group_exprs) {
  double rate = 1.0;
  for (List *c = group_exprs; c; c = c->next) {
    Expr *b = get_basic_attr((Expr *)lfirst(c));
    if (!b || b->tag != T_ExprAttr) continue;
    auto *a = (ExprAttr *)b;
    if (!a->rel || a->rel->tag != T_RTable) continue;
    auto *r = (RTable *)a->rel;
    if (a->eq_sel == 0) a->eq_sel = attr_rate(r, a);
    if (table_rows(r) > 0) rate *= a->eq_sel;
  }
  return rate;
}
