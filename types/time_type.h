// TIME (type id 11) and TIME WITH TIME ZONE (type id 12).
//
// Stored forms (host order, inline in the cell's data word):
//   TIME  i32 milliseconds since midnight, 0 .. 86,399,999
//   TIME WITH TIME ZONE  6 bytes: i32 utc_ms, i16 tz_min
//     utc_ms is the local time of day minus tz_min * 60,000, not reduced
//     into one day (text input gives -53,940,000 .. 133,139,999); tz_min is
//     the writer's offset in minutes east of UTC, -779 .. 899. Readers also
//     accept the 6-byte image out of line.
// Two zoned values name the same instant when their utc_ms agree modulo one
// day: comparisons, sort, BETWEEN, MIN/MAX and subtraction all use
// `tz_instant`, so '01:00+08:00' equals '17:00+00:00'.
//
// Routine shapes follow the type-family anatomy (types/README.md). All are
// re-entrant, touch only their cells and states, and allocate only result
// text.
//
// Files: time_text.cpp (text in and out: str2time, time2str, str2timez,
// timez2s), time_ops.cpp and timez_ops.cpp (comparisons, BETWEEN,
// arithmetic), time_funcs.cpp and timez_funcs.cpp (extraction, TRUNC,
// ROUND, TO_CHAR), time_conv.cpp (casts), time_aggr.cpp (MIN, MAX),
// time_out.cpp (descriptors' sort compares and client output).
#pragma once

#include <cstdint>
#include <cstring>

#include "types/zm_var.h"

struct DBC;

inline constexpr int32_t MS_PER_DAY = 86400000;
// Room for any text time2str or timez2s writes, NUL included.
inline constexpr int TIME_TEXT_SIZE = 48;

// ---- the zoned image ---------------------------------------------------------

struct TimeZ {
  int32_t utc_ms;
  int16_t tz_min;
};

inline int32_t day_ms(int64_t x) {
  int64_t r = x % MS_PER_DAY;
  return (int32_t)(r < 0 ? r + MS_PER_DAY : r);
}
inline TimeZ timez_get(const ZMVar *v) {
  const char *p = var_ptr(v);
  TimeZ z;
  memcpy(&z.utc_ms, p, 4);
  memcpy(&z.tz_min, p + 4, 2);
  return z;
}
// The instant a zoned value names, as milliseconds of the UTC day.
inline int32_t tz_instant(const TimeZ &z) { return day_ms(z.utc_ms); }
// Local time of day, reduced into one day.
inline int32_t tz_local(const TimeZ &z) { return day_ms((int64_t)z.utc_ms + z.tz_min * 60000LL); }
// Writes a zoned result: an owned object is released first; the flag byte
// becomes exactly "not NULL".
void timez_set(ZMVar *r, int32_t utc_ms, int16_t tz_min);

// ---- text --------------------------------------------------------------------

// TIME of the text; `prec` fraction digits kept (0..6, else 6), the rest
// cut. Error 608 on bad text.
int32_t str2time(const char *text, int prec);
// Canonical TIME text into `buf` (TIME_TEXT_SIZE bytes): "08:05:07", or
// "08:05:7.25" with milliseconds.
void time2str(int32_t count, char *buf);
// Local time of day (bits 0-31), zone minutes (bits 32-47, two's
// complement) and bit 48 when the text carried a zone. Error 608 on bad
// text or a zone outside -12:59 .. +14:59.
int64_t str2timez(const char *text, int prec);
inline constexpr int64_t TIMEZ_HAS_ZONE = 1LL << 48;
// Canonical zoned text of a 6-byte image into `buf` (TIME_TEXT_SIZE):
// local time, then "+HH:MM", or "-HH:MM" for offsets <= 0 ("-00:00").
void timez2s(const char *image, char *buf);
// The canonical text of `count` followed by `zone` (null: none); `wire`
// prints a fraction with "%f" as client output does.
void time_print(int32_t count, const char *zone, bool wire, char *buf);
// "+HH:MM" for offsets above 0, else "-HH:MM", into 16 bytes.
void timez_zone_text(int16_t tz_min, char *out);

// ---- shared by the TIME and zoned routines ------------------------------------

// TRUNC of a time of day by the first character of `unit`: H/h hours, S/s
// seconds, M/m minutes; any other unit leaves the time as it is.
int32_t time_trunc_by(int32_t ms, const ZMVar *unit);
// ROUND to the nearest second, minute or hour (S/s, M/m, H/h; half a unit
// rounds up), reduced into one day; error 387 naming any other unit.
int32_t time_round_by(int32_t ms, const ZMVar *unit);
// TO_CHAR text of a time of day by the format in `fmt` (its first 31
// bytes; empty: the default format), followed by `zone` when given, set
// out of line into `r` (own buffer of at least `min_buf` bytes).
void time_format_to(int32_t ms, const ZMVar *fmt, const char *zone, int min_buf, ZMVar *r);
// Sets NUL-terminated `text` out of line into `r`'s own buffer of at least
// `min_buf` bytes.
void time_set_text(ZMVar *r, const char *text, int min_buf);

