// DATETIME WITH TIME ZONE (type id 14): an instant and the offset it was
// written with.
//
// Stored image (10 bytes, host order, out of line in the cell's own
// buffer; readers also take it from the data word):
//   offset 0  i64  utc_usecs  microseconds since 1970-01-01 00:00:00 UTC
//   offset 8  i16  tz_min     offset in minutes east of UTC
// The local wall-clock time is utc_usecs + tz_min * 60,000,000. Values
// compare by utc_usecs alone; NULL sorts first. Calendar functions work on
// the local time except month arithmetic, NEXT_DAY and OVERLAPS, which use
// the UTC calendar. Text without an offset takes the server's zone
// g_sys_timez.
//
// Shapes as in int_type.h. Errors (level 3): 71 a BINARY that is not 10
// bytes, 73 arithmetic out of range, 380 a month result beyond year
// +-99,999, 387 an unknown TRUNC/ROUND unit, 607 text too long, 608 text
// that does not parse or a value past year 9999. The zone text parser is in
// dt_zone_text.h.
//
// Files: dtz_ops.cpp (comparisons, BETWEEN, arithmetic, OVERLAPS),
// dtz_funcs.cpp (field extraction, ADD_MONTHS .. ROUND), dtz_conv.cpp
// (text both ways, casts), dtz_out.cpp (sort compare, client output, MIN
// and MAX).
#pragma once

#include <cstdint>
#include <cstring>

#include "types/zm_var.h"

struct DBC;
struct tagDateTime;

struct DtzVal {
  int64_t utc;
  int16_t tz_min;
  int64_t local() const { return utc + tz_min * 60000000LL; }
};

inline DtzVal dtz_get(const ZMVar *v) {
  const char *p = var_ptr(v);
  DtzVal z;
  memcpy(&z.utc, p, 8);
  memcpy(&z.tz_min, p + 8, 2);
  return z;
}
// Writes a DATETIME WITH TIME ZONE result (10 bytes, out of line).
void dtz_set(ZMVar *r, int64_t utc, int16_t tz_min);
// The local time `local` stored with offset tz_min.
inline void dtz_set_local(ZMVar *r, int64_t local, int16_t tz_min) {
  dtz_set(r, local - tz_min * 60000000LL, tz_min);
}
// Text of `local` printed by `fmt` (null: the default format) followed by
// the offset ("+HH:MM", or "-HH:MM" for offsets <= 0), as the CHAR result.
void dtz2s(int64_t local, int16_t tz_min, const char *fmt, ZMVar *r);

int datetimez_cmp(const void *a, int la, const void *b, int lb);
int datetimez_output(ZMVar *v, DBC *sess);

void datetimez_e_cmp(ZMVar *a, ZMVar *r);
void datetimez_ne_cmp(ZMVar *a, ZMVar *r);
void datetimez_l_cmp(ZMVar *a, ZMVar *r);
void datetimez_le_cmp(ZMVar *a, ZMVar *r);
void datetimez_g_cmp(ZMVar *a, ZMVar *r);
void datetimez_ge_cmp(ZMVar *a, ZMVar *r);
void dtz_between00(ZMVar *a, ZMVar *r);
void dtz_between01(ZMVar *a, ZMVar *r);
void dtz_between10(ZMVar *a, ZMVar *r);
void dtz_between11(ZMVar *a, ZMVar *r);
void datetimez_sub_t(ZMVar *a, ZMVar *r);     // - DTZ -> INTERVAL DAY TO SECOND
// Differences of the UTC calendar dates in months (INTERVAL YEAR TO MONTH /
// MONTH) and whole years (INTERVAL YEAR); the registries hold no records
// for them: query analysis builds those.
void dtz_sub_t_ym(ZMVar *a, ZMVar *r);
void dtz_sub_t_y(ZMVar *a, ZMVar *r);
void datetimez_add_tl(ZMVar *a, ZMVar *r);    // +- INTERVAL DAY TO SECOND
void datetimez_sub_tl(ZMVar *a, ZMVar *r);
void datetimez_add_tl2(ZMVar *a, ZMVar *r);   // +- INTERVAL YEAR TO MONTH
void datetimez_sub_tl2(ZMVar *a, ZMVar *r);
void datetimez_add_day(ZMVar *a, ZMVar *r);   // +- DOUBLE days
void datetimez_sub_day(ZMVar *a, ZMVar *r);
void overlaps_dtz(ZMVar *a, ZMVar *r);        // (s1, e1, s2, e2)
void overlaps1_dtz(ZMVar *a, ZMVar *r);       // (s1, DAY TO SECOND, s2, DAY TO SECOND)

void get_date_dtz(ZMVar *a, ZMVar *r);
void get_time_dtz(ZMVar *a, ZMVar *r);
void get_hour_dtz(ZMVar *a, ZMVar *r);
void get_minute_dtz(ZMVar *a, ZMVar *r);
void get_second_dtz(ZMVar *a, ZMVar *r);
void get_day_dtz(ZMVar *a, ZMVar *r);
void get_month_dtz(ZMVar *a, ZMVar *r);
void get_year_dtz(ZMVar *a, ZMVar *r);
void months_between_dtz(ZMVar *a, ZMVar *r);
void last_day_dtz(ZMVar *a, ZMVar *r);
void add_months_dtz(ZMVar *a, ZMVar *r);
void next_day1_dtz(ZMVar *a, ZMVar *r);
void next_day_dtz(ZMVar *a, ZMVar *r);
void trunc_t1_dtz(ZMVar *a, ZMVar *r);
void round_t1_dtz(ZMVar *a, ZMVar *r);
void trunc_t_dtz(ZMVar *a, ZMVar *r);
void round_t_dtz(ZMVar *a, ZMVar *r);

void dtz2char1(ZMVar *a, ZMVar *r);     // by the session format
void dtz2char(ZMVar *a, ZMVar *r);      // by the given format
void str2dtz_p1(ZMVar *a, ZMVar *r);    // TO_TIMESTAMPZ(text)
void str2dtz_p2(ZMVar *a, ZMVar *r);    // TO_TIMESTAMPZ(text, format)
void str_to_dtz(ZMVar *s, int32_t prec, ZMVar *r);
void dt_to_dtz(ZMVar *s, int32_t prec, ZMVar *r);
void bin_to_dtz(ZMVar *s, int32_t prec, ZMVar *r);
void dtz_to_str(ZMVar *s, int32_t prec, ZMVar *r);

// MIN and MAX: state i64 utc_usecs, i16 tz_min, u8 has_value (11 bytes).
#define ZM_DTZ_AGGR_DECL(p)           \
  void p##_ini(void *st);             \
  void p(void *st, ZMVar *v);         \
  void p##_final(void *st);           \
  void p##_merge(void *st, void *o);  \
  void p##_result(void *st, ZMVar *r);
ZM_DTZ_AGGR_DECL(datetimez_min)
ZM_DTZ_AGGR_DECL(datetimez_max)
#undef ZM_DTZ_AGGR_DECL
