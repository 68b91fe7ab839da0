// MIN and MAX over TIME and TIME WITH TIME ZONE (time_type.h).
//
// State layouts (zero-filled by the caller before ini):
//   TIME  offset 0 i32 value, offset 4 u8 has_value                (5 bytes)
//   TZ    offset 0 i32 utc_ms, offset 4 i16 tz_min, offset 6 u8 has_value (7)
// Zoned values are ordered by the instant they name and the whole image of
// the chosen one is kept; of equal instants the first one seen stays.
#include "types/time_type.h"

namespace {

template <bool Max>
inline bool better(int32_t x, int32_t cur) {
  return Max ? x > cur : x < cur;
}

template <bool Max>
void t_fold(char *s, int32_t x) {
  int32_t cur;
  memcpy(&cur, s, 4);
  if (!s[4] || better<Max>(x, cur)) {
    memcpy(s, &x, 4);
    s[4] = 1;
  }
}

template <bool Max>
void tz_fold(char *s, const char *img) {
  TimeZ x, cur;
  memcpy(&x.utc_ms, img, 4);
  memcpy(&x.tz_min, img + 4, 2);
  memcpy(&cur.utc_ms, s, 4);
  memcpy(&cur.tz_min, s + 4, 2);
  if (!s[6] || better<Max>(tz_instant(x), tz_instant(cur))) {
    memcpy(s, img, 6);
    s[6] = 1;
  }
}

void t_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  if (!s[4]) return var_set_null(r);
  int32_t x;
  memcpy(&x, s, 4);
  var_set_scalar<int32_t>(r, x);
}

void tz_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  if (!s[6]) return var_set_null(r);
  TimeZ z;
  memcpy(&z.utc_ms, s, 4);
  memcpy(&z.tz_min, s + 4, 2);
  timez_set(r, z.utc_ms, z.tz_min);
}

}  // namespace

void time_min_ini(void *) {}
void time_min_final(void *) {}
void time_min(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) t_fold<false>((char *)st, var_get<int32_t>(v));
}
void time_min_merge(void *st, void *o) {
  const char *os = (const char *)o;
  int32_t x;
  memcpy(&x, os, 4);
  if (os[4]) t_fold<false>((char *)st, x);
}
void time_min_result(void *st, ZMVar *r) { t_result(st, r); }

void time_max_ini(void *) {}
void time_max_final(void *) {}
void time_max(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) t_fold<true>((char *)st, var_get<int32_t>(v));
}
void time_max_merge(void *st, void *o) {
  const char *os = (const char *)o;
  int32_t x;
  memcpy(&x, os, 4);
  if (os[4]) t_fold<true>((char *)st, x);
}
void time_max_result(void *st, ZMVar *r) { t_result(st, r); }

void timez_min_ini(void *) {}
void timez_min_final(void *) {}
void timez_min(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) tz_fold<false>((char *)st, var_ptr(v));
}
void timez_min_merge(void *st, void *o) {
  if (((const char *)o)[6]) tz_fold<false>((char *)st, (const char *)o);
}
void timez_min_result(void *st, ZMVar *r) { tz_result(st, r); }

void timez_max_ini(void *) {}
void timez_max_final(void *) {}
void timez_max(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) tz_fold<true>((char *)st, var_ptr(v));
}
void timez_max_merge(void *st, void *o) {
  if (((const char *)o)[6]) tz_fold<true>((char *)st, (const char *)o);
}
void timez_max_result(void *st, ZMVar *r) { tz_result(st, r); }
