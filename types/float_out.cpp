// FLOAT and DOUBLE descriptors, sort compares, window range compares and
// client output (float_type.h).
//
// Client wire form of one value:
//   character results (login RESULT=CHAR): 4-byte big-endian length n,
//     then the text of "%.6g" (FLOAT, widened to double) or "%.16g" (DOUBLE);
//   otherwise: the length 4 or 8, then the IEEE bytes most significant
//     first;
//   NULL in either mode: the length 0 alone.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "types/float_type.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// NULL sorts after every value; any NaN makes the answer -1.
int cmp_doubles(double x, double y) {
  if (x > y) return 1;
  if (x == y) return 0;
  return -1;
}

double read_real(const void *p, int width) {
  if (width == 4) {
    float f;
    memcpy(&f, p, 4);
    return f;
  }
  double d;
  memcpy(&d, p, 8);
  return d;
}

double read_int(const void *p, int width) {
  switch (width) {
    case 1: return *(const int8_t *)p;
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return (double)v; }
  }
}

template <class T>
int output(ZMVar *v, DBC *sess, const char *fmt) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  T x = var_get<T>(v);
  if (sess_char_results(sess)) {
    char buf[40];
    int n = snprintf(buf, sizeof buf, fmt, (double)x);
    return sess_send_value(sess, buf, n);
  }
  unsigned char le[sizeof(T)], be[sizeof(T)];
  memcpy(le, &x, sizeof x);
  for (size_t i = 0; i < sizeof(T); ++i) be[i] = le[sizeof(T) - 1 - i];
  return sess_send_value(sess, be, (int)sizeof(T));
}

}  // namespace

TType *make_type_float() {
  return make_type_sys("FLOAT", TID_R4, 4, 0, 0, float_cmp, float_output);
}
TType *make_type_double() {
  return make_type_sys("DOUBLE", TID_R8, 8, 0, 0, double_cmp, double_output);
}

int float_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return cmp_doubles(read_real(a, 4), read_real(b, 4));
}

int double_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return cmp_doubles(read_real(a, 8), read_real(b, 8));
}

int w_doule_cmp_float_op(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return cmp_doubles(read_real(a, la), read_real(b, lb));
}

int w_doule_cmp_int_op(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return cmp_doubles(read_real(a, la), read_int(b, lb));
}

int float_output(ZMVar *v, DBC *sess) { return output<float>(v, sess, "%.6g"); }
int double_output(ZMVar *v, DBC *sess) { return output<double>(v, sess, "%.16g"); }