// ---- descriptors' routines ----------------------------------------------------

int time_cmp(const void *a, int la, const void *b, int lb);
int timez_cmp(const void *a, int la, const void *b, int lb);
int time_output(ZMVar *v, DBC *sess);
int timez_output(ZMVar *v, DBC *sess);

// ---- operators and methods: f(args, res) --------------------------------------

void time_e_cmp(ZMVar *a, ZMVar *r);
void time_ne_cmp(ZMVar *a, ZMVar *r);
void time_l_cmp(ZMVar *a, ZMVar *r);
void time_le_cmp(ZMVar *a, ZMVar *r);
void time_g_cmp(ZMVar *a, ZMVar *r);
void time_ge_cmp(ZMVar *a, ZMVar *r);
void time_between00(ZMVar *a, ZMVar *r);
void time_between01(ZMVar *a, ZMVar *r);
void time_between10(ZMVar *a, ZMVar *r);
void time_between11(ZMVar *a, ZMVar *r);
void time_add_tl(ZMVar *a, ZMVar *r);
void time_sub_tl(ZMVar *a, ZMVar *r);
void time_add_th(ZMVar *a, ZMVar *r);
void time_sub_th(ZMVar *a, ZMVar *r);
void time_add_tmi(ZMVar *a, ZMVar *r);
void time_sub_tmi(ZMVar *a, ZMVar *r);
void time_add_day(ZMVar *a, ZMVar *r);
void time_sub_day(ZMVar *a, ZMVar *r);
void time_sub_time(ZMVar *a, ZMVar *r);
void get_hour_time(ZMVar *a, ZMVar *r);
void get_minute_time(ZMVar *a, ZMVar *r);
void get_second_time(ZMVar *a, ZMVar *r);
void trunc_t_time(ZMVar *a, ZMVar *r);
void trunc_t1_time(ZMVar *a, ZMVar *r);
void round_t_time(ZMVar *a, ZMVar *r);
void round_t1_time(ZMVar *a, ZMVar *r);
void time2char(ZMVar *a, ZMVar *r);
void time2char1(ZMVar *a, ZMVar *r);

void timez_e_cmp(ZMVar *a, ZMVar *r);
void timez_ne_cmp(ZMVar *a, ZMVar *r);
void timez_l_cmp(ZMVar *a, ZMVar *r);
void timez_le_cmp(ZMVar *a, ZMVar *r);
void timez_g_cmp(ZMVar *a, ZMVar *r);
void timez_ge_cmp(ZMVar *a, ZMVar *r);
void tz_between00(ZMVar *a, ZMVar *r);
void tz_between01(ZMVar *a, ZMVar *r);
void tz_between10(ZMVar *a, ZMVar *r);
void tz_between11(ZMVar *a, ZMVar *r);
void timez_add_tl(ZMVar *a, ZMVar *r);
void timez_sub_tl(ZMVar *a, ZMVar *r);
void timez_sub_timez(ZMVar *a, ZMVar *r);
void get_hour_timez(ZMVar *a, ZMVar *r);
void get_minute_timez(ZMVar *a, ZMVar *r);
void get_second_timez(ZMVar *a, ZMVar *r);
void trunc_t_timez(ZMVar *a, ZMVar *r);
void trunc_t1_timez(ZMVar *a, ZMVar *r);
void round_t_timez(ZMVar *a, ZMVar *r);
void round_t1_timez(ZMVar *a, ZMVar *r);
void timez2char(ZMVar *a, ZMVar *r);
void timez2char1(ZMVar *a, ZMVar *r);

// ---- casts: f(src, prec, res) ---------------------------------------------------

// prec: fraction digits kept from text (0..3 for a column or cast target).
void str_to_time(ZMVar *s, int32_t prec, ZMVar *r);
void str_to_timez(ZMVar *s, int32_t prec, ZMVar *r);
void dt_to_time(ZMVar *s, int32_t prec, ZMVar *r);
void time_to_str(ZMVar *s, int32_t prec, ZMVar *r);
void timez_to_str(ZMVar *s, int32_t prec, ZMVar *r);

// ---- aggregates ------------------------------------------------------------------
// TIME state (5 bytes): i32 value, u8 has_value.
// TIME WITH TIME ZONE state (7 bytes): i32 utc_ms, i16 tz_min, u8 has_value.
#define ZM_TIME_AGGR_DECL(p)          \
  void p##_ini(void *st);             \
  void p(void *st, ZMVar *v);         \
  void p##_final(void *st);           \
  void p##_merge(void *st, void *o);  \
  void p##_result(void *st, ZMVar *r);
ZM_TIME_AGGR_DECL(time_min)
ZM_TIME_AGGR_DECL(time_max)
ZM_TIME_AGGR_DECL(timez_min)
ZM_TIME_AGGR_DECL(timez_max)
#undef ZM_TIME_AGGR_DECL
