// Calendar core and the date/time format engine: the stored forms of the
// temporal types, the broken-down record every conversion passes through,
// and the format language that prints and parses it.
//
// Stored forms (host order, inline in the cell unless said otherwise):
//   DATE       i32 days since 1970-01-01
//   DATETIME   i64 microseconds since 1970-01-01 00:00:00, no zone
//   DATETIME WITH TIME ZONE  10 bytes out of line: i64 utc_usecs, i16 tz_min
// The calendar is proleptic Gregorian with astronomical years (0 = 1 BC).
//
// Files: dt_calendar.cpp (tables, the four conversions, month arithmetic),
// dt_fmt_token.cpp (the code recogniser next_tfmt), dt_fmt_print.cpp
// (tm2str), dt_fmt_parse.cpp (str2tm, str2date, str2dt).
//
// Every routine is a pure function of its arguments, constant tables and
// the settings it reads (def_timefmt, g_sys_timez); any thread may call it.
#pragma once

#include <cstdint>

// Broken-down date/time. Callers that need the zone fields clear the whole
// record first: date2tm and dt2tm leave tz_min and has_tz as they were.
struct tagDateTime {
  int32_t year;    // astronomical year
  int32_t month;   // 1..12
  int32_t day;     // 1..31
  int32_t wday;    // 0 = Sunday .. 6; written only by date2tm/dt2tm
  int32_t secs;    // seconds since midnight, 0..86399
  int32_t usecs;   // 0..999999
  int16_t tz_min;  // minutes east of UTC; written only by str2tm
  uint8_t has_tz;  // 1 when the parsed text carried an offset
  uint8_t spare;
};

inline constexpr int64_t USECS_PER_DAY = 86400000000LL;

// ---- calendar tables -------------------------------------------------------

// Days before each month: [0..12] common year, [13..25] leap year; the 13th
// entry of each half is the year length.
extern const int32_t mtod[26];
// (month, day) of each 0-based day of a common / leap year.
extern const int32_t day2md[365][2];
extern const int32_t day2md_rn[366][2];
// Days of each month of a common year, indexed 1..12 (index 0 unused).
extern const int32_t month_days[13];

inline bool is_leap_year(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// Length of the month (1..12) of that year.
int32_t days_in_month(int32_t year, int32_t month);

// ---- the four conversions --------------------------------------------------

// DATE of year/month/day; never fails, does not validate (day past the
// month's end counts on).
int32_t tm2date(const tagDateTime *tm);
// year, month, day, wday; secs = usecs = 0. Error 608 when year > 9999.
void date2tm(int32_t date, tagDateTime *tm);
// DATETIME of year/month/day/secs/usecs; never fails.
int64_t tm2dt(const tagDateTime *tm);
// year, month, day, wday, secs, usecs. Error 608 when year > 9999.
void dt2tm(int64_t dt, tagDateTime *tm);

// Month arithmetic shared by the date types: moves year/month of `tm` by
// `months` (carrying into the year, both ways) and clamps the day to the
// length of the new month (2024-01-31 + 1 month = 2024-02-29); the other
// fields are kept. Any 32-bit count keeps the year within 32 bits; range
// checks of the count and of the resulting year are the caller's.
void tm_add_months(tagDateTime *tm, int32_t months);

// ---- format engine ----------------------------------------------------------

// Code numbers returned by next_tfmt.
enum TfmtCode : int {
  TF_END = 0,
  TF_AD = 1, TF_AM, TF_BC, TF_DAY, TF_D, TF_DD, TF_DDD, TF_DY, TF_HH, TF_HH24,
  TF_J, TF_MI, TF_MM, TF_MON, TF_MONTH, TF_PM, TF_SS, TF_SSS, TF_SSSS,
  TF_SSSSS, TF_SSSSSS, TF_SSSSSSS, TF_SSSSSSSS, TF_YY, TF_YYY, TF_YYYY,
  TF_LITERAL = 27
};

// UTF-8 week-day names for DAY, Sunday first.
extern const char *const week_days2[7];

// Next code of the format at `fmt`, advancing it. A literal run (no 7-bit
// letters or digits) is copied NUL-terminated into `token` (32 bytes) and
// gives TF_LITERAL. Returns TF_END at the end, on a word that starts no code
// (cursor left there) and on a literal run over 31 bytes (cursor moved past).
int next_tfmt(const char *&fmt, char *token);

// Prints `tm` by `fmt` (null or empty: the default format, def_timefmt)
// into `out`, which holds `out_size` bytes: the text is cut to fit and is
// always NUL-terminated when out_size > 0. Returns the length of the whole
// text, so a result >= out_size means it was cut (size a buffer of result
// + 1 and call again). Error 387 for AD, BC, DY, MON, MONTH; an unknown word
// or an overlong literal ends the text silently.
int tm2str(const tagDateTime &tm, char *out, const char *fmt, int out_size);

// Parses `text` by `fmt` (null or empty: the default format). `prec` is the
// number of fraction digits kept (0..6; anything else means 6). On a match
// fills year, month, day, secs, usecs, tz_min, has_tz and returns true;
// otherwise returns false and leaves `tm` unchanged. Never raises.
bool str2tm(const char *text, const char *fmt, int prec, tagDateTime &tm);

// DATE / DATETIME of the parsed text (zone ignored); error 608 on mismatch.
int32_t str2date(const char *text, const char *fmt, int prec);
int64_t str2dt(const char *text, const char *fmt, int prec);

// The default format: the current value of the setting def_timefmt.
const char *def_time_format();
