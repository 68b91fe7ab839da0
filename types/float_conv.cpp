// Casts into FLOAT and DOUBLE, their text form for TO_CHAR, STROF and
// TO_NCHAR, and atof_zm, the server's reader of decimal floating text
// (float_type.h).
//
// Hexadecimal text form of a floating value: "H" (or "h") and two hex
// digits per byte of the value in memory order, least significant byte of
// the little-endian encoding first: DOUBLE 1.0 is H000000000000F03F.
//
// A NULL source gives NULL; an empty CHAR text gives 0. Rejected text or a
// BINARY of the wrong length raises error 71 at level 3. The casts from
// NUMERIC belong to the decimal family.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/err.h"
#include "types/float_type.h"
#include "types/zm_var.h"

namespace {

template <class S, class T>
void widen(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  var_set_scalar<T>(r, (T)var_get<S>(s));
}

template <class T>
void from_binary(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  if (var_len(s) != sizeof(T)) zm_raise(ERROR, ERR_DATA_FORMAT);
  var_set_scalar<T>(r, var_get<T>(s));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "H" followed by exactly 2 * sizeof(T) hex digits, bytes in memory order.
template <class T>
T from_hex(const char *text, size_t len) {
  if (len != 1 + 2 * sizeof(T)) zm_raise(ERROR, ERR_DATA_FORMAT);
  unsigned char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) {
    int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) zm_raise(ERROR, ERR_DATA_FORMAT);
    b[i] = (unsigned char)(hi << 4 | lo);
  }
  T x;
  memcpy(&x, b, sizeof x);
  return x;
}

// The whole text is read, up to a zero byte: a cut copy would read a long
// valid text as a different number.
template <class T>
void from_text(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  const char *text = var_ptr(s);
  const void *nul = memchr(text, 0, var_len(s));
  size_t len = nul ? (size_t)((const char *)nul - text) : var_len(s);
  T x;
  if (len > 0 && (text[0] == 'H' || text[0] == 'h'))
    x = from_hex<T>(text, len);
  else
    x = (T)atof_zm(text, (int)len);
  var_set_scalar<T>(r, x);
}

void print_real(ZMVar *r, double x) {
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%.16g", x);
  SetData(r, buf, (uint32_t)n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void i1_to_r4(ZMVar *s, int32_t, ZMVar *r) { widen<int8_t, float>(s, r); }
void i1_to_r8(ZMVar *s, int32_t, ZMVar *r) { widen<int8_t, double>(s, r); }
void i2_to_r4(ZMVar *s, int32_t, ZMVar *r) { widen<int16_t, float>(s, r); }
void i2_to_r8(ZMVar *s, int32_t, ZMVar *r) { widen<int16_t, double>(s, r); }
void i4_to_r4(ZMVar *s, int32_t, ZMVar *r) { widen<int32_t, float>(s, r); }
void i4_to_r8(ZMVar *s, int32_t, ZMVar *r) { widen<int32_t, double>(s, r); }
void i8_to_r4(ZMVar *s, int32_t, ZMVar *r) { widen<int64_t, float>(s, r); }
void i8_to_r8(ZMVar *s, int32_t, ZMVar *r) { widen<int64_t, double>(s, r); }
void r4_to_r8(ZMVar *s, int32_t, ZMVar *r) { widen<float, double>(s, r); }
// Rounds to the nearest FLOAT; beyond its range an infinity, no error.
void r8_to_r4(ZMVar *s, int32_t, ZMVar *r) { widen<double, float>(s, r); }
void bin_to_r4(ZMVar *s, int32_t, ZMVar *r) { from_binary<float>(s, r); }
void bin_to_r8(ZMVar *s, int32_t, ZMVar *r) { from_binary<double>(s, r); }
void str_to_r4(ZMVar *s, int32_t, ZMVar *r) { from_text<float>(s, r); }
void str_to_r8(ZMVar *s, int32_t, ZMVar *r) { from_text<double>(s, r); }

void float_to_str(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  print_real(r, (double)var_get<float>(a));
}

void double_to_str(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  print_real(r, var_get<double>(a));
}

// Checks the text, then converts it from its first character by strtod:
// blanks, one sign and leading zeros are skipped, trailing blanks are left
// out of the check; then every character must be a digit, a point (a
// second one stops the conversion instead of failing), or an exponent that
// follows a mantissa digit and holds an optional sign and digits only.
double atof_zm(const char *text, int len) {
  if (len <= 0) return 0;
  int i = 0, end = len;
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == end) return 0;
  if (text[i] == '+' || text[i] == '-') ++i;
  while (i < end && text[i] == '0') ++i;
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  int mantissa = 0;
  for (; i < end; ++i) {
    char c = text[i];
    if (is_digit(c)) {
      ++mantissa;
    } else if (c == '.') {
    } else if ((c == 'e' || c == 'E') && mantissa > 0) {
      ++i;
      if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
      if (i >= end) zm_raise(ERROR, ERR_DATA_FORMAT);
      for (; i < end; ++i)
        if (!is_digit(text[i])) zm_raise(ERROR, ERR_DATA_FORMAT);
      break;
    } else {
      zm_raise(ERROR, ERR_DATA_FORMAT);
    }
  }
  // strtod needs a terminated copy; values from casts are short.
  char small[72];
  std::string big;
  const char *z;
  if (len < (int)sizeof small) {
    memcpy(small, text, (size_t)len);
    small[len] = 0;
    z = small;
  } else {
    big.assign(text, (size_t)len);
    z = big.c_str();
  }
  return strtod(z, nullptr);
}
