// Constraints (conjuncts comparing one expression with constants): taken
// out of a condition, merged into the tightest range per expression with
// contradictions found, and the small makers the rewrites share.
//
// Expressions are compared by node identity: analysis shares one node per
// column and expression, so the same x is the very same pointer.
#include <cstring>

#include "base/err.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/opt_int.h"
#include "sql/plan/plan_door.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

using namespace opt;

namespace {

constexpr int ERR_IN_NO_CMP = 1220;

bool has_sublink(Expr *e) {
  return traver_check_expr(
             e, [](Expr *x, void *, void *) -> int8_t { return x->tag == T_ExprSubLink ? 1 : -1; }, nullptr,
             nullptr) == 1;
}

bool is_col(const Expr *e) { return e && e->tag == T_ExprAttr; }

// ---- constants and ranges ----

// Orders two constants constraining x; false when they cannot be compared
// (no compare function for mixed or unordered types, a NULL).
bool cmp_consts(Expr *x, Expr *a, Expr *b, int &out) {
  auto *ca = (ExprConst *)a, *cb = (ExprConst *)b;
  if (var_is_null(&ca->val) || var_is_null(&cb->val)) return false;
  TType *t = x->type;
  if (a->type == t && b->type == t && t && t->cmp_func) {
    out = t->cmp_func(var_ptr(&ca->val), (int)var_len(&ca->val), var_ptr(&cb->val), (int)var_len(&cb->val));
    out = out < 0 ? -1 : out > 0;
    return true;
  }
  return false;
}

struct Bound {
  Expr *k;      // null: unbounded
  bool incl;
};

// The range a merge-able constraint puts on its expression.
struct Range {
  Expr *x;
  Bound lo, hi;
  int form;     // 0 comparison, 1 BETWEEN
  Expr *node;
};

// Reads x s k with the constant on the right. False for a constraint the
// merge does not handle.
bool to_range(Expr *e, Range &r) {
  r = Range{nullptr, {nullptr, false}, {nullptr, false}, 0, e};
  if (e->tag == T_ExprBetween) {
    auto *b = (ExprBetween *)e;
    if (!b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return false;
    r.x = b->x;
    r.lo = {b->low, (b->mode & 1) != 0};
    r.hi = {b->high, (b->mode & 2) != 0};
    r.form = 1;
    return true;
  }
  if (e->tag != T_ExprOp) return false;
  auto *op = (ExprOp *)e;
  if (!op->left || !op->right) return false;
  const char *s = op->op;
  Expr *k;
  if (op->left->tag == T_ExprConst) {
    r.x = op->right;
    k = op->left;
    if (!strcmp(s, "<")) s = ">";
    else if (!strcmp(s, ">")) s = "<";
    else if (!strcmp(s, "<=")) s = ">=";
    else if (!strcmp(s, ">=")) s = "<=";
  } else if (op->right->tag == T_ExprConst) {
    r.x = op->left;
    k = op->right;
  } else {
    return false;
  }
  if (!strcmp(s, "<")) r.hi = {k, false};
  else if (!strcmp(s, "<=")) r.hi = {k, true};
  else if (!strcmp(s, ">")) r.lo = {k, false};
  else if (!strcmp(s, ">=")) r.lo = {k, true};
  else if (!strcmp(s, "=")) r.lo = r.hi = {k, true};
  else return false;
  return true;
}

// Tighter of two lower (upper when `upper`) bounds; false when the
// constants do not compare.
bool tighter(Expr *x, Bound a, Bound b, bool upper, Bound &out) {
  if (!a.k) { out = b; return true; }
  if (!b.k) { out = a; return true; }
  int c;
  if (!cmp_consts(x, a.k, b.k, c)) return false;
  if (upper) c = -c;
  if (c > 0) out = a;
  else if (c < 0) out = b;
  else out = Bound{a.k, a.incl && b.incl};
  return true;
}

bool same_bound(Expr *x, Bound a, Bound b, bool &same) {
  if (!a.k || !b.k) { same = !a.k && !b.k; return true; }
  int c;
  if (!cmp_consts(x, a.k, b.k, c)) return false;
  same = c == 0 && a.incl == b.incl;
  return true;
}

enum MergeRes { M_NONE, M_FALSE, M_DONE };

// Merges `nw` into `kept`: M_DONE with the result in `out`, M_FALSE on a
// contradiction, M_NONE when the two are not merged.
MergeRes merge_pair(Expr *nw, Expr *kept, Expr *&out) {
  Range a, b;
  if (!to_range(nw, a) || !to_range(kept, b) || a.x != b.x) return M_NONE;
  Expr *x = a.x;
  Bound lo, hi;
  if (!tighter(x, a.lo, b.lo, false, lo) || !tighter(x, a.hi, b.hi, true, hi)) return M_NONE;
  if (lo.k && hi.k) {
    int c;
    if (!cmp_consts(x, lo.k, hi.k, c)) return M_NONE;
    if (c > 0 || (c == 0 && !(lo.incl && hi.incl))) return M_FALSE;
  }
  bool s1, s2;
  if (!same_bound(x, lo, a.lo, s1) || !same_bound(x, hi, a.hi, s2)) return M_NONE;
  if (s1 && s2) { out = nw; return M_DONE; }
  if (!same_bound(x, lo, b.lo, s1) || !same_bound(x, hi, b.hi, s2)) return M_NONE;
  if (s1 && s2) { out = kept; return M_DONE; }
  // Both sides bounded here: one-sided ranges of one direction always
  // equal one of the two.
  int c = 1;
  cmp_consts(x, lo.k, hi.k, c);
  if (c == 0 && !(a.form == 1 && b.form == 1)) {
    out = make_expr_op("=", x, lo.k, nullptr);
    return out ? M_DONE : M_NONE;
  }
  out = make_between((lo.incl ? 1 : 0) | (hi.incl ? 2 : 0), x, lo.k, hi.k);
  return out ? M_DONE : M_NONE;
}

void flatten_or(Expr *e, List *&out) {
  if (e && e->tag == T_ExprOr) {
    flatten_or(((ExprBool *)e)->left, out);
    flatten_or(((ExprBool *)e)->right, out);
  } else {
    out = lappend(out, e);
  }
}

// col = const, either order: the column and the constant; false otherwise.
bool col_eq_const(Expr *e, Expr *&col, Expr *&k) {
  if (!e || e->tag != T_ExprOp || !((ExprOp *)e)->op || strcmp(((ExprOp *)e)->op, "=") != 0) return false;
  auto *op = (ExprOp *)e;
  if (is_col(op->left) && op->right && op->right->tag == T_ExprConst) {
    col = op->left;
    k = op->right;
    return true;
  }
  if (is_col(op->right) && op->left && op->left->tag == T_ExprConst) {
    col = op->right;
    k = op->left;
    return true;
  }
  return false;
}

// An OR of "=" between one column node and constants, as an IN item;
// null when some branch does not fit.
Expr *or_to_in(Expr *e) {
  List *branches = or_to_list(e);
  Expr *x = nullptr, *k = nullptr;
  if (!col_eq_const((Expr *)lfirst(branches), x, k)) return nullptr;
  if (!x->type || !x->type->cmp_func)
    zm_raise(ERROR, ERR_IN_NO_CMP, x->type && x->type->name ? x->type->name : "");
  // Every branch must fit before any constant is cast.
  List *consts = nullptr;
  for (List *c = branches; c; c = c->next) {
    Expr *bx = nullptr, *bk = nullptr;
    if (!col_eq_const((Expr *)lfirst(c), bx, bk) || bx != x) return nullptr;
    consts = lappend(consts, bk);
  }
  List *vals = nullptr;
  for (List *c = consts; c; c = c->next) vals = lappend(vals, cast_expr((Expr *)lfirst(c), x->type, -1));
  auto *in = (ExprIn *)newNode(sizeof(ExprIn), T_ExprIn);
  in->type = SysTypeBool;
  in->prec = -1;
  in->x = x;
  in->values = vals;
  return in;
}

}  // namespace

Expr *make_and_expr(Expr *l, Expr *r) {
  if (!l) return r;
  if (!r) return l;
  auto *a = (ExprBool *)newNode(sizeof(ExprBool), T_ExprAnd);
  a->type = SysTypeBool;
  a->prec = -1;
  a->name = (char *)"AND";
  a->left = l;
  a->right = r;
  return a;
}

Expr *make_between(int32_t kind, Expr *x, Expr *low, Expr *high) {
  static const char *const names[4] = {"BETWEEN00", "BETWEEN10", "BETWEEN01", "BETWEEN11"};
  TType *args[3] = {x->type, x->type, x->type};
  Method *m = get_method(names[kind & 3], args, 3, false);
  if (!m) return nullptr;
  auto *b = (ExprBetween *)newNode(sizeof(ExprBetween), T_ExprBetween);
  b->type = SysTypeBool;
  b->prec = -1;
  b->mode = kind & 3;
  b->low = low;
  b->x = x;
  b->high = high;
  b->func = m;
  return b;
}

List *or_to_list(Expr *cond) {
  List *out = nullptr;
  flatten_or(cond, out);
  return out;
}

Expr *split_constraints(Expr *cond, List *&cons) {
  if (!cond) return nullptr;
  switch ((int)cond->tag) {
    case T_ExprOp: {
      auto *op = (ExprOp *)cond;
      if (!op->left || !op->right) return cond;
      Expr *other;
      if (is_const_or_param(op->left)) other = op->right;
      else if (is_const_or_param(op->right)) other = op->left;
      else return cond;
      if (has_sublink(other)) return cond;
      cons = lappend(cons, cond);
      return nullptr;
    }
    case T_ExprIn: cons = lappend(cons, cond); return nullptr;
    case T_ExprBetween: {
      auto *b = (ExprBetween *)cond;
      if (!is_const_or_param(b->low) || !is_const_or_param(b->high)) return cond;
      cons = lappend(cons, cond);
      return nullptr;
    }
    case T_ExprAnd: {
      auto *a = (ExprBool *)cond;
      Expr *l = split_constraints(a->left, cons);
      Expr *r = split_constraints(a->right, cons);
      return make_and_expr(l, r);
    }
    case T_ExprOr: {
      Expr *in = or_to_in(cond);
      if (!in) return cond;
      cons = lappend(cons, in);
      return nullptr;
    }
    default: return cond;
  }
}

List *merge_constraints(List *cons, bool &always_false) {
  always_false = false;
  List *kept = nullptr;
  for (List *c = cons; c; c = c->next) {
    auto *nw = (Expr *)lfirst(c);
    bool merged = false;
    if (nw->tag == T_ExprOp || nw->tag == T_ExprBetween) {
      for (List *k = kept; k; k = k->next) {
        Expr *out = nullptr;
        MergeRes r = merge_pair(nw, (Expr *)lfirst(k), out);
        if (r == M_FALSE) {
          always_false = true;
          return nullptr;
        }
        if (r == M_DONE) {
          k->data.ptr = out;
          merged = true;
          break;
        }
      }
    }
    if (!merged && !member(nw, kept)) kept = lappend(kept, nw);
  }
  return kept;
}

Expr *pick_equal_family(Expr *cond, List *&families) {
  if (!cond) return nullptr;
  if (cond->tag == T_ExprAnd) {
    auto *a = (ExprBool *)cond;
    Expr *l = pick_equal_family(a->left, families);
    Expr *r = pick_equal_family(a->right, families);
    return make_and_expr(l, r);
  }
  const char *s = op_text(cond);
  if (!s || strcmp(s, "=") != 0) return cond;
  auto *op = (ExprOp *)cond;
  if (!is_col(op->left) || !is_col(op->right)) return cond;
  for (List *f = families; f; f = f->next) {
    auto *fam = (List *)lfirst(f);
    Expr *other = member(op->left, fam) ? op->right : member(op->right, fam) ? op->left : nullptr;
    if (!other) continue;
    if (!member(other, fam)) f->data.ptr = lappend(fam, other);
    return nullptr;
  }
  List *fam = lappend(lappend(nullptr, op->left), op->right);
  families = lappend(families, fam);
  return nullptr;
}

Expr *or_to_and(Expr *cond) {
  if (!cond) return nullptr;
  if (cond->tag == T_ExprAnd) {
    auto *a = (ExprBool *)cond;
    a->left = or_to_and(a->left);
    a->right = or_to_and(a->right);
    return cond;
  }
  if (cond->tag != T_ExprOr) return cond;
  List *branches = nullptr;
  for (List *c = or_to_list(cond); c; c = c->next) branches = lappend(branches, and_terms((Expr *)lfirst(c)));
  Expr *common = nullptr;
  for (List *t = (List *)lfirst(branches); t; t = t->next) {
    auto *term = (Expr *)lfirst(t);
    bool everywhere = true;
    for (List *b = branches->next; b && everywhere; b = b->next) everywhere = member(term, (List *)lfirst(b));
    if (!everywhere) continue;
    common = make_and_expr(common, term);
  }
  if (!common) return cond;
  Expr *ored = nullptr;
  bool emptied = false;
  for (List *b = branches; b; b = b->next) {
    Expr *rest = nullptr;
    for (List *t = (List *)lfirst(b); t; t = t->next) {
      auto *term = (Expr *)lfirst(t);
      bool is_common = false;
      for (List *t0 = (List *)lfirst(branches); t0 && !is_common; t0 = t0->next) {
        if (t0->data.ptr != term) continue;
        bool everywhere = true;
        for (List *b2 = branches->next; b2 && everywhere; b2 = b2->next) everywhere = member(term, (List *)lfirst(b2));
        is_common = everywhere;
      }
      if (!is_common) rest = make_and_expr(rest, term);
    }
    if (!rest) {
      emptied = true;
      break;
    }
    if (!ored) {
      ored = rest;
    } else {
      auto *o = (ExprBool *)newNode(sizeof(ExprBool), T_ExprOr);
      o->type = SysTypeBool;
      o->prec = -1;
      o->name = (char *)"OR";
      o->left = ored;
      o->right = rest;
      ored = o;
    }
  }
  return emptied ? common : make_and_expr(common, ored);
}

namespace {

// A conjunct that may be evaluated once more, at another place, with the
// same answer: comparisons, IN lists, BETWEEN, NULL tests and casts over
// this block's columns, constants and parameters. Calls (which may not
// give the same value twice), sub-links and pseudo-columns are not.
int8_t plain_term_node(Expr *e, void *q, void *) {
  switch ((int)e->tag) {
    case T_ExprAttr: return ((ExprAttr *)e)->level == (Query *)q ? -1 : 1;
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprOp:
    case T_ExprIn:
    case T_ExprBetween:
    case T_ExprCast:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot:
    case T_ExprIsNull:
    case T_ExprIsNotNull: return -1;
    default: return 1;
  }
}

Expr *make_or_expr(Expr *l, Expr *r) {
  if (!l) return r;
  auto *o = (ExprBool *)newNode(sizeof(ExprBool), T_ExprOr);
  o->type = SysTypeBool;
  o->prec = -1;
  o->name = (char *)"OR";
  o->left = l;
  o->right = r;
  return o;
}

}  // namespace

Expr *opt::add_or_restrictions(Query *q, Expr *cond) {
  Expr *out = cond;
  for (List *c = and_terms(cond); c; c = c->next) {
    auto *o = (Expr *)lfirst(c);
    if (o->tag != T_ExprOr) continue;
    List *rels = expr_relations(q, o);
    if (length(rels) < 2) continue;
    List *branches = nullptr;
    for (List *b = or_to_list(o); b; b = b->next) branches = lappend(branches, and_terms((Expr *)lfirst(b)));
    for (List *rc = rels; rc; rc = rc->next) {
      auto *rel = (Relation *)lfirst(rc);
      Expr *derived = nullptr;
      bool every = true;
      for (List *b = branches; b && every; b = b->next) {
        Expr *part = nullptr;
        for (List *t = (List *)lfirst(b); t; t = t->next) {
          auto *term = (Expr *)lfirst(t);
          List *tr = expr_relations(q, term);
          if (length(tr) != 1 || lfirst(tr) != rel) continue;
          if (traver_check_expr(term, plain_term_node, q, nullptr) == 1) continue;
          part = make_and_expr(part, term);
        }
        every = part != nullptr;
        derived = every ? make_or_expr(derived, part) : nullptr;
      }
      if (every && derived) out = make_and_expr(out, derived);
    }
  }
  return out;
}

Expr *get_basic_attr(Expr *e) {
  if (!e) return nullptr;
  switch ((int)e->tag) {
    case T_ExprAttr: {
      auto *a = (ExprAttr *)e;
      if (!a->rel) return nullptr;
      if (a->rel->tag == T_RTable) return e;
      Expr *under = g_plan_door.get_under_attr(a->rel, a->col_no);
      return under && under != e ? get_basic_attr(under) : nullptr;
    }
    case T_ExprOp: {
      auto *op = (ExprOp *)e;
      Expr *b = get_basic_attr(op->left);
      return b ? b : get_basic_attr(op->right);
    }
    case T_ExprCast: return get_basic_attr(((ExprCast *)e)->arg);
    default: return nullptr;
  }
}

List *expr_relations(Query *q, Expr *e) {
  List *rels = nullptr;
  traver_check_expr(e, get_depended_relations, &rels, q);
  return rels;
}

int8_t get_depended_relations(Expr *e, void *rels, void *q) {
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    auto **l = (List **)rels;
    if (a->level == (Query *)q && a->rel && !member(a->rel, *l)) *l = lappend(*l, a->rel);
  }
  return -1;
}

