// DATETIME functions (date_type.h): parts of the value, ADD_MONTHS,
// MONTHS_BETWEEN, LAST_DAY, NEXT_DAY, UNIX_TIMESTAMP, TRUNC, ROUND and
// OVERLAPS.
//
// Day, hour and minute are taken by floor division, so a value before 1970
// falls on its true day. Rounding moves up only past half a unit (exactly
// noon stays on its day). Functions that move the date keep the time of
// day.
#include <strings.h>

#include "types/date_int.h"
#include "types/date_type.h"

namespace {

// DATETIME counts microseconds from midnight, 1 January 1970. Each unit here divides a day evenly,
// so a multiple of it falls on a clock boundary. Months and years vary in length and go through
// the split fields instead.
constexpr int64_t US_HOUR = 3600000000LL;
constexpr int64_t US_MINUTE = 60000000LL;
constexpr int64_t US_SECOND = 1000000LL;

tagDateTime broken(const ZMVar *v) {
  tagDateTime tm{};
  dt2tm(dt_of(v), &tm);
  return tm;
}

// The new date of `tm` with the time of day of the original value.
void set_dt(ZMVar *r, const tagDateTime &tm) { var_set_scalar<int64_t>(r, tm2dt(&tm)); }

// Here t runs from 0 for Sunday to 6 for Saturday. Any other t gives NULL rather than an error,
// and next_day1_dt relies on this by passing -1. The new day is found on the date part alone, then
// the time of day is added back.
void next_day_to(ZMVar *a, ZMVar *r, int t) {
  if (t < 0 || t > 6) {
    var_set_null(r);
    return;
  }
  int64_t v = dt_of(a);
  tagDateTime tm = broken(a);
  int32_t day = next_weekday(dt_date(v), tm.wday, t);
  var_set_scalar<int64_t>(r, (int64_t)day * USECS_PER_DAY + dt_tod(v));
}

// v cut down to a multiple of `unit`, moved one unit up when the rest is
// more than half of it.
int64_t trunc_to(int64_t v, int64_t unit) { return add_checked(v, -floor_mod(v, unit)); }
int64_t round_to(int64_t v, int64_t unit) {
  int64_t base = trunc_to(v, unit);
  // An exact half stays down: with US_HOUR, 10:30:00 gives 10:00, and one microsecond more gives
  // 11:00.
  return v - base > unit / 2 ? add_checked(base, unit) : base;
}

// The unreachable mark rests on zm_raise not returning at ERROR level. With noreturn, the default
// branches of the unit switches need no result of their own.
[[noreturn]] void bad_unit(const char *unit) {
  zm_raise(ERROR, 387, unit);
  __builtin_unreachable();
}

const char *const month_names[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

bool overlap(int64_t s1, int64_t e1, int64_t s2, int64_t e2) { return e1 >= s2 && e2 >= s1; }

}  // namespace

void get_date_dt(ZMVar *a, ZMVar *r) {
  // The count passed to dt_any_null must cover each argument cell read below, and the test must
  // come before those reads.
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, dt_date(dt_of(a)));
}

void get_time_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // Milliseconds since midnight, at most 86,399,999, so the cast to 32 bits loses nothing.
  var_set_scalar<int32_t>(r, (int32_t)(dt_tod(dt_of(a)) / 1000));
}

void get_hour_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)(dt_tod(dt_of(a)) / US_HOUR));
}

void get_minute_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // The first division gives minutes since midnight: 13:05 is 785, and 785 % 60 is 5.
  var_set_scalar<int32_t>(r, (int32_t)(dt_tod(dt_of(a)) / US_MINUTE % 60));
}

void get_second_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  int64_t us = dt_tod(dt_of(a)) % US_MINUTE;
  // Whole seconds and the fraction are converted apart, then joined: 7,250,000 microseconds give
  // 7.25.
  var_set_scalar<double>(r, (double)(us / US_SECOND) + (double)(us % US_SECOND) / 1e6);
}

void get_day_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, broken(a).day);
}

void get_month_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, broken(a).month);
}

void get_year_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, broken(a).year);
}

void get_day_of_week(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // The split field counts from Sunday as 0, the result from Sunday as 1, which is the numbering
  // next_day1_dt takes.
  var_set_scalar<int32_t>(r, broken(a).wday + 1);
}

void get_day_of_year(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  tagDateTime tm = broken(a);
  int first = is_leap_year(tm.year) ? 13 : 0;
  // mtod holds two rows of 13 running day totals, the leap-year row second. 1 March is day 60, or
  // 61 in a leap year.
  var_set_scalar<int32_t>(r, mtod[first + tm.month - 1] + tm.day);
}

void get_month_name(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  const char *name = month_names[broken(a).month - 1];
  SetData(r, name, (uint32_t)strlen(name));
}

void unix_timestamp_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // The result is in milliseconds, not seconds.
  var_set_scalar<int64_t>(r, dt_of(a) / 1000);
}

void add_months_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int32_t n = var_get<int32_t>(a + 1);
  // The count is held to 10,000 years either way before any month arithmetic. The resulting year
  // has its own check afterwards, since a small count can still cross the limit.
  if (n < -120000 || n > 120000) dt_raise(ERR_DATA_LEN);
  tagDateTime tm = broken(a);
  tm_add_months(&tm, n);
  if (tm.year < -99999 || tm.year > 99999) dt_raise(ERR_DATA_LEN);
  set_dt(r, tm);
}

