// DATE and DATETIME sort compares and client output (date_type.h).
//
// Client wire form of one value:
//   character results (login RESULT=CHAR): 4-byte big-endian length n,
//     then the text: DATE "yyyy-mm-dd", DATETIME "yyyy-mm-dd hh24:mi:sssss"
//     (three fraction digits, cut);
//   otherwise: length 4 and the day count, or length 8 and the value in
//     whole milliseconds (floor of the microseconds), most significant
//     byte first;
//   NULL in either mode: the length 0 alone.
#include "types/date_int.h"
#include "types/date_type.h"
#include "types/key_ops.h"
#include "types/sess_io.h"

namespace {

// A key of either type in microseconds. A DATE beyond +-106,751,991 days
// (far outside the calendar) saturates instead of wrapping, so the order
// of such keys is kept against any DATETIME.
int64_t key_usecs(const void *p, int len) {
  if (len == 4) {
    int32_t d;
    memcpy(&d, p, 4);
    int64_t us;
    if (__builtin_mul_overflow((int64_t)d, USECS_PER_DAY, &us)) return d < 0 ? INT64_MIN : INT64_MAX;
    return us;
  }
  int64_t v;
  memcpy(&v, p, 8);
  return v;
}

template <class T>
int send_be(DBC *sess, T x) {
  unsigned char be[sizeof(T)];
  uint64_t u = (uint64_t)(int64_t)x;
  for (int i = (int)sizeof(T) - 1; i >= 0; --i, u >>= 8) be[i] = (unsigned char)u;
  return sess_send_value(sess, be, (int)sizeof(T));
}

int send_text(DBC *sess, const tagDateTime &tm, const char *fmt) {
  char buf[64];  // the fixed formats print at most 30 bytes
  int n = tm2str(tm, buf, fmt, (int)sizeof buf);
  return sess_send_value(sess, buf, n < (int)sizeof buf ? n : (int)sizeof buf - 1);
}

}  // namespace

int date_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int32_t>(a, b); }
int datetime_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int64_t>(a, b); }

int w_date_cmp_datetime_op(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int64_t x = key_usecs(a, la), y = key_usecs(b, lb);
  return x > y ? 1 : (x < y ? -1 : 0);
}

int date_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  int32_t d = date_of(v);
  if (sess_char_results(sess)) {
    tagDateTime tm{};
    date2tm(d, &tm);
    return send_text(sess, tm, "yyyy-mm-dd");
  }
  return send_be<int32_t>(sess, d);
}

int datetime_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  int64_t us = dt_of(v);
  if (sess_char_results(sess)) {
    tagDateTime tm{};
    dt2tm(us, &tm);
    return send_text(sess, tm, "yyyy-mm-dd hh24:mi:sssss");
  }
  return send_be<int64_t>(sess, floor_div(us, 1000));
}
