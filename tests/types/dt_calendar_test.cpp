// Calendar core: day numbers and breakdowns both ways, the 9999 limit,
// microsecond instants before 1970, month arithmetic with end-of-month
// clamping.
#include <gtest/gtest.h>

#include "tests/types/types_env.h"
#include "types/dt_core.h"

namespace {

class DtCalendarTest : public TypesTest {};

// The remaining fields are zero and nothing is validated: tests rely on passing dates that do not
// exist, such as 60 January.
tagDateTime ymd(int y, int m, int d, int secs = 0, int usecs = 0) {
  tagDateTime t{};
  t.year = y;
  t.month = m;
  t.day = d;
  t.secs = secs;
  t.usecs = usecs;
  return t;
}

TEST_F(DtCalendarTest, DayNumbers_Table) {
  struct Case {
    int y, m, d;
    int32_t days;
    // 0 is Sunday: day 0, 1 January 1970, was a Thursday. The table fixes a Gregorian calendar
    // carried back before 1582 without a jump, with a year 0 that is a leap year and negative
    // years below it.
    int wday;
  } cases[] = {
      {1970, 1, 1, 0, 4},          {1969, 12, 31, -1, 3},      {1970, 1, 2, 1, 5},
      {1, 1, 1, -719162, 1},       {9999, 12, 31, 2932896, 5}, {2000, 2, 29, 11016, 2},
      {2000, 3, 1, 11017, 3},      {1900, 3, 1, -25508, 4},    {0, 2, 29, -719469, 2},
      {0, 1, 1, -719528, 6},       {-100, 3, 1, -755993, 4},   {2024, 1, 2, 19724, 2},
      {1582, 10, 4, -141438, 1},   {-9998, 1, 1, -4371222, 2},
  };
  for (const Case &c : cases) {
    tagDateTime t = ymd(c.y, c.m, c.d);
    EXPECT_EQ(tm2date(&t), c.days) << c.y << "-" << c.m << "-" << c.d;
    tagDateTime back{};
    // A leftover time of day, to see that date2tm clears it.
    back.secs = 77;
    date2tm(c.days, &back);
    EXPECT_EQ(back.year, c.y) << c.days;
    EXPECT_EQ(back.month, c.m) << c.days;
    EXPECT_EQ(back.day, c.d) << c.days;
    EXPECT_EQ(back.wday, c.wday) << c.days;
    EXPECT_EQ(back.secs, 0) << c.days;
  }
  // Day 59 of 1900 (not a leap year) is 1 March; year -100 has no 29 Feb.
  tagDateTime t = ymd(1900, 1, 60);
  // tm2date accepts a day past the month's end and counts on: 31 + 28 days bring day 60 of January
  // to 1 March. It returns before date2tm overwrites t, so one object serves for both.
  date2tm(tm2date(&t), &t);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  t = ymd(-100, 2, 29);
  date2tm(tm2date(&t), &t);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
}

// Every day from year -9999 to 9999 breaks down to the day after the one
// before it: catches a wrong year estimate or correction step anywhere.
TEST_F(DtCalendarTest, Breakdown_ContinuousOverWholeRange) {
  tagDateTime first = ymd(-9999, 1, 1);
  int32_t lo = tm2date(&first), hi = 2932896;
  tagDateTime prev{};
  date2tm(lo, &prev);
  ASSERT_EQ(prev.year, -9999);
  for (int32_t d = lo + 1; d <= hi; ++d) {
    tagDateTime t{};
    date2tm(d, &t);
    // These steps are relative to the day before; the absolute numbers are pinned by the table in
    // DayNumbers_Table.
    bool next_day = t.year == prev.year && t.month == prev.month && t.day == prev.day + 1;
    bool next_month = t.year == prev.year && t.month == prev.month + 1 && t.day == 1 &&
                      prev.day == days_in_month(prev.year, prev.month);
    bool next_year = t.year == prev.year + 1 && t.month == 1 && t.day == 1 && prev.month == 12 &&
                     prev.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << "day " << d;
    ASSERT_EQ(t.wday, (prev.wday + 1) % 7) << "day " << d;
    ASSERT_EQ(tm2date(&t), d);
    prev = t;
  }
}

TEST_F(DtCalendarTest, Instants_BreakdownAndBack) {
  tagDateTime t{};
  t.tz_min = 480;
  t.has_tz = 1;
  // One microsecond before 1970 belongs to the last day of 1969: the split into days has to round
  // down, not toward zero, so that secs and usecs stay non-negative.
  dt2tm(-1, &t);
  EXPECT_EQ(t.year, 1969);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.secs, 86399);
  EXPECT_EQ(t.usecs, 999999);
  EXPECT_EQ(t.wday, 3);
  // The zone fields are the parser's; the breakdowns leave them.
  EXPECT_EQ(t.tz_min, 480);
  EXPECT_EQ(t.has_tz, 1);
  date2tm(0, &t);
  EXPECT_EQ(t.tz_min, 480);
  EXPECT_EQ(t.has_tz, 1);

