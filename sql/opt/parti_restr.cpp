// Partition restraints from a relation's filter (parti_restr.h).
#include "sql/opt/parti_restr.h"

#include <strings.h>

#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/opt_int.h"
#include "sql/plan/plan_util.h"
#include "types/ttype.h"
#include "types/zm_var.h"

using namespace opt;

// Own namespace: the folder's files share unity batches.
namespace {
namespace prestr {

// One level of a partitioning: the key columns (table column numbers) and
// the table they are columns of; n 0 when the level restrains nothing.
struct PrLevel {
  RTable *r;
  // The table whose fields the key numbers index. For an index it is the index's own table when
  // set, else the relation's.
  const Table *tab;
  int32_t n;
  // Points into the table's or index's own array, so a level is built for one call and not kept.
  const int32_t *keys;
};

// Whatever cannot be used gives n = 0, which restr_list and narrow_by take as "no restraint"
// before they touch the keys.
PrLevel make_level(RTable *r, const Table *t, int32_t type, int32_t n, const int32_t *keys) {
  if (!r || !t || type == 0 || !keys || n < 1 || n > PARTI_RESTR_MAX_COLS) return PrLevel{r, t, 0, nullptr};
  // key_field indexes the table's fields without a check, so a bad column number has to be caught
  // here.
  for (int32_t i = 0; i < n; ++i)
    if (keys[i] < 0 || keys[i] >= t->field_num) return PrLevel{r, t, 0, nullptr};
  return PrLevel{r, t, n, keys};
}

PrLevel tab_level(RTable *r, const Table *t, bool sub) {
  if (!t) return PrLevel{r, t, 0, nullptr};
  return sub ? make_level(r, t, t->subparti_type, t->subparti_key_num, t->subparti_keys)
             : make_level(r, t, t->parti_type, t->parti_key_num, t->parti_keys);
}

PrLevel idx_level(RTable *r, const Index *ix, bool sub) {
  if (!ix) return PrLevel{r, nullptr, 0, nullptr};
  const Table *t = ix->table ? ix->table : rel_table(r);
  // A local index is partitioned as its table is, so the table's keys apply. Otherwise the index
  // has its own keys, still given as column numbers of the table.
  if (ix->is_local) return tab_level(r, t, sub);
  return sub ? make_level(r, t, ix->subparti_type, ix->subparti_key_num, ix->subparti_keys)
             : make_level(r, t, ix->parti_type, ix->parti_key_num, ix->parti_keys);
}

const FieldInfo &key_field(const PrLevel &l, int32_t pos) { return l.tab->fields[l.keys[pos]]; }

// The key position e stands for, or -1: a plain column of the relation,
// never one under a cast or a call.
int32_t key_pos(const PrLevel &l, const Expr *e) {
  if (!e || e->tag != T_ExprAttr) return -1;
  auto *a = (const ExprAttr *)e;
  // Relations are compared by pointer, so in a self-join a column of the other occurrence of the
  // table does not match.
  if (a->rel != (Relation *)l.r || a->kind != ATTR_PLAIN) return -1;
  for (int32_t i = 0; i < l.n; ++i)
    if (l.keys[i] == a->col_no) return i;
  return -1;
}

// Relies on the integer type ids being consecutive and ordered by width, as does the `vt >
// f.type_id` test in bound_value.
bool is_int_tid(int32_t t) { return t >= TID_I1 && t <= TID_I8; }

// The bound v gives key position pos in the key column's type (the
// partition tests compare by that type), or null. Besides a value of the
// column's own type only a narrower integer is taken, widened: that cast
// is exact and cannot fail.
Expr *bound_value(const PrLevel &l, int32_t pos, Expr *v) {
  if (!v || !v->type) return nullptr;
  // Takes a constant that is not NULL, or a parameter, whose value is not looked at here. Columns,
  // calls and other expressions give no bound.
  if (v->tag == T_ExprConst ? var_is_null(&((ExprConst *)v)->val) : v->tag != T_ExprParam) return nullptr;
  const FieldInfo &f = key_field(l, pos);
  int32_t vt = v->type->type_id;
  if (vt == f.type_id) return v;
  // A TID_I1 value for a TID_I8 key is widened, while a TID_I8 value for a TID_I1 key is refused,
  // as it may not fit.
  if (!is_int_tid(vt) || !is_int_tid(f.type_id) || vt > f.type_id || !f.type) return nullptr;
  return cast_expr(v, f.type, -1);
}

// The tighter of the bound held and v (both of the key's type).
Expr *narrow(const PrLevel &l, int32_t pos, Expr *held, Expr *v, bool low) {
  if (!held) return v;
  const FieldInfo &f = key_field(l, pos);
  CmpFunc cmp = f.type ? f.type->cmp_func : nullptr;
  if (!cmp) return held;  // either bound is correct: the filter tests both
  // Two constants are settled now: k > 5 AND k > 8 keeps 8 as the low bound. With a parameter, as
  // in k > 5 AND k > ?, the larger of the two becomes an expression worked out once the value is
  // known.
  if (held->tag == T_ExprConst && v->tag == T_ExprConst)
    return low ? get_max_const(cmp, held, v) : get_min_const(cmp, held, v);
  return low ? make_max_expr(cmp, held, v) : make_min_expr(cmp, held, v);
}

void narrow_low(const PrLevel &l, int32_t pos, PartiRestr *r, Expr *v) {
  r->bounds[pos].low = narrow(l, pos, r->bounds[pos].low, v, true);
}

void narrow_high(const PrLevel &l, int32_t pos, PartiRestr *r, Expr *v) {
  r->bounds[pos].high = narrow(l, pos, r->bounds[pos].high, v, false);
}

void narrow_like(const PrLevel &l, ExprOp *op, PartiRestr *r) {
  int32_t i = key_pos(l, op->left);
  if (i < 0 || key_field(l, i).type_id != TID_CHAR) return;
  Expr *lo = nullptr, *hi = nullptr;
  // The table's character set goes in so that a range ordered by another collation is refused.
  // Both bounds are set or neither is.
  if (!like_text_range(op, l.tab->charset_id, &lo, &hi)) return;
  narrow_low(l, i, r, lo);
  narrow_high(l, i, r, hi);
}

// dir: 0 "=", 1 a lower bound, -1 an upper bound.
void narrow_cmp(const PrLevel &l, int32_t pos, PartiRestr *r, Expr *v, int dir) {
  // A value that gives no bound leaves the restraint as wide as it was, which can only add
  // partitions to visit.
  if (!(v = bound_value(l, pos, v))) return;
  if (dir == 0) {
    // Equality replaces the bounds held instead of narrowing them: k > 3 AND k = 7 gives 7 to 7.
    // Replacing is correct because a matching row must satisfy this conjunct whatever the others
    // say.
    r->bounds[pos].low = r->bounds[pos].high = v;
  } else if (dir > 0) {
    narrow_low(l, pos, r, v);
  } else {
    narrow_high(l, pos, r, v);
  }
}

// Tightens the single restraint r by each conjunct it understands and passes over the rest. Under
// AND that is sound, since a skipped conjunct only leaves the range wider. OR and IN need several
// restraints and are left to restr_list.
void narrow_by(const PrLevel &l, Expr *cond, PartiRestr *r) {
  if (!cond || l.n == 0) return;
  switch ((int)cond->tag) {
    case T_ExprAnd:
      narrow_by(l, ((ExprBool *)cond)->left, r);
      narrow_by(l, ((ExprBool *)cond)->right, r);
      return;
    case T_ExprBetween: {
      auto *b = (ExprBetween *)cond;
      int32_t i = key_pos(l, b->x);
      if (i < 0) return;
      // Each end is applied by itself, so an end that gives no bound does not cost the other.
      narrow_cmp(l, i, r, b->low, 1);
      narrow_cmp(l, i, r, b->high, -1);
      return;
    }
    case T_ExprOp: {
      auto *op = (ExprOp *)cond;
      if (!op->op || !op->left || !op->right) return;
      const char *s = op->op;
      if (!strcasecmp(s, "LIKE")) {
        narrow_like(l, op, r);
        return;
      }
      int dir;
      // Strictness is not kept: k > 5 and k >= 5 both give the low bound 5, and the filter drops
      // the rows equal to 5.
      if (!strcmp(s, "="))
        dir = 0;
      else if (!strcmp(s, ">") || !strcmp(s, ">="))
        dir = 1;
      else if (!strcmp(s, "<") || !strcmp(s, "<="))
        dir = -1;
      else
        return;
      if (int32_t i = key_pos(l, op->left); i >= 0) {
        narrow_cmp(l, i, r, op->right, dir);
      } else if ((i = key_pos(l, op->right)) >= 0) {
        narrow_cmp(l, i, r, op->left, -dir);  // 5 > k bounds k from above
      }
      return;
    }
    default:
      return;
  }
}

// Returns restraints that together cover each row cond can accept, or null when cond does not
// restrain the level. With keys (a, b), a = 1 AND b < 5 gives one restraint with count 2, while b
// < 5 alone gives null because the leading key is free.
List *restr_list(const PrLevel &l, Expr *cond) {
  if (!cond || l.n == 0) return nullptr;
  switch ((int)cond->tag) {
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd: {
      PartiRestr *r = make_parti_restr(l.n);
      narrow_by(l, cond, r);
      if ((r->count = parti_restr_count(r)) > 0) return lappend(nullptr, r);
      if (cond->tag != T_ExprAnd) return nullptr;
      // No leading bound came from the plain comparisons, but an OR or IN below may still give
      // one: (a = 1 OR a = 2) AND c = 3 yields two restraints from its left side. One side is
      // enough, as both conjuncts must hold.
      if (List *left = restr_list(l, ((ExprBool *)cond)->left)) return left;
      return restr_list(l, ((ExprBool *)cond)->right);
    }
    case T_ExprOr: {
      List *left = restr_list(l, ((ExprBool *)cond)->left);
      // A branch without a restraint can match rows in any partition, so a = 1 OR c = 3 restrains
      // nothing. When both branches restrain, their lists are joined, and the same range may
      // appear twice.
      if (!left) return nullptr;
      List *right = restr_list(l, ((ExprBool *)cond)->right);
      return right ? lconc(left, right) : nullptr;
    }
    case T_ExprIn: {
      auto *in = (ExprIn *)cond;
      // Only the first key column serves, since each restraint made here bounds slot 0 alone. a IN
      // (1, NULL, 3) gives two: 1 to 1 and 3 to 3.
      if (in->negated || key_pos(l, in->x) != 0) return nullptr;
      List *out = nullptr;
      for (List *c = in->values; c; c = c->next) {
        auto *e = (Expr *)lfirst(c);
        // A NULL in the list equals no value.
        if (e && e->tag == T_ExprConst && var_is_null(&((ExprConst *)e)->val)) continue;
        Expr *v = bound_value(l, 0, e);
        // One member without a usable bound gives up the whole list, because rows equal to it
        // would otherwise be missed.
        if (!v) return nullptr;
        PartiRestr *r = make_parti_restr(l.n);
        r->bounds[0].low = r->bounds[0].high = v;
        r->count = 1;
        out = lappend(out, r);
      }
      return out;
    }
    default:
      return nullptr;
  }
}

void narrow_one(const PrLevel &l, Expr *cond, PartiRestr *r) {
  // The slot count must equal the level's key count, as narrow_by writes bounds by key position.
  // Only the bounds change here; r->count keeps its value.
  if (r && r->slots == l.n) narrow_by(l, cond, r);
}

// 1 ends the walk at the first parameter, and -1 goes on into the children.
int8_t find_param(Expr *e, void *, void *) { return e->tag == T_ExprParam ? 1 : -1; }

}  // namespace prestr
}  // namespace


