// DATETIME WITH TIME ZONE sort compare, client output and MIN/MAX
// (dtz_type.h).
//
// Client wire form of one value:
//   NULL          00 00 00 00
//   binary        00 00 00 0A, utc_usecs as a big-endian i64 (microseconds),
//                 tz_min as a big-endian i16
//   text results  the length, then the local time under
//                 "yyyy-mm-dd hh24:mi:sssss" and the offset
//                 (2024-01-02 03:04:05.678+08:00)
// The sort compare puts an absent (NULL) image before every value.
//
// MIN/MAX state: offset 0 i64 utc_usecs, 8 i16 tz_min, 10 u8 has_value;
// the whole image of the kept value, the first of equal instants.
#include "types/date_int.h"
#include "types/dtz_type.h"
#include "types/sess_io.h"

namespace {

template <bool Max>
void fold(char *s, const char *img) {
  int64_t x, cur;
  memcpy(&x, img, 8);
  memcpy(&cur, s, 8);
  if (!s[10] || (Max ? x > cur : x < cur)) {
    memcpy(s, img, 10);
    s[10] = 1;
  }
}

void result(void *st, ZMVar *r) {
  const char *s = (const char *)st;
  if (!s[10]) return var_set_null(r);
  int64_t utc;
  int16_t tz;
  memcpy(&utc, s, 8);
  memcpy(&tz, s + 8, 2);
  dtz_set(r, utc, tz);
}

}  // namespace

int datetimez_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  int64_t x, y;
  memcpy(&x, a, 8);
  memcpy(&y, b, 8);
  return x > y ? 1 : (x < y ? -1 : 0);
}

int datetimez_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  DtzVal z = dtz_get(v);
  if (sess_char_results(sess)) {
    ZMVar t = {};
    dtz2s(z.local(), z.tz_min, "yyyy-mm-dd hh24:mi:sssss", &t);
    int rc = sess_send_value(sess, var_ptr(&t), (int)var_len(&t));
    var_release(&t);
    return rc;
  }
  unsigned char be[10];
  uint64_t u = (uint64_t)z.utc;
  for (int i = 7; i >= 0; --i, u >>= 8) be[i] = (unsigned char)u;
  be[8] = (unsigned char)((uint16_t)z.tz_min >> 8);
  be[9] = (unsigned char)z.tz_min;
  return sess_send_value(sess, be, 10);
}

void datetimez_min_ini(void *) {}
void datetimez_min_final(void *) {}
void datetimez_min(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) fold<false>((char *)st, var_ptr(v));
}
void datetimez_min_merge(void *st, void *o) {
  if (((const char *)o)[10]) fold<false>((char *)st, (const char *)o);
}
void datetimez_min_result(void *st, ZMVar *r) { result(st, r); }

void datetimez_max_ini(void *) {}
void datetimez_max_final(void *) {}
void datetimez_max(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) fold<true>((char *)st, var_ptr(v));
}
void datetimez_max_merge(void *st, void *o) {
  if (((const char *)o)[10]) fold<true>((char *)st, (const char *)o);
}
void datetimez_max_result(void *st, ZMVar *r) { result(st, r); }
