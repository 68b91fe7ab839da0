// Number slots of every character handler: readers of integers in any
// radix over a length (32- and 64-bit, saturating), the double reader and
// the 64-bit decimal reader over a length, and the scanner of leading
// white space or fraction zeros. White space is the record's own class.
#include <cerrno>
#include <climits>

#include "text/charset_int.h"
#include "text/str_num.h"

namespace {

struct NumScan {
  unsigned long long mag = 0;
  bool neg = false;
  bool overflow = false;
  bool any = false;
  const char *end = nullptr;
};

// Skips white space, reads a sign and the digits and letters below `base`
// within [s, s + l); the magnitude saturates with `overflow` set.
NumScan scan_num(const CharSet *cs, const char *s, size_t l, int base) {
  NumScan r;
  if (base < 2 || base > 36) base = 10;
  const uchar *p = (const uchar *)s, *e = p + l;
  while (p < e && (cs->ctype[*p + 1] & CT_SPACE)) ++p;
  if (p < e && (*p == '-' || *p == '+')) r.neg = *p++ == '-';
  const unsigned long long cutoff = ULLONG_MAX / (unsigned)base;
  const unsigned cutlim = (unsigned)(ULLONG_MAX % (unsigned)base);
  for (; p < e; ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'A' && *p <= 'Z')
      d = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'z')
      d = *p - 'a' + 10;
    else
      break;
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

// Common ending: no digits gives error 33 and end = start.
bool finish(const NumScan &r, const char *s, char **e, int *err) {
  *err = 0;
  if (!r.any) {
    *err = EDOM;
    if (e) *e = (char *)s;
    return false;
  }
  if (e) *e = (char *)r.end;
  return true;
}

}  // namespace

long zm_strntol_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err) {
  NumScan r = scan_num(cs, s, l, base);
  if (!finish(r, s, e, err)) return 0;
  unsigned long long lim = r.neg ? (unsigned long long)INT32_MAX + 1 : INT32_MAX;
  if (r.overflow || r.mag > lim) {
    *err = ERANGE;
    return r.neg ? INT32_MIN : INT32_MAX;
  }
  return r.neg ? -(long)r.mag : (long)r.mag;
}

unsigned long zm_strntoul_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                               int *err) {
  NumScan r = scan_num(cs, s, l, base);
  if (!finish(r, s, e, err)) return 0;
  if (r.overflow || r.mag > UINT32_MAX) {
    *err = ERANGE;
    return UINT32_MAX;
  }
  return r.neg ? (uint32_t)(0u - (uint32_t)r.mag) : (uint32_t)r.mag;
}

long long zm_strntoll_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                           int *err) {
  NumScan r = scan_num(cs, s, l, base);
  if (!finish(r, s, e, err)) return 0;
  unsigned long long lim = r.neg ? (unsigned long long)LLONG_MAX + 1 : LLONG_MAX;
  if (r.overflow || r.mag > lim) {
    *err = ERANGE;
    return r.neg ? LLONG_MIN : LLONG_MAX;
  }
  return r.neg ? (long long)(0ULL - r.mag) : (long long)r.mag;
}

unsigned long long zm_strntoull_8bit(const CharSet *cs, const char *s, size_t l, int base,
                                     char **e, int *err) {
  NumScan r = scan_num(cs, s, l, base);
  if (!finish(r, s, e, err)) return 0;
  if (r.overflow) {
    *err = ERANGE;
    return ULLONG_MAX;
  }
  return r.neg ? 0ULL - r.mag : r.mag;
}

double zm_strntod_8bit(const CharSet *, char *s, size_t l, char **e, int *err) {
  char *end = s + (l == 0x7FFFFFFF ? 65535 : l);
  double v = zm_strtod(s, &end, err);
  if (e) *e = end;
  return v;
}

long long zm_strtoll10_8bit(const CharSet *, const char *s, char **e, int *err) {
  return (long long)zm_strtoll10(s, e, err);
}

size_t zm_scan_8bit(const CharSet *cs, const char *b, const char *e, int kind) {
  const char *p = b;
  if (kind == 1) {
    if (p >= e || *p != '.') return 0;
    for (++p; p < e && *p == '0'; ++p) {
    }
    return p - b;
  }
  if (kind == 2) {
    while (p < e && (cs->ctype[(uchar)*p + 1] & CT_SPACE)) ++p;
    return p - b;
  }
  return 0;
}
