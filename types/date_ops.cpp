// DATE comparisons, BETWEEN and arithmetic (date_type.h).
//
// Day arithmetic stays a DATE and is checked against the range of years
// -99998..99999 (error 73); month arithmetic breaks the date down and
// clamps the day to the new month (2024-01-31 + 1 month = 2024-02-29).
// Sub-day intervals, TIME and DOUBLE days make a DATETIME: date *
// 86,400,000,000 plus the interval's microseconds, never wrapping (73).
#include "types/date_int.h"
#include "types/date_type.h"

namespace {

// Operators receive their operands as consecutive cells starting at a and write one result to r.
// The exported functions are thin wrappers that pick a template instance or a sign: int32_t reads
// a DATE as a day count, int64_t a DATETIME as microseconds. NULL operands make comparisons
// unknown and arithmetic NULL. Results that leave DATE for DATETIME go through the checked 64-bit
// helpers, so overflow raises an error.
enum class Rel { EQ, NE, LT, LE, GT, GE };

// Both cells must already hold a T; nothing is converted here. Stored values are plain counts, so
// integer order is time order.
template <class T, Rel R>
void compare(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) {
    var_set_unknown(r);
    return;
  }
  T x = var_get<T>(a), y = var_get<T>(a + 1);
  bool t = false;
  switch (R) {
    case Rel::EQ: t = x == y; break;
    case Rel::NE: t = x != y; break;
    case Rel::LT: t = x < y; break;
    case Rel::LE: t = x <= y; break;
    case Rel::GT: t = x > y; break;
    case Rel::GE: t = x >= y; break;
  }
  var_set_bool(r, t ? 1 : 0);
}

// Each flag makes its bound inclusive. A low bound above the high one matches nothing, and a NULL
// in any of the three operands decides the result before the bounds are compared.
template <class T, bool LowIncl, bool HighIncl>
void between(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) {
    var_set_unknown(r);
    return;
  }
  T v = var_get<T>(a), lo = var_get<T>(a + 1), hi = var_get<T>(a + 2);
  bool ok = (LowIncl ? lo <= v : lo < v) && (HighIncl ? v <= hi : v < hi);
  var_set_bool(r, ok ? 1 : 0);
}

void day_arith(ZMVar *a, ZMVar *r, int sign) {
  if (dt_any_null(a, 2, r)) return;
  // Widened to 64 bits before multiplying and adding, so even the smallest int32_t count can be
  // negated and the range check sees the true sum. DATE_MAX + 1 reaches it as 35804722 and raises
  // 73.
  int64_t d = (int64_t)date_of(a) + sign * (int64_t)var_get<int32_t>(a + 1);
  if (d < DATE_MIN || d > DATE_MAX) dt_raise(ERR_DATA_LEN);
  var_set_scalar<int32_t>(r, (int32_t)d);
}

void month_arith(ZMVar *a, ZMVar *r, bool sub) {
  if (dt_any_null(a, 2, r)) return;
  int32_t m = var_get<int32_t>(a + 1);
  // The smallest int32_t has no negation; neg_months turns it into INT32_MAX, which tm_move_months
  // then rejects as out of range.
  if (sub) m = neg_months(m);
  tagDateTime tm{};
  date2tm(date_of(a), &tm);
  // Raises 73 for too large a count and 380 for a year out of bounds, so tm2date receives only a
  // year within 99,999 of zero. 2024-03-31 minus 1 month gives 2024-02-29.
  tm_move_months(&tm, m);
  var_set_scalar<int32_t>(r, tm2date(&tm));
}

// DATETIME of the date plus sign * count * unit microseconds.
void sub_day_arith(ZMVar *a, ZMVar *r, int64_t count, int64_t unit, int sign) {
  int64_t delta;
  // The sign is folded into the small unit, which cannot overflow, so negating the smallest count
  // is caught by this check as well.
  if (__builtin_mul_overflow(count, unit * sign, &delta)) dt_raise(ERR_DATA_LEN);
  // Day 1 plus 2 hours is 86,400,000,000 + 7,200,000,000 = 93,600,000,000. Only 64-bit overflow is
  // checked here, not DT_MIN and DT_MAX.
  var_set_scalar<int64_t>(r, mul_add_checked(date_of(a), USECS_PER_DAY, delta));
}

// The interval is already a 64-bit count of microseconds, hence unit 1.
template <int Sign>
void add_tl(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  sub_day_arith(a, r, var_get<int64_t>(a + 1), 1, Sign);
}
// The interval is a 32-bit count of minutes, whose product with the unit always fits 64 bits.
template <int Sign>
void add_tldm(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  sub_day_arith(a, r, var_get<int32_t>(a + 1), 60000000LL, Sign);
}
// Hours in 32 bits give at most about 7.7e18 microseconds, which still fits; only adding the date
// can overflow.
template <int Sign>
void add_tlh(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  sub_day_arith(a, r, var_get<int32_t>(a + 1), 3600000000LL, Sign);
}
template <int Sign>
void add_day(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  // Fractions of a microsecond are dropped toward zero before the sign applies, so adding and
  // subtracting the same count shift equally. 1.5 days is 129,600,000,000.
  int64_t us = usecs_of_double(var_get<double>(a + 1) * 8.64e10);
  sub_day_arith(a, r, us, 1, Sign);
}

}  // namespace

