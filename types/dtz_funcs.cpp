// DATETIME WITH TIME ZONE functions (dtz_type.h): field extraction,
// MONTHS_BETWEEN, LAST_DAY, ADD_MONTHS, TRUNC and ROUND on the local time;
// NEXT_DAY on the UTC calendar. Results of this type keep the offset and
// store the new local time minus it.
#include "base/setup.h"
#include "types/date_int.h"
#include "types/dtz_type.h"

namespace {

// Steps are in microseconds, the unit of the stored times, so they can be used on them directly.
constexpr int64_t US_HOUR = 3600000000LL, US_MIN = 60000000LL, US_SEC = 1000000LL;

inline int64_t local_of(const ZMVar *v) { return dtz_get(v).local(); }

tagDateTime breakdown(int64_t dt) {
  tagDateTime tm = {};
  dt2tm(dt, &tm);
  return tm;
}

// Start of the local day, hour, ... of `dt` and their rounded forms.
inline int64_t floor_to(int64_t dt, int64_t step) { return dt - floor_mod(dt, step); }
// An exact half goes down: 12:00:00.000000 rounds to the start of its own day, and one microsecond
// later rounds to the next day.
inline int64_t round_to(int64_t dt, int64_t step) {
  int64_t base = floor_to(dt, step);
  return dt - base > step / 2 ? base + step : base;
}
// Only the year is carried over into a zeroed breakdown, which drops month, day and time of day
// together.
int64_t year_start(int64_t dt, int add) {
  tagDateTime tm = breakdown(dt);
  tagDateTime s = {};
  s.year = tm.year + add;
  s.month = 1;
  s.day = 1;
  return tm2dt(&s);
}
int64_t month_start(int64_t dt, int add) {
  tagDateTime tm = breakdown(dt);
  // The day becomes 1 before months are added, so the date exists in whichever month is reached;
  // 31 January plus one month gives 1 February.
  tm.day = 1;
  tm.secs = tm.usecs = 0;
  if (add) tm_add_months(&tm, add);
  return tm2dt(&tm);
}

// Separates the two units that share the letter M: any other text starting with M, such as MM,
// means month.
bool is_minute_word(const TextArg &u) { return astricmp(u.s, "MINUTE") == 0; }

[[noreturn]] void bad_unit(const TextArg &u) {
  zm_raise(ERROR, 387, u.s);
  // Relies on zm_raise not returning at level ERROR; the unit switches have no value to return
  // after it.
  __builtin_unreachable();
}

// Apart from M, the first letter alone picks the unit. For 2024-05-17 10:45, H gives 10:00 that
// day and Y gives 2024-01-01 00:00.
int64_t trunc_by(int64_t dt, const TextArg &u) {
  switch (u.s[0]) {
    case 'D': case 'd': return floor_to(dt, USECS_PER_DAY);
    case 'H': case 'h': return floor_to(dt, US_HOUR);
    case 'S': case 's': return floor_to(dt, US_SEC);
    case 'Y': case 'y': return year_start(dt, 0);
    case 'M': case 'm': return is_minute_word(u) ? floor_to(dt, US_MIN) : month_start(dt, 0);
    default: bad_unit(u);
  }
}

int64_t round_by(int64_t dt, const TextArg &u) {
  switch (u.s[0]) {
    case 'D': case 'd': return round_to(dt, USECS_PER_DAY);
    case 'H': case 'h': return round_to(dt, US_HOUR);
    case 'S': case 's': return round_to(dt, US_SEC);
    // July to December go up to the next 1 January.
    case 'Y': case 'y': return year_start(dt, breakdown(dt).month >= 7 ? 1 : 0);
    case 'M': case 'm':
      if (is_minute_word(u)) return round_to(dt, US_MIN);
      // The 16th goes up whatever the month's length, so 15 February goes down and 16 February up.
      return month_start(dt, breakdown(dt).day >= 16 ? 1 : 0);
    default: bad_unit(u);
  }
}

// Sets the result from a new local time of the operand's zone.
inline void set_local_of(ZMVar *a, ZMVar *r, int64_t local) {
  dtz_set_local(r, local, dtz_get(a).tz_min);
}

void next_day_to(ZMVar *a, ZMVar *r, int t) {
  DtzVal z = dtz_get(a);
  int64_t day = dt_day(z.utc);
  tagDateTime tm = breakdown(z.utc);
  // The weekday is that of the UTC date: 2024-01-02 03:04+08:00 is 19:04 on Monday 1 January in
  // UTC, so the search starts from Monday. Adding whole days keeps the time of day.
  int64_t next = next_weekday((int32_t)day, tm.wday, t);
  dtz_set(r, z.utc + (next - day) * USECS_PER_DAY, z.tz_min);
}

}  // namespace

