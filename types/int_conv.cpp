// Casts into TINYINT, SMALLINT, INTEGER and BIGINT, and the text form of
// an integer for TO_CHAR, STROF and TO_NCHAR (int_type.h). The converters
// are rows of the conversion matrix and ignore the precision word.
//
// A NULL source gives NULL; so does an empty CHAR text. A value outside the
// target's range raises error 73, text that is no integer or a BINARY of
// the wrong length raises error 71 (both level 3). The casts from NUMERIC
// belong to the decimal family.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/err.h"
#include "base/str_format.h"
#include "types/int_type.h"
#include "types/str_int.h"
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

template <class S, class T>
void narrow(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  S x = var_get<S>(s);
  if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
    zm_raise(ERROR, ERR_DATA_LEN);
  var_set_scalar<T>(r, (T)x);
}

// The floating value itself, before truncation, must lie within the
// target's range; for BIGINT the upper bound 2^63 is excluded. NaN is out
// of range rather than whatever the processor's truncation makes of it.
template <class S, class T>
void from_real(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  double x = (double)var_get<S>(s);
  constexpr double lo = (double)std::numeric_limits<T>::min();
  bool ok;
  if constexpr (sizeof(T) == 8)
    ok = x >= lo && x < 9223372036854775808.0;
  else
    ok = x >= lo && x <= (double)std::numeric_limits<T>::max();
  if (!ok) zm_raise(ERROR, ERR_DATA_LEN);
  var_set_scalar<T>(r, (T)std::trunc(x));
}

// The whole text is read, up to a zero byte: a cut copy would turn a long
// valid text ('000...0123') into a different number.
template <class T, class Reader>
void from_text(ZMVar *s, ZMVar *r, Reader read) {
  if (var_is_null(s) || var_len(s) == 0) {
    var_set_null(r);
    return;
  }
  const char *text = var_ptr(s);
  const void *nul = memchr(text, 0, var_len(s));
  uint32_t n = nul ? (uint32_t)((const char *)nul - text) : var_len(s);
  int status = 0;
  T x = (T)read(text, (int)n, &status);
  if (status == 2) zm_raise(ERROR, ERR_DATA_LEN);
  if (status) zm_raise(ERROR, ERR_DATA_FORMAT);
  var_set_scalar<T>(r, x);
}

// The BINARY bytes become the integer's bytes as they are (no byte swap).
template <class T>
void from_binary(ZMVar *s, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  if (var_len(s) != sizeof(T)) zm_raise(ERROR, ERR_DATA_FORMAT);
  var_set_scalar<T>(r, var_get<T>(s));
}

// Shortest decimal text: "-" for a negative value, no leading zeros.
template <class T>
void to_text(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  char buf[24];
  char *end = longlong10_to_str((int64_t)var_get<T>(a), buf, -10);
  SetData(r, buf, (uint32_t)(end - buf));
}

}  // namespace

void i1_to_i2(ZMVar *s, int32_t, ZMVar *r) { widen<int8_t, int16_t>(s, r); }
void i1_to_i4(ZMVar *s, int32_t, ZMVar *r) { widen<int8_t, int32_t>(s, r); }
void i1_to_i8(ZMVar *s, int32_t, ZMVar *r) { widen<int8_t, int64_t>(s, r); }
void i2_to_i4(ZMVar *s, int32_t, ZMVar *r) { widen<int16_t, int32_t>(s, r); }
void i2_to_i8(ZMVar *s, int32_t, ZMVar *r) { widen<int16_t, int64_t>(s, r); }
void i4_to_i8(ZMVar *s, int32_t, ZMVar *r) { widen<int32_t, int64_t>(s, r); }
void i2_to_i1(ZMVar *s, int32_t, ZMVar *r) { narrow<int16_t, int8_t>(s, r); }
void i4_to_i1(ZMVar *s, int32_t, ZMVar *r) { narrow<int32_t, int8_t>(s, r); }
void i4_to_i2(ZMVar *s, int32_t, ZMVar *r) { narrow<int32_t, int16_t>(s, r); }
void i8_to_i1(ZMVar *s, int32_t, ZMVar *r) { narrow<int64_t, int8_t>(s, r); }
void i8_to_i2(ZMVar *s, int32_t, ZMVar *r) { narrow<int64_t, int16_t>(s, r); }
void i8_to_i4(ZMVar *s, int32_t, ZMVar *r) { narrow<int64_t, int32_t>(s, r); }

void r4_to_i1(ZMVar *s, int32_t, ZMVar *r) { from_real<float, int8_t>(s, r); }
void r4_to_i2(ZMVar *s, int32_t, ZMVar *r) { from_real<float, int16_t>(s, r); }
void r4_to_i4(ZMVar *s, int32_t, ZMVar *r) { from_real<float, int32_t>(s, r); }
void r4_to_i8(ZMVar *s, int32_t, ZMVar *r) { from_real<float, int64_t>(s, r); }
void r8_to_i1(ZMVar *s, int32_t, ZMVar *r) { from_real<double, int8_t>(s, r); }
void r8_to_i2(ZMVar *s, int32_t, ZMVar *r) { from_real<double, int16_t>(s, r); }
void r8_to_i4(ZMVar *s, int32_t, ZMVar *r) { from_real<double, int32_t>(s, r); }
void r8_to_i8(ZMVar *s, int32_t, ZMVar *r) { from_real<double, int64_t>(s, r); }

void str_to_i1(ZMVar *s, int32_t, ZMVar *r) { from_text<int8_t>(s, r, str2i1); }
void str_to_i2(ZMVar *s, int32_t, ZMVar *r) { from_text<int16_t>(s, r, str2i2); }
void str_to_i4(ZMVar *s, int32_t, ZMVar *r) { from_text<int32_t>(s, r, str2i4); }
void str_to_i8(ZMVar *s, int32_t, ZMVar *r) { from_text<int64_t>(s, r, str2i8); }

void bin_to_i2(ZMVar *s, int32_t, ZMVar *r) { from_binary<int16_t>(s, r); }
void bin_to_i4(ZMVar *s, int32_t, ZMVar *r) { from_binary<int32_t>(s, r); }
void bin_to_i8(ZMVar *s, int32_t, ZMVar *r) { from_binary<int64_t>(s, r); }

void tiny_to_str(ZMVar *a, ZMVar *r) { to_text<int8_t>(a, r); }
void short_to_str(ZMVar *a, ZMVar *r) { to_text<int16_t>(a, r); }
void int_to_str(ZMVar *a, ZMVar *r) { to_text<int32_t>(a, r); }
void long_to_str(ZMVar *a, ZMVar *r) { to_text<int64_t>(a, r); }
