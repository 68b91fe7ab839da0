// Sort compares and client output of TIME and TIME WITH TIME ZONE
// (time_type.h).
//
// Client wire form of one value:
//   NULL                  00 00 00 00
//   TIME, binary          00 00 00 04, then the milliseconds as a big-endian
//                         i32 (10:20:30 -> 02 38 15 B0)
//   TIME WITH TIME ZONE   00 00 00 06, then utc_ms (big-endian i32) and
//                         tz_min (big-endian i16)
//   text results          the length, then the canonical text with a
//                         fraction printed by "%f" (10:20:5.500000)
// Sort compares put an absent (NULL) image after every value; zoned images
// order by the instant they name.
#include "types/key_ops.h"
#include "types/sess_io.h"
#include "types/time_type.h"

namespace {

inline int sign3(int32_t x, int32_t y) { return x > y ? 1 : (x < y ? -1 : 0); }

inline void put_be(unsigned char *p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = (unsigned char)v;
}

}  // namespace

int time_cmp(const void *a, int, const void *b, int) { return key_sort_cmp<int32_t>(a, b); }

int timez_cmp(const void *a, int, const void *b, int) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  return sign3(day_ms(x), day_ms(y));
}

int time_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  int32_t c = var_get<int32_t>(v);
  if (sess_char_results(sess)) {
    char buf[TIME_TEXT_SIZE];
    time_print(c, nullptr, true, buf);
    return sess_send_value(sess, buf, (int)strlen(buf));
  }
  unsigned char be[4];
  put_be(be, (uint32_t)c, 4);
  return sess_send_value(sess, be, 4);
}

int timez_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v)) return NetSendI4(sess, 0);
  TimeZ z = timez_get(v);
  if (sess_char_results(sess)) {
    char zone[16], buf[TIME_TEXT_SIZE];
    timez_zone_text(z.tz_min, zone);
    time_print(tz_local(z), zone, true, buf);
    return sess_send_value(sess, buf, (int)strlen(buf));
  }
  unsigned char be[6];
  put_be(be, (uint32_t)z.utc_ms, 4);
  put_be(be + 4, (uint16_t)z.tz_min, 2);
  return sess_send_value(sess, be, 6);
}
