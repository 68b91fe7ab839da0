// NUMERIC client output and the compares of NUMERIC against integers and
// floating values that other types' range tables use (numeric_type.h).
// The descriptor itself is made in type_makers.cpp.
//
// Client wire form: the canonical text (numeric2str: no trailing zeros
// after the point, "0" for any zero) as a 4-byte big-endian length then the
// bytes, whatever the session's result mode; NULL is the length 0 alone.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

// Widths other than 1, 2, 4 and 8 read as zero rather than past the value.
int64_t read_int(const void *p, int width) {
  switch (width) {
    case 1: return *(const int8_t *)p;
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    case 8: { int64_t v; memcpy(&v, p, 8); return v; }
    default: return 0;
  }
}

// A cut image length: 2..17 as the decimal routines take it.
int img_len(int la) { return la < 2 ? 2 : (la > DEC_LEN ? DEC_LEN : la); }

// The decimal routines read absent bytes as zero, but a shorter image than
// 2 bytes is widened here so they never read past it.
int cmp_img(const void *a, int la, const Decimal *b) {
  if (la >= 2 && la <= DEC_LEN) return numeric_cmp(a, la, b, DEC_LEN);
  Decimal x;
  memset(&x, 0, sizeof x);
  memcpy(&x, a, (size_t)(la < 0 ? 0 : (la > DEC_LEN ? DEC_LEN : la)));
  return numeric_cmp(&x, img_len(la), b, DEC_LEN);
}

}  // namespace

int numeric_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  NumImg x(v);
  char buf[DEC_TEXT_MAX];
  int n = numeric2str(x.p(), x.len(), buf);
  return sess_send_value(sess, buf, n);
}

int w_numeric_cmp_int_op(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  Decimal y;
  i82numeric(read_int(b, lb), &y, DEC_UNCONSTRAINED);
  return cmp_img(a, la, &y);
}

int w_int_cmp_numeric_op(const void *a, int la, const void *b, int lb) {
  return -w_numeric_cmp_int_op(b, lb, a, la);
}

// The floating value is taken with 6 (FLOAT) or 9 (DOUBLE) digits after
// the point, truncated, so DOUBLE 0.1 equals NUMERIC 0.1. A value beyond
// the decimal range (an infinity, 1e39) lies beyond every NUMERIC; a NaN
// makes the answer -1, as the floating compares do.
int w_numeric_cmp_r_op(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  Decimal y;
  memset(&y, 0, sizeof y);
  double x = 0;
  float f = 0;
  if (lb == 4) {
    memcpy(&f, b, 4);
    x = f;
  } else if (lb == 8) {
    memcpy(&x, b, 8);
  }
  if (std::isnan(x)) return -1;
  if (std::isinf(x)) return x > 0 ? -1 : 1;
  int st = DEC_OK;
  if (lb == 4)
    st = r42numeric(f, &y, dec_word(DEC_MAX_PREC, 6));
  else if (lb == 8)
    st = r82numeric(x, &y, dec_word(DEC_MAX_PREC, 9));
  if (st != DEC_OK) return x > 0 ? -1 : 1;
  return cmp_img(a, la, &y);
}

int w_r_cmp_numeric_op(const void *a, int la, const void *b, int lb) {
  return -w_numeric_cmp_r_op(b, lb, a, la);
}