void date_e_cmp(ZMVar *a, ZMVar *r) { compare<int32_t, Rel::EQ>(a, r); }
void date_ne_cmp(ZMVar *a, ZMVar *r) { compare<int32_t, Rel::NE>(a, r); }
void date_l_cmp(ZMVar *a, ZMVar *r) { compare<int32_t, Rel::LT>(a, r); }
void date_le_cmp(ZMVar *a, ZMVar *r) { compare<int32_t, Rel::LE>(a, r); }
void date_g_cmp(ZMVar *a, ZMVar *r) { compare<int32_t, Rel::GT>(a, r); }
void date_ge_cmp(ZMVar *a, ZMVar *r) { compare<int32_t, Rel::GE>(a, r); }
void datetime_e_cmp(ZMVar *a, ZMVar *r) { compare<int64_t, Rel::EQ>(a, r); }
void datetime_ne_cmp(ZMVar *a, ZMVar *r) { compare<int64_t, Rel::NE>(a, r); }
void datetime_l_cmp(ZMVar *a, ZMVar *r) { compare<int64_t, Rel::LT>(a, r); }
void datetime_le_cmp(ZMVar *a, ZMVar *r) { compare<int64_t, Rel::LE>(a, r); }
void datetime_g_cmp(ZMVar *a, ZMVar *r) { compare<int64_t, Rel::GT>(a, r); }
void datetime_ge_cmp(ZMVar *a, ZMVar *r) { compare<int64_t, Rel::GE>(a, r); }

// The first digit of the suffix stands for the lower bound and the second for the upper; 1
// includes the bound, so 01 means lo < v <= hi.
void date_between00(ZMVar *a, ZMVar *r) { between<int32_t, false, false>(a, r); }
void date_between01(ZMVar *a, ZMVar *r) { between<int32_t, false, true>(a, r); }
void date_between10(ZMVar *a, ZMVar *r) { between<int32_t, true, false>(a, r); }
void date_between11(ZMVar *a, ZMVar *r) { between<int32_t, true, true>(a, r); }
void dt_between00(ZMVar *a, ZMVar *r) { between<int64_t, false, false>(a, r); }
void dt_between01(ZMVar *a, ZMVar *r) { between<int64_t, false, true>(a, r); }
void dt_between10(ZMVar *a, ZMVar *r) { between<int64_t, true, false>(a, r); }
void dt_between11(ZMVar *a, ZMVar *r) { between<int64_t, true, true>(a, r); }

void date_add_tld(ZMVar *a, ZMVar *r) { day_arith(a, r, 1); }
void date_sub_tld(ZMVar *a, ZMVar *r) { day_arith(a, r, -1); }
void date_add_tl2(ZMVar *a, ZMVar *r) { month_arith(a, r, false); }
void date_sub_tl2(ZMVar *a, ZMVar *r) { month_arith(a, r, true); }
void date_add_tl(ZMVar *a, ZMVar *r) { add_tl<1>(a, r); }
void date_sub_tl(ZMVar *a, ZMVar *r) { add_tl<-1>(a, r); }
void date_add_tldm(ZMVar *a, ZMVar *r) { add_tldm<1>(a, r); }
void date_sub_tldm(ZMVar *a, ZMVar *r) { add_tldm<-1>(a, r); }
void date_add_tlh(ZMVar *a, ZMVar *r) { add_tlh<1>(a, r); }
void date_sub_tlh(ZMVar *a, ZMVar *r) { add_tlh<-1>(a, r); }
void date_add_day(ZMVar *a, ZMVar *r) { add_day<1>(a, r); }
void date_sub_day(ZMVar *a, ZMVar *r) { add_day<-1>(a, r); }

void date_sub_dt(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  int64_t dt = dt_of(a + 1);
  // The smallest 64-bit value cannot be negated, so it is refused before -dt is formed.
  if (dt == INT64_MIN) dt_raise(ERR_DATA_LEN);
  var_set_scalar<int64_t>(r, mul_add_checked(date_of(a), USECS_PER_DAY, -dt));
}

void date_sub_date(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  // The cast widens the subtraction, which could overflow in 32 bits. The result is in
  // microseconds: two days apart gives 172,800,000,000.
  int64_t days = (int64_t)date_of(a) - date_of(a + 1);
  var_set_scalar<int64_t>(r, mul_add_checked(days, USECS_PER_DAY, 0));
}

void date_add_time(ZMVar *a, ZMVar *r) {
  if (dt_any_null(a, 2, r)) return;
  // The factor 1000 takes the TIME from milliseconds to microseconds, widened first because the
  // product can exceed 32 bits: 01:00 is 3,600,000 and becomes 3,600,000,000.
  var_set_scalar<int64_t>(r, mul_add_checked(date_of(a), USECS_PER_DAY,
                                             (int64_t)var_get<int32_t>(a + 1) * 1000));
}
