// Text-to-number readers: zm_strtol / zm_strtoul (the server's strtol and
// strtoul; the signed one clamps to 32 bits), the 64-bit decimal reader
// zm_strtoll10, the bounded reader str2int and the double readers zm_strtod
// and zm_atof. Errors go to errno (ERANGE, EDOM) or to an error out-value.
#include "text/str_num.h"

#include "text/charset.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Bytes are classified by the Latin-1 record's tables.
bool is_space(unsigned char b) { return zm_charset_latin1.ctype[b + 1] & CT_SPACE; }
bool is_digit(unsigned char b) { return zm_charset_latin1.ctype[b + 1] & CT_DIGIT; }
bool is_alpha(unsigned char b) {
  return zm_charset_latin1.ctype[b + 1] & (CT_UPPER | CT_LOWER);
}
unsigned char to_upper(unsigned char b) { return zm_charset_latin1.to_upper[b]; }

// Value of a digit or letter in radix up to 36; 36 for anything else.
unsigned digit_value(unsigned char b) {
  if (is_digit(b)) return b - '0';
  if (is_alpha(b)) return to_upper(b) - 'A' + 10;
  return 36;
}

// The common part of zm_strtol and zm_strtoul.
struct IntScan {
  uint64_t mag = 0;
  bool neg = false;
  bool overflow = false;
  bool any = false;         // a digit was read
  const char *end = nullptr;
};

IntScan scan_int(const char *s, int base) {
  IntScan r;
  if (base == 1 || base < 0 || base > 36) base = 10;
  const unsigned char *p = (const unsigned char *)s;
  while (is_space(*p)) p++;
  if (*p == '-' || *p == '+') r.neg = *p++ == '-';
  if (base == 16) {
    if (p[0] == '0' && to_upper(p[1]) == 'X') p += 2;
  } else if (base == 0) {
    if (p[0] == '0' && to_upper(p[1]) == 'X') {
      base = 16;
      p += 2;
    } else {
      base = p[0] == '0' ? 8 : 10;
    }
  }
  const uint64_t cutoff = UINT64_MAX / (unsigned)base;
  const unsigned cutlim = (unsigned)(UINT64_MAX % (unsigned)base);
  for (;; p++) {
    unsigned d = digit_value(*p);
    if (d >= (unsigned)base) break;
    r.any = true;
    if (r.overflow) continue;
    if (r.mag > cutoff || (r.mag == cutoff && d > cutlim))
      r.overflow = true;
    else
      r.mag = r.mag * (unsigned)base + d;
  }
  r.end = (const char *)p;
  return r;
}

// Powers of ten for scaling the accumulated digits of a double.
const double k_pow10_1[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
const double k_pow10_10[10] = {1e0,  1e10, 1e20, 1e30, 1e40,
                               1e50, 1e60, 1e70, 1e80, 1e90};

double pow10_of(int64_t n) {
  double p = 1.0;
  for (; n >= 100; n -= 100) p *= 1e100;
  return p * k_pow10_10[n / 10] * k_pow10_1[n % 10];
}

}  // namespace

long zm_strtol(const char *s, char **end, int base) {
  IntScan r = scan_int(s, base);
  if (!r.any) {
    errno = EDOM;
    if (end != nullptr) *end = (char *)s;
    return 0;
  }
  if (end != nullptr) *end = (char *)r.end;
  if (r.overflow) {
    errno = ERANGE;
    return r.neg ? INT32_MIN : INT32_MAX;
  }
  if (r.neg) {
    if (r.mag > (uint64_t)INT32_MAX + 1) {
      errno = ERANGE;
      return INT32_MIN;
    }
    return -(long)r.mag;
  }
  if (r.mag > (uint64_t)INT32_MAX) {
    errno = ERANGE;
    return INT32_MAX;
  }
  return (long)r.mag;
}

unsigned long zm_strtoul(const char *s, char **end, int base) {
  IntScan r = scan_int(s, base);
  if (!r.any) {
    errno = EDOM;
    if (end != nullptr) *end = (char *)s;
    return 0;
  }
  if (end != nullptr) *end = (char *)r.end;
  if (r.overflow) {
    errno = ERANGE;
    return ULONG_MAX;
  }
  return r.neg ? 0 - r.mag : r.mag;
}

