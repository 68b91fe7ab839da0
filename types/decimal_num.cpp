// Decimal conversions to and from the integer widths, the boolean code and
// 32-bit and 64-bit floating values (decimal.h).
//
// Decimal to floating is correctly rounded (the double or float nearest to
// the exact decimal value, ties to even): exactly representable operands
// are divided in hardware, the rest go through the platform's correctly
// rounded decimal reader on a point-free text, so the locale's decimal
// point never matters. Floating to decimal is exact and then truncated to
// the target scale.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "types/decimal_int.h"

using namespace dec;

namespace {

// The value truncated toward zero: magnitude of its integer part.
u128 int_part(const Num &x) { return div_pow10(x.mag, x.scale()); }

int64_t to_range(const Num &x, uint64_t max_pos, int *status) {
  u128 m = int_part(x);
  bool neg = x.neg() && m != 0;
  u128 limit = neg ? (u128)max_pos + 1 : (u128)max_pos;
  *status = m > limit ? DEC_RANGE : DEC_OK;
  uint64_t low = (uint64_t)m;
  return neg ? (int64_t)(0 - low) : (int64_t)low;
}

int from_int(int64_t v, Decimal *out, int32_t word) {
  u128 m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  int s = 0;
  if (word > 0) {
    s = word & 0xffff;
    if (s == 0xffff) s = 0;
    if (s > MAX_SCALE) {
      store(out, m, make_flags(v < 0, 0));
      return DEC_RANGE;
    }
    if (fit_pow10(m, s) < s) {
      store(out, m, (uint8_t)(make_flags(v < 0, 0) | DEC_OVERFLOW));
      return DEC_RANGE;
    }
    if (m) m *= e10n[s];
  }
  store(out, m, make_flags(v < 0, s));
  return check_numeric(out, DEC_LEN, word);
}

// Exact x * 10^t truncated to 128 bits, giving up scale while it does not
// fit. x is finite.
int from_double(double x, int t, Decimal *out) {
  store(out, 0, 0);
  if (t > MAX_SCALE) return DEC_RANGE;
  if (!std::isfinite(x)) return DEC_RANGE;
  int e;
  double fr = std::frexp(std::fabs(x), &e);  // |x| = fr * 2^e, fr in [0.5, 1)
  --e;                                       // |x| = m * 2^(e - 52), m 53 bits
  if (e > 128) return DEC_RANGE;
  if (e < -126) return DEC_OK;  // below 2^-126: zero
  uint64_t m = (uint64_t)std::ldexp(fr, 53);
  U256 p = mul128(m, e10n[t]);
  int sh = e - 52;
  if (sh > 0) {
    p.hi = p.hi << sh | p.lo >> (128 - sh);
    p.lo <<= sh;
  } else if (sh < 0) {
    sh = -sh;
    if (sh >= 128) {
      p.lo = p.hi >> (sh - 128);
      p.hi = 0;
    } else {
      p.lo = p.lo >> sh | p.hi << (128 - sh);
      p.hi >>= sh;
    }
  }
  int s = t;
  if (!fit(p, &s)) return DEC_RANGE;
  store(out, p.lo, make_flags(x < 0 && p.lo != 0, s));
  return DEC_OK;
}

// Point-free text "<digits>e-<scale>" of a value, for strtod/strtof.
void exp_text(const Num &x, char *buf) {
  Decimal pos;
  store(&pos, x.mag, 0);
  int n = numeric2str(&pos, DEC_LEN, buf);
  snprintf(buf + n, 8, "e-%d", x.scale());
}

}  // namespace

int32_t numeric2i1(const void *a, int la, int *status) {
  return (int32_t)to_range(load(a, la), INT8_MAX, status);
}
int32_t numeric2i2(const void *a, int la, int *status) {
  return (int32_t)to_range(load(a, la), INT16_MAX, status);
}
int32_t numeric2i4(const void *a, int la, int *status) {
  return (int32_t)to_range(load(a, la), INT32_MAX, status);
}
int64_t numeric2i8(const void *a, int la, int *status) {
  return to_range(load(a, la), INT64_MAX, status);
}

int numeric2bool(const void *a, int la, int *) {
  Num x = load(a, la);
  u128 m = int_part(x);
  if (m == 0) return 0;
  if (m == 1) return x.neg() ? -1 : 1;
  return 2;
}

int i12numeric(int8_t v, Decimal *out, int32_t word) { return from_int(v, out, word); }
int i22numeric(int16_t v, Decimal *out, int32_t word) { return from_int(v, out, word); }
int i42numeric(int32_t v, Decimal *out, int32_t word) { return from_int(v, out, word); }
int i82numeric(int64_t v, Decimal *out, int32_t word) { return from_int(v, out, word); }

int r82numeric(double v, Decimal *out, int32_t word) {
  int t = word & 0xffff;
  return from_double(v, t == 0xffff ? 9 : t, out);
}

int r42numeric(float v, Decimal *out, int32_t word) {
  int t = word & 0xffff;
  return from_double(v, t == 0xffff ? 6 : t, out);
}

double numeric2r8(const void *a, int la) {
  Num x = load(a, la);
  // A NUMERIC zero of either sign is one value, 0: it becomes +0, whose
  // bytes a hashed key of the float type meets.
  if (x.mag == 0) return 0.0;
  double d;
  int s = x.scale();
  if (s == 0)
    d = (double)x.mag;  // correctly rounded
  else if (x.mag < ((u128)1 << 53) && s <= 22)
    d = (double)(uint64_t)x.mag / (double)e10n[s];  // both exact: one rounding
  else {
    char buf[DEC_TEXT_MAX];
    exp_text(x, buf);
    d = strtod(buf, nullptr);
  }
  return x.neg() ? -d : d;
}

float numeric2r4(const void *a, int la) {
  Num x = load(a, la);
  if (x.mag == 0) return 0.0f;  // +0, as numeric2r8
  float f;
  int s = x.scale();
  if (s == 0)
    f = (float)x.mag;  // correctly rounded
  else if (x.mag < ((u128)1 << 24) && s <= 10)
    f = (float)(uint32_t)x.mag / (float)(uint64_t)e10n[s];  // both exact
  else {
    char buf[DEC_TEXT_MAX];
    exp_text(x, buf);
    f = strtof(buf, nullptr);
  }
  return x.neg() ? -f : f;
}