// ---- constraints carried over equalities and inequalities ----

namespace {

constexpr int32_t LINK_ANY = 4, LINK_CMP_EQ = 1;

// Whether the comparison `op` lets the partner of an operand already in
// the closure join it (`left_in`: the left operand is the member).
bool closure_step(const char *s, int dir, bool left_in) {
  if (dir == 0) return !strcmp(s, "=");
  bool up = dir > 0;
  bool lt = !strcmp(s, "<") || !strcmp(s, "<=");
  bool gt = !strcmp(s, ">") || !strcmp(s, ">=");
  // left < right: the right operand is the greater one.
  return left_in ? (up ? lt : gt) : (up ? gt : lt);
}

// One pass over the AND tree: the first comparison that adds a member.
bool closure_pass(Expr *e, int dir, List *&list) {
  if (!e) return false;
  if (e->tag == T_ExprAnd) {
    auto *a = (ExprBool *)e;
    return closure_pass(a->left, dir, list) || closure_pass(a->right, dir, list);
  }
  const char *s = op_text(e);
  if (!s) return false;
  auto *op = (ExprOp *)e;
  if (!op->left || !op->right) return false;
  bool l_in = member(op->left, list), r_in = member(op->right, list);
  if (l_in && !r_in && closure_step(s, dir, true)) {
    append_transfer_list(list, op->right);
    return true;
  }
  if (r_in && !l_in && closure_step(s, dir, false)) {
    append_transfer_list(list, op->left);
    return true;
  }
  return false;
}

// x s k read with the constant on the right.
const char *swap_cmp(const char *s) {
  if (!strcmp(s, "<")) return ">";
  if (!strcmp(s, ">")) return "<";
  if (!strcmp(s, "<=")) return ">=";
  if (!strcmp(s, ">=")) return "<=";
  return s;
}

// A sub-query whose WHERE can take a condition on its targets.
bool sublk_open(const Query *s) {
  return s && s->kind == QK_SELECT && s->from && !s->setop && !s->aggrs && !s->group_exprs && !s->grouping &&
         !s->having && !s->rownum_used && !s->connect_by && !s->start_with && !s->windows && s->limit < 0 &&
         s->offset <= 0 && !s->top_n && !s->seq_calls;
}

// Constraints move only between expressions of one type: a comparison of
// two types converts one side, and the constant would be read under
// another conversion than the one the link makes.
bool same_type(const Expr *a, const Expr *b) {
  return a->type && b->type && (a->type == b->type || a->type->type_id == b->type->type_id);
}

// Conjuncts of the sub-query's own (no reference to any other block).
int8_t foreign_level_cb(Expr *e, void *s, void *) {
  return e->tag == T_ExprAttr && ((ExprAttr *)e)->level != (Query *)s ? 1 : -1;
}

}  // namespace

