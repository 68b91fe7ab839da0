// DATETIME WITH TIME ZONE text and casts (dtz_type.h): TO_CHAR/STROF/
// TO_NCHAR, TO_TIMESTAMPZ, and the casts from CHAR, DATETIME and BINARY
// and to CHAR.
//
// Text read as a value: at most 48 bytes (error 607 beyond), all of them
// read, leading spaces skipped; a text that begins with DATE (DATETIME) or
// TIMESTAMP holds the value as a quoted literal. Parsed by the session's
// format (or the given one); an offset in the text is the value's zone,
// otherwise the server's zone g_sys_timez is.
#include "base/setup.h"
#include "types/date_int.h"
#include "types/dtz_type.h"
#include "types/time_type.h"

namespace {

constexpr uint32_t MAX_DTZ_TEXT = 48;

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool starts_with_word(const char *p, const char *w) {
  for (; *w; ++p, ++w)
    if (upper(*p) != *w) return false;
  return true;
}

// The value text of `s` into `out` (MAX_DTZ_TEXT + 1 bytes); false (NULL
// result) for an empty text.
bool dtz_text(const ZMVar *s, char *out) {
  uint32_t n = var_len(s);
  if (n == 0) return false;
  if (n > MAX_DTZ_TEXT) dt_raise(607);
  memcpy(out, var_ptr(s), n);
  out[n] = 0;
  char *p = out;
  while (*p == ' ') ++p;
  if (starts_with_word(p, "DATE") || starts_with_word(p, "TIMESTAMP")) {
    char *open = strchr(p, '\'');
    if (!open) dt_raise(608);
    char *close = strchr(open + 1, '\'');
    if (!close) dt_raise(608);
    for (const char *q = close + 1; *q; ++q)
      if (*q != ' ') dt_raise(608);
    *close = 0;
    p = open + 1;
  }
  memmove(out, p, strlen(p) + 1);
  return true;
}

void parse_to(const ZMVar *s, const char *fmt, int prec, ZMVar *r) {
  char text[MAX_DTZ_TEXT + 1];
  if (!dtz_text(s, text)) return var_set_null(r);
  tagDateTime tm = {};
  if (!str2tm(text, fmt, prec, tm)) dt_raise(608);
  int64_t local = tm2dt(&tm);
  if (tm.has_tz) return dtz_set_local(r, local, tm.tz_min);
  int32_t sys = g_sys_timez;
  dtz_set(r, local - sys * 1000000LL, (int16_t)(sys / 60));
}

}  // namespace

void dtz2s(int64_t local, int16_t tz_min, const char *fmt, ZMVar *r) {
  tagDateTime tm = {};
  dt2tm(local, &tm);
  dt_print_result(tm, fmt, r);
  char zone[16];
  timez_zone_text(tz_min, zone);
  appendStr(r, zone, (int)strlen(zone));
}

void dtz2char1(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  DtzVal z = dtz_get(a);
  dtz2s(z.local(), z.tz_min, sess_time_fmt(), r);
}

void dtz2char(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  DtzVal z = dtz_get(a);
  TextArg f(a + 1, 31);
  dtz2s(z.local(), z.tz_min, f.s, r);
}

void dtz_to_str(ZMVar *s, int32_t, ZMVar *r) { dtz2char1(s, r); }

void str2dtz_p1(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  parse_to(a, sess_time_fmt(), 6, r);
}

void str2dtz_p2(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg f(a + 1, 31);
  parse_to(a, f.s, 6, r);
}

void str_to_dtz(ZMVar *s, int32_t prec, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  parse_to(s, sess_time_fmt(), prec, r);
}

void dt_to_dtz(ZMVar *s, int32_t, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  int32_t sys = g_sys_timez;
  dtz_set(r, add_checked(dt_of(s), -(int64_t)sys * 1000000), (int16_t)(sys / 60));
}

void bin_to_dtz(ZMVar *s, int32_t, ZMVar *r) {
  if (dt_any_null(s, 1, r)) return;
  if (var_len(s) != 10) dt_raise(ERR_DATA_FORMAT);
  DtzVal z = dtz_get(s);
  dtz_set(r, z.utc, z.tz_min);
}
