// Decimal addition, subtraction, multiplication (by a decimal or an
// integer), division and MOD (decimal.h).
//
// Scale rules: a sum keeps the larger operand scale, a product the sum of
// the scales, a quotient sA + n - sB with n extra digits (at least 6 after
// the point for integer operands), MOD the larger scale. Scale is given up,
// truncating, only when a magnitude would not fit in 128 bits (and beyond
// 38 digits after the point, which no image carries); what still does not
// fit sets the overflow mark and returns DEC_RANGE.
#include "types/decimal_int.h"

using namespace dec;

namespace {

struct Aligned {
  u128 a, b;
  int scale;
};

// Operands at a common scale: the one with the smaller scale is multiplied
// up; when that does not fit in 128 bits, digits of the other are dropped
// (truncating) instead and the common scale is lowered by as many.
__attribute__((noinline)) Aligned align_slow(u128 ma, int sa, u128 mb, int sb) {
  bool a_up = sa < sb;
  u128 up = a_up ? ma : mb, down = a_up ? mb : ma;
  int d = a_up ? sb - sa : sa - sb, big = a_up ? sb : sa;
  int j = fit_pow10(up, d);
  if (up) up *= e10n[j];
  down = div_pow10(down, d - j);
  int s = big - (d - j);
  return a_up ? Aligned{up, down, s} : Aligned{down, up, s};
}

int add_signed(const void *a, int la, const void *b, int lb, bool flip_b, Decimal *out) {
  Num x = load(a, la), y = load(b, lb);
  int sa = x.scale(), sb = y.scale();
  bool na = x.neg(), nb = y.neg() != flip_b;
  u128 ma = x.mag, mb = y.mag;
  int s = sa;
  if (sa != sb) {
    int da = sb > sa ? sb - sa : 0, db = sa > sb ? sa - sb : 0;
    if (da <= 38 && db <= 38 && ma <= e10n_mul_limit[da] && mb <= e10n_mul_limit[db]) {
      ma *= e10n[da];
      mb *= e10n[db];
      s = sa + da;
    } else {
      Aligned al = align_slow(ma, sa, mb, sb);
      ma = al.a;
      mb = al.b;
      s = al.scale;
    }
  }
  if (na == nb) {
    u128 sum = ma + mb;
    if (sum < ma) {  // carry out of 128 bits
      store(out, sum, (uint8_t)(make_flags(na, s) | DEC_OVERFLOW));
      return DEC_RANGE;
    }
    store(out, sum, make_flags(na, s));
    return DEC_OK;
  }
  // Different signs: the larger magnitude's sign; equal magnitudes give a
  // zero with the second operand's sign.
  if (ma > mb)
    store(out, ma - mb, make_flags(na, s));
  else
    store(out, mb - ma, make_flags(nb, s));
  return DEC_OK;
}

int mul_mag(const Num &x, u128 m, int s, bool neg, Decimal *out) {
  U256 p = mul128(x.mag, m);
  if (!fit(p, &s)) {
    store(out, p.lo, (uint8_t)(make_flags(neg, s) | DEC_OVERFLOW));
    return DEC_RANGE;
  }
  store(out, p.lo, make_flags(neg, s));
  return DEC_OK;
}

}  // namespace

int numeric_add(const void *a, int la, const void *b, int lb, Decimal *out) {
  return add_signed(a, la, b, lb, false, out);
}

int numeric_sub(const void *a, int la, const void *b, int lb, Decimal *out) {
  return add_signed(a, la, b, lb, true, out);
}

int numeric_mul(const void *a, int la, const void *b, int lb, Decimal *out) {
  Num x = load(a, la), y = load(b, lb);
  return mul_mag(x, y.mag, x.scale() + y.scale(), x.neg() != y.neg(), out);
}

int numeric_mul_int32(const void *a, int la, int32_t n, Decimal *out) {
  return numeric_mul_int64(a, la, n, out);
}

int numeric_mul_int64(const void *a, int la, int64_t n, Decimal *out) {
  Num x = load(a, la);
  uint64_t m = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  return mul_mag(x, m, x.scale(), x.neg() != (n < 0), out);
}

int numeric_div(const void *a, int la, const void *b, int lb, Decimal *out) {
  Num x = load(a, la), y = load(b, lb);
  if (y.mag == 0) {
    store(out, 0, DEC_OVERFLOW);
    return DEC_DIV_ZERO;
  }
  int sa = x.scale(), sb = y.scale();
  bool neg = x.neg() != y.neg();
  // Extra digits: the divisor's digit capacity (by its bytes) or its scale,
  // plus two; at least six after the point.
  int k = byte_num_prec_tab[(bit_len(y.mag) + 7) / 8];
  int n = (k > sb ? k : sb) + 2;
  if (n > 38) n = 38;
  if (sa + n < 6) n = 6 - sa;
  u128 r;
  U256 q = divmod(mul128(x.mag, e10n[n]), y.mag, &r);
  if (r != 0 && r >= y.mag - r) {  // half away from zero
    if (++q.lo == 0) ++q.hi;
  }
  int s = sa + n - sb;
  while (s < 0) {  // only for a divisor scale above 38
    int step = -s > 38 ? 38 : -s;
    if (q.hi) break;
    q = mul128(q.lo, e10n[step]);
    s += step;
  }
  if (s < 0 || !fit(q, &s)) {
    store(out, q.lo, (uint8_t)(make_flags(neg, s < 0 ? 0 : s) | DEC_OVERFLOW));
    return DEC_RANGE;
  }
  store(out, q.lo, make_flags(neg, s));
  return DEC_OK;
}

int numeric_mod(const void *a, int la, const void *b, int lb, Decimal *out) {
  Num x = load(a, la), y = load(b, lb);
  if (y.mag == 0) {
    store(out, 0, DEC_OVERFLOW);
    return DEC_DIV_ZERO;
  }
  int sa = x.scale(), sb = y.scale();
  u128 r;
  if (sa < sb) {
    // (ma * 10^d) mod mb, a step of at most 38 digits at a time.
    r = x.mag % y.mag;
    for (int d = sb - sa; d > 0 && r;) {
      int step = d > 38 ? 38 : d;
      divmod(mul128(r, e10n[step]), y.mag, &r);
      d -= step;
    }
  } else if (sa > sb) {
    int d = sa - sb;
    int j = fit_pow10(y.mag, d);
    // A divisor that does not fit once aligned exceeds the dividend.
    r = j < d ? x.mag : x.mag % (y.mag * e10n[j]);
  } else {
    r = x.mag % y.mag;
  }
  store(out, r, make_flags(x.neg() != y.neg(), sa > sb ? sa : sb));
  return DEC_OK;
}
