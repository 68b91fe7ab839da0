// Decimal text: the reader of numeric literals, casts from text and
// TO_NUMBER (str2numeric), and the canonical text form (numeric2str).
//
// Reading is one pass with a 128-bit accumulator. At most 38 digits are
// taken; a further digit before any fraction digit is out of range, while
// further fraction digits are dropped (truncated) - the scan goes on so that
// a malformed tail is still refused and a following exponent still applies.
#include "types/decimal_int.h"

using namespace dec;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The fields of a scanned text.
struct Scan {
  u128 mag = 0;
  bool neg = false;
  int frac = 0;  // fraction digits taken
  int exp = 0;
};

int scan(const char *s, int len, Scan *out) {
  int i = 0, end = len;
  while (i < end && is_blank(s[i])) ++i;
  while (end > i && is_blank(s[end - 1])) --end;
  if (i < end && s[i] == '+') ++i;
  if (i < end && s[i] == '-') {
    out->neg = true;
    ++i;
  }
  while (i < end && s[i] == '0') ++i;
  int taken = 0;
  bool point = false, dropped = false;
  for (; i < end; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (dropped) continue;
      if (taken == DEC_MAX_PREC) {
        if (out->frac == 0) return DEC_RANGE;
        dropped = true;  // the rest of the fraction is truncated
        continue;
      }
      out->mag = out->mag * 10 + (unsigned)(c - '0');
      ++taken;
      if (point) ++out->frac;
    } else if (c == '.') {
      if (point) return DEC_FORMAT;
      point = true;
    } else if (c == 'e' || c == 'E') {
      ++i;
      if (i < end && s[i] == '+') ++i;
      bool eneg = false;
      if (i < end && s[i] == '-') {
        eneg = true;
        ++i;
      }
      if (i == end) return DEC_FORMAT;  // an exponent needs digits
      int e = 0;
      for (; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9') return DEC_FORMAT;
        if (e < 1000) e = e * 10 + (s[i] - '0');
      }
      if (eneg) e = -e;
      if (e < -38 || e > 37) return DEC_RANGE;
      out->exp = e;
      break;
    } else {
      return DEC_FORMAT;
    }
  }
  return DEC_OK;
}

}  // namespace

int str2numeric(const char *text, int len, Decimal *out, int32_t word) {
  store(out, 0, 0);
  // Target scale t (-1: none) and precision p (0: none).
  int t = -1, p = 0;
  if (word > 0) {
    p = word >> 16;
    if (p > 38) p = 0;
    if ((word & 0xffff) != 0xffff) t = word & 0xffff;
    if (t > MAX_SCALE) return DEC_RANGE;
  }
  Scan sc;
  int st = scan(text, len, &sc);
  if (st != DEC_OK) return st;
  if (sc.mag == 0) sc.neg = false;

  // The exponent moves the point.
  u128 m = sc.mag;
  int s = sc.frac, e = sc.exp;
  if (e > 0) {
    if (e > sc.frac) {
      int d = e - sc.frac;
      if (fit_pow10(m, d) < d) return DEC_RANGE;
      if (m) m *= e10n[d];
      s = 0;
    } else {
      s = sc.frac - e;
    }
  } else if (e < 0) {
    s = sc.frac - e;
    if (s > MAX_SCALE) {
      m = div_pow10(m, s - MAX_SCALE);
      s = MAX_SCALE;
    }
  }

  if (t >= 0 && t != s) {
    if (t > s) {
      int d = t - s;
      if (fit_pow10(m, d) < d) return DEC_RANGE;
      if (m) m *= e10n[d];
    } else {
      m = div_pow10(m, s - t);  // "1.99" for scale 1 is 1.9
    }
    s = t;
  }
  // Integer digits against the precision: with a target scale the whole
  // magnitude must stay below 10^p; without one the integer part below
  // 10^p, or 10^38 when no precision is declared.
  if (t >= 0 && p > 0) {
    if (m >= e10n[p]) return DEC_RANGE;
  } else if (div_pow10(m, s) >= e10n[p > 0 ? p : 38]) {
    return DEC_RANGE;
  }
  store(out, m, make_flags(sc.neg && m != 0, s));
  return DEC_OK;
}

int numeric2str(const void *a, int la, char *buf) {
  Num x = load(a, la);
  u128 m = x.mag;
  int s = x.scale();
  if (s > MAX_SCALE) {  // not produced here; cut so the text fits its buffer
    m = div_pow10(m, s - MAX_SCALE);
    s = MAX_SCALE;
  }
  if (m == 0) {
    buf[0] = '0';
    buf[1] = 0;
    return 1;
  }
  // Digits from the lowest up, trailing fraction zeros skipped.
  char rev[48];
  int n = 0;
  while (s > 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  // Split into 19-digit chunks to avoid 128-bit division per digit.
  while (m > 0) {
    uint64_t chunk = (uint64_t)(m % 10000000000000000000ull);
    m /= 10000000000000000000ull;
    for (int i = 0; i < 19 && (chunk || m); ++i) {
      rev[n++] = (char)('0' + chunk % 10);
      chunk /= 10;
    }
  }
  int len = 0;
  if (x.neg()) buf[len++] = '-';
  if (n <= s) {
    buf[len++] = '0';
    buf[len++] = '.';
    for (int i = n; i < s; ++i) buf[len++] = '0';
    while (n > 0) buf[len++] = rev[--n];
  } else {
    while (n > 0) {
      if (n == s) buf[len++] = '.';
      buf[len++] = rev[--n];
    }
  }
  buf[len] = 0;
  return len;
}
