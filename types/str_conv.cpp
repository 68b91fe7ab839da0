// Casts to CHAR and the numbers read out of text by ATOL and ATOF
// (str_type.h). The casts from text to the other types belong to those
// types' families.
//
// The precision word of a CHAR target is its length in characters (0 or
// less: none). Text longer than that is cut to it only with warning 963
// while str_trunc_warning is on; otherwise error 963 is raised. This holds
// for numbers too: a cut number would read as a different number.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "base/str_format.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/str_int.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

// Called when text did not fit its target: returns when the setting asks
// only for a warning (the caller keeps the cut text).
void too_long() {
  if (str_trunc_warning)
    zm_raise(NOTICE, 963);
  else
    zm_raise(ERROR, 963);
}

// ASCII text (numbers): bytes and characters are the same.
void set_ascii(ZMVar *r, const char *text, uint32_t len, int32_t prec) {
  if (prec > 0 && len > (uint32_t)prec) {
    too_long();
    len = (uint32_t)prec;
  }
  SetData(r, text, len);
}

template <class T>
void int_text(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  char buf[24];
  char *end = longlong10_to_str((int64_t)var_get<T>(s), buf, -10);
  set_ascii(r, buf, (uint32_t)(end - buf), prec);
}

void real_text(ZMVar *r, double x, const char *fmt, int32_t prec) {
  char buf[40];
  int n = snprintf(buf, sizeof buf, fmt, x);
  set_ascii(r, buf, (uint32_t)n, prec);
}

// Text up to its first zero byte, as a NUL-terminated string.
std::string c_text(ZMVar *a) {
  const char *p = var_ptr(a);
  uint32_t n = var_len(a);
  const void *z = memchr(p, 0, n);
  return std::string(p, z ? (const char *)z - p : n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The longest prefix of the form [blanks][sign]digits[.digits][e[sign]digits]
// read as a double; 0 when there is no number. Only decimal forms count
// (no hexadecimal, "inf" or "nan").
double lead_double(const std::string &t) {
  size_t i = 0, n = t.size();
  while (i < n && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  size_t start = i;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i])) ++i, ++digits;
  }
  if (!digits) return 0;
  size_t end = i;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < n && is_digit(t[j])) {
      while (j < n && is_digit(t[j])) ++j;
      end = j;
    }
  }
  return strtod(t.substr(start, end - start).c_str(), nullptr);
}

}  // namespace

void i1_to_str(ZMVar *s, int32_t prec, ZMVar *r) { int_text<int8_t>(s, prec, r); }
void i2_to_str(ZMVar *s, int32_t prec, ZMVar *r) { int_text<int16_t>(s, prec, r); }
void i4_to_str(ZMVar *s, int32_t prec, ZMVar *r) { int_text<int32_t>(s, prec, r); }
void i8_to_str(ZMVar *s, int32_t prec, ZMVar *r) { int_text<int64_t>(s, prec, r); }

void r4_to_str(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  real_text(r, (double)var_get<float>(s), "%.8g", prec);
}

void r8_to_str(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  real_text(r, var_get<double>(s), "%.16g", prec);
}

void num_to_str(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  char buf[DEC_TEXT_MAX];
  int n = numeric2str(var_ptr(s), (int)var_len(s), buf);
  set_ascii(r, buf, (uint32_t)n, prec);
}

// Trailing spaces and zero bytes go, also from the operand itself; the
// cut, when the target is shorter, falls on a character boundary.
void str_to_str(ZMVar *s, int32_t prec, ZMVar *r) {
  s = var_deref(s);
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  if (s->len & VF_OBJECT) {
    var_copy(r, s);
    return;
  }
  const char *p = var_ptr(s);
  uint32_t n = var_len(s);
  while (n && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  s->len = (s->len & ~VAR_LEN_MASK) | n;
  if (prec >= 1 && n >= (uint32_t)prec) {
    uint32_t keep = (uint32_t)strnlen(str_sess_cs(), p, (int)n, prec);
    if (keep < n) {
      too_long();
      n = keep;
    }
  }
  SetData(r, p, n);
}

// The whole text up to a zero byte is read: a cut copy could read as a
// different number.
void atol_str_to_i4(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  std::string t = c_text(a);
  int status = 0;
  int64_t v = str2i8(t.data(), (int)t.size(), &status);
  if (status == 2) zm_raise(ERROR, ERR_DATA_LEN);
  if (status) zm_raise(ERROR, ERR_DATA_FORMAT);
  var_set_scalar<int64_t>(r, v);
}

void atof_str_to_r4(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<double>(r, lead_double(c_text(a)));
}
