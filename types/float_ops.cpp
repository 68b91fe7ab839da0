// FLOAT and DOUBLE comparisons, arithmetic, BETWEEN and BIN
// (float_type.h). Comparisons are exact IEEE comparisons: NaN makes every
// comparison false except <>, and negative zero equals zero. Overflow gives
// an infinity, never an error; only a zero divisor raises (error 5).
#include <cstdint>

#include "base/err.h"
#include "types/float_type.h"
#include "types/zm_var.h"

namespace {

template <class T, class Pred>
inline void cmp_op(ZMVar *a, ZMVar *r, Pred pred) {
  ZMVar *b = a + 1;
  if (var_is_null(a) || var_is_null(b)) {
    var_set_unknown(r);
    return;
  }
  var_set_bool(r, pred(var_get<T>(a), var_get<T>(b)) ? 1 : 0);
}

template <class T, bool LowIncl, bool HighIncl>
inline void between(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) {
    var_set_unknown(r);
    return;
  }
  T v = var_get<T>(a), lo = var_get<T>(a + 1);
  bool ok = LowIncl ? v >= lo : v > lo;
  if (ok) {
    T hi = var_get<T>(a + 2);
    ok = HighIncl ? v <= hi : v < hi;
  }
  var_set_bool(r, ok ? 1 : 0);
}

inline bool any_null2(const ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return true;
  }
  return false;
}

// The operation in T's own precision, the result widened to DOUBLE.
template <class T, class Op>
inline void arith(ZMVar *a, ZMVar *r, Op op) {
  if (any_null2(a, r)) return;
  T x = op(var_get<T>(a), var_get<T>(a + 1));
  var_set_scalar<double>(r, (double)x);
}

template <class T>
inline void divide(ZMVar *a, ZMVar *r) {
  if (any_null2(a, r)) return;
  T d = var_get<T>(a + 1);
  if (d == 0) zm_raise(ERROR, ERR_DIV_ZERO);
  T x = var_get<T>(a) / d;
  var_set_scalar<double>(r, (double)x);
}

template <class T>
inline void uplus(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<T>(r, var_get<T>(a));
}

// A zero of either sign is returned unchanged; anything else (NaN
// included) has its sign bit flipped.
template <class T>
inline void uminus(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  T v = var_get<T>(a);
  var_set_scalar<T>(r, v == 0 ? v : -v);
}

}  // namespace

#define ZM_REAL_CMPS(T, p, s)                                                           \
  void p##_e_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x == y; }); } \
  void p##_ne_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x != y; }); } \
  void p##_g_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x > y; }); }  \
  void p##_l_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x < y; }); }  \
  void p##_ge_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x >= y; }); } \
  void p##_le_cmp_##s(ZMVar *a, ZMVar *r) { cmp_op<T>(a, r, [](T x, T y) { return x <= y; }); }
ZM_REAL_CMPS(float, float, f)
ZM_REAL_CMPS(double, double, d)
#undef ZM_REAL_CMPS

#define ZM_REAL_BETWEENS(T, p)                                                        \
  void p##_between00(ZMVar *a, ZMVar *r) { between<T, false, false>(a, r); }          \
  void p##_between01(ZMVar *a, ZMVar *r) { between<T, false, true>(a, r); }           \
  void p##_between10(ZMVar *a, ZMVar *r) { between<T, true, false>(a, r); }           \
  void p##_between11(ZMVar *a, ZMVar *r) { between<T, true, true>(a, r); }
ZM_REAL_BETWEENS(float, r4)
ZM_REAL_BETWEENS(double, r8)
#undef ZM_REAL_BETWEENS

void float_add_f(ZMVar *a, ZMVar *r) { arith<float>(a, r, [](float x, float y) { return x + y; }); }
void float_sub_f(ZMVar *a, ZMVar *r) { arith<float>(a, r, [](float x, float y) { return x - y; }); }
void float_mul_f(ZMVar *a, ZMVar *r) { arith<float>(a, r, [](float x, float y) { return x * y; }); }
void float_div_f(ZMVar *a, ZMVar *r) { divide<float>(a, r); }
void float_sadd(ZMVar *a, ZMVar *r) { uplus<float>(a, r); }
void float_ssub(ZMVar *a, ZMVar *r) { uminus<float>(a, r); }
void double_add_d(ZMVar *a, ZMVar *r) {
  arith<double>(a, r, [](double x, double y) { return x + y; });
}
void double_sub_d(ZMVar *a, ZMVar *r) {
  arith<double>(a, r, [](double x, double y) { return x - y; });
}
void double_mul_d(ZMVar *a, ZMVar *r) {
  arith<double>(a, r, [](double x, double y) { return x * y; });
}
void double_div_d(ZMVar *a, ZMVar *r) { divide<double>(a, r); }
void double_sadd(ZMVar *a, ZMVar *r) { uplus<double>(a, r); }
void double_ssub(ZMVar *a, ZMVar *r) { uminus<double>(a, r); }

// BIN(FLOAT) is registered with a CHAR result and gives the 4 raw bytes;
// BIN(DOUBLE) gives a BINARY of the 8 raw bytes.
void float_to_bin(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  float v = var_get<float>(a);
  SetData(r, &v, sizeof v);
}

void double_to_bin(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  double v = var_get<double>(a);
  SetData(r, &v, sizeof v);
}
