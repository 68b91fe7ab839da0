// Helpers shared by the DATE, DATETIME and DATETIME WITH TIME ZONE files
// (date_type.h, dtz_type.h): reading operands, writing results, checked
// 64-bit arithmetic, the session time format, text operands as C strings,
// and the rules the types share (week-day names of NEXT_DAY, the DATE '...'
// literal form, TO_CHAR). Internal: included only by date_*.cpp, dt_*.cpp
// and dtz_*.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "types/dt_core.h"
#include "types/zm_var.h"

// Valid range of DATETIME results of interval arithmetic: year -99998
// January 1 00:00:00 to year 99999 December 31 23:59:59.999999.
inline constexpr int64_t DT_MIN = -3217799260800000000LL;
inline constexpr int64_t DT_MAX = 3093527980799999999LL;
// Valid range of DATE results of day arithmetic (the same two days).
inline constexpr int32_t DATE_MIN = -37243047;
inline constexpr int32_t DATE_MAX = 35804721;

[[noreturn]] inline void dt_raise(int no) {
  zm_raise(ERROR, no);
  __builtin_unreachable();
}

inline int32_t date_of(const ZMVar *v) { return var_get<int32_t>(v); }
inline int64_t dt_of(const ZMVar *v) { return var_get<int64_t>(v); }

// True (and the result set NULL) when any of the first n operands is NULL.
inline bool dt_any_null(const ZMVar *a, int n, ZMVar *r) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(a + i)) {
      var_set_null(r);
      return true;
    }
  return false;
}

// Floor division and its remainder for DATETIME values: every value before
// 1970 falls on its true day with a time of day in 0..USECS_PER_DAY-1.
// The divisor is always positive here; neither form can overflow.
inline int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
inline int64_t floor_mod(int64_t a, int64_t b) {
  int64_t m = a % b;
  return m < 0 ? m + b : m;
}
inline int64_t dt_day(int64_t dt) { return floor_div(dt, USECS_PER_DAY); }
inline int64_t dt_tod(int64_t dt) { return floor_mod(dt, USECS_PER_DAY); }
// The DATE of a DATETIME: every 64-bit count of microseconds is within
// +-106,751,992 days, so the day always fits 32 bits.
inline int32_t dt_date(int64_t dt) { return (int32_t)dt_day(dt); }

// a * b + c in 64 bits; error 73 instead of wrapping.
inline int64_t mul_add_checked(int64_t a, int64_t b, int64_t c) {
  int64_t p, s;
  if (__builtin_mul_overflow(a, b, &p) || __builtin_add_overflow(p, c, &s)) dt_raise(ERR_DATA_LEN);
  return s;
}
inline int64_t add_checked(int64_t a, int64_t b) {
  int64_t s;
  if (__builtin_add_overflow(a, b, &s)) dt_raise(ERR_DATA_LEN);
  return s;
}
// A double count of microseconds, truncated toward zero; error 73 when it
// is no number or does not fit 64 bits.
int64_t usecs_of_double(double us);

// The session's time format (login TIME_FORMAT, else def_timefmt): null
// when the thread has none set, which the format engine reads as default.
const char *sess_time_fmt();

// The first `max` bytes of a text operand (up to a zero byte) as a C string.
struct TextArg {
  char s[64];
  uint32_t len;
  TextArg(const ZMVar *v, uint32_t max) {
    const char *p = var_ptr(v);
    uint32_t n = var_len(v);
    const void *z = memchr(p, 0, n);
    if (z) n = (uint32_t)((const char *)z - p);
    if (n > max) n = max;
    if (n > sizeof s - 1) n = sizeof s - 1;
    memcpy(s, p, n);
    s[n] = 0;
    len = n;
  }
};

// Prints `tm` by `fmt` (null or empty: the default format) as the CHAR
// result; any expansion of a user format fits, the buffer grows to it.
void dt_print_result(const tagDateTime &tm, const char *fmt, ZMVar *r);
// The same, cut to `prec` characters of the cell character set when prec
// is positive and the text longer (casts to CHAR(n)).
void dt_print_cast(const tagDateTime &tm, int32_t prec, ZMVar *r);

// Week day 0 (Sunday) .. 6 named by NEXT_DAY's text (English names and
// abbreviations in any case, or the week-day names of the format engine in
// the cell character set); -1 when it names none.
int weekday_of_name(const ZMVar *name);
// Day of `date` whose week day is t (0..6), strictly after it.
inline int32_t next_weekday(int32_t date, int wday, int t) {
  return date + (wday < t ? t - wday : t - wday + 7);
}

// Reads a cast text for DATE (words "DATE") or DATETIME (words "DATETIME",
// "TIMESTAMP"): empty gives false (NULL result); over 40 bytes raises 607;
// at most 39 bytes, leading spaces skipped; a text that begins with one of
// `words` must hold a single-quoted literal followed by nothing but
// spaces, which becomes the text (else 608). Writes the C string to out.
bool cast_text(const ZMVar *s, const char *const *words, char out[40]);

// The month move of + and - INTERVAL YEAR TO MONTH: the count must lie in
// +-1,200,000 (else 73) and the new year in +-99,999 (else 380); the day is
// clamped to the new month.
inline void tm_move_months(tagDateTime *tm, int32_t months) {
  if (months < -1200000 || months > 1200000) dt_raise(ERR_DATA_LEN);
  tm_add_months(tm, months);
  if (tm->year < -99999 || tm->year > 99999) dt_raise(380);
}
// Negation of a month count without overflow of the smallest value (which
// is out of range anyway).
inline int32_t neg_months(int32_t m) { return m == INT32_MIN ? INT32_MAX : -m; }