PartiRestr *make_parti_restr(int32_t slots) {
  // Keeps `slots - 1` below from going negative and turning into a huge size.
  if (slots < 1) slots = 1;
  // PartiRestr already holds one bound, so three slots need two more behind it. The zeroed memory
  // makes each bound null, meaning open, and the count 0.
  auto *r = (PartiRestr *)mc_alloc0(curr_mem(),
                                    (uint32_t)(sizeof(PartiRestr) + sizeof(BKeyBound) * (size_t)(slots - 1)));
  r->slots = slots;
  return r;
}

// Counts the leading keys that have a bound on either side and stops at the first gap: with bounds
// on the first and third of three keys the answer is 1.
int32_t parti_restr_count(const PartiRestr *r) {
  int32_t n = 0;
  while (n < r->slots && (r->bounds[n].low || r->bounds[n].high)) ++n;
  return n;
}

// Walks the whole expression, since a parameter may sit under a widening cast or inside a max or
// min built by narrow.
bool parti_bound_has_param(Expr *e) { return e && traver_check_expr(e, prestr::find_param, nullptr, nullptr) == 1; }

List *pick_parti_restrains(RTable *r, const Table *t, Expr *filter) {
  return prestr::restr_list(prestr::tab_level(r, t, false), filter);
}

List *pick_subparti_restrains(RTable *r, const Table *t, Expr *filter) {
  return prestr::restr_list(prestr::tab_level(r, t, true), filter);
}

List *pick_parti_restrains(RTable *r, const Index *ix, Expr *filter) {
  return prestr::restr_list(prestr::idx_level(r, ix, false), filter);
}

List *pick_subparti_restrains(RTable *r, const Index *ix, Expr *filter) {
  return prestr::restr_list(prestr::idx_level(r, ix, true), filter);
}

// Adds cond to a restraint the caller already holds, as one more conjunct. It does nothing when
// restr is null or was made for another number of keys.
void pick_parti_restrain(RTable *r, const Table *t, Expr *cond, PartiRestr *restr) {
  prestr::narrow_one(prestr::tab_level(r, t, false), cond, restr);
}

void pick_subparti_restrain(RTable *r, const Table *t, Expr *cond, PartiRestr *restr) {
  prestr::narrow_one(prestr::tab_level(r, t, true), cond, restr);
}

void pick_parti_restrain(RTable *r, const Index *ix, Expr *cond, PartiRestr *restr) {
  prestr::narrow_one(prestr::idx_level(r, ix, false), cond, restr);
}

void pick_subparti_restrain(RTable *r, const Index *ix, Expr *cond, PartiRestr *restr) {
  prestr::narrow_one(prestr::idx_level(r, ix, true), cond, restr);
}