void months_between_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  tagDateTime x = broken(a), y = broken(a + 1);
  // Both day fractions use the month length of the second argument, and the time of day plays no
  // part. 31 March against 28 February 2023 is 31/28 + 3 - (28/28 + 2), about 1.107.
  double len = days_in_month(y.year, y.month);
  double v = (x.day / len + x.month + 12.0 * x.year) - (y.day / len + y.month + 12.0 * y.year);
  var_set_scalar<double>(r, v);
}

void last_day_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  tagDateTime tm = broken(a);
  tm.day = days_in_month(tm.year, tm.month);
  set_dt(r, tm);
}

void next_day1_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int32_t n = var_get<int32_t>(a + 1);
  next_day_to(a, r, n >= 1 && n <= 7 ? n - 1 : -1);
}

void next_day_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  next_day_to(a, r, weekday_of_name(a + 1));
}

void trunc_t1_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int64_t>(r, trunc_to(dt_of(a), USECS_PER_DAY));
}

void round_t1_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int64_t>(r, round_to(dt_of(a), USECS_PER_DAY));
}

void trunc_t_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg unit(a + 1, 31);
  int64_t v = dt_of(a);
  // Only the first letter picks the unit, in either case, so "D" and "DAY" act alike. Empty text
  // reaches the default branch and raises the error.
  switch (unit.s[0]) {
    case 'D': case 'd': return var_set_scalar<int64_t>(r, trunc_to(v, USECS_PER_DAY));
    case 'H': case 'h': return var_set_scalar<int64_t>(r, trunc_to(v, US_HOUR));
    case 'S': case 's': return var_set_scalar<int64_t>(r, trunc_to(v, US_SECOND));
    case 'Y': case 'y': {
      tagDateTime tm = broken(a);
      tm.month = tm.day = 1;
      tm.secs = tm.usecs = 0;
      return set_dt(r, tm);
    }
    case 'M': case 'm': {
      // Only the whole word MINUTE means minutes: "MI" and "MM" are months.
      if (strcasecmp(unit.s, "MINUTE") == 0)
        return var_set_scalar<int64_t>(r, trunc_to(v, US_MINUTE));
      tagDateTime tm = broken(a);
      tm.day = 1;
      tm.secs = tm.usecs = 0;
      return set_dt(r, tm);
    }
    default: bad_unit(unit.s);
  }
}

void round_t_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg unit(a + 1, 31);
  int64_t v = dt_of(a);
  switch (unit.s[0]) {
    case 'D': case 'd': return var_set_scalar<int64_t>(r, round_to(v, USECS_PER_DAY));
    case 'H': case 'h': return var_set_scalar<int64_t>(r, round_to(v, US_HOUR));
    case 'S': case 's': return var_set_scalar<int64_t>(r, round_to(v, US_SECOND));
    case 'Y': case 'y': {
      tagDateTime tm = broken(a);
      // The month alone decides: 1 July moves to the next year, while 30 June at 23:59 stays.
      if (tm.month >= 7) ++tm.year;
      tm.month = tm.day = 1;
      tm.secs = tm.usecs = 0;
      return set_dt(r, tm);
    }
    case 'M': case 'm': {
      if (strcasecmp(unit.s, "MINUTE") == 0)
        return var_set_scalar<int64_t>(r, round_to(v, US_MINUTE));
      tagDateTime tm = broken(a);
      // Day 16 is the turning point whatever the month's length. Adding a month, rather than
      // raising the field, carries December into January of the next year.
      if (tm.day >= 16) tm_add_months(&tm, 1);
      tm.day = 1;
      tm.secs = tm.usecs = 0;
      return set_dt(r, tm);
    }
    default: bad_unit(unit.s);
  }
}

void overlaps_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 4, r)) return;
  // The cells are start, end, start, end.
  var_set_bool(r, overlap(dt_of(a), dt_of(a + 1), dt_of(a + 2), dt_of(a + 3)) ? 1 : 0);
}

// Each end is start + interval by the DAY TO SECOND or YEAR TO MONTH
// addition, with its range checks.
void overlaps1_dt(ZMVar *a, ZMVar *r) {
  // The cells are start, interval, start, interval, so each addition finds its two operands side
  // by side. Testing all four first means neither computed end can come from a NULL operand.
  if (dt_any_null(a, 4, r)) return;
  ZMVar e1 = {}, e2 = {};
  datetime_add_tl(a, &e1);
  datetime_add_tl(a + 2, &e2);
  var_set_bool(r, overlap(dt_of(a), dt_of(&e1), dt_of(a + 2), dt_of(&e2)) ? 1 : 0);
}

void overlaps2_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 4, r)) return;
  ZMVar e1 = {}, e2 = {};
  // These intervals are in months, so the end depends on the calendar and cannot be had by adding
  // a fixed number of microseconds.
  datetime_add_tl2(a, &e1);
  datetime_add_tl2(a + 2, &e2);
  var_set_bool(r, overlap(dt_of(a), dt_of(&e1), dt_of(a + 2), dt_of(&e2)) ? 1 : 0);
}
