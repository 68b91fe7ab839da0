// Internal helpers of the decimal routines: only decimal_*.cpp include
// this. Loading and storing images, 256-bit intermediates (products,
// scaled dividends, aligned operands) and digit counts.
//
// The 128-bit magnitude of an image is held in one unsigned __int128; the
// image bytes are little-endian, as the host is (x86-64).
#pragma once

#include <cstdint>
#include <cstring>

#include "types/decimal.h"
#include "types/decimal_tab.h"
#include "types/ldigit.h"

namespace dec {

using u128 = dec_u128;

// Largest scale a produced image carries: the power tables end at 10^38
// and the canonical text of a larger scale would not fit its buffer.
inline constexpr int MAX_SCALE = 38;

struct Num {
  u128 mag;
  uint8_t flags;
  int scale() const { return flags & DEC_SCALE_MASK; }
  bool neg() const { return flags & DEC_SIGN; }
};

// The n bytes (0..16) at p as a little-endian number. Reads only those
// bytes, with fixed-size (overlapping) loads: a variable-length copy into
// a stack buffer makes the following wide loads wait for it.
inline u128 load_mag(const uint8_t *p, int n) {
  uint64_t lo, hi = 0;
  if (n >= 8) {
    memcpy(&lo, p, 8);
    if (n > 8) {
      uint64_t t;
      memcpy(&t, p + n - 8, 8);
      hi = t >> (8 * (16 - n));
    }
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    lo = a | (uint64_t)b << (8 * (n - 4));
  } else if (n > 0) {
    lo = p[0] | (uint64_t)p[n / 2] << (8 * (n / 2)) | (uint64_t)p[n - 1] << (8 * (n - 1));
  } else {
    lo = 0;
  }
  return (u128)hi << 64 | lo;
}

// Reads an image of `len` bytes (absent bytes are zero; more than 17 are
// ignored).
inline Num load(const void *p, int len) {
  Num n{0, 0};
  if (len <= 0) return n;
  if (len > DEC_LEN) len = DEC_LEN;
  const uint8_t *b = (const uint8_t *)p;
  n.flags = b[0];
  n.mag = load_mag(b + 1, len - 1);
  return n;
}

inline void store(Decimal *out, u128 mag, uint8_t flags) {
  uint64_t lo = (uint64_t)mag, hi = (uint64_t)(mag >> 64);
  out->flags = flags;
  memcpy(out->mag, &lo, 8);  // two halves: a 16-byte copy through the
  memcpy(out->mag + 8, &hi, 8);  // stack would stall on store forwarding
}

inline uint8_t make_flags(bool neg, int scale) {
  return (uint8_t)((neg ? DEC_SIGN : 0) | scale);
}

inline int bit_len(u128 m) {
  uint64_t hi = (uint64_t)(m >> 64), lo = (uint64_t)m;
  if (hi) return 128 - __builtin_clzll(hi);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

// Number of decimal digits of m (0 for 0).
inline int digits(u128 m) {
  if (m == 0) return 0;
  int d = (bit_len(m) * 1233) >> 12;  // about log10(2) * bits, never above
  if (d < 38 && m >= e10n[d + 1]) ++d;
  if (m >= e10n[d]) ++d;
  return d;
}

// m / 10^k, truncating; any k >= 0.
inline u128 div_pow10(u128 m, int k) {
  if (k <= 0) return m;
  if (k > 38) return 0;
  return m / e10n[k];
}

struct U256 {
  u128 lo, hi;
};

inline U256 mul128(u128 a, u128 b) {
  uint64_t a0 = (uint64_t)a, a1 = (uint64_t)(a >> 64);
  uint64_t b0 = (uint64_t)b, b1 = (uint64_t)(b >> 64);
  if ((a1 | b1) == 0) return {(u128)a0 * b0, 0};
  u128 p00 = (u128)a0 * b0, p01 = (u128)a0 * b1, p10 = (u128)a1 * b0, p11 = (u128)a1 * b1;
  u128 mid = (p00 >> 64) + (uint64_t)p01 + (uint64_t)p10;
  U256 r;
  r.lo = (uint64_t)p00 | mid << 64;
  r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
  return r;
}

// q = a / d, *rem = a % d (d not zero).
inline U256 divmod(U256 a, u128 d, u128 *rem) {
  if (a.hi == 0) {
    u128 q = a.lo / d;
    if (rem) *rem = a.lo - q * d;
    return {q, 0};
  }
  uint32_t num[8], den[4], q[8] = {0}, r[4] = {0};
  memcpy(num, &a.lo, 16);
  memcpy(num + 4, &a.hi, 16);
  memcpy(den, &d, 16);
  ldigit_div(num, den, q, r);
  U256 out;
  memcpy(&out.lo, q, 16);
  memcpy(&out.hi, q + 4, 16);
  if (rem) memcpy(rem, r, 16);
  return out;
}

// a / 10^k, truncating; any k >= 0.
inline U256 div_pow10(U256 a, int k) {
  while (k > 0 && (a.lo | a.hi)) {
    int step = k > 38 ? 38 : k;
    a = divmod(a, e10n[step], nullptr);
    k -= step;
  }
  if (k > 0) return {0, 0};
  return a;
}

// Digits to drop from a 256-bit number so that it fits in 128 bits.
inline int excess_digits(const U256 &a) { return a.hi ? digits(a.hi) : 0; }

// Brings a 256-bit result with scale *scale into 128 bits: digits after the
// point are dropped (truncating) while it does not fit, and beyond
// MAX_SCALE. Returns false when it still does not fit at scale 0 (the low
// 128 bits are left in a.lo).
inline bool fit(U256 &a, int *scale) {
  int drop = excess_digits(a);
  if (drop > *scale) drop = *scale;
  if (*scale - drop > MAX_SCALE) drop = *scale - MAX_SCALE;
  if (drop > 0) {
    a = div_pow10(a, drop);
    *scale -= drop;
  }
  return a.hi == 0;
}

// Largest j <= k such that m * 10^j fits in 128 bits.
inline int fit_pow10(u128 m, int k) {
  if (m == 0) return k;
  int j = k > 38 ? 38 : k;
  while (j > 0 && m > e10n_mul_limit[j]) --j;
  return j;
}

}  // namespace dec
