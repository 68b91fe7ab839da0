// DATE: comparisons and BETWEEN, day and month arithmetic with their range
// errors, ADD_MONTHS, MONTHS_BETWEEN, LAST_DAY, NEXT_DAY, the parts of a
// date, TRUNC and ROUND, TO_CHAR and the casts from text, aggregates, sort
// compares and the client wire bytes in both result modes.
#include <cmath>
#include <cstring>

#include "date_env.h"

namespace {

class DateTypeTest : public TypesTest {};

}  // namespace

TEST_F(DateTypeTest, Comparisons_AndBetween) {
  // The two days lie on either side of the epoch, -1 and 0, so a compare that treated dates as
  // unsigned would get the order wrong.
  int32_t a = D(1969, 12, 31), b = D(1970, 1, 1);
  ZMVar r = {};
  struct {
    OpFunc f;
    int32_t x, y;
    int want;
  } cases[] = {{date_l_cmp, a, b, 1},  {date_le_cmp, b, b, 1}, {date_g_cmp, a, b, 0},
               {date_ge_cmp, a, b, 0}, {date_e_cmp, a, a, 1},  {date_ne_cmp, a, b, 1}};
  for (auto &c : cases) {
    call2<int32_t, int32_t>(c.f, c.x, c.y, &r);
    EXPECT_EQ(r.data.b[0], c.want) << date_str(c.x) << " " << date_str(c.y);
  }
  // The operands are value, lower bound, upper bound. The value equals the upper bound, so only
  // the second digit of the name decides here: 1 includes the upper bound, 0 excludes it. The
  // first digit does the same for the lower bound.
  ZMVar args[3] = {cell<int32_t>(b), cell<int32_t>(a), cell<int32_t>(b)};
  date_between01(args, &r);
  EXPECT_EQ(r.data.b[0], 1);
  date_between00(args, &r);
  EXPECT_EQ(r.data.b[0], 0);
  date_between10(args, &r);
  EXPECT_EQ(r.data.b[0], 0);
  // The value passes the lower bound, so the null upper bound leaves the answer open: an UNKNOWN
  // byte, not a null cell.
  args[2] = cell_null();
  date_between11(args, &r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  // Starting one cell later, the same array supplies the pair of a date and a null.
  date_e_cmp(args + 1, &r);
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
}

// The day is cut to the length of the target month, so 31 January plus one month is 29 February in
// 2024 and 28 February in 2023. The count is limited to 1200000 months, or 100000 years, and the
// resulting year is checked separately: 1080012 months are 90001 years, and 9999 + 90001 = 100000
// is one too many.
TEST_F(DateTypeTest, MonthArithmetic_ClampsAndRanges) {
  struct {
    const char *id;
    OpFunc f;
    int32_t date, months;
    int err;
    int32_t want;
  } cases[] = {
      {"leap Feb", date_add_tl2, D(2024, 1, 31), 1, 0, D(2024, 2, 29)},
      {"common Feb", date_add_tl2, D(2023, 1, 31), 1, 0, D(2023, 2, 28)},
      {"12 months", date_add_tl2, D(2000, 1, 31), 12, 0, D(2001, 1, 31)},
      {"into 2000", date_add_tl2, D(1999, 1, 31), 12, 0, D(2000, 1, 31)},
      {"minus", date_sub_tl2, D(2024, 3, 31), 1, 0, D(2024, 2, 29)},
      {"minus across year", date_sub_tl2, D(2024, 1, 15), 13, 0, D(2022, 12, 15)},
      {"negative count", date_add_tl2, D(2024, 5, 31), -3, 0, D(2024, 2, 29)},
      {"count limit", date_add_tl2, D(-99000, 1, 1), 1200000, 0, D(1000, 1, 1)},
      {"count over", date_add_tl2, D(2024, 1, 1), 1200001, ERR_DATA_LEN, 0},
      {"count under", date_sub_tl2, D(2024, 1, 1), 1200001, ERR_DATA_LEN, 0},
      {"year past 99999", date_add_tl2, D(9999, 1, 1), 1080012, 380, 0},
      {"year before -99999", date_sub_tl2, D(0, 1, 1), 1200000, 380, 0},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    // The call stands in its own parentheses because the macro would otherwise split its arguments
    // at the comma between the template types.
    EXPECT_EQ((call2<int32_t, int32_t>(c.f, c.date, c.months, &r)), c.err) << c.id;
    // The result is looked at only if nothing was raised; after an error the cell has no defined
    // date to compare.
    if (!c.err) {
      EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.id << " " << date_str(var_get<int32_t>(&r));
    }
  }
}

TEST_F(DateTypeTest, DayAndSubDayArithmetic) {
  ZMVar r = {};
  const int64_t DAY = USECS_PER_DAY;
  EXPECT_EQ((call2<int32_t, int32_t>(date_add_tld, D(2024, 2, 28), 2, &r)), 0);
  EXPECT_EQ(var_get<int32_t>(&r), D(2024, 3, 1));
  EXPECT_EQ((call2<int32_t, int32_t>(date_sub_tld, D(2024, 3, 1), 1, &r)), 0);
  EXPECT_EQ(var_get<int32_t>(&r), D(2024, 2, 29));
  // Range of day results: year -99998 January 1 .. 99999 December 31.
  EXPECT_EQ((call2<int32_t, int32_t>(date_add_tld, 35804721, 0, &r)), 0);
  EXPECT_EQ((call2<int32_t, int32_t>(date_add_tld, 35804721, 1, &r)), ERR_DATA_LEN);
  EXPECT_EQ((call2<int32_t, int32_t>(date_sub_tld, -37243047, 1, &r)), ERR_DATA_LEN);
  // In 32 bits this sum would wrap to -2, which is a valid day near the epoch. The range check
  // must therefore work on a wider sum.
  EXPECT_EQ((call2<int32_t, int32_t>(date_add_tld, INT32_MAX, INT32_MAX, &r)), ERR_DATA_LEN);

  // Sub-day operands turn the DATE into a DATETIME in microseconds, each with its own unit.
  // 90061000005 microseconds are 86400 + 3661 seconds and 5 microseconds, which is one day,
  // 01:01:01.000005. 61 minutes are 01:01, and 37230500 milliseconds are 10:20:30.5.
  struct {
    const char *id;
    OpFunc f;
    int64_t right;
    bool wide;  // right operand 8 bytes
    int64_t want;
  } dt_cases[] = {
      {"+ day to second", date_add_tl, 90061000005LL, true, DT(2024, 1, 3, 1, 1, 1, 5)},
      {"- day to second", date_sub_tl, 1000000, true, DT(2024, 1, 1, 23, 59, 59)},
      {"+ day to minute", date_add_tldm, 61, false, DT(2024, 1, 2, 1, 1)},
      {"- day to minute", date_sub_tldm, -61, false, DT(2024, 1, 2, 1, 1)},
      {"+ hour", date_add_tlh, 25, false, DT(2024, 1, 3, 1)},
      {"- hour", date_sub_tlh, 1, false, DT(2024, 1, 1, 23)},
      {"+ time", date_add_time, 37230500, false, DT(2024, 1, 2, 10, 20, 30, 500000)},
      {"- datetime", date_sub_dt, DT(2024, 1, 1, 12), true, 12 * 3600000000LL},
  };
  for (auto &c : dt_cases) {
    // The cell must have the width the routine reads: 8 bytes for a DAY TO SECOND interval or a
    // DATETIME, 4 for the smaller units and TIME.
    ZMVar args[2] = {cell<int32_t>(D(2024, 1, 2)),
                     c.wide ? cell<int64_t>(c.right) : cell<int32_t>((int32_t)c.right)};
    ZMVar out = {};
    ASSERT_EQ(raised([&] { c.f(args, &out); }), 0) << c.id;
    EXPECT_EQ(var_len(&out), 8u) << c.id;
    EXPECT_EQ(var_get<int64_t>(&out), c.want) << c.id << " " << dt_str(var_get<int64_t>(&out));
  }
  // DATE - DATE is an INTERVAL DAY TO SECOND.
  EXPECT_EQ((call2<int32_t, int32_t>(date_sub_date, D(2024, 3, 1), D(2024, 2, 1), &r)), 0);
  // February 2024 has 29 days, and the interval counts them in microseconds.
  EXPECT_EQ(var_get<int64_t>(&r), 29 * DAY);
  // Mended: no wrap-around for dates far outside the calendar.
  EXPECT_EQ((call2<int32_t, int32_t>(date_sub_date, INT32_MAX, INT32_MIN, &r)), ERR_DATA_LEN);
  // DOUBLE days: 0.5 is noon; the product is truncated toward zero.
  EXPECT_EQ((call2<int32_t, double>(date_add_day, D(2024, 1, 1), 0.5, &r)), 0);
  // 0.5 * 86400000000 is 43200000000 microseconds, or 12 hours.
  EXPECT_EQ(var_get<int64_t>(&r), DT(2024, 1, 1, 12));
  EXPECT_EQ((call2<int32_t, double>(date_sub_day, D(2024, 1, 1), 1.5, &r)), 0);
  // One and a half days before midnight of 1 January is noon on 30 December.
  EXPECT_EQ(var_get<int64_t>(&r), DT(2023, 12, 30, 12));
  // Mended: a day count no 64-bit integer holds raises instead of converting
  // out of range.
  EXPECT_EQ((call2<int32_t, double>(date_add_day, D(2024, 1, 1), 1e300, &r)), ERR_DATA_LEN);
  // NaN compares false with every limit, so a check that only asks whether the count is too large
  // would let it through.
  EXPECT_EQ((call2<int32_t, double>(date_add_day, D(2024, 1, 1), NAN, &r)), ERR_DATA_LEN);

  ZMVar nulls[2] = {cell<int32_t>(1), cell_null()};
  date_add_tl2(nulls, &r);
  EXPECT_TRUE(var_is_null(&r));
  date_sub_date(nulls, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Only days past the end of the target month are cut. The last day does not stick: 28 February
// plus one month is 28 March, although 31 January plus one gives 29 February. Year 0 exists, so
// one month before January of year 1 is December of year 0.
TEST_F(DateTypeTest, AddMonthsMonthsBetweenLastDay) {
  struct {
    int32_t date, n, want;
  } add[] = {{D(2024, 3, 31), -1, D(2024, 2, 29)}, {D(2024, 1, 15), -13, D(2022, 12, 15)},
             {D(2024, 1, 31), 1, D(2024, 2, 29)},  {D(2024, 2, 28), 1, D(2024, 3, 28)},
             {D(2023, 12, 31), 2, D(2024, 2, 29)}, {D(1, 1, 1), -1, D(0, 12, 1)}};
  ZMVar r = {};
  for (auto &c : add) {
    EXPECT_EQ((call2<int32_t, int32_t>(add_months_date, c.date, c.n, &r)), 0);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << date_str(c.date) << " " << c.n;
  }
  // No range limit of its own; only a year no DATE can hold is refused.
  EXPECT_EQ((call2<int32_t, int32_t>(add_months_date, D(2024, 1, 1), 1200000, &r)), 0);
  // 1200000 months are 100000 years, which leads to 102024. date_add_tl2 would refuse that year,
  // as its results end at 99999.
  EXPECT_EQ(var_get<int32_t>(&r), D(102024, 1, 1));
  EXPECT_EQ((call2<int32_t, int32_t>(add_months_date, D(2024, 1, 1), INT32_MAX, &r)), ERR_DATA_LEN);

  // Whole months are counted first, then the difference of the days is divided by the length of
  // the second date's month. From 15 February to 1 March 2024 that is 1 + (1 - 15) / 29, about
  // 0.517. An earlier first date gives a negative result.
  struct {
    int32_t a, b;
    double want;
  } mb[] = {{D(2024, 3, 15), D(2024, 2, 15), 1.0},
            {D(2024, 3, 1), D(2024, 2, 15), 1 + (1 - 15) / 29.0},
            {D(2023, 1, 31), D(2024, 1, 31), -12.0}};
  for (auto &c : mb) {
    EXPECT_EQ((call2<int32_t, int32_t>(months_between_date, c.a, c.b, &r)), 0);
    // Month counts of whole years are summed first: about 1e-11 of rounding.
    EXPECT_NEAR(var_get<double>(&r), c.want, 1e-9) << date_str(c.a) << " " << date_str(c.b);
  }

  // 1900 is divisible by 100 but not by 400, so its February has 28 days. A date already at the
  // end of its month stays where it is.
  struct {
    int32_t date, want;
  } last[] = {{D(2024, 2, 3), D(2024, 2, 29)}, {D(1900, 2, 1), D(1900, 2, 28)},
              {D(2023, 12, 31), D(2023, 12, 31)}, {D(2024, 4, 1), D(2024, 4, 30)}};
  for (auto &c : last) {
    ZMVar a = cell<int32_t>(c.date);
    last_day_date(&a, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << date_str(c.date);
  }
}

// The result lies strictly after the given date, so asking for Monday on a Monday moves 7 days
// ahead and not 0.
TEST_F(DateTypeTest, NextDay_NamesAndNumbers) {
  int32_t mon = D(2024, 1, 1);  // a Monday
  struct {
    const char *name;
    int32_t want;  // 0: NULL
  } names[] = {{"Monday", mon + 7}, {"mon.", mon + 7},      {"MONDAY", mon + 7},
               {"Mo", 0},           {"Tuesday", mon + 1},   {"tues.", mon + 1},
               {"Thurs.", mon + 3}, {"wed.", mon + 2},      {"Friday", mon + 4},
               {"Sat.", mon + 5},   {"St.", mon + 5},       {"sunday", mon + 6},
               {"Sun.", mon + 6},   {"星期日", mon + 6},    {"星期一", mon + 7},
               {"Xday", 0},         {"", 0},
               {"Mondaymondaymondaymondaymondaymonday", 0}};
  for (auto &c : names) {
    ZMVar r = {};
    // No name raises an error: unknown, empty and overlong ones all yield NULL, as does the
    // abbreviation Mo.
    ASSERT_EQ(call2t(next_day_date, mon, false, c.name, &r), 0) << c.name;
    if (!c.want) {
      EXPECT_TRUE(var_is_null(&r)) << c.name;
      continue;
    }
    ASSERT_FALSE(var_is_null(&r)) << c.name;
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.name;
  }
  // Numbers count from Sunday = 1, so 2 is Monday and gives the full week of 7 days, while 7 is
  // Saturday, 5 days ahead. 0 and 8 fall outside the week and give NULL.
  struct {
    int32_t n, want;
  } nums[] = {{1, mon + 6}, {2, mon + 7}, {3, mon + 1}, {7, mon + 5}, {0, 0}, {8, 0}};
  for (auto &c : nums) {
    ZMVar r = {};
    call2<int32_t, int32_t>(next_day1_date, mon, c.n, &r);
    if (!c.want) {
      EXPECT_TRUE(var_is_null(&r)) << c.n;
    } else {
      EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.n;
    }
  }
}

// The negative year shows that the parts come from the calendar and keep their sign: year -9 is
// returned as -9.
TEST_F(DateTypeTest, PartsAndUnixTimestamp) {
  ZMVar a = cell<int32_t>(D(-9, 5, 17)), r = {};
  get_day_date(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 17);
  get_month_date(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 5);
  get_year_date(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), -9);
  a = cell<int32_t>(-1);
  unix_timestamp_date(&a, &r);
  EXPECT_EQ(var_len(&r), 8u);
  // One day before the epoch is minus 24 * 3600 * 1000, so the result counts milliseconds, in 8
  // bytes and with its sign.
  EXPECT_EQ(var_get<int64_t>(&r), -86400000);
  // Past 9999-12-31 a date no longer breaks down.
  a = cell<int32_t>(2932897);
  // 2932896 is 9999-12-31, so this is the first day after it. Arithmetic may produce such a date,
  // but asking for its year raises.
  EXPECT_EQ(raised([&] { get_year_date(&a, &r); }), 608);
}

// Years round up from 1 July and months from the 16th: 30 June goes back to 1 January, and 16
// December carries into January of the next year. Units finer than a day leave a truncated date as
// it is, while ROUND refuses hour with 387. An unknown or empty unit raises in TRUNC as well.
TEST_F(DateTypeTest, TruncRound_Units) {
  struct {
    OpFunc f;
    int32_t date;
    const char *unit;
    int err;
    int32_t want;
  } cases[] = {
      {trunc_t_date, D(2024, 5, 20), "MONTH", 0, D(2024, 5, 1)},
      {trunc_t_date, D(2024, 5, 20), "mm", 0, D(2024, 5, 20)},
      {trunc_t_date, D(2024, 5, 20), "year", 0, D(2024, 1, 1)},
      {trunc_t_date, D(2024, 5, 20), "DD", 0, D(2024, 5, 20)},
      {trunc_t_date, D(2024, 5, 20), "hh", 0, D(2024, 5, 20)},
      {trunc_t_date, D(2024, 5, 20), "X", 387, 0},
      {trunc_t_date, D(2024, 5, 20), "", 387, 0},
      {round_t_date, D(2024, 7, 1), "YEAR", 0, D(2025, 1, 1)},
      {round_t_date, D(2024, 6, 30), "Y", 0, D(2024, 1, 1)},
      {round_t_date, D(2024, 12, 16), "MM", 0, D(2025, 1, 1)},
      {round_t_date, D(2024, 12, 15), "mon", 0, D(2024, 12, 1)},
      {round_t_date, D(2024, 1, 31), "M", 0, D(2024, 2, 1)},
      {round_t_date, D(2024, 5, 20), "d", 0, D(2024, 5, 20)},
      {round_t_date, D(2024, 5, 20), "hour", 387, 0},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    EXPECT_EQ(call2t(c.f, c.date, false, c.unit, &r), c.err) << c.unit;
    if (!c.err) {
      EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.unit << " " << date_str(var_get<int32_t>(&r));
    }
  }
  ZMVar a = cell<int32_t>(D(2024, 5, 20)), r = {};
  // Without a unit both routines work to the day, and a DATE has no time of day to remove or
  // round.
  trunc_t1_date(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), D(2024, 5, 20));
  round_t1_date(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), D(2024, 5, 20));
}

TEST_F(DateTypeTest, ToChar_SessionAndGivenFormats) {
  ZMVar a = cell<int32_t>(D(2024, 1, 2)), r = {};
  date2char1(&a, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 00:00:00");
  {
    // Holds the session format for this block only. The destructor empties it, and the later check
    // with an empty format relies on that to see the default again.
    SessFmt f("DD/MM/YYYY");
    date2char1(&a, &r);
    EXPECT_EQ(text_of(&r), "02/01/2024");
  }
  ZMVar args[2] = {a, cell_text("YYYY.MM.DD")};
  date2char(args, &r);
  EXPECT_EQ(text_of(&r), "2024.01.02");
  // An empty format means the default one, unlike a null format, which makes the result NULL.
  args[1] = cell_text("");
  date2char(args, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 00:00:00");
  // The format is cut to 31 bytes: the 32nd byte on is not printed.
  args[1] = cell_text(("YYYY" + std::string(25, '-') + "MMDD").c_str());
  date2char(args, &r);
  // The format has 4 + 25 + 2 + 2 = 33 bytes. The first 31 end right after MM, so the month is
  // printed and DD is lost.
  EXPECT_EQ(text_of(&r), "2024" + std::string(25, '-') + "01");
  // A format of repeated DAY codes expands past any small buffer.
  args[1] = cell_text("DAYDAYDAYDAYDAYDAYDAYDAYDAYDAY");
  // Thirty bytes of format pass the cut at 31, but each three-letter code grows to a nine-byte
  // name in UTF-8, 90 bytes in all. The output buffer cannot be sized by the format's length.
  date2char(args, &r);
  std::string day = "星期二";
  std::string want;
  for (int i = 0; i < 10; ++i) want += day;
  EXPECT_EQ(text_of(&r), want);
  args[1] = cell_text("YYYY MON");
  // A month name is not a supported code, so the format itself is refused.
  EXPECT_EQ(raised([&] { date2char(args, &r); }), 387);
  args[1] = cell_null();
  date2char(args, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// The DATE and DATETIME prefixes need a quoted literal with nothing but blanks after it; a missing
// quote or trailing text raises 608. A time of day is read and dropped. Year 10 BC becomes -9,
// because 1 BC is year 0.
TEST_F(DateTypeTest, CastFromText_FormsAndErrors) {
  struct {
    const char *text;
    int err;
    int32_t want;  // with err 0 and want 0: NULL
  } cases[] = {
      {"2024-01-02", 0, D(2024, 1, 2)},
      {"  2024-01-02 13:14:15", 0, D(2024, 1, 2)},
      {"DATE '2024-01-02'", 0, D(2024, 1, 2)},
      {"date'2024-01-02'   ", 0, D(2024, 1, 2)},
      {"DATETIME '2024-01-02 10:00:00'", 0, D(2024, 1, 2)},
      {"DATE 2024-01-02", 608, 0},
      {"DATE '2024-01-02", 608, 0},
      {"DATE '2024-01-02' x", 608, 0},
      {"2023-02-29", 608, 0},
      {"0010-05-01 BC", 0, D(-9, 5, 1)},
      {"", 0, 0},
  };
  for (auto &c : cases) {
    ZMVar s = cell_text(c.text), r = {};
    EXPECT_EQ(raised([&] { str_to_date(&s, -1, &r); }), c.err) << c.text;
    // An error row ends here, since its want of 0 would otherwise be taken as NULL.
    if (c.err) continue;
    if (!c.want) {
      EXPECT_TRUE(var_is_null(&r)) << c.text;
      continue;
    }
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.text;
  }
  // 40 bytes are accepted (39 read), 41 are too many.
  std::string pad40 = "2024-01-02" + std::string(22, ' ') + "00:00:00";
  std::string pad41 = "2024-01-02" + std::string(23, ' ') + "00:00:00";
  ZMVar p40 = cell_text(pad40.c_str()), p41 = cell_text(pad41.c_str()), out = {};
  EXPECT_EQ(raised([&] { str_to_date(&p40, -1, &out); }), 0);
  EXPECT_EQ(var_get<int32_t>(&out), D(2024, 1, 2));
  // Too much text raises 607, which callers can tell from the 608 of text that is no date.
  EXPECT_EQ(raised([&] { str_to_date(&p41, -1, &out); }), 607);
  // The session format reads the text.
  SessFmt f("DD.MM.YYYY");
  // The format set above lasts until the test ends, so checks that need the default format have to
  // come before it.
  ZMVar s = cell_text("02.01.2024"), r = {};
  str_to_date(&s, -1, &r);
  EXPECT_EQ(var_get<int32_t>(&r), D(2024, 1, 2));
}

TEST_F(DateTypeTest, ToXdate_BinaryDatetimeAndText) {
  ZMVar r = {};
  // An empty format falls back to the default. The last text is shorter than the 40 bytes the cast
  // accepts and still raises 607, so this routine has a lower limit of its own.
  struct {
    const char *text, *fmt;
    int err;
    int32_t want;
  } xd[] = {{"20240102", "YYYYMMDD", 0, D(2024, 1, 2)},
            {"02/01/24", "DD/MM/YY", 0, D(2024, 1, 2)},
            {"2024-01-02", "", 0, D(2024, 1, 2)},
            {"01-JAN-2024", "DD-MON-YYYY", 608, 0},
            {"2024-01-02 00:00:00.0000000000000", "", 607, 0}};
  for (auto &c : xd) {
    ZMVar args[2] = {cell_text(c.text), cell_text(c.fmt)};
    EXPECT_EQ(raised([&] { str2xdate(args, &r); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.text;
    }
  }
  ZMVar empty[2] = {cell_text(""), cell_text("YYYY")};
  // Empty text gives NULL before the format matters.
  str2xdate(empty, &r);
  EXPECT_TRUE(var_is_null(&r));

  int32_t d = D(2024, 1, 2);
  ZMVar bin = {}, bad = {};
  // A binary value is taken as the four bytes of the day number in memory order, so a three-byte
  // value has to be refused.
  SetData(&bin, &d, 4);
  SetData(&bad, &d, 3);
  bin_to_date(&bin, -1, &r);
  EXPECT_EQ(var_get<int32_t>(&r), d);
  EXPECT_EQ(raised([&] { bin_to_date(&bad, -1, &r); }), ERR_DATA_FORMAT);

  ZMVar dt = cell<int64_t>(DT(1969, 12, 31, 12));
  dt_to_date(&dt, -1, &r);
  // Noon on 31 December 1969 is half a day before the epoch. Division that truncates toward zero
  // would give day 0; the cast must round down to -1.
  EXPECT_EQ(var_get<int32_t>(&r), -1);
  dt = cell<int64_t>(-1);
  dt_to_date(&dt, -1, &r);
  // A single microsecond before the epoch already belongs to the day before.
  EXPECT_EQ(var_get<int32_t>(&r), -1);

  ZMVar a = cell<int32_t>(d);
  date_to_str(&a, -1, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 00:00:00");
  // The length cuts the 19-character text from the right, which here removes exactly the time.
  date_to_str(&a, 10, &r);  // CHAR(10) keeps the date
  EXPECT_EQ(text_of(&r), "2024-01-02");
  ZMVar n = cell_null();
  date_to_str(&n, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Through the conversion matrix, as casts reach it.
  ZMVar txt = cell_text("2024-01-02");
  convert_data(&txt, TID_CHAR, &r, TID_DATE, -1);
  EXPECT_EQ(var_get<int32_t>(&r), d);
}

TEST_F(DateTypeTest, MinMax_SkipNullsAndMerge) {
  // A zeroed state means that no date has arrived. This has to be kept apart from the value 0,
  // which is a real date, 1970-01-01.
  alignas(8) uint8_t mn[5] = {}, mx[5] = {}, other[5] = {};
  ZMVar r = {};
  date_min_result(mn, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Nulls come first and in between, and the extremes are neither first nor last among all cells,
  // so skipping nulls and replacing an earlier value are both exercised.
  ZMVar vals[] = {cell_null(), cell<int32_t>(5), cell<int32_t>(-3), cell_null(), cell<int32_t>(4)};
  date_min_ini(mn);
  date_max_ini(mx);
  for (auto &v : vals) {
    date_min(mn, &v);
    date_max(mx, &v);
  }
  date_min_final(mn);
  date_max_final(mx);
  date_min_result(mn, &r);
  EXPECT_EQ(var_get<int32_t>(&r), -3);
  date_max_result(mx, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 5);
  // A second state with a smaller date stands for a partial aggregate, and merging it must lower
  // the minimum.
  ZMVar o = cell<int32_t>(-10);
  date_min(other, &o);
  date_min_merge(mn, other);
  date_min_result(mn, &r);
  EXPECT_EQ(var_get<int32_t>(&r), -10);
  // Merging a state that saw no date must leave 5 alone and not bring in a 0.
  uint8_t none[5] = {};
  date_max_merge(mx, none);
  date_max_result(mx, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 5);
  uint8_t empty[5] = {};
  // The other direction: an empty target takes over the value of the state merged into it.
  date_max_merge(empty, mx);
  date_max_result(empty, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 5);
}

TEST_F(DateTypeTest, SortCompares_NullLast) {
  int32_t a = -1, b = 0;
  // x is one hour before the epoch, while the DATE a is the midnight that begins the same day, so
  // a must sort first.
  int64_t x = DT(1969, 12, 31, 23), y = 0;
  EXPECT_EQ(date_cmp(&a, 4, &b, 4), -1);
  EXPECT_EQ(date_cmp(&b, 4, &a, 4), 1);
  // Null counts as greater than any date, which puts it last in ascending order, and two nulls are
  // equal so that the order stays consistent.
  EXPECT_EQ(date_cmp(nullptr, 0, &a, 4), 1);
  EXPECT_EQ(date_cmp(&a, 4, nullptr, 0), -1);
  EXPECT_EQ(date_cmp(nullptr, 0, nullptr, 0), 0);
  // Mixed DATE / DATETIME keys.
  EXPECT_EQ(w_date_cmp_datetime_op(&a, 4, &x, 8), -1);
  EXPECT_EQ(w_date_cmp_datetime_op(&b, 4, &y, 8), 0);
  // Either side can be the DATE, told apart by the lengths 4 and 8. The DATE is compared as
  // midnight of its day, so day 0 equals DATETIME 0.
  EXPECT_EQ(w_date_cmp_datetime_op(&x, 8, &b, 4), -1);
  EXPECT_EQ(w_date_cmp_datetime_op(nullptr, 0, &x, 8), 1);
  int32_t huge = INT32_MAX;
  // INT32_MAX days are about 1.9e20 microseconds, beyond the 9.2e18 of a 64-bit integer. The DATE
  // side stops at the maximum, so the other side is one less to make the result 1 and not 0.
  int64_t big = INT64_MAX - 1;
  EXPECT_EQ(w_date_cmp_datetime_op(&huge, 4, &big, 8), 1);  // saturates, no wrap
  EXPECT_EQ(get_type("DATE")->cmp_func, date_cmp);
  EXPECT_EQ(get_type("DATE")->output_func, date_output);
}

TEST_F(DateTypeTest, ClientOutput_BothModes) {
  FakeSession s;
  ZMVar v = cell<int32_t>(D(2024, 1, 2));  // day 19724 = 0x4D0C
  date_output(&v, as_dbc(&s));
  // The day number is sent with its high byte first. The literal needs its length of 4 because it
  // begins with zero bytes.
  EXPECT_EQ(s.out, wire(std::string("\x00\x00\x4D\x0C", 4)));
  s.out.clear();
  v = cell<int32_t>(-1);
  date_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, wire("\xFF\xFF\xFF\xFF"));
  // The session appends to its output, so it is cleared before each new value.
  s.out.clear();
  // In this mode the client gets text, and only the date part, unlike the cast to CHAR, which adds
  // the time.
  s.char_results = true;
  v = cell<int32_t>(D(2024, 1, 2));
  date_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, wire("2024-01-02"));
  s.out.clear();
  ZMVar n = cell_null();
  date_output(&n, as_dbc(&s));
  // Null looks the same in text mode: a zero length and nothing after it.
  EXPECT_EQ(s.out, std::string(4, '\0'));
}
