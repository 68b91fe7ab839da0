// TIME functions (time_type.h): GETHOUR/MINUTE/SECOND and their EXTRACT_
// names, TRUNC, ROUND and TO_CHAR/STROF/TO_NCHAR, plus the unit and format
// steps the zoned versions share.
//
// Departures kept on purpose: TRUNC takes 'M' (as ROUND does) for minutes,
// so TRUNC(t, 'MI') truncates to the minute; ROUND of the last half second,
// minute or hour of the day wraps to 00:00:00 like all TIME arithmetic,
// instead of producing 24:00:00, which no text can give back.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/err.h"
#include "types/dt_core.h"
#include "types/time_type.h"

namespace {

inline int32_t tval(const ZMVar *v) { return var_get<int32_t>(v); }

char unit_char(const ZMVar *unit) { return var_len(unit) ? var_ptr(unit)[0] : '\0'; }

[[noreturn]] void bad_unit(const ZMVar *unit) {
  char text[32];
  uint32_t n = std::min<uint32_t>(var_len(unit), sizeof text - 1);
  memcpy(text, var_ptr(unit), n);
  text[n] = 0;
  zm_raise(ERROR, 387, text);
  __builtin_unreachable();
}

inline int32_t round_to(int32_t ms, int32_t step) {
  int32_t rem = ms % step;
  return day_ms((int64_t)ms - rem + (rem >= step / 2 ? step : 0));
}

}  // namespace

int32_t time_trunc_by(int32_t ms, const ZMVar *unit) {
  switch (unit_char(unit)) {
    case 'H': case 'h': return ms - ms % 3600000;
    case 'M': case 'm': return ms - ms % 60000;
    case 'S': case 's': return ms - ms % 1000;
    default: return ms;
  }
}

int32_t time_round_by(int32_t ms, const ZMVar *unit) {
  switch (unit_char(unit)) {
    case 'H': case 'h': return round_to(ms, 3600000);
    case 'M': case 'm': return round_to(ms, 60000);
    case 'S': case 's': return round_to(ms, 1000);
    default: bad_unit(unit);
  }
}

void time_set_text(ZMVar *r, const char *text, int min_buf) {
  uint32_t n = (uint32_t)strlen(text);
  char *b = var_reserve(r, std::max<uint32_t>(n + 2, (uint32_t)min_buf));
  memcpy(b, text, n);
  b[n] = b[n + 1] = 0;
  var_set_buf_len(r, n);
}

void time_format_to(int32_t ms, const ZMVar *fmt, const char *zone, int min_buf, ZMVar *r) {
  char f[32];
  uint32_t fl = std::min<uint32_t>(var_len(fmt), sizeof f - 1);
  memcpy(f, var_ptr(fmt), fl);
  f[fl] = 0;
  tagDateTime tm;
  memset(&tm, 0, sizeof tm);
  tm.secs = ms / 1000;
  tm.usecs = ms % 1000 * 1000;
  // A short format fits the stack; a format that expands (repeated DAY or
  // J codes) is printed again into a block of the length it reported.
  char small[256];
  const char *zs = zone ? zone : "";
  int n = tm2str(tm, small, f, (int)sizeof small);
  if (n < (int)sizeof small - 8) {
    strcat(small, zs);
    time_set_text(r, small, min_buf);
    return;
  }
  std::vector<char> big((size_t)n + 16);
  tm2str(tm, big.data(), f, n + 1);
  strcat(big.data(), zs);
  time_set_text(r, big.data(), min_buf);
}

void get_hour_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<int32_t>(r, tval(a) / 3600000);
}
void get_minute_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  int32_t c = tval(a);
  var_set_scalar<int32_t>(r, c / 60000 - c / 3600000 * 60);
}
void get_second_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<double>(r, tval(a) % 60000 / 1000.0);
}

void trunc_t_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  var_set_scalar<int32_t>(r, time_trunc_by(tval(a), a + 1));
}
void trunc_t1_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  int32_t c = tval(a);
  var_set_scalar<int32_t>(r, c - c % 1000);
}
void round_t_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  var_set_scalar<int32_t>(r, time_round_by(tval(a), a + 1));
}
void round_t1_time(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<int32_t>(r, round_to(tval(a), 1000));
}

void time2char(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  time_format_to(tval(a), a + 1, nullptr, 36, r);
}
void time2char1(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  char buf[TIME_TEXT_SIZE];
  time2str(tval(a), buf);
  time_set_text(r, buf, 32);
}
