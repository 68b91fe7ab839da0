// DATE functions (date_type.h): ADD_MONTHS, MONTHS_BETWEEN, LAST_DAY,
// NEXT_DAY, GETDAY/GETMONTH/GETYEAR, UNIX_TIMESTAMP, TRUNC and ROUND.
//
// NEXT_DAY with an unknown day name or number gives NULL, not an error;
// an unknown TRUNC or ROUND unit raises 387 naming the unit.
#include "types/date_int.h"
#include "types/date_type.h"

namespace {

tagDateTime broken(const ZMVar *v) {
  tagDateTime tm{};
  date2tm(date_of(v), &tm);
  return tm;
}

void set_date(ZMVar *r, const tagDateTime &tm) { var_set_scalar<int32_t>(r, tm2date(&tm)); }

void next_day_to(ZMVar *a, ZMVar *r, int t) {
  if (t < 0 || t > 6) {
    var_set_null(r);
    return;
  }
  int32_t d = date_of(a);
  tagDateTime tm = broken(a);
  var_set_scalar<int32_t>(r, next_weekday(d, tm.wday, t));
}

[[noreturn]] void bad_unit(const char *unit) {
  zm_raise(ERROR, 387, unit);
  __builtin_unreachable();
}

}  // namespace

void add_months_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  tagDateTime tm = broken(a);
  tm_add_months(&tm, var_get<int32_t>(a + 1));
  // No range limit of its own, but the day count must stay computable:
  // beyond these years it would no longer fit 32 bits.
  if (tm.year < -109999 || tm.year > 5000000) dt_raise(ERR_DATA_LEN);
  set_date(r, tm);
}

void months_between_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  tagDateTime x = broken(a), y = broken(a + 1);
  double len = days_in_month(y.year, y.month);
  double v = (x.day / len + x.month + 12.0 * x.year) - (y.day / len + y.month + 12.0 * y.year);
  var_set_scalar<double>(r, v);
}

void last_day_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  tagDateTime tm = broken(a);
  tm.day = days_in_month(tm.year, tm.month);
  set_date(r, tm);
}

void next_day1_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int32_t n = var_get<int32_t>(a + 1);
  next_day_to(a, r, n >= 1 && n <= 7 ? n - 1 : -1);
}

void next_day_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  next_day_to(a, r, weekday_of_name(a + 1));
}

void get_day_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, broken(a).day);
}

void get_month_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, broken(a).month);
}

void get_year_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, broken(a).year);
}

void unix_timestamp_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int64_t>(r, (int64_t)date_of(a) * 86400000);
}

void trunc_t1_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 1, r)) return;
  var_set_scalar<int32_t>(r, date_of(a));
}

void round_t1_date(ZMVar *a, ZMVar *r) { trunc_t1_date(a, r); }

void trunc_t_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg unit(a + 1, 31);
  switch (unit.s[0]) {
    case 'Y': case 'y': {
      tagDateTime tm = broken(a);
      tm.month = tm.day = 1;
      return set_date(r, tm);
    }
    case 'M': {
      tagDateTime tm = broken(a);
      tm.day = 1;
      return set_date(r, tm);
    }
    // Lower-case "m" keeps the date, as the units below a day do.
    case 'D': case 'H': case 'S': case 'd': case 'h': case 's': case 'm':
      return var_set_scalar<int32_t>(r, date_of(a));
    default: bad_unit(unit.s);
  }
}

void round_t_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  TextArg unit(a + 1, 31);
  switch (unit.s[0]) {
    case 'Y': case 'y': {
      tagDateTime tm = broken(a);
      if (tm.month >= 7) ++tm.year;
      tm.month = tm.day = 1;
      return set_date(r, tm);
    }
    case 'M': case 'm': {
      tagDateTime tm = broken(a);
      if (tm.day >= 16) tm_add_months(&tm, 1);
      tm.day = 1;
      return set_date(r, tm);
    }
    case 'D': case 'd': return var_set_scalar<int32_t>(r, date_of(a));
    default: bad_unit(unit.s);
  }
}