void get_date_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)dt_day(local_of(a)));
}
void get_time_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // Milliseconds since local midnight, at most 86,399,999, which fits 32 bits.
  var_set_scalar<int32_t>(r, (int32_t)(dt_tod(local_of(a)) / 1000));
}
void get_hour_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)(dt_tod(local_of(a)) / US_HOUR));
}
void get_minute_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)(dt_tod(local_of(a)) / US_MIN % 60));
}
void get_second_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // The remainder within the minute keeps its fraction, so 03:04:05.678 gives 5.678.
  var_set_scalar<double>(r, (double)(dt_tod(local_of(a)) % US_MIN) / 1e6);
}
void get_day_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, breakdown(local_of(a)).day);
}
void get_month_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, breakdown(local_of(a)).month);
}
void get_year_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, breakdown(local_of(a)).year);
}

void months_between_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  // Each operand is read in its own zone, and time of day is ignored. Both days are divided by the
  // length of the second operand's month: 2024-03-31 against 2024-02-29 gives 31/29 + 3 - (29/29 +
  // 2), about 1.069.
  tagDateTime x = breakdown(local_of(a)), y = breakdown(local_of(a + 1));
  double len = days_in_month(y.year, y.month);
  double v = (x.day / len + x.month + 12.0 * x.year) - (y.day / len + y.month + 12.0 * y.year);
  var_set_scalar<double>(r, v);
}

void last_day_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  tagDateTime tm = breakdown(local_of(a));
  // Only the day changes; the local time of day stays.
  tm.day = days_in_month(tm.year, tm.month);
  set_local_of(a, r, tm2dt(&tm));
}

void add_months_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  // Months count from the local date, so 2024-02-01 02:00+08:00 starts from February although its
  // UTC date is 31 January.
  tagDateTime tm = breakdown(local_of(a));
  tm_add_months(&tm, var_get<int32_t>(a + 1));
  set_local_of(a, r, tm2dt(&tm));
}

void next_day1_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int32_t n = var_get<int32_t>(a + 1);
  // A weekday number outside 1..7 gives NULL rather than an error; valid ones are shifted to 0..6
  // for next_day_to.
  if (n < 1 || n > 7) return var_set_null(r);
  next_day_to(a, r, n - 1);
}
void next_day_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int t = weekday_of_name(a + 1);
  if (t < 0) return var_set_null(r);
  next_day_to(a, r, t);
}

void trunc_t1_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  // The cut is at local midnight: 2024-01-02 03:04+08:00 becomes 2024-01-02 00:00+08:00, stored as
  // 2024-01-01 16:00 UTC.
  set_local_of(a, r, floor_to(local_of(a), USECS_PER_DAY));
}
void round_t1_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  set_local_of(a, r, round_to(local_of(a), USECS_PER_DAY));
}
void trunc_t_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg u(a + 1, 31);
  set_local_of(a, r, trunc_by(local_of(a), u));
}
void round_t_dtz(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg u(a + 1, 31);
  set_local_of(a, r, round_by(local_of(a), u));
}
