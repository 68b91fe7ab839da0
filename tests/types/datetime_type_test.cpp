// DATETIME: comparisons and BETWEEN, interval and month arithmetic with
// their range errors, DOUBLE days, differences, the parts of a value,
// ADD_MONTHS, NEXT_DAY, TRUNC and ROUND, OVERLAPS, TO_CHAR, TO_DATE and the
// casts, aggregates, sort compare and the client wire bytes in both modes.
#include <sys/time.h>

#include <cstring>

#include "date_env.h"
#include "base/setup.h"
#include "types/sys_ctx.h"

namespace {

// Adds nothing to TypesTest; the derived class only gives these tests a suite name of their own.
class DatetimeTypeTest : public TypesTest {};

// One hour in microseconds, the unit a DATETIME value counts from 1970-01-01 00:00.
constexpr int64_t DT_HOUR = 3600000000LL;

}  // namespace

TEST_F(DatetimeTypeTest, Comparisons_AndBetween) {
  // One microsecond before the epoch against the epoch itself, so the comparisons must be signed:
  // read as unsigned, -1 would be the largest value.
  int64_t a = -1, b = 0;
  ZMVar r = {};
  struct {
    OpFunc f;
    int64_t x, y;
    int want;
  } cases[] = {{datetime_l_cmp, a, b, 1},  {datetime_le_cmp, a, a, 1}, {datetime_g_cmp, a, b, 0},
               {datetime_ge_cmp, b, a, 1}, {datetime_e_cmp, a, b, 0},  {datetime_ne_cmp, a, b, 1}};
  for (auto &c : cases) {
    call2<int64_t, int64_t>(c.f, c.x, c.y, &r);
    EXPECT_EQ(r.data.b[0], c.want) << c.x << " " << c.y;
  }
  // The order is value, lower bound, upper bound: 0 tested against -1 and 0. The value sits
  // exactly on the upper bound, so the second digit of the function name decides the result: 01
  // includes that bound and gives 1, while 00 and 10 exclude it and give 0.
  ZMVar args[3] = {cell<int64_t>(b), cell<int64_t>(a), cell<int64_t>(b)};
  dt_between01(args, &r);
  EXPECT_EQ(r.data.b[0], 1);
  dt_between00(args, &r);
  EXPECT_EQ(r.data.b[0], 0);
  dt_between10(args, &r);
  EXPECT_EQ(r.data.b[0], 0);
  // With the lower bound null, the upper comparison 0 <= 0 is still true, so the outcome hangs on
  // the null and must be BOOL_UNKNOWN, not false.
  args[1] = cell_null();
  dt_between11(args, &r);
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
}

