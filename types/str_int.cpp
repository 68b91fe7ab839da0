// Text readers of the integer types (str_int.h). One pass with a 128-bit
// accumulator; no allocation.
#include "types/str_int.h"

namespace {

using u128 = unsigned __int128;

// Reads the text into a magnitude and a sign; returns the status.
int read_int(const char *s, int len, bool *neg, u128 *mag) {
  *neg = false;
  *mag = 0;
  int i = 0, end = len;
  while (i < end && (s[i] == ' ' || s[i] == '\t' || s[i] == '+')) ++i;
  if (i < end && s[i] == '-') {
    *neg = true;
    ++i;
  }
  // A skipped leading zero still counts as the digit an exponent needs.
  bool zeros = i < end && s[i] == '0';
  while (i < end && s[i] == '0') ++i;
  while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  int digits = 0, frac = 0;
  bool in_frac = false;
  int64_t exp = 0;
  u128 m = 0;
  for (; i < end; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 38) return 2;
      m = m * 10 + (unsigned)(c - '0');
      if (in_frac) ++frac;
    } else if (c == '.') {
      in_frac = true;
    } else if (c == 'e' || c == 'E') {
      if (digits == 0 && !zeros) return 4;
      ++i;
      bool eneg = false;
      if (i < end && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
      if (i >= end) return 4;
      for (; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9') return 4;
        if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      }
      if (eneg) exp = -exp;
      break;
    } else {
      return 4;
    }
  }
  int64_t int_digits = digits - frac + exp;
  // A zero has no integer digits to bound ("0.0e50" is 0).
  if (m != 0 && (int_digits < -37 || int_digits > 38)) return 2;
  int64_t shift = exp - frac;
  if (shift > 0) {
    for (int64_t k = 0; k < shift && m; ++k) m *= 10;
  } else if (shift < 0) {
    for (int64_t k = 0; k < -shift && m; ++k) m /= 10;
  }
  *mag = m;
  return 0;
}

// Applies the range of the width; outside it the status is 2 and the
// value is the truncated low part, negated for "-".
int64_t to_range(bool neg, u128 mag, u128 max_pos, int *status) {
  u128 limit = neg ? max_pos + 1 : max_pos;
  if (mag > limit) {
    *status = 2;
    uint64_t low = (uint64_t)mag;
    return neg ? -(int64_t)low : (int64_t)low;
  }
  return neg ? (int64_t)(-(__int128)mag) : (int64_t)mag;
}

int64_t str2iw(const char *text, int len, int *status, u128 max_pos) {
  bool neg;
  u128 mag;
  *status = read_int(text, len, &neg, &mag);
  if (*status) return 0;
  return to_range(neg, mag, max_pos, status);
}

}  // namespace

int32_t str2i1(const char *text, int len, int *status) {
  return (int32_t)str2iw(text, len, status, 127);
}
int32_t str2i2(const char *text, int len, int *status) {
  return (int32_t)str2iw(text, len, status, 32767);
}
int32_t str2i4(const char *text, int len, int *status) {
  return (int32_t)str2iw(text, len, status, 2147483647);
}
int64_t str2i8(const char *text, int len, int *status) {
  return str2iw(text, len, status, (u128)INT64_MAX);
}
