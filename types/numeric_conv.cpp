// Casts into NUMERIC (rows of the conversion matrix), TO_NUMBER on text
// and TO_CHAR / STROF / TO_NCHAR without a format (numeric_type.h). Format
// models are in numeric_fmt.cpp.
//
// Every cast computes the whole image first; a failed one leaves its result
// NULL and raises, so nothing half-written is ever used. Text is read in
// full, up to a zero byte.
#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

void store(ZMVar *r, const Decimal &d, int status) {
  if (status != DEC_OK) {
    var_set_null(r);
    numeric_raise(status);
  }
  var_set_decimal(r, &d);
}

template <class T, int (*conv)(T, Decimal *, int32_t)>
void from_int(ZMVar *s, int32_t word, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  Decimal d;
  int st = conv(var_get<T>(s), &d, word);
  store(r, d, st);
}

// The float is truncated to the word's scale (6 or 9 digits by default).
// The readers leave the precision alone; it is checked here as for every
// other cast, or CAST(1e10 AS NUMERIC(3,1)) would give an eleven-digit
// value. A word that keeps the value's scale has no precision to check.
template <class T, int (*conv)(T, Decimal *, int32_t)>
void from_real(ZMVar *s, int32_t word, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  Decimal d;
  int st = conv(var_get<T>(s), &d, word);
  if (st == DEC_OK && word > 0xffff && (word & 0xffff) != 0xffff)
    st = check_numeric(&d, DEC_LEN, word);
  store(r, d, st);
}

// The text of a CHAR cell up to its first zero byte.
uint32_t text_len(const ZMVar *s) {
  const void *nul = memchr(var_ptr(s), 0, var_len(s));
  return nul ? (uint32_t)((const char *)nul - var_ptr(s)) : var_len(s);
}

void from_text(ZMVar *s, int32_t word, ZMVar *r) {
  if (var_is_null(s) || var_len(s) == 0) {
    var_set_null(r);
    return;
  }
  Decimal d;
  int st = str2numeric(var_ptr(s), (int)text_len(s), &d, word);
  store(r, d, st);
}

}  // namespace

void i1_to_num(ZMVar *s, int32_t w, ZMVar *r) { from_int<int8_t, i12numeric>(s, w, r); }
void i2_to_num(ZMVar *s, int32_t w, ZMVar *r) { from_int<int16_t, i22numeric>(s, w, r); }
void i4_to_num(ZMVar *s, int32_t w, ZMVar *r) { from_int<int32_t, i42numeric>(s, w, r); }
void i8_to_num(ZMVar *s, int32_t w, ZMVar *r) { from_int<int64_t, i82numeric>(s, w, r); }
void r4_to_num(ZMVar *s, int32_t w, ZMVar *r) { from_real<float, r42numeric>(s, w, r); }
void r8_to_num(ZMVar *s, int32_t w, ZMVar *r) { from_real<double, r82numeric>(s, w, r); }

// Digits beyond the target scale are truncated ("1.99" to NUMERIC(3,1) is
// 1.9).
void str_to_n(ZMVar *s, int32_t w, ZMVar *r) { from_text(s, w, r); }

// Lowering the scale truncates (1.25 to NUMERIC(3,1) is 1.2).
void num_to_n(ZMVar *s, int32_t w, ZMVar *r) {
  if (var_is_null(s)) {
    var_set_null(r);
    return;
  }
  NumImg x(s);
  Decimal d;
  int st = numeric_adj_scale(x.p(), x.len(), w, &d);
  store(r, d, st);
}

void str_to_number(ZMVar *a, ZMVar *r) { from_text(a, DEC_UNCONSTRAINED, r); }

void numeric_to_str(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_null(r);
    return;
  }
  NumImg x(a);
  char buf[DEC_TEXT_MAX];
  int n = numeric2str(x.p(), x.len(), buf);
  SetData(r, buf, (uint32_t)n);
}