TEST_F(DatetimeTypeTest, IntervalArithmetic_Ranges) {
  // The accepted range in microseconds. MIN falls on a midnight and MAX is the last microsecond of
  // a day; MAX itself is a legal result, as the "upper bound" row shows.
  const int64_t MAX = 3093527980799999999LL, MIN = -3217799260800000000LL;
  // 90061000005 is 1 day, 1 hour, 1 minute, 1 second and 5 microseconds. In the overflow row
  // INT64_MAX + INT64_MAX would wrap to -2, which lies inside the range, so the overflow has to be
  // caught before the range check. Month steps clamp the day: 31 January plus one month is 29
  // February 2024. A count of 1200001 months fails with ERR_DATA_LEN, while 1080012 months from
  // year 9999 reach year 100000 and raise 380, a different error.
  struct {
    const char *id;
    OpFunc f;
    int64_t left, right;
    bool wide;  // right operand 8 bytes
    int err;
    int64_t want;
  } cases[] = {
      {"+ day to second", datetime_add_tl, DT(2024, 1, 1), 90061000005LL, true, 0, DT(2024, 1, 2, 1, 1, 1, 5)},
      {"- day to second", datetime_sub_tl, DT(2024, 1, 1), 1, true, 0, DT(2023, 12, 31, 23, 59, 59, 999999)},
      {"+ day to minute", datetime_add_tldm, DT(2024, 1, 1), 90, false, 0, DT(2024, 1, 1, 1, 30)},
      {"- day to minute", datetime_sub_tldm, DT(2024, 1, 1), 90, false, 0, DT(2023, 12, 31, 22, 30)},
      {"- negative hour", datetime_sub_tlh, DT(2024, 3, 10), -1, false, 0, DT(2024, 3, 10, 1)},
      {"+ hour", datetime_add_tlh, DT(2024, 3, 10), 48, false, 0, DT(2024, 3, 12)},
      {"+ day", datetime_add_tld, DT(2024, 2, 28, 5), 2, false, 0, DT(2024, 3, 1, 5)},
      {"- day", datetime_sub_tld, DT(1970, 1, 1), 1, false, 0, DT(1969, 12, 31)},
      {"upper bound", datetime_add_tl, MAX - 1, 1, true, 0, MAX},
      {"past upper bound", datetime_add_tl, MAX, 1, true, ERR_DATA_LEN, 0},
      {"past lower bound", datetime_sub_tl, MIN, 1, true, ERR_DATA_LEN, 0},
      {"64-bit overflow", datetime_add_tl, INT64_MAX, INT64_MAX, true, ERR_DATA_LEN, 0},
      {"days past bound", datetime_add_tld, DT(2024, 1, 1), 36000000, false, ERR_DATA_LEN, 0},
      {"month", datetime_add_tl2, DT(2024, 1, 31, 10), 1, false, 0, DT(2024, 2, 29, 10)},
      {"month 2000", datetime_add_tl2, DT(2000, 3, 31), 1, false, 0, DT(2000, 4, 30)},
      {"month minus", datetime_sub_tl2, DT(2024, 3, 31, 23, 59, 59, 1), 13, false, 0, DT(2023, 2, 28, 23, 59, 59, 1)},
      {"month count over", datetime_add_tl2, DT(2024, 1, 1), 1200001, false, ERR_DATA_LEN, 0},
      {"month year over", datetime_add_tl2, DT(9999, 1, 1), 1080012, false, 380, 0},
  };
  for (auto &c : cases) {
    // The operand cell must have the width the function expects: the _tl functions take 8 bytes of
    // microseconds, the others a 4-byte count of minutes, hours, days or months.
    ZMVar args[2] = {cell<int64_t>(c.left), c.wide ? cell<int64_t>(c.right) : cell<int32_t>((int32_t)c.right)};
    ZMVar r = {};
    EXPECT_EQ(raised([&] { c.f(args, &r); }), c.err) << c.id;
    if (!c.err) {
      EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.id << " " << dt_str(var_get<int64_t>(&r));
    }
  }
  // A null operand makes the result null, even though the other side is a valid 0.
  ZMVar nulls[2] = {cell<int64_t>(0), cell_null()}, r = {};
  datetime_add_tlh(nulls, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(DatetimeTypeTest, DoubleDaysAndDifferences) {
  ZMVar r = {};
  // The call has its own parentheses because the macro would otherwise split its arguments at the
  // comma between the template arguments. 1.25 days is 30 hours, hence 06:00 on the next day.
  EXPECT_EQ((call2<int64_t, double>(datetime_add_day, DT(2024, 1, 1), 1.25, &r)), 0);
  EXPECT_EQ(var_get<int64_t>(&r), DT(2024, 1, 2, 6));
  EXPECT_EQ((call2<int64_t, double>(datetime_sub_day, DT(2024, 1, 1), 0.5, &r)), 0);
  EXPECT_EQ(var_get<int64_t>(&r), DT(2023, 12, 31, 12));
  // The limit here applies to the day count: 36500000 passes and one more fails. It is separate
  // from the MAX bound of the interval functions, since this accepted sum already lies beyond it.
  EXPECT_EQ((call2<int64_t, double>(datetime_add_day, DT(2024, 1, 1), 36500000.0, &r)), 0);
  EXPECT_EQ((call2<int64_t, double>(datetime_add_day, DT(2024, 1, 1), 36500001.0, &r)), ERR_DATA_LEN);
  // The count is checked by magnitude, so a large negative one is refused as well.
  EXPECT_EQ((call2<int64_t, double>(datetime_sub_day, 0, -36500001.0, &r)), ERR_DATA_LEN);

  EXPECT_EQ((call2<int64_t, int64_t>(datetime_sub_dt_day, DT(2024, 1, 2, 12), DT(2024, 1, 1), &r)), 0);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 1.5);
  // Months come from the year and month fields alone: (2024 - 2023) * 12 + (3 - 1) = 14, although
  // 1 March is less than 14 full months after 31 January. Swapping the operands only flips the
  // sign, and 11 months make 0 years.
  struct {
    int64_t a, b;
    int32_t months, years;
  } diff[] = {{DT(2024, 3, 1), DT(2023, 1, 31), 14, 1},
              {DT(2023, 1, 31), DT(2024, 3, 1), -14, -1},
              {DT(2024, 12, 31, 23), DT(2024, 1, 1), 11, 0}};
  for (auto &c : diff) {
    call2<int64_t, int64_t>(dt_sub_dt_ym, c.a, c.b, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.months) << dt_str(c.a);
    call2<int64_t, int64_t>(dt_sub_dt_y, c.a, c.b, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.years) << dt_str(c.a);
  }
}

TEST_F(DatetimeTypeTest, Parts_FloorBeforeEpoch) {
  // Noon on 1969-12-31 is -43200000000, which plain division by a day would turn into day 0;
  // flooring gives day -1 and leaves a positive 12 hours. get_time_dt returns milliseconds of the
  // day, so 10:20:30.000999 becomes 37230000 with the microseconds dropped. Weekdays run from
  // Sunday = 1.
  struct {
    OpFunc f;
    int64_t v;
    int64_t want;
  } ints[] = {
      {get_date_dt, DT(1969, 12, 31, 12), -1},
      {get_hour_dt, DT(1969, 12, 31, 12), 12},
      {get_minute_dt, DT(1969, 12, 31, 23, 59, 30), 59},
      {get_time_dt, DT(1969, 12, 31, 23), 23 * 3600000},
      {get_time_dt, DT(2024, 1, 2, 10, 20, 30, 999), 37230000},
      {get_day_dt, DT(2024, 2, 29, 1), 29},
      {get_month_dt, DT(2024, 2, 29, 1), 2},
      {get_year_dt, DT(2024, 2, 29, 1), 2024},
      {get_day_of_week, DT(2024, 1, 1), 2},     // Monday
      {get_day_of_week, DT(2024, 1, 7), 1},     // Sunday
      {get_day_of_year, DT(2024, 12, 31), 366},
      {get_day_of_year, DT(2023, 3, 1), 60},
  };
  for (auto &c : ints) {
    ZMVar a = cell<int64_t>(c.v), r = {};
    c.f(&a, &r);
    // The parts are 4-byte integers; checking the length first makes sure the int32_t read below
    // covers the whole result.
    EXPECT_EQ(var_len(&r), 4u) << dt_str(c.v);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << dt_str(c.v);
  }
  ZMVar a = cell<int64_t>(DT(2024, 1, 2, 3, 4, 5, 250000)), r = {};
  // Seconds are the one part returned as DOUBLE, because they carry the fraction: 5 s and 250000
  // microseconds give 5.25.
  get_second_dt(&a, &r);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 5.25);
  a = cell<int64_t>(-1500);  // before 1970: milliseconds truncate toward zero
  // Unlike the parts above, this does not floor: -1500 / 1000 gives -1, where a floor would give
  // -2.
  unix_timestamp_dt(&a, &r);
  EXPECT_EQ(var_get<int64_t>(&r), -1);
  // Mended: the first month is spelled "January".
  const char *names[] = {"January", "February", "December"};
  int64_t vals[] = {DT(2024, 1, 15), DT(1969, 2, 1), DT(2024, 12, 31, 23)};
  for (int i = 0; i < 3; ++i) {
    a = cell<int64_t>(vals[i]);
    get_month_name(&a, &r);
    EXPECT_EQ(text_of(&r), names[i]);
  }
}

