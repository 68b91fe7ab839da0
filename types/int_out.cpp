// Integer type descriptors, sort compares and client output (int_type.h).
//
// Client wire form of one integer value:
//   character results (login RESULT=CHAR): 4-byte big-endian length n,
//     then the n characters of the decimal text;
//   otherwise: the length 1, 2, 4 or 8, then the value most significant
//     byte first;
//   NULL in either mode: the length 0 alone.
#include <cstdint>
#include <cstring>

#include "types/int_type.h"
#include "types/key_ops.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

int64_t read_width(const void *p, int width) {
  switch (width) {
    case 1: return *(const int8_t *)p;
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
  }
}

template <class T>
int output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  int64_t x = (int64_t)var_get<T>(v);
  if (sess_char_results(sess)) {
    char buf[24];
    char *p = buf + sizeof buf;
    uint64_t m = x < 0 ? 0 - (uint64_t)x : (uint64_t)x;
    do {
      *--p = (char)('0' + m % 10);
      m /= 10;
    } while (m);
    if (x < 0) *--p = '-';
    return sess_send_value(sess, p, (int)(buf + sizeof buf - p));
  }
  unsigned char be[sizeof(T)];
  uint64_t u = (uint64_t)x;
  for (int i = (int)sizeof(T) - 1; i >= 0; --i, u >>= 8) be[i] = (unsigned char)u;
  return sess_send_value(sess, be, (int)sizeof(T));
}

}  // namespace

TType *make_type_tinyint() {
  return make_type_sys("TINYINT", TID_I1, 1, 0, 0, tiny_cmp, tiny_output);
}
TType *make_type_smallint() {
  return make_type_sys("SMALLINT", TID_I2, 2, 0, 0, short_cmp, short_output);
}
TType *make_type_integer() {
  return make_type_sys("INTEGER", TID_I4, 4, 0, 0, int_cmp, int_output);
}
TType *make_type_bigint() {
  return make_type_sys("BIGINT", TID_I8, 8, 0, 0, long_cmp, long_output);
}

int tiny_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int8_t>(a, b); }
int short_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int16_t>(a, b); }
int int_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int32_t>(a, b); }
int long_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int64_t>(a, b); }

int w_int_cmp_int_op(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int64_t x = read_width(a, la), y = read_width(b, lb);
  return x > y ? 1 : (x < y ? -1 : 0);
}

int tiny_output(ZMVar *v, DBC *sess) { return output<int8_t>(v, sess); }
int short_output(ZMVar *v, DBC *sess) { return output<int16_t>(v, sess); }
int int_output(ZMVar *v, DBC *sess) { return output<int32_t>(v, sess); }
int long_output(ZMVar *v, DBC *sess) { return output<int64_t>(v, sess); }
