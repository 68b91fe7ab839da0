// DATETIME arithmetic (date_type.h); the comparisons and BETWEEN of both
// DATE and DATETIME are in date_ops.cpp.
//
// Interval results are computed in 64 bits and must lie within year -99998
// January 1 .. year 99999 December 31 (error 73). Month arithmetic keeps
// the time of day and clamps the day to the new month. DOUBLE day counts
// are limited to +-36,500,000 days.
#include "types/date_int.h"
#include "types/date_type.h"

namespace {

void in_range(int64_t v, ZMVar *r) {
  if (v < DT_MIN || v > DT_MAX) dt_raise(ERR_DATA_LEN);
  var_set_scalar<int64_t>(r, v);
}

// value + sign * count * unit, checked.
void unit_arith(ZMVar *a, ZMVar *r, int64_t count, int64_t unit, int sign) {
  if (dt_any_null(a, 2, r)) return;
  in_range(mul_add_checked(count, unit * sign, dt_of(a)), r);
}

void month_arith(ZMVar *a, ZMVar *r, bool sub) {
  if (dt_any_null(a, 2, r)) return;
  int32_t m = var_get<int32_t>(a + 1);
  if (sub) m = neg_months(m);
  tagDateTime tm{};
  dt2tm(dt_of(a), &tm);
  tm_move_months(&tm, m);
  var_set_scalar<int64_t>(r, tm2dt(&tm));
}

void day_arith(ZMVar *a, ZMVar *r, int sign) {
  if (dt_any_null(a, 2, r)) return;
  double d = var_get<double>(a + 1);
  if (!(d >= -36500000.0 && d <= 36500000.0)) dt_raise(ERR_DATA_LEN);
  int64_t us = usecs_of_double(d * 8.64e10);
  var_set_scalar<int64_t>(r, add_checked(dt_of(a), sign * us));
}

// Months from b to a by year and month alone.
int64_t month_diff(ZMVar *a) {
  tagDateTime x{}, y{};
  dt2tm(dt_of(a), &x);
  dt2tm(dt_of(a + 1), &y);
  return ((int64_t)x.year - y.year) * 12 + x.month - y.month;
}

}  // namespace

// A NULL cell's data word is 0, so reading the count before the NULL test
// of unit_arith is harmless.
void datetime_add_tl(ZMVar *a, ZMVar *r) { unit_arith(a, r, var_get<int64_t>(a + 1), 1, 1); }
void datetime_sub_tl(ZMVar *a, ZMVar *r) { unit_arith(a, r, var_get<int64_t>(a + 1), 1, -1); }
void datetime_add_tldm(ZMVar *a, ZMVar *r) {
  unit_arith(a, r, var_get<int32_t>(a + 1), 60000000LL, 1);
}
void datetime_sub_tldm(ZMVar *a, ZMVar *r) {
  unit_arith(a, r, var_get<int32_t>(a + 1), 60000000LL, -1);
}
void datetime_add_tlh(ZMVar *a, ZMVar *r) {
  unit_arith(a, r, var_get<int32_t>(a + 1), 3600000000LL, 1);
}
void datetime_sub_tlh(ZMVar *a, ZMVar *r) {
  unit_arith(a, r, var_get<int32_t>(a + 1), 3600000000LL, -1);
}
void datetime_add_tld(ZMVar *a, ZMVar *r) {
  unit_arith(a, r, var_get<int32_t>(a + 1), USECS_PER_DAY, 1);
}
void datetime_sub_tld(ZMVar *a, ZMVar *r) {
  unit_arith(a, r, var_get<int32_t>(a + 1), USECS_PER_DAY, -1);
}
void datetime_add_tl2(ZMVar *a, ZMVar *r) { month_arith(a, r, false); }
void datetime_sub_tl2(ZMVar *a, ZMVar *r) { month_arith(a, r, true); }
void datetime_add_day(ZMVar *a, ZMVar *r) { day_arith(a, r, 1); }
void datetime_sub_day(ZMVar *a, ZMVar *r) { day_arith(a, r, -1); }

void datetime_sub_dt_day(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  var_set_scalar<double>(r, ((double)dt_of(a) - (double)dt_of(a + 1)) / 8.64e10);
}

void dt_sub_dt_ym(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)month_diff(a));
}

void dt_sub_dt_y(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  var_set_scalar<int32_t>(r, (int32_t)(month_diff(a) / 12));
}