TEST_F(DatetimeTypeTest, AddMonthsNextDayLastDay) {
  ZMVar r = {};
  EXPECT_EQ((call2<int64_t, int32_t>(add_months_dt, DT(2024, 1, 31, 10, 30), 1, &r)), 0);
  EXPECT_EQ(var_get<int64_t>(&r), DT(2024, 2, 29, 10, 30));
  EXPECT_EQ((call2<int64_t, int32_t>(add_months_dt, DT(2024, 1, 31), 120000, &r)), 0);
  // 120000 months is the largest step accepted. The next call uses a legal step of -120000 but
  // starts in year -90000, so there it is the resulting year -100000 that is refused.
  EXPECT_EQ((call2<int64_t, int32_t>(add_months_dt, DT(2024, 1, 31), 120001, &r)), ERR_DATA_LEN);
  EXPECT_EQ((call2<int64_t, int32_t>(add_months_dt, DT(-90000, 1, 1), -120000, &r)), ERR_DATA_LEN);

  EXPECT_EQ((call2<int64_t, int64_t>(months_between_dt, DT(2024, 3, 15, 23), DT(2024, 2, 15), &r)), 0);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 1.0);  // the time of day does not count

  ZMVar a = cell<int64_t>(DT(2024, 2, 3, 7, 8, 9));
  last_day_dt(&a, &r);
  EXPECT_EQ(var_get<int64_t>(&r), DT(2024, 2, 29, 7, 8, 9));

  // The result is strictly later than the start, so Monday asked on a Monday moves a full week,
  // and the 06:00 is kept. An unrecognised day name such as "Mo" yields null instead of an error.
  EXPECT_EQ(call2t(next_day_dt, DT(1969, 12, 29, 6), true, "Monday", &r), 0);  // a Monday
  EXPECT_EQ(var_get<int64_t>(&r), DT(1970, 1, 5, 6));
  EXPECT_EQ(call2t(next_day_dt, DT(1969, 12, 29, 6), true, "Mo", &r), 0);
  EXPECT_TRUE(var_is_null(&r));
  // The numeric form counts from Sunday = 1, so 5 is Thursday, the day after Wednesday 1969-12-31.
  // A number outside the week, here 0, yields null.
  EXPECT_EQ((call2<int64_t, int32_t>(next_day1_dt, DT(1969, 12, 31, 23), 5, &r)), 0);
  EXPECT_EQ(var_get<int64_t>(&r), DT(1970, 1, 1, 23));
  EXPECT_EQ((call2<int64_t, int32_t>(next_day1_dt, DT(1969, 12, 31, 23), 0, &r)), 0);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(DatetimeTypeTest, TruncRound_Units) {
  ZMVar r0 = {};
  int64_t v = DT(2024, 5, 20, 10, 11, 12, 600000);
  // Units match in either case. "MI" cuts to the month just as "mm" does; minutes need the full
  // word. Rounding goes up only past the half for seconds, hours and days: 12.500000 s stays 12,
  // 10:30 stays 10:00 and one microsecond more gives 11:00. Months round up from day 16 and years
  // from 1 July. An unknown unit raises 387.
  struct {
    OpFunc f;
    int64_t v;
    const char *unit;
    int err;
    int64_t want;
  } cases[] = {
      {trunc_t_dt, v, "MI", 0, DT(2024, 5, 1)},
      {trunc_t_dt, v, "minute", 0, DT(2024, 5, 20, 10, 11)},
      {trunc_t_dt, v, "mm", 0, DT(2024, 5, 1)},
      {trunc_t_dt, v, "hh", 0, DT(2024, 5, 20, 10)},
      {trunc_t_dt, v, "S", 0, DT(2024, 5, 20, 10, 11, 12)},
      {trunc_t_dt, v, "dd", 0, DT(2024, 5, 20)},
      {trunc_t_dt, v, "y", 0, DT(2024, 1, 1)},
      {trunc_t_dt, DT(1969, 12, 31, 12, 30), "HH", 0, DT(1969, 12, 31, 12)},
      {trunc_t_dt, v, "Q", 387, 0},
      {round_t_dt, v, "S", 0, DT(2024, 5, 20, 10, 11, 13)},
      {round_t_dt, DT(2024, 5, 20, 10, 11, 12, 500000), "S", 0, DT(2024, 5, 20, 10, 11, 12)},
      {round_t_dt, v, "MINUTE", 0, DT(2024, 5, 20, 10, 11)},
      {round_t_dt, DT(2024, 5, 20, 10, 11, 31), "minute", 0, DT(2024, 5, 20, 10, 12)},
      {round_t_dt, DT(2024, 5, 20, 10, 30), "H", 0, DT(2024, 5, 20, 10)},
      {round_t_dt, DT(2024, 5, 20, 10, 30, 0, 1), "h", 0, DT(2024, 5, 20, 11)},
      {round_t_dt, DT(2024, 5, 20, 12), "D", 0, DT(2024, 5, 20)},
      {round_t_dt, DT(2024, 12, 16), "MM", 0, DT(2025, 1, 1)},
      {round_t_dt, DT(2024, 7, 1), "year", 0, DT(2025, 1, 1)},
      {round_t_dt, DT(1969, 12, 31, 18), "d", 0, DT(1970, 1, 1)},
      {round_t_dt, v, "", 387, 0},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    EXPECT_EQ(call2t(c.f, c.v, true, c.unit, &r), c.err) << c.unit << " " << dt_str(c.v);
    if (!c.err) {
      EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.unit << " " << dt_str(var_get<int64_t>(&r));
    }
  }
  // Values no arithmetic makes (a cast BINARY) are cut without wrapping.
  EXPECT_EQ(call2t(trunc_t_dt, INT64_MIN, true, "S", &r0), ERR_DATA_LEN);
  // INT64_MAX ends in .775807 of a second, so rounding up would pass the end of int64_t. In the
  // call above, flooring INT64_MIN to a whole second would pass the lower end.
  EXPECT_EQ(call2t(round_t_dt, INT64_MAX, true, "S", &r0), ERR_DATA_LEN);
  // The forms without a unit work on days. Noon exactly stays on its day, one microsecond more
  // moves on, and -1 rounds up to midnight of 1970-01-01.
  struct {
    OpFunc f;
    int64_t v, want;
  } one[] = {{trunc_t1_dt, DT(1969, 12, 31, 12), DT(1969, 12, 31)},
             {round_t1_dt, DT(2024, 1, 1, 12), DT(2024, 1, 1)},
             {round_t1_dt, DT(2024, 1, 1, 12, 0, 0, 1), DT(2024, 1, 2)},
             {round_t1_dt, -1, 0}};
  for (auto &c : one) {
    ZMVar a = cell<int64_t>(c.v), r = {};
    c.f(&a, &r);
    EXPECT_EQ(var_get<int64_t>(&r), c.want) << dt_str(c.v);
  }
}

