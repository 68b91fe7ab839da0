// The built-in operator registry (registry.h): the records of op_tab.def,
// their start-up preparation and the operator lookups.
//
// Lookup by text and operand types: a binary search finds the first record
// of the text (ASCII letters upper-cased); each record of that text is
// scored in sorted order, per side 100 when its type is the given one,
// else the implicit conversion score (25 - distance; 0 rejects the
// record); the highest total wins, the first on a tie. A prefix operator's
// absent left operand against the record's absent left type scores 25.
#include <cstdio>
#include <cstring>

#include "types/bldin_funcs.h"
#include "types/conv_matrix.h"
#include "types/reg_sort.h"
#include "types/registry.h"

Operator *buildin_ops[BUILDIN_OP_NUM];

namespace {

struct OpRow {
  Operator rec;
  const char *swap;  // text, or "TEXT(LEFT,RIGHT)"
  const char *neg;
};

#define OP(text, l, r, res, f, swap, neg, cls) \
  {{text, l, r, res, nullptr, nullptr, nullptr, nullptr, nullptr, f, cls, 0}, swap, neg},
#define OPX(...)
OpRow op_rows[] = {
#include "types/op_tab.def"
};
#undef OP
#undef OPX
#define OP(...)
#define OPX(text, l, r, res, f, swap, neg, cls) \
  {{text, l, r, res, nullptr, nullptr, nullptr, nullptr, nullptr, f, cls, 0}, swap, neg},
OpRow opx_rows[] = {
#include "types/op_tab.def"
};
#undef OP
#undef OPX

static_assert(sizeof op_rows / sizeof op_rows[0] == BUILDIN_OP_NUM);

constexpr const char *UDT_NAME = "UDT_TYPE_NAME";
Operator *op_udt_e_cmp, *op_udt_ne_cmp;

template <class F>
void each_row(F f) {
  for (OpRow &r : op_rows) f(r);
  for (OpRow &r : opx_rows) f(r);
}

// Resolves one type name; "" (absent operand) and UDT_TYPE_NAME stay null.
TType *resolve(const Operator &o, const char *name, int side) {
  if (!name[0] || strcmp(name, UDT_NAME) == 0) return nullptr;
  TType *t = get_sys_type(name);
  if (!t) {
    static const char *const fmt[] = {"operator: [%s] %s %s => %s error.\r\n",
                                      "operator: %s %s [%s] => %s error.\r\n",
                                      "operator: %s %s %s => [%s] error.\r\n"};
    printf(fmt[side], o.left_name, o.text, o.right_name, o.result_name);
  }
  return t;
}

Operator *find_rec(const char *text, const char *l, const char *r) {
  Operator *hit = nullptr;
  each_row([&](OpRow &row) {
    if (!hit && strcmp(row.rec.text, text) == 0 && strcmp(row.rec.left_name, l) == 0 &&
        strcmp(row.rec.right_name, r) == 0)
      hit = &row.rec;
  });
  return hit;
}

// The swapped partner: the text over the exchanged operand types, or over
// the types written in the row's partner text "TEXT(LEFT,RIGHT)".
Operator *find_swapped(const OpRow &row) {
  const char *s = row.swap;
  if (!s[0]) return nullptr;
  const char *paren = strchr(s, '(');
  if (!paren) return find_rec(s, row.rec.right_name, row.rec.left_name);
  char text[32], l[40], r[40];
  snprintf(text, sizeof text, "%.*s", (int)(paren - s), s);
  const char *comma = strchr(paren, ',');
  snprintf(l, sizeof l, "%.*s", (int)(comma - paren - 1), paren + 1);
  snprintf(r, sizeof r, "%.*s", (int)(strlen(comma + 1) - 1), comma + 1);
  return find_rec(text, l, r);
}

int op_cmp(const Operator *a, const Operator *b) { return reg_name_cmp(a->text, b->text, true); }

bool is_udt_kind(const TType *t) {
  return t && (t->type_id == TID_OBJECT || t->type_id == TID_VARRAY || t->type_id == TID_NTABLE);
}

}  // namespace

void init_buildin_ops() {
  each_row([](OpRow &row) {
    Operator &o = row.rec;
    o.left = resolve(o, o.left_name, 0);
    o.right = resolve(o, o.right_name, 1);
    o.result = resolve(o, o.result_name, 2);
  });
  each_row([](OpRow &row) {
    row.rec.swapped = find_swapped(row);
    row.rec.negated = row.neg[0] ? find_rec(row.neg, row.rec.left_name, row.rec.right_name) : nullptr;
  });
  op_udt_e_cmp = find_rec("=", UDT_NAME, UDT_NAME);
  op_udt_ne_cmp = find_rec("<>", UDT_NAME, UDT_NAME);
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) buildin_ops[i] = &op_rows[i].rec;
  RegSort<Operator *, int (*)(const Operator *, const Operator *)> qs(buildin_ops, op_cmp);
  qs.sort(0, BUILDIN_OP_NUM - 1);
  for (int i = 0; i < BUILDIN_OP_NUM; ++i) buildin_ops[i]->ordinal = i + 1;
}

Operator *get_udt_operator(const char *text, TType *left, TType *right) {
  if (!left || !right || left->type_id != right->type_id || left->udt_id != right->udt_id)
    return nullptr;
  if (strcmp(text, "=") == 0) return op_udt_e_cmp;
  if (strcmp(text, "<>") == 0) return op_udt_ne_cmp;
  return nullptr;
}

Operator *get_operator(const char *text, TType *left, TType *right) {
  if (is_udt_kind(left) && is_udt_kind(right)) return get_udt_operator(text, left, right);
  int lo = 0, hi = BUILDIN_OP_NUM;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (reg_name_cmp(buildin_ops[mid]->text, text, true) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  Operator *best = nullptr;
  int best_score = 0;
  for (int i = lo; i < BUILDIN_OP_NUM && reg_name_cmp(buildin_ops[i]->text, text, true) == 0; ++i) {
    Operator *o = buildin_ops[i];
    int ls = is_same_type(o->left, left) ? 100 : get_conver_core(left, o->left);
    if (ls == 0) continue;
    int rs = is_same_type(o->right, right) ? 100 : get_conver_core(right, o->right);
    if (rs == 0) continue;
    if (ls + rs > best_score) {
      best_score = ls + rs;
      best = o;
    }
  }
  return best;
}

Operator *get_operator(int32_t ordinal) {
  if (ordinal < 1 || ordinal > BUILDIN_OP_NUM) return nullptr;
  return buildin_ops[ordinal - 1];
}
