// Security-label operators and functions (label_funcs.h).
#include "types/label_funcs.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "types/late_hooks.h"

namespace {

// Compares security labels as a partial order and converts them to and from text. The ten
// operators are one-line calls of label_op, which handles NULL, reads both operands with lab_of
// and lets holds decide through dominates and differs. The text functions first return NULL for a
// NULL operand or a thread without a database, and only then fetch the label hooks, resolve the
// policy name to an id and pass both on.
constexpr int ERR_MAC_NO = 348;
constexpr int LABEL_TEXT_MAX = 2000;

int16_t lab_level(uint64_t x) { return (int16_t)(uint16_t)(x >> 48); }
uint64_t lab_cats(uint64_t x) { return x & 0xFFFFFFFFFFFFull; }
// a dominates b when its level is at least as high and it has every category of b. With equal
// levels, categories 0b011 dominate 0b001, but 0b011 and 0b100 don't dominate each other either
// way.
bool dominates(uint64_t a, uint64_t b) {
  return lab_level(a) >= lab_level(b) && (lab_cats(a) & lab_cats(b)) == lab_cats(b);
}
// Labels differ when their levels or their category sets do.
bool differs(uint64_t a, uint64_t b) { return lab_level(a) != lab_level(b) || lab_cats(a) != lab_cats(b); }

uint64_t lab_of(const ZMVar *v) {
  int64_t x = 0;
  uint32_t n = var_len(v);
  // Copies at most 8 bytes; for a shorter value the rest of x stays zero.
  memcpy(&x, var_ptr(v), n < sizeof x ? n : sizeof x);
  return (uint64_t)x;
}

enum class Test { GE, LE, EQ, GT, LT };

// LE and LT swap the operands instead of negating GE, because two labels can be incomparable: then
// GE, LE, EQ, GT and LT are all false.
bool holds(Test t, uint64_t a, uint64_t b) {
  switch (t) {
    case Test::GE: return dominates(a, b);
    case Test::LE: return dominates(b, a);
    case Test::EQ: return a == b;
    case Test::GT: return dominates(a, b) && differs(a, b);
    case Test::LT: return dominates(b, a) && differs(a, b);
  }
  return false;
}

void label_op(ZMVar *a, ZMVar *r, Test t, bool raise) {
  // A NULL operand gives unknown even in the raising forms; error 348 is for a comparison that is
  // false.
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_unknown(r);
    return;
  }
  bool ok = holds(t, lab_of(a), lab_of(a + 1));
  if (!ok && raise) zm_raise(ERROR, ERR_MAC_NO);
  var_set_bool(r, ok ? 1 : 0);
}

std::string text_of(const ZMVar *v) { return std::string(var_ptr(v), var_len(v)); }

// The calling thread's database; 0 when it has none.
int32_t curr_db() { return curr_thd ? curr_thd->db_id : 0; }

bool any_null(const ZMVar *a, int n) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(a + i)) return true;
  return false;
}

}  // namespace

void label_ge(ZMVar *a, ZMVar *r) { label_op(a, r, Test::GE, false); }
void label_le(ZMVar *a, ZMVar *r) { label_op(a, r, Test::LE, false); }
void label_e(ZMVar *a, ZMVar *r) { label_op(a, r, Test::EQ, false); }
void label_g(ZMVar *a, ZMVar *r) { label_op(a, r, Test::GT, false); }
void label_l(ZMVar *a, ZMVar *r) { label_op(a, r, Test::LT, false); }
void label_ge1(ZMVar *a, ZMVar *r) { label_op(a, r, Test::GE, true); }
void label_le1(ZMVar *a, ZMVar *r) { label_op(a, r, Test::LE, true); }
void label_e1(ZMVar *a, ZMVar *r) { label_op(a, r, Test::EQ, true); }
void label_g1(ZMVar *a, ZMVar *r) { label_op(a, r, Test::GT, true); }
void label_l1(ZMVar *a, ZMVar *r) { label_op(a, r, Test::LT, true); }

// Not usable as a sort order: incomparable labels give -1 whichever comes first, and a NULL
// operand gives -1 too, not NULL.
void label_cmp(ZMVar *a, ZMVar *r) {
  int32_t v = -1;
  if (!any_null(a, 2)) {
    uint64_t x = lab_of(a), y = lab_of(a + 1);
    v = x == y ? 0 : dominates(x, y) ? 1 : -1;
  }
  var_set_scalar<int32_t>(r, v);
}

void zm_label(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || curr_db() == 0) {
    var_set_null(r);
    return;
  }
  var_set_scalar<int64_t>(r, (int64_t)label_hooks("MY_LABEL: session labels")->sess_label());
}

void str_to_label(ZMVar *a, ZMVar *r) {
  const int32_t db = curr_db();
  if (any_null(a, 2) || db == 0) {
    var_set_null(r);
    return;
  }
  const LabelHooks *h = label_hooks("LABEL_FROM_CHAR: label policies");
  // The hook splits the text in place, so it gets a local copy and the operand stays intact.
  std::string text = text_of(a + 1);
  uint64_t x = h->str_to_label(db, h->policy_id(db, text_of(a).c_str()), text.data());
  var_set_scalar<int64_t>(r, (int64_t)x);
}

void label_to_str(ZMVar *a, ZMVar *r) {
  const int32_t db = curr_db();
  if (any_null(a, 2) || db == 0) {
    var_set_null(r);
    return;
  }
  const LabelHooks *h = label_hooks("LABEL_TO_CHAR: label policies");
  // The hook writes at most cap - 1 bytes, so LABEL_TEXT_MAX bytes of text fit with the terminator
  // that strlen needs.
  char out[LABEL_TEXT_MAX + 1];
  if (!h->label_to_str(db, h->policy_id(db, text_of(a).c_str()), lab_of(a + 1), out, sizeof out)) {
    var_set_null(r);
    return;
  }
  SetData(r, out, (uint32_t)strlen(out));
}

void label_str_cmp(ZMVar *a, ZMVar *r) {
  const int32_t db = curr_db();
  if (any_null(a, 3) || db == 0) {
    var_set_null(r);
    return;
  }
  const LabelHooks *h = label_hooks("LABEL_STR_CMP: label policies");
  int32_t pid = h->policy_id(db, text_of(a).c_str());
  std::string t1 = text_of(a + 1), t2 = text_of(a + 2);
  // Both texts are resolved under the same policy id, each from its own copy. The result follows
  // LABEL_CMP, with -1 for incomparable labels as well.
  uint64_t x = h->str_to_label(db, pid, t1.data()), y = h->str_to_label(db, pid, t2.data());
  var_set_scalar<int32_t>(r, x == y ? 0 : dominates(x, y) ? 1 : -1);
}