// Reads [s, *end), or a NUL-terminated text of at most 65535 bytes when end
// is null. More than 20 significant digits is out of range.
uint64_t zm_strtoll10(const char *s, char **end, int *error) {
  const char *p = s;
  const char *const e = end != nullptr ? *end : s + strnlen(s, 65535);
  while (p < e && (*p == ' ' || *p == '\t')) p++;
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
  const char *const digits = p;
  while (p < e && *p == '0') p++;
  bool any = p > digits;
  bool range = false;
  uint64_t v = 0;
  for (int n = 0; p < e && is_digit((unsigned char)*p); p++) {
    any = true;
    if (range) continue;
    if (++n > 20 || __builtin_mul_overflow(v, 10u, &v) ||
        __builtin_add_overflow(v, (unsigned)(*p - '0'), &v))
      range = true;
  }
  if (!any) {
    *error = 2;
    if (end != nullptr) *end = (char *)s;
    return 0;
  }
  if (end != nullptr) *end = (char *)p;
  if (neg) {
    if (range || v > (uint64_t)1 << 63) {
      *error = 1;
      return (uint64_t)1 << 63;
    }
    *error = -1;
    return 0 - v;
  }
  if (range) {
    *error = 1;
    return UINT64_MAX;
  }
  *error = 0;
  return v;
}

// *val is 0 unless a number within [lower, upper] was read.
char *str2int(const char *s, int radix, long lower, long upper, long *val) {
  *val = 0;
  if (radix < 2 || radix > 36) {
    errno = EDOM;
    return nullptr;
  }
  const unsigned char *p = (const unsigned char *)s;
  while (is_space(*p)) p++;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  const unsigned char *const digits = p;
  while (*p == '0') p++;
  bool any = p > digits;
  bool range = false;
  uint64_t mag = 0;
  for (int n = 0; digit_value(*p) < (unsigned)radix; p++) {
    any = true;
    if (range) continue;
    if (++n > 20 || __builtin_mul_overflow(mag, (unsigned)radix, &mag) ||
        __builtin_add_overflow(mag, digit_value(*p), &mag))
      range = true;
  }
  if (!any) {
    errno = EDOM;
    return nullptr;
  }
  long v;
  if (range || mag > (neg ? (uint64_t)LONG_MAX + 1 : (uint64_t)LONG_MAX)) {
    errno = ERANGE;
    return nullptr;
  }
  v = neg ? (long)(0 - mag) : (long)mag;
  if (v < lower || v > upper) {
    errno = ERANGE;
    return nullptr;
  }
  *val = v;
  return (char *)p;
}

// Reads [s, *end). Error 3 reports a value beyond the double range (the
// result is then +-DBL_MAX). With no digit at all *end is set to s.
double zm_strtod(const char *s, char **end, int *error) {
  const unsigned char *p = (const unsigned char *)s;
  const unsigned char *const e = (const unsigned char *)*end;
  *error = 0;
  while (p < e && is_space(*p)) p++;
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
  double v = 0.0;
  int64_t int_digits = 0, frac_digits = 0;
  for (; p < e && is_digit(*p); p++, int_digits++) v = v * 10.0 + (*p - '0');
  if (p < e && *p == '.')
    for (p++; p < e && is_digit(*p); p++, frac_digits++) v = v * 10.0 + (*p - '0');
  if (int_digits + frac_digits == 0) {
    *end = (char *)s;
    return 0.0;
  }
  int64_t exp = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    const unsigned char *q = p + 1;
    bool exp_neg = false;
    if (q < e && (*q == '-' || *q == '+')) exp_neg = *q++ == '-';
    if (q < e && is_digit(*q)) {
      for (p = q; p < e && is_digit(*p); p++)
        if (exp <= 9998) exp = exp * 10 + (*p - '0');
      if (exp_neg) exp = -exp;
    }
  }
  *end = (char *)p;
  int64_t scale = exp - frac_digits;
  if (v != 0.0 && scale != 0) {
    int64_t size = scale < 0 ? -scale : scale;
    if (int_digits + size > DBL_MAX_10_EXP) {
      if (scale < 0) return 0.0;
      *error = 3;
      return neg ? -DBL_MAX : DBL_MAX;
    }
    v = scale > 0 ? v * pow10_of(size) : v / pow10_of(size);
  }
  if (!std::isfinite(v) || v > DBL_MAX) {
    *error = 3;
    v = DBL_MAX;
  }
  return neg ? -v : v;
}

double zm_atof(const char *s) {
  char *end = (char *)s + strnlen(s, 65535);
  int error;
  return zm_strtod(s, &end, &error);
}
