// NUMERIC arithmetic operators, unary + and -, comparisons and BETWEEN
// (numeric_type.h). The work is the decimal routines'; these wrappers deal
// with NULL operands, store the 17-byte result in the result cell and turn
// a status into its error after the cell is written.
#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

using DecOp = int (*)(const void *, int, const void *, int, Decimal *);

// The operands are the adjacent cells a[0] and a[1]. The images may point straight into those
// cells, so the result is built in the local d and r is written only once op has finished reading
// both.
inline void binary(ZMVar *a, ZMVar *r, DecOp op) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return;
  }
  NumImg x(a), y(a + 1);
  Decimal d;
  int st = op(x.p(), x.len(), y.p(), y.len(), &d);
  var_set_decimal(r, &d);
  numeric_raise(st);
}

// pred sees only how the result of numeric_cmp relates to 0, so 1.50 against 1.5 arrives as 0 even
// though the bytes differ. The NULL test must come first because NumImg takes only cells that are
// not NULL.
template <class Pred>
inline void compare(ZMVar *a, ZMVar *r, Pred pred) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_unknown(r);
    return;
  }
  NumImg x(a), y(a + 1);
  var_set_bool(r, pred(numeric_cmp(x.p(), x.len(), y.p(), y.len())) ? 1 : 0);
}

template <bool LowIncl, bool HighIncl>
inline void between(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) {
    var_set_unknown(r);
    return;
  }
  NumImg v(a), lo(a + 1);
  // The low bound goes in as the left operand, so both bounds pass on a negative result, and 0
  // means the value sits exactly on the bound.
  int c = numeric_cmp(lo.p(), lo.len(), v.p(), v.len());
  bool ok = LowIncl ? c <= 0 : c < 0;
  if (ok) {
    NumImg hi(a + 2);
    c = numeric_cmp(v.p(), v.len(), hi.p(), hi.len());
    ok = HighIncl ? c <= 0 : c < 0;
  }
  var_set_bool(r, ok ? 1 : 0);
}

// The operand's bytes at its own length, the sign bit changed by `sign`.
template <class Sign>
inline void unary(ZMVar *a, ZMVar *r, Sign sign) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  NumImg x(a);
  Decimal d = x.full();
  d.flags = sign(d.flags);
  // The length is the operand's, not recomputed: a 3-byte cell gives a 3-byte result, while one
  // outside 2..17 bytes comes out as 17.
  SetData(r, &d, (uint32_t)x.len());
}

}  // namespace

void numeric_add_n(ZMVar *a, ZMVar *r) { binary(a, r, numeric_add); }
void numeric_sub_n(ZMVar *a, ZMVar *r) { binary(a, r, numeric_sub); }
void numeric_mul_n(ZMVar *a, ZMVar *r) { binary(a, r, numeric_mul); }
void numeric_div_n(ZMVar *a, ZMVar *r) { binary(a, r, numeric_div); }
void numeric_mod_n(ZMVar *a, ZMVar *r) { binary(a, r, numeric_mod); }

void numeric_sadd(ZMVar *a, ZMVar *r) {
  unary(a, r, [](uint8_t f) { return f; });
}
void numeric_ssub(ZMVar *a, ZMVar *r) {
  // The exclusive or flips the sign bit alone and keeps the other flag bits, so negating twice
  // restores the image.
  unary(a, r, [](uint8_t f) { return (uint8_t)(f ^ DEC_SIGN); });
}

void numeric_e_cmp_n(ZMVar *a, ZMVar *r) { compare(a, r, [](int c) { return c == 0; }); }
void numeric_ne_cmp_n(ZMVar *a, ZMVar *r) { compare(a, r, [](int c) { return c != 0; }); }
void numeric_g_cmp_n(ZMVar *a, ZMVar *r) { compare(a, r, [](int c) { return c > 0; }); }
void numeric_l_cmp_n(ZMVar *a, ZMVar *r) { compare(a, r, [](int c) { return c < 0; }); }
void numeric_ge_cmp_n(ZMVar *a, ZMVar *r) { compare(a, r, [](int c) { return c >= 0; }); }
void numeric_le_cmp_n(ZMVar *a, ZMVar *r) { compare(a, r, [](int c) { return c <= 0; }); }

void num_between00(ZMVar *a, ZMVar *r) { between<false, false>(a, r); }
// With bounds 5 and 9, the value 5 fails here (c is 0, but c < 0 is required) and 9 passes.
void num_between01(ZMVar *a, ZMVar *r) { between<false, true>(a, r); }
void num_between10(ZMVar *a, ZMVar *r) { between<true, false>(a, r); }
void num_between11(ZMVar *a, ZMVar *r) { between<true, true>(a, r); }
