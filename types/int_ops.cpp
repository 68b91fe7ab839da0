// Integer comparisons, arithmetic, unary operators, ABS, SIGN and BETWEEN
// (int_type.h). Every routine is a few instructions on inline cell data and
// allocates nothing: this is the executor's inner loop.
//
// Overflow: a result that does not fit its declared type raises error 73
// (ERR_DATA_LEN) instead of wrapping (INTEGER -, BIGINT + - *, unary minus
// of a type's smallest value); the remainder of the smallest value by -1 is
// 0, so no operand pair traps the processor.
#include <cstdint>
#include <limits>

#include "base/err.h"
#include "types/int_type.h"
#include "types/zm_var.h"

namespace {

template <class T>
inline T ival(const ZMVar *v) {
  return var_get<T>(v);
}

// The operands sit in two adjacent cells, a and a + 1. NULL is tested before the predicate runs,
// so even NULL = NULL gives unknown rather than true.
template <class T, class Pred>
inline void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  ZMVar *b = a + 1;
  if (var_is_null(a) || var_is_null(b)) {
    var_set_unknown(r);
    return;
  }
  var_set_bool(r, pred(ival<T>(a), ival<T>(b)) ? 1 : 0);
}

// Value, low and high are three adjacent cells. A NULL in any of them gives unknown, even where
// the other bound alone would decide: 5 between 10 and NULL is unknown, not false.
template <class T, bool LowIncl, bool HighIncl>
inline void between(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) {
    var_set_unknown(r);
    return;
  }
  T v = ival<T>(a), lo = ival<T>(a + 1);
  bool ok = LowIncl ? lo <= v : lo < v;
  // The high bound is read only once the low one holds. Reversed bounds are no error: with low 9
  // and high 1, no value passes both tests.
  if (ok) {
    T hi = ival<T>(a + 2);
    ok = HighIncl ? v <= hi : v < hi;
  }
  var_set_bool(r, ok ? 1 : 0);
}

// On true the result cell has already been set to NULL, so the caller must return without writing
// it. On false the cell is untouched.
inline bool any_null2(const ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return true;
  }
  return false;
}

// Control must not come back from zm_raise at this level, because reaching the builtin is
// undefined behaviour. Callers therefore need no return after the call.
[[noreturn]] void out_of_range() {
  zm_raise(ERROR, ERR_DATA_LEN);
  __builtin_unreachable();
}

template <class T>
inline void checked_add(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  T x;
  // The builtin reports overflow as a flag, where a plain signed + would be undefined. On overflow
  // x holds the wrapped sum and is never stored.
  if (__builtin_add_overflow(ival<T>(a), ival<T>(a + 1), &x)) out_of_range();
  var_set_scalar<T>(r, x);
}

template <class T>
inline void checked_sub(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  T x;
  if (__builtin_sub_overflow(ival<T>(a), ival<T>(a + 1), &x)) out_of_range();
  var_set_scalar<T>(r, x);
}

template <class T>
inline void checked_mul(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  T x;
  // For BIGINT, 4294967296 * 2147483648 is 2^63 and raises, while 4294967296 * -2147483648 is
  // -2^63 and still fits.
  if (__builtin_mul_overflow(ival<T>(a), ival<T>(a + 1), &x)) out_of_range();
  var_set_scalar<T>(r, x);
}

template <class T>
inline void div_double(ZMVar *a, ZMVar *r) {
  // NULL is tested before the zero divisor, so NULL / 0 is NULL and raises nothing.
  if (any_null2(a, r)) return;
  T d = ival<T>(a + 1);
  if (d == 0) zm_raise(ERROR, ERR_DIV_ZERO);
  // Both operands become double before the division, so 7 / 2 gives 3.5, and the smallest value by
  // -1 cannot overflow.
  var_set_scalar<double>(r, (double)ival<T>(a) / (double)d);
}

// Truncating remainder with the dividend's sign.
template <class T>
inline void mod(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  T d = ival<T>(a + 1);
  if (d == 0) zm_raise(ERROR, ERR_DIV_ZERO);
  // Any dividend leaves 0 by -1, so the shortcut changes no result. Otherwise -7 by 3 gives -1 and
  // 7 by -3 gives 1.
  var_set_scalar<T>(r, d == -1 ? T(0) : T(ival<T>(a) % d));
}

template <class T>
inline void uplus(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<T>(r, ival<T>(a));
}

template <class T>
inline void uminus(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  T v = ival<T>(a);
  // The smallest value has no positive counterpart: for TINYINT, -(-128) is 128, above the maximum
  // of 127. The test must come before the negation, which is itself undefined for the wider types.
  if (v == std::numeric_limits<T>::min()) out_of_range();
  var_set_scalar<T>(r, T(-v));
}