TEST_F(DatetimeTypeTest, Overlaps_ClosedPeriods) {
  int64_t t0 = DT(2024, 1, 1), t1 = DT(2024, 1, 2), t2 = DT(2024, 1, 3);
  // Both ends belong to a period, so meeting at t1 counts and starting at t1 + 1 does not. A
  // zero-length period inside another overlaps it. A reversed pair is not swapped: {t2, t0} gives
  // 0, although {t0, t2} would overlap {t1, t2}.
  struct {
    int64_t s1, e1, s2, e2;
    int want;
  } cases[] = {{t0, t1, t1, t2, 1}, {t0, t1, t1 + 1, t2, 0}, {t0, t2, t1, t1, 1}, {t2, t0, t1, t2, 0}};
  for (auto &c : cases) {
    ZMVar args[4] = {cell(c.s1), cell(c.e1), cell(c.s2), cell(c.e2)}, r = {};
    overlaps_dt(args, &r);
    EXPECT_EQ(r.data.b[0], c.want);
  }
  // Each period is a start and a length in microseconds: t0 plus 24 hours touches t1, and one
  // microsecond less misses it.
  ZMVar iv[4] = {cell(t0), cell<int64_t>(24 * DT_HOUR), cell(t1), cell<int64_t>(DT_HOUR)}, r = {};
  overlaps1_dt(iv, &r);
  EXPECT_EQ(r.data.b[0], 1);
  iv[1] = cell<int64_t>(24 * DT_HOUR - 1);
  overlaps1_dt(iv, &r);
  EXPECT_EQ(r.data.b[0], 0);
  // Here the lengths are months, added with the same clamping: 31 January plus 1 month is 29
  // February, which just touches the zero-length second period.
  ZMVar ym[4] = {cell(DT(2024, 1, 31)), cell<int32_t>(1), cell(DT(2024, 2, 29)), cell<int32_t>(0)};
  overlaps2_dt(ym, &r);
  EXPECT_EQ(r.data.b[0], 1);
  ym[2] = cell_null();
  overlaps2_dt(ym, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(DatetimeTypeTest, ToCharAndToDate) {
  ZMVar a = cell<int64_t>(DT(2024, 1, 2, 3, 4, 5, 678900)), r = {};
  dt2char1(&a, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 03:04:05");
  // SSSSS prints seconds together with milliseconds, and the rest is cut, not rounded: .678900
  // shows as .678.
  ZMVar args[2] = {a, cell_text("HH24:MI:SSSSS DD.MM.YYYY")};
  dt2char(args, &r);
  EXPECT_EQ(text_of(&r), "03:04:05.678 02.01.2024");
  {
    // dt2char1 and str2dt_p1 take no format argument and follow the session's. The block ends the
    // life of f before the cases below, which expect the dashed default again.
    SessFmt f("YYYYMMDDHH24MISS");
    dt2char1(&a, &r);
    EXPECT_EQ(text_of(&r), "20240102030405");
    ZMVar t = cell_text("20240102030405");
    str2dt_p1(&t, &r);
    EXPECT_EQ(var_get<int64_t>(&r), DT(2024, 1, 2, 3, 4, 5));
  }
  // A seventh fraction digit is dropped, but thirteen digits raise 607. A zone suffix is accepted
  // without shifting the time. Fields that fit the format but name no real date, such as 30
  // February or month 13, raise 608. YY also takes a four-digit year, so "20240102" parses under
  // YYMMDD.
  struct {
    const char *text, *fmt;  // fmt null: TO_DATE(text)
    int err;
    int64_t want;
  } cases[] = {
      {"2024-01-02 03:04:05.1234567", nullptr, 0, DT(2024, 1, 2, 3, 4, 5, 123456)},
      {"2024-01-02 03:04:05 +08:00", nullptr, 0, DT(2024, 1, 2, 3, 4, 5)},
      {" 2024-1-2 3:4:5", nullptr, 0, DT(2024, 1, 2, 3, 4, 5)},
      {"2024-02-30", nullptr, 608, 0},
      {"2024-01-02 03:04:05.1234567890123", nullptr, 607, 0},
      {"02/01/2024 10", "DD/MM/YYYY HH24", 0, DT(2024, 1, 2, 10)},
      {"240102", "YYMMDD", 0, DT(2024, 1, 2)},
      {"20240102", "YYMMDD", 0, DT(2024, 1, 2)},
      {"2024 13", "YYYY MM", 608, 0},
  };
  for (auto &c : cases) {
    ZMVar in[2] = {cell_text(c.text), cell_text(c.fmt ? c.fmt : "")};
    EXPECT_EQ(raised([&] { (c.fmt ? str2dt_p2 : str2dt_p1)(in, &r); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.text << " " << dt_str(var_get<int64_t>(&r));
    }
  }
  ZMVar empty = cell_text("");
  str2dt_p1(&empty, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(DatetimeTypeTest, Casts_TextBinaryDate) {
  // A TIMESTAMP or DATETIME keyword in either case may precede the value, but then the quotes are
  // required. The precision is the number of fraction digits kept, by cutting: 3 turns .123456789
  // into .123, and -1 keeps all six that a value can hold.
  struct {
    const char *text;
    int32_t prec;
    int err;
    int64_t want;
  } cases[] = {
      {"TIMESTAMP '2024-01-02 03:04:05'", -1, 0, DT(2024, 1, 2, 3, 4, 5)},
      {"datetime'2024-01-02 03:04:05.5'  ", -1, 0, DT(2024, 1, 2, 3, 4, 5, 500000)},
      {"2024-01-02 03:04:05.123456789", -1, 0, DT(2024, 1, 2, 3, 4, 5, 123456)},
      {"2024-01-02 03:04:05.123456789", 3, 0, DT(2024, 1, 2, 3, 4, 5, 123000)},
      {"2024-01-02 03:04:05.123456789", 0, 0, DT(2024, 1, 2, 3, 4, 5)},
      {"TIMESTAMP 2024-01-02", -1, 608, 0},
      {"DATE '2024-01-02'", -1, 608, 0},
      {"2024-01-02 03:04:61", -1, 608, 0},
  };
  for (auto &c : cases) {
    ZMVar s = cell_text(c.text), r = {};
    EXPECT_EQ(raised([&] { str_to_dt(&s, c.prec, &r); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.text << " " << dt_str(var_get<int64_t>(&r));
    }
  }
  ZMVar r = {};
  ZMVar txt = cell_text("2024-01-02 03:04:05");
  // convert_data picks the cast from the pair of type ids, so this checks that text to DATETIME is
  // wired up, not just that the cast works when called directly.
  convert_data(&txt, TID_CHAR, &r, TID_DT, -1);
  EXPECT_EQ(var_get<int64_t>(&r), DT(2024, 1, 2, 3, 4, 5));

  int64_t v = DT(2024, 1, 2, 3);
  ZMVar bin = {}, bad = {};
  // A binary cast takes the 8 bytes as the value itself; any other length, here 4, raises
  // ERR_DATA_FORMAT.
  SetData(&bin, &v, 8);
  SetData(&bad, &v, 4);
  bin_to_dt(&bin, -1, &r);
  EXPECT_EQ(var_get<int64_t>(&r), v);
  EXPECT_EQ(raised([&] { bin_to_dt(&bad, -1, &r); }), ERR_DATA_FORMAT);

  // A DATE counts days, so day -1 becomes minus one day of microseconds, through the direct call
  // and through convert_data alike.
  ZMVar d = cell<int32_t>(D(1969, 12, 31));
  date_to_dt(&d, -1, &r);
  EXPECT_EQ(var_get<int64_t>(&r), -USECS_PER_DAY);
  convert_data(&d, TID_DATE, &r, TID_DT, -1);
  EXPECT_EQ(var_get<int64_t>(&r), -USECS_PER_DAY);

  ZMVar a = cell<int64_t>(DT(2024, 1, 2, 3, 4, 5));
  dt_to_str(&a, -1, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 03:04:05");
  // For text output the precision is a length in characters: 13 keeps the date and the hour.
  dt_to_str(&a, 13, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 03");
  convert_data(&a, TID_DT, &r, TID_CHAR, -1);
  EXPECT_EQ(text_of(&r), "2024-01-02 03:04:05");
}

TEST_F(DatetimeTypeTest, MinMaxAndSortCompare) {
  // The state has one byte more than the 8-byte value, and an all-zero state means no value seen
  // yet. It must be zeroed before the first row.
  uint8_t mn[9] = {}, mx[9] = {};
  // The null must be skipped, and both int64_t extremes must survive as ordinary values, so
  // neither can serve as a marker for an empty state.
  ZMVar vals[] = {cell<int64_t>(-1), cell_null(), cell<int64_t>(INT64_MAX), cell<int64_t>(INT64_MIN)};
  for (auto &v : vals) {
    datetime_min(mn, &v);
    datetime_max(mx, &v);
  }
  ZMVar r = {};
  datetime_min_result(mn, &r);
  EXPECT_EQ(var_get<int64_t>(&r), INT64_MIN);
  datetime_max_result(mx, &r);
  EXPECT_EQ(var_get<int64_t>(&r), INT64_MAX);
  uint8_t empty[9] = {};
  datetime_min_result(empty, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Merging into an empty state must adopt the other state's value and stop being empty.
  datetime_min_merge(empty, mn);
  datetime_min_result(empty, &r);
  EXPECT_EQ(var_get<int64_t>(&r), INT64_MIN);

  int64_t a = -1, b = 1;
  EXPECT_EQ(datetime_cmp(&a, 8, &b, 8), -1);
  // A null, passed as a null pointer with length 0, sorts after every value, whichever side it is
  // on.
  EXPECT_EQ(datetime_cmp(nullptr, 0, &b, 8), 1);
  EXPECT_EQ(datetime_cmp(&b, 8, nullptr, 0), -1);
  EXPECT_EQ(get_type("DATETIME")->cmp_func, datetime_cmp);
  EXPECT_EQ(get_type("DATETIME")->output_func, datetime_output);
}

TEST_F(DatetimeTypeTest, ClientOutput_MillisecondsAndText) {
  FakeSession s;
  // Microseconds are floored to milliseconds here: the first value is -500 microseconds and goes
  // out as -1, all bytes FF, where truncation would send 0. The second, 1000999 microseconds,
  // becomes 1000, or 03E8.
  struct {
    int64_t v;
    const char *bytes;  // 8 big-endian bytes of the milliseconds
  } bin[] = {{DT(1969, 12, 31, 23, 59, 59, 999500), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
             {DT(1970, 1, 1, 0, 0, 1, 999), "\x00\x00\x00\x00\x00\x00\x03\xE8"},
             {DT(2024, 1, 2, 3, 4, 5, 678000), "\x00\x00\x01\x8C\xC8\x20\xDB\x2E"}};
  for (auto &c : bin) {
    s.out.clear();
    ZMVar v = cell<int64_t>(c.v);
    datetime_output(&v, as_dbc(&s));
    // The length 8 is given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    EXPECT_EQ(s.out, wire(std::string(c.bytes, 8))) << dt_str(c.v);
  }
  // In text mode the same function sends a formatted string, with the fraction cut to
  // milliseconds.
  s.char_results = true;
  s.out.clear();
  ZMVar v = cell<int64_t>(DT(2024, 1, 2, 3, 4, 5, 678900));
  datetime_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, wire("2024-01-02 03:04:05.678"));
  s.out.clear();
  ZMVar n = cell_null();
  datetime_output(&n, as_dbc(&s));
  // A null goes out as four zero bytes with nothing after them.
  EXPECT_EQ(s.out, std::string(4, '\0'));
}

// CURRENT_DATE, NOW, SYSDATE ...: the wall clock shifted by the server zone.
TEST_F(DatetimeTypeTest, CurrentDatetime_ServerZone) {
  // The zone offset, in seconds, is a global that other tests share, so it is saved here and put
  // back before the first expectation.
  int32_t saved = g_sys_timez;
  g_sys_timez = 8 * 3600;
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Built like the expected result, from UTC seconds plus the offset, and read before the call so
  // that it can only be earlier or equal. The 5 second allowance below covers a slow machine.
  int64_t before = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
  ZMVar r = {}, d = {};
  get_curr_datetime(nullptr, &r);
  get_curr_date(nullptr, &d);
  g_sys_timez = saved;
  int64_t now = var_get<int64_t>(&r);
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 5000000);
  int32_t day = var_get<int32_t>(&d);
  // Midnight may pass between the two clock readings, so the day of either one is accepted.
  EXPECT_TRUE(day == before / USECS_PER_DAY || day == now / USECS_PER_DAY) << dt_str(now);
}
