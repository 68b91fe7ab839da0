// Mathematical functions of FLOAT and DOUBLE (float_math.h). FLOAT forms
// use the single-precision library functions, except where a test or a
// result is defined in double precision (TAN and COT domain tests, EXP,
// POWER, RADIANS, DEGRESS), which compute in double and round once.
//
// A result outside the domain, or a POWER that is not finite, is NULL, not
// an error. ROUND rounds halves toward zero. FLOOR and CEIL of a DOUBLE
// give a BIGINT and raise error 73 when the value does not fit one (NaN and
// the infinities included).
#include <cmath>
#include <cstdint>

#include "base/err.h"
#include "types/float_math.h"
#include "types/zm_var.h"

namespace {

constexpr double kPi = 3.141592653589793;

template <class T>
inline T fval(const ZMVar *v) {
  return var_get<T>(v);
}

// Runs f(x, &y) -> in domain; NULL operand or out of domain gives NULL.
template <class T, class R = T, class F>
inline void unary(ZMVar *a, ZMVar *r, F f) {
  R y;
  if (var_is_null(a) || !f(fval<T>(a), &y)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<R>(r, y);
}

template <class T, class F>
inline void plain(ZMVar *a, ZMVar *r, F f) {
  unary<T>(a, r, [&](T x, T *y) {
    *y = f(x);
    return true;
  });
}

// Powers of ten 10^0 .. 10^38, each the nearest value of the type.
constexpr float kP10f[39] = {
    1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f, 1e11f, 1e12f, 1e13f,
    1e14f, 1e15f, 1e16f, 1e17f, 1e18f, 1e19f, 1e20f, 1e21f, 1e22f, 1e23f, 1e24f, 1e25f, 1e26f,
    1e27f, 1e28f, 1e29f, 1e30f, 1e31f, 1e32f, 1e33f, 1e34f, 1e35f, 1e36f, 1e37f, 1e38f};
constexpr double kP10d[39] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16,
    1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31,
    1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};
template <class T>
inline T p10(int k) {
  if constexpr (sizeof(T) == 4) return kP10f[k];
  else return kP10d[k];
}

template <class T>
inline T trunc0(T x) {
  return x >= 0 ? std::floor(x) : -std::floor(-x);
}

// Halves toward zero; NaN stays NaN.
template <class T>
inline T round0(T x) {
  if (x >= 0) {
    T f = std::floor(x);
    return x - f > (T)0.5 ? f + 1 : f;
  }
  T m = -x, f = std::floor(m);
  return -(m - f > (T)0.5 ? f + 1 : f);
}

template <class T>
void trunc_n(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_null(r);
    return;
  }
  T x = fval<T>(a);
  int32_t n = var_get<int32_t>(a + 1);
  int k = n < -38 ? -38 : n > 38 ? 38 : (int)n;
  T y = k >= 0 ? x * p10<T>(k) : x / p10<T>(-k);
  T t = trunc0(y);
  var_set_scalar<T>(r, k > 0 ? t / p10<T>(k) : t * p10<T>(-k));
}

template <class T>
void sign_of(ZMVar *a, ZMVar *r) {
  unary<T, int32_t>(a, r, [](T x, int32_t *y) {
    *y = x > 0 ? 1 : x < 0 ? -1 : 0;
    return true;
  });
}

// POWER computed in double; FLOAT rounds before the finiteness test.
template <class T>
void power_of(ZMVar *a, ZMVar *r, double e) {
  T y = (T)std::pow((double)fval<T>(a), e);
  if (!std::isfinite(y)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<T>(r, y);
}

// The value must fit a BIGINT: -2^63 <= x < 2^63 (false for NaN too).
void double_to_bigint(ZMVar *a, ZMVar *r, double (*f)(double)) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  double x = fval<double>(a);
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) zm_raise(ERROR, ERR_DATA_LEN);
  var_set_scalar<int64_t>(r, (int64_t)f(x));
}

// FLOAT FLOOR and CEIL stay FLOAT; a zero result is +0. Values too large
// to carry a fraction, the infinities and NaN are returned as they are.
void float_integral(ZMVar *a, ZMVar *r, float (*f)(float)) {
  plain<float>(a, r, [f](float x) {
    float y = f(x);
    return y == 0 ? 0.0f : y;
  });
}

}  // namespace

void float_abs(ZMVar *a, ZMVar *r) { plain<float>(a, r, [](float x) { return std::fabs(x); }); }
void double_abs(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return std::fabs(x); }); }
void float_sign(ZMVar *a, ZMVar *r) { sign_of<float>(a, r); }
void double_sign(ZMVar *a, ZMVar *r) { sign_of<double>(a, r); }
void float_square(ZMVar *a, ZMVar *r) { plain<float>(a, r, [](float x) { return x * x; }); }
void double_square(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return x * x; }); }