template <class T>
inline void abs_op(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  T v = ival<T>(a);
  if (v == std::numeric_limits<T>::min()) out_of_range();
  var_set_scalar<T>(r, T(v < 0 ? -v : v));
}

template <class T>
inline void sign_op(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  T v = ival<T>(a);
  // The result is INTEGER for every operand width. Comparing avoids a narrowing cast, which would
  // turn the BIGINT 4294967296 into 0.
  var_set_scalar<int32_t>(r, v > 0 ? 1 : (v < 0 ? -1 : 0));
}

}  // namespace

// The arguments are pasted into the function names, so (int8_t, tiny, t) defines tiny_e_cmp_t.
// These names must match the declarations in int_type.h.
#define ZM_INT_CMPS(T, p, s)                                                            \
  void p##_e_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x == y; }); } \
  void p##_ne_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x != y; }); } \
  void p##_g_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x > y; }); }  \
  void p##_l_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x < y; }); }  \
  void p##_ge_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x >= y; }); } \
  void p##_le_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x <= y; }); }
ZM_INT_CMPS(int8_t, tiny, t)
ZM_INT_CMPS(int16_t, short, s)
ZM_INT_CMPS(int32_t, int, i)
ZM_INT_CMPS(int64_t, long, l)
#undef ZM_INT_CMPS

#define ZM_INT_BETWEENS(T, p)                                                         \
  void p##_between00(ZMVar *a, ZMVar *r) { between<T, false, false>(a, r); }          \
  void p##_between01(ZMVar *a, ZMVar *r) { between<T, false, true>(a, r); }           \
  void p##_between10(ZMVar *a, ZMVar *r) { between<T, true, false>(a, r); }           \
  void p##_between11(ZMVar *a, ZMVar *r) { between<T, true, true>(a, r); }
ZM_INT_BETWEENS(int8_t, i1)
ZM_INT_BETWEENS(int16_t, i2)
ZM_INT_BETWEENS(int32_t, i4)
ZM_INT_BETWEENS(int64_t, i8)
#undef ZM_INT_BETWEENS

// INTEGER + and * are computed in 64 bits and cannot overflow their BIGINT.
void int_add_i(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  // The cast binds to the first operand and so widens the addition itself: 2147483647 + 1 gives
  // 2147483648.
  var_set_scalar<int64_t>(r, (int64_t)ival<int32_t>(a) + ival<int32_t>(a + 1));
}
// The result stays INTEGER, so -2 - 2147483647 raises, although int_add_i can return the same
// -2147483649.
void int_sub_i(ZMVar *a, ZMVar *r) { checked_sub<int32_t>(a, r); }
void int_mul_i(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  // The largest product, -2147483648 squared, is 2^62 and fits.
  var_set_scalar<int64_t>(r, (int64_t)ival<int32_t>(a) * ival<int32_t>(a + 1));
}
void int_div_i(ZMVar *a, ZMVar *r) { div_double<int32_t>(a, r); }
void int_mod_i(ZMVar *a, ZMVar *r) { mod<int32_t>(a, r); }
void long_add_l(ZMVar *a, ZMVar *r) { checked_add<int64_t>(a, r); }
void long_sub_l(ZMVar *a, ZMVar *r) { checked_sub<int64_t>(a, r); }
void long_mul_l(ZMVar *a, ZMVar *r) { checked_mul<int64_t>(a, r); }
// BIGINT operands beyond 2^53 may be rounded on conversion: 9007199254740993 / 1 gives
// 9007199254740992.
void long_div_l(ZMVar *a, ZMVar *r) { div_double<int64_t>(a, r); }
void long_mod(ZMVar *a, ZMVar *r) { mod<int64_t>(a, r); }

void tiny_sadd(ZMVar *a, ZMVar *r) { uplus<int8_t>(a, r); }
void tiny_ssub(ZMVar *a, ZMVar *r) { uminus<int8_t>(a, r); }
void short_sadd(ZMVar *a, ZMVar *r) { uplus<int16_t>(a, r); }
void short_ssub(ZMVar *a, ZMVar *r) { uminus<int16_t>(a, r); }
void int_sadd(ZMVar *a, ZMVar *r) { uplus<int32_t>(a, r); }
void int_ssub(ZMVar *a, ZMVar *r) { uminus<int32_t>(a, r); }

void tiny_abs(ZMVar *a, ZMVar *r) { abs_op<int8_t>(a, r); }
void short_abs(ZMVar *a, ZMVar *r) { abs_op<int16_t>(a, r); }
void int_abs(ZMVar *a, ZMVar *r) { abs_op<int32_t>(a, r); }
void short_sign(ZMVar *a, ZMVar *r) { sign_op<int16_t>(a, r); }
void int_sign(ZMVar *a, ZMVar *r) { sign_op<int32_t>(a, r); }
void long_sign(ZMVar *a, ZMVar *r) { sign_op<int64_t>(a, r); }
