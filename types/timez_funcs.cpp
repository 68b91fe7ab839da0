// TIME WITH TIME ZONE functions (time_type.h): extraction, TRUNC, ROUND and
// TO_CHAR/STROF/TO_NCHAR.
//
// All work on the local time of day reduced into one day (tz_local). TRUNC
// and ROUND store the new local time minus the offset and keep the offset:
// TRUNC of '01:00:00.5+08:00' is 01:00:00+08:00 although its utc_ms is
// negative. Reducing first also gives sound results for values whose local
// time left the day through interval arithmetic.
#include "types/time_type.h"

namespace {

inline void set_local(ZMVar *r, int32_t local, int16_t tz_min) {
  timez_set(r, (int32_t)(local - tz_min * 60000), tz_min);
}

}  // namespace

void get_hour_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<int32_t>(r, tz_local(timez_get(a)) / 3600000);
}
void get_minute_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  int32_t l = tz_local(timez_get(a));
  var_set_scalar<int32_t>(r, l / 60000 - l / 3600000 * 60);
}
void get_second_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<double>(r, tz_local(timez_get(a)) % 60000 / 1000.0);
}

void trunc_t_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  TimeZ z = timez_get(a);
  set_local(r, time_trunc_by(tz_local(z), a + 1), z.tz_min);
}
void trunc_t1_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  TimeZ z = timez_get(a);
  int32_t l = tz_local(z);
  set_local(r, l - l % 1000, z.tz_min);
}
void round_t_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  TimeZ z = timez_get(a);
  set_local(r, time_round_by(tz_local(z), a + 1), z.tz_min);
}
void round_t1_timez(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  TimeZ z = timez_get(a);
  ZMVar unit = {};
  var_set_scalar<char>(&unit, 'S');
  set_local(r, time_round_by(tz_local(z), &unit), z.tz_min);
}

void timez2char(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  TimeZ z = timez_get(a);
  char zone[16];
  timez_zone_text(z.tz_min, zone);
  time_format_to(tz_local(z), a + 1, zone, 48, r);
}
void timez2char1(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  char buf[TIME_TEXT_SIZE];
  timez2s(var_ptr(a), buf);
  time_set_text(r, buf, 32);
}