void append_transfer_list(List *&list, Expr *e) {
  if (!member(e, list)) list = lappend(list, e);
}

List *get_transfer_list(Expr *link, int dir, Expr *start) {
  List *list = lappend(nullptr, start);
  while (closure_pass(link, dir, list)) {
  }
  return list;
}

void transfer_constraint(List *&out, List *closure, const char *op, Expr *k, bool k_left) {
  Expr *x = (Expr *)lfirst(closure);
  for (List *c = closure->next; c; c = c->next) {
    auto *y = (Expr *)lfirst(c);
    if (has_sublink(y) || y == x || !same_type(x, y)) continue;
    Expr *l = k_left ? k : y, *r = k_left ? y : k;
    // A member whose type has no such comparison with the constant is
    // skipped.
    if (!l->type || !r->type || !get_operator(op, l->type, r->type)) continue;
    out = lappend(out, make_expr_op(op, l, r, nullptr));
  }
}

List *transfer_constraints(Expr *link, List *cons) {
  List *out = nullptr;
  if (!link) return nullptr;
  for (List *c = cons; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    switch ((int)e->tag) {
      case T_ExprIn: {
        auto *in = (ExprIn *)e;
        List *eq = get_transfer_list(link, 0, in->x);
        for (List *m = eq->next; m; m = m->next) {
          auto *y = (Expr *)lfirst(m);
          if (has_sublink(y) || !same_type(in->x, y)) continue;
          List *vals = nullptr;
          for (List *v = in->values; v; v = v->next) vals = lappend(vals, cast_expr((Expr *)lfirst(v), y->type, -1));
          auto *n = (ExprIn *)newNode(sizeof(ExprIn), T_ExprIn);
          n->type = SysTypeBool;
          n->prec = -1;
          n->negated = in->negated;
          n->x = y;
          n->values = vals;
          out = lappend(out, n);
        }
        break;
      }
      case T_ExprBetween: {
        auto *b = (ExprBetween *)e;
        if (!b->low || !b->high) break;
        List *eq = get_transfer_list(link, 0, b->x);
        for (List *m = eq->next; m; m = m->next) {
          auto *y = (Expr *)lfirst(m);
          if (has_sublink(y) || !same_type(b->x, y)) continue;
          if (Expr *n = make_between(b->mode, y, b->low, b->high)) out = lappend(out, n);
        }
        transfer_constraint(out, get_transfer_list(link, 1, b->x), ">=", b->low, false);
        transfer_constraint(out, get_transfer_list(link, -1, b->x), "<=", b->high, false);
        break;
      }
      case T_ExprOp: {
        auto *op = (ExprOp *)e;
        if (!op->op || !op->left || !op->right) break;
        bool k_left = op->left->tag == T_ExprConst;
        Expr *k = k_left ? op->left : op->right;
        Expr *x = k_left ? op->right : op->left;
        const char *s = k_left ? swap_cmp(op->op) : op->op;
        if (!strcmp(s, "=")) {
          transfer_constraint(out, get_transfer_list(link, 0, x), "=", k, false);
          transfer_constraint(out, get_transfer_list(link, 1, x), ">=", k, false);
          transfer_constraint(out, get_transfer_list(link, -1, x), "<=", k, false);
        } else if (!strcmp(s, "<") || !strcmp(s, "<=")) {
          transfer_constraint(out, get_transfer_list(link, 0, x), "<=", k, false);
          transfer_constraint(out, get_transfer_list(link, -1, x), "<=", k, false);
        } else if (!strcmp(s, ">") || !strcmp(s, ">=")) {
          transfer_constraint(out, get_transfer_list(link, 0, x), ">=", k, false);
          transfer_constraint(out, get_transfer_list(link, 1, x), ">=", k, false);
        } else {
          transfer_constraint(out, get_transfer_list(link, 0, x), op->op, k, k_left);
        }
        break;
      }
      default: break;
    }
  }
  return out;
}