  tagDateTime u = ymd(1970, 1, 2, 3661, 5);
  // One day and 3661 seconds make 90061 seconds, times a million, plus 5.
  EXPECT_EQ(tm2dt(&u), 90061000005LL);
  dt2tm(0, &u);
  EXPECT_EQ(u.year, 1970);
  EXPECT_EQ(u.wday, 4);

  const int64_t samples[] = {0, 1, -1, 86399999999LL, -86400000000LL, -62135596800000000LL,
                             253402300799999999LL, 1704164645123456LL, -3000000000000123LL};
  for (int64_t v : samples) {
    tagDateTime b{};
    dt2tm(v, &b);
    EXPECT_EQ(tm2dt(&b), v) << v;
    // The round trip alone would pass with a negative secs and a later day, so the range is
    // checked too.
    EXPECT_GE(b.secs, 0);
    EXPECT_LT(b.secs, 86400);
  }
}

TEST_F(DtCalendarTest, PastYear9999_Error608) {
  tagDateTime t{};
  // 2932896 is 31 December 9999, the last day allowed; a result of 0 means that no error was
  // raised.
  EXPECT_EQ(raised([&] { date2tm(2932896, &t); }), 0);
  EXPECT_EQ(raised([&] { date2tm(2932897, &t); }), 608);
  EXPECT_EQ(raised([&] { date2tm(INT32_MAX, &t); }), 608);
  EXPECT_EQ(raised([&] { dt2tm(253402300799999999LL, &t); }), 0);
  EXPECT_EQ(raised([&] { dt2tm(253402300800000000LL, &t); }), 608);
  EXPECT_EQ(raised([&] { dt2tm(INT64_MAX, &t); }), 608);
  // Below year -109,998 the arithmetic does not hold: refused, not garbled.
  EXPECT_EQ(raised([&] { date2tm(INT32_MIN, &t); }), 608);
  EXPECT_EQ(raised([&] { dt2tm(INT64_MIN, &t); }), 608);
  tagDateTime low = ymd(-109998, 1, 1);
  EXPECT_EQ(raised([&] { date2tm(tm2date(&low), &t); }), 0);
  EXPECT_EQ(t.year, -109998);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(raised([&] { date2tm(tm2date(&low) - 1, &t); }), 608);
  EXPECT_EQ(raised([&] { dt2tm(tm2dt(&low) - 1, &t); }), 608);
}

TEST_F(DtCalendarTest, MonthArithmetic_ClampsToMonthEnd) {
  struct Case {
    int y, m, d;
    int32_t months;
    // Counting months as year * 12 + month - 1 and dividing with rounding down, 2024-10 is 24297;
    // less 120001 that is -95704, which gives year -7976 and index 8, September. The day is then
    // cut from 31 to 30.
    int ey, em, ed;
  } cases[] = {
      {2024, 1, 31, 1, 2024, 2, 29},   {2023, 1, 31, 1, 2023, 2, 28},
      {2024, 3, 31, -1, 2024, 2, 29},  {2024, 1, 15, -13, 2022, 12, 15},
      {2024, 12, 31, 1, 2025, 1, 31},  {2024, 5, 31, 1, 2024, 6, 30},
      {2024, 1, 1, -1, 2023, 12, 1},   {2024, 2, 29, 12, 2025, 2, 28},
      {2000, 2, 29, -1200, 1900, 2, 28}, {1, 1, 1, -1, 0, 12, 1},
      {2024, 6, 15, 0, 2024, 6, 15},   {2024, 10, 31, -120001, -7976, 9, 30},
  };
  for (const Case &c : cases) {
    tagDateTime t = ymd(c.y, c.m, c.d, 3723, 9);
    tm_add_months(&t, c.months);
    EXPECT_EQ(t.year, c.ey) << c.y << "-" << c.m << "-" << c.d << " + " << c.months;
    EXPECT_EQ(t.month, c.em) << c.y << "-" << c.m << "-" << c.d << " + " << c.months;
    EXPECT_EQ(t.day, c.ed) << c.y << "-" << c.m << "-" << c.d << " + " << c.months;
    EXPECT_EQ(t.secs, 3723);
    EXPECT_EQ(t.usecs, 9);
  }
  // The extreme counts keep the year within 32 bits.
  tagDateTime t = ymd(9999, 12, 31);
  tm_add_months(&t, INT32_MAX);
  // The sum passes INT32_MAX and needs 64 bits, but divided by 12 the year is 178966970 and fits.
  EXPECT_EQ(t.year, (9999 * 12 + 11 + (int64_t)INT32_MAX) / 12);
}

}  // namespace