void float_sqrt(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) { return x >= 0 && (*y = std::sqrt(x), true); });
}
void double_sqrt(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) { return x >= 0 && (*y = std::sqrt(x), true); });
}

void float_exp(ZMVar *a, ZMVar *r) { plain<float>(a, r, [](float x) { return (float)std::exp((double)x); }); }
void double_exp(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return std::exp(x); }); }

void float_log(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) { return x > 0 && (*y = std::log(x), true); });
}
void double_log(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) { return x > 0 && (*y = std::log(x), true); });
}
void float_log10(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) { return x > 0 && (*y = std::log10(x), true); });
}
void double_log10(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) { return x > 0 && (*y = std::log10(x), true); });
}

void float_power(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  power_of<float>(a, r, (double)fval<float>(a + 1));
}
void double_power(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  power_of<double>(a, r, fval<double>(a + 1));
}
void float_poweri(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  power_of<float>(a, r, (double)var_get<int32_t>(a + 1));
}
void double_poweri(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  power_of<double>(a, r, (double)var_get<int32_t>(a + 1));
}

void float_sin(ZMVar *a, ZMVar *r) { plain<float>(a, r, [](float x) { return std::sin(x); }); }
void double_sin(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return std::sin(x); }); }
void float_cos(ZMVar *a, ZMVar *r) { plain<float>(a, r, [](float x) { return std::cos(x); }); }
void double_cos(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return std::cos(x); }); }

void float_tan(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) { return std::cos((double)x) != 0 && (*y = std::tan(x), true); });
}
void double_tan(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) { return std::cos(x) != 0 && (*y = std::tan(x), true); });
}
void float_cot(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) {
    return std::sin((double)x) != 0 && (*y = std::cos(x) / std::sin(x), true);
  });
}
void double_cot(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) {
    return std::sin(x) != 0 && (*y = std::cos(x) / std::sin(x), true);
  });
}

void float_asin(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) { return x >= -1 && x <= 1 && (*y = std::asin(x), true); });
}
void double_asin(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) { return x >= -1 && x <= 1 && (*y = std::asin(x), true); });
}
void float_acos(ZMVar *a, ZMVar *r) {
  unary<float>(a, r, [](float x, float *y) { return x >= -1 && x <= 1 && (*y = std::acos(x), true); });
}
void double_acos(ZMVar *a, ZMVar *r) {
  unary<double>(a, r, [](double x, double *y) { return x >= -1 && x <= 1 && (*y = std::acos(x), true); });
}
void float_atan(ZMVar *a, ZMVar *r) { plain<float>(a, r, [](float x) { return std::atan(x); }); }
void double_atan(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return std::atan(x); }); }

void float_radians(ZMVar *a, ZMVar *r) {
  plain<float>(a, r, [](float x) { return (float)((double)x / 180 * kPi); });
}
void double_radians(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return x / 180 * kPi; }); }
void float_degrees(ZMVar *a, ZMVar *r) {
  plain<float>(a, r, [](float x) { return (float)((double)x / kPi * 180); });
}
void double_degrees(ZMVar *a, ZMVar *r) { plain<double>(a, r, [](double x) { return x / kPi * 180; }); }

void float_round(ZMVar *a, ZMVar *r) { plain<float>(a, r, round0<float>); }
void double_round(ZMVar *a, ZMVar *r) { plain<double>(a, r, round0<double>); }
void float_trunc(ZMVar *a, ZMVar *r) { plain<float>(a, r, trunc0<float>); }
void double_trunc(ZMVar *a, ZMVar *r) { plain<double>(a, r, trunc0<double>); }
void float_trunc1(ZMVar *a, ZMVar *r) { trunc_n<float>(a, r); }
void double_trunc1(ZMVar *a, ZMVar *r) { trunc_n<double>(a, r); }

void float_floor(ZMVar *a, ZMVar *r) { float_integral(a, r, [](float x) { return std::floor(x); }); }
void float_ceiling(ZMVar *a, ZMVar *r) { float_integral(a, r, [](float x) { return std::ceil(x); }); }
void double_floor(ZMVar *a, ZMVar *r) { double_to_bigint(a, r, [](double x) { return std::floor(x); }); }
void double_ceiling(ZMVar *a, ZMVar *r) { double_to_bigint(a, r, [](double x) { return std::ceil(x); }); }