void transfer_constraints_sublk(Query *q, List *cons) {
  if (!cons) return;
  // Only an IN whose answer decides the row alone: taken as a link, or a
  // conjunct of WHERE. Inside OR, NOT or a select list a FALSE where the
  // full sub-query gives NULL would change the answer; other comparisons
  // (> ANY, ALL, NOT IN) are not implied by the constraints at all.
  List *top = and_terms(q->where);
  auto each = [&](List *links, bool taken) {
    for (List *c = links; c; c = c->next) {
      auto *l = (ExprSubLink *)lfirst(c);
      if (l->tag != T_ExprSubLink || l->link_kind != LINK_ANY || l->cmp != LINK_CMP_EQ || !l->lefts) continue;
      if (!taken && !member(l, top)) continue;
      Query *s = l->sub;
      if (!sublk_open(s)) continue;
      Expr *link = nullptr;
      int32_t i = 0;
      for (List *x = l->lefts; x; x = x->next, ++i) {
        int32_t pos = l->pos_map ? (i < l->pos_num ? l->pos_map[i] : -1) : i;
        if (pos < 0 || pos >= length(s->targets)) continue;
        auto *left = (Expr *)lfirst(x), *t = (Expr *)nth(pos, s->targets);
        if (!left->type || !t->type || !get_operator("=", left->type, t->type)) continue;
        link = make_and_expr(link, make_expr_op("=", left, t, nullptr));
      }
      for (List *d = transfer_constraints(link, cons); d; d = d->next) {
        auto *k = (Expr *)lfirst(d);
        if (traver_check_expr(k, foreign_level_cb, s, nullptr) == 1) continue;
        s->where = make_and_expr(s->where, k);
      }
    }
  };
  each(q->link_sublinks, true);
  each(q->sublinks, false);
}
