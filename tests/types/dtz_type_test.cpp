// DATETIME WITH TIME ZONE and the zone text: the "GMT+HH:MM" parser and
// error 155, text read with and without an offset, comparison by instant,
// the local and UTC views of the calendar functions, arithmetic and its
// range errors, casts, MIN/MAX and the client wire bytes.
#include <cmath>
#include <string>

#include "base/setup.h"
#include "types/dt_core.h"
#include "types/dt_zone_text.h"
#include "types/dtz_type.h"
#include "types_env.h"
#include "zone_env.h"

namespace {

// The server zone is GMT+08:00 in every case here.
class DtzTypeTest : public Gmt8Test {};

// Intervals are passed to the operators as 64-bit microsecond counts; one hour is already too
// large for a signed 32-bit integer.
constexpr int64_t US_HOUR = 3600000000LL;

// DATETIME of a wall-clock time.
int64_t wall(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  // No zone is applied, so the result equals the utc field of a value whose UTC clock shows this
  // time. Expected instants below are therefore written in UTC, not in the offset of the input
  // text.
  tagDateTime tm = {};
  tm.year = y;
  tm.month = mo;
  tm.day = d;
  tm.secs = h * 3600 + mi * 60 + s;
  tm.usecs = us;
  return tm2dt(&tm);
}

// A value read from text with the default format, as TO_TIMESTAMPZ does.
ZMVar dtz(const char *text) {
  // The source text is released here, while the result passes to the caller, who has to release
  // it.
  ZMVar src = cell_text(text), r = {};
  str2dtz_p1(&src, &r);
  var_release(&src);
  return r;
}

// Formats with the default format, which shows whole seconds and adds the offset. A fraction is
// thus invisible in comparisons made through this helper, and a zero offset appears as -00:00.
std::string printed(ZMVar *v) {
  ZMVar r = {};
  dtz2char1(v, &r);
  std::string s = text_of(&r);
  var_release(&r);
  return s;
}


}  // namespace

TEST_F(DtzTypeTest, ZoneText_CheckAndSeconds) {
  // The prefix may be in either case and spaces may precede the sign or end the text, but hours
  // and minutes need two digits and a colon. The sign covers the minutes too: GMT-12:59 is -(43200
  // + 3540) = -46740 seconds.
  struct {
    const char *text;
    bool ok;
    int32_t secs;
  } cases[] = {
      {"GMT+08:00", true, 28800},
      {"gmt +05:30", true, 19800},
      {"GMT-12:59", true, -46740},
      {"GMT+14:59 ", true, 53940},
      {"GMT-03:30", true, -12600},
      {"GMT+00:00", true, 0},
      {"GMT+15:00", false, 0},
      {"GMT+13:99", false, 0},
      {"GMT-00:60", false, 0},
      {"GMT-13:00", false, 0},
      {"UTC+01:00", false, 0},
      {"GMT", false, 0},
      {"GMT+8:00", false, 0},
      {"GMT+0800", false, 0},
      {"GMT+08:00x", false, 0},
      {"", false, 0},
  };
  for (auto &c : cases) {
    EXPECT_EQ(check_timez(c.text), c.ok) << c.text;
    int32_t got = 0;
    // check_timez and timez2sec must agree on every text: what the first refuses makes the second
    // raise.
    EXPECT_EQ(raised([&] { got = timez2sec(c.text); }), c.ok ? 0 : ERR_TIME_ERR) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.secs) << c.text;
    }
  }
  EXPECT_FALSE(check_timez(nullptr));
  EXPECT_EQ(raised([] { timez2sec(nullptr); }), ERR_TIME_ERR);
}

TEST_F(DtzTypeTest, TextInput_OffsetOrServerZone) {
  ZMVar a = dtz("2024-01-02 03:04:05 +05:30");
  // The stored image is ten bytes: an eight-byte UTC instant and a two-byte offset in minutes.
  EXPECT_EQ(var_len(&a), 10u);
  // 03:04:05 less 5:30 is 21:34:05 on the day before; the offset is kept beside the instant so
  // that the local time can be shown again.
  EXPECT_EQ(dtz_get(&a).utc, wall(2024, 1, 1, 21, 34, 5));
  EXPECT_EQ(dtz_get(&a).tz_min, 330);

  ZMVar b = dtz("2024-01-02 03:04:05");
  // Text without an offset is taken as local time of the server zone, 480 minutes here, and a
  // plain DATETIME is converted by the same rule.
  EXPECT_EQ(dtz_get(&b).tz_min, 480);
  EXPECT_EQ(dtz_get(&b).utc, wall(2024, 1, 1, 19, 4, 5));
  ZMVar dt = cell<int64_t>(wall(2024, 1, 2, 3, 4, 5)), c = {};
  dt_to_dtz(&dt, 0, &c);
  EXPECT_EQ(dtz_get(&c).utc, dtz_get(&b).utc);
  EXPECT_EQ(dtz_get(&c).tz_min, 480);

  struct {
    const char *text;
    // Expected error, 0 for accepted. A keyword such as TIMESTAMP needs its quotes and allows just
    // blanks after them, otherwise 608 is raised. Text over 48 bytes raises 607, with leading
    // blanks counted: 16 blanks and 32 characters still pass.
    int err;
  } casts[] = {
      {"TIMESTAMP '2024-01-02 03:04:05+01:00'", 0},
      {"datetime'2024-01-02 03:04:05'  ", 0},
      {"DATE '2024-01-02'", 0},
      {"TIMESTAMP 2024-01-02 03:04:05", 608},
      {"TIMESTAMP '2024-01-02' x", 608},
      {"2024-13-02 03:04:05", 608},
      {"2024-01-02 03:04:05 +15:00", 608},
      {"                2024-01-02 03:04:05.123456+05:30", 0},   // 48 bytes, all read
      {"                 2024-01-02 03:04:05.123456+05:30", 607},  // 49
  };
  for (auto &c2 : casts) {
    ZMVar src = cell_text(c2.text), r = {};
    EXPECT_EQ(raised([&] { str_to_dtz(&src, 6, &r); }), c2.err) << c2.text;
    var_release(&src);
    var_release(&r);
  }
  ZMVar full = cell_text("                2024-01-02 03:04:05.123456+05:30"), r = {};
  // Precision 3 cuts .123456 to 123000 microseconds and doesn't affect the offset.
  str_to_dtz(&full, 3, &r);
  EXPECT_EQ(dtz_get(&r).tz_min, 330);
  EXPECT_EQ(dtz_get(&r).utc, wall(2024, 1, 1, 21, 34, 5, 123000));
  ZMVar empty = cell_text("");
  str_to_dtz(&empty, 6, &r);
  EXPECT_TRUE(var_is_null(&r));

  // With an explicit format that has no zone the server zone applies too, so 03 o'clock on January
  // 2 is 19:00 UTC on January 1.
  ZMVar args[2] = {cell_text("02/01/2024 03"), cell_text("DD/MM/YYYY HH24")};
  str2dtz_p2(args, &r);
  EXPECT_EQ(dtz_get(&r).utc, wall(2024, 1, 1, 19));
  for (auto &v : {&a, &b, &c, &full, &r, &args[0], &args[1]}) var_release(v);
}

TEST_F(DtzTypeTest, Compare_ByInstantNullFirst) {
  // Both values are 19:00 UTC written with different offsets, so they must be equal and neither
  // may be less.
  ZMVar p[2] = {dtz("2024-01-02 03:00:00+08:00"), dtz("2024-01-01 19:00:00+00:00")}, r = {};
  datetimez_e_cmp(p, &r);
  EXPECT_EQ(truth(r), 1);
  datetimez_l_cmp(p, &r);
  EXPECT_EQ(truth(r), 0);
  EXPECT_EQ(printed(&p[1]), "2024-01-01 19:00:00-00:00");
  ZMVar n[2] = {p[0], cell_null()};
  datetimez_ge_cmp(n, &r);
  // truth() gives 1 for true, 0 for false and -1 for unknown, the result of comparing with NULL.
  EXPECT_EQ(truth(r), -1);

  // The operands are value, low and high, and the value equals the low bound. The variant ending
  // in 10 includes that bound and accepts it; the one ending in 00 excludes it.
  ZMVar b[3] = {dtz("2024-01-02 03:00:00+08:00"), dtz("2024-01-01 19:00:00+00:00"),
                dtz("2024-01-01 20:00:00+00:00")};
  dtz_between10(b, &r);
  EXPECT_EQ(truth(r), 1);
  dtz_between00(b, &r);
  EXPECT_EQ(truth(r), 0);

  // Unlike the operators, this three-way comparison ranks NULL, passed as a null pointer with
  // length 0: it comes before any value and equals another NULL.
  int64_t x = 5, y = 7;
  EXPECT_EQ(datetimez_cmp(nullptr, 0, &x, 10), -1);
  EXPECT_EQ(datetimez_cmp(&x, 10, nullptr, 0), 1);
  EXPECT_EQ(datetimez_cmp(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(datetimez_cmp(&x, 10, &y, 10), -1);
}

TEST_F(DtzTypeTest, Arithmetic_OffsetKeptRangesChecked) {
  ZMVar r = {};
  // The hour moves the instant, and the result is shown in the offset of the left operand, so the
  // local date rolls over to January 3.
  ZMVar a[2] = {dtz("2024-01-02 23:30:00+05:30"), cell<int64_t>(US_HOUR)};
  datetimez_add_tl(a, &r);
  EXPECT_EQ(printed(&r), "2024-01-03 00:30:00+05:30");
  datetimez_sub_tl(a, &r);
  EXPECT_EQ(printed(&r), "2024-01-02 22:30:00+05:30");
  // One microsecond more than 36500000 days, that is 100000 years of 365 days. The next pair uses
  // the round figure, with which the sum lands far beyond year 9999.
  ZMVar big[2] = {a[0], cell<int64_t>(3153600000000000001LL)};
  EXPECT_EQ(raised([&] { datetimez_add_tl(big, &r); }), ERR_DATA_LEN);
  ZMVar edge[2] = {dtz("9999-12-31 23:00:00+00:00"), cell<int64_t>(3153600000000000000LL)};
  EXPECT_EQ(raised([&] { datetimez_add_tl(edge, &r); }), ERR_DATA_LEN);

  // Month arithmetic moves the UTC calendar date.
  ZMVar m[2] = {dtz("2024-02-01 02:00:00+08:00"), cell<int32_t>(1)};
  // The value is January 31, 18:00 in UTC. One month later the day is cut to February 29, and
  // 18:00 UTC on that day is 02:00 on March 1 at +08:00.
  datetimez_add_tl2(m, &r);
  EXPECT_EQ(printed(&r), "2024-03-01 02:00:00+08:00");
  ZMVar m2[2] = {dtz("2024-03-31 10:00:00+00:00"), cell<int32_t>(1)};
  datetimez_sub_tl2(m2, &r);
  EXPECT_EQ(printed(&r), "2024-02-29 10:00:00-00:00");
  // 1200001 months are 100000 years and one month, so the count is refused for its size.
  ZMVar m3[2] = {m2[0], cell<int32_t>(1200001)};
  EXPECT_EQ(raised([&] { datetimez_add_tl2(m3, &r); }), ERR_DATA_LEN);

  ZMVar d[2] = {dtz("2024-01-01 00:00:00+08:00"), cell<double>(0.5)};
  datetimez_add_day(d, &r);
  EXPECT_EQ(printed(&r), "2024-01-01 12:00:00+08:00");
  // NaN has no integer value, so it must be caught before the days become microseconds.
  ZMVar dn[2] = {d[0], cell<double>(NAN)};
  EXPECT_EQ(raised([&] { datetimez_sub_day(dn, &r); }), ERR_DATA_LEN);

  ZMVar s[2] = {dtz("2024-01-02 03:00:00+08:00"), dtz("2024-01-01 18:00:00+00:00")};
  datetimez_sub_t(s, &r);
  EXPECT_EQ(var_get<int64_t>(&r), US_HOUR);
  // Months between the UTC dates: 2024-01-31 16:00 and 2022-03-01 00:00.
  ZMVar ym[2] = {dtz("2024-02-01 00:00:00+08:00"), dtz("2022-03-01 00:00:00+00:00")};
  // In UTC the span runs from March 2022 to January 2024, which is 22 months; the local date
  // February 1 would have given 23. The year form counts full years, 22 / 12 = 1, not the
  // difference of the year numbers.
  dtz_sub_t_ym(ym, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 22);
  dtz_sub_t_y(ym, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 1);
  ZMVar sn[2] = {s[0], cell_null()};
  datetimez_sub_t(sn, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_release(&r);
}

TEST_F(DtzTypeTest, Functions_LocalAndUtcViews) {
  // In UTC this is already January 2, 04:30:15.25, so each result shows which view a function
  // takes: the day, hour and date getters must answer with the local January 1.
  ZMVar v = dtz("2024-01-01 23:30:15.25-05:00"), r = {};
  struct {
    OpFunc f;
    int32_t want;
  } ints[] = {{get_hour_dtz, 23}, {get_minute_dtz, 30}, {get_day_dtz, 1},
              {get_month_dtz, 1}, {get_year_dtz, 2024}};
  for (auto &c : ints) {
    c.f(&v, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.want);
  }
  get_second_dtz(&v, &r);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 15.25);
  get_date_dtz(&v, &r);
  EXPECT_EQ(var_get<int32_t>(&r), (int32_t)(wall(2024, 1, 1) / USECS_PER_DAY));
  get_time_dtz(&v, &r);
  // The time of day is in milliseconds: 84615 seconds and the quarter second give 84615250.
  EXPECT_EQ(var_get<int32_t>(&r), (23 * 3600 + 30 * 60 + 15) * 1000 + 250);

  // NEXT_DAY takes the UTC date (Tuesday 2024-01-02), so Tuesday is a week on.
  ZMVar nd[2] = {v, cell<int32_t>(3)};
  next_day1_dtz(nd, &r);
  EXPECT_EQ(dtz_get(&r).utc, dtz_get(&v).utc + 7 * USECS_PER_DAY);
  EXPECT_EQ(dtz_get(&r).tz_min, -300);
  ZMVar nn[2] = {v, cell_text("wednesday")};
  // Starting from the UTC Tuesday, Wednesday is one day on. From the local Monday it would be two.
  next_day_dtz(nn, &r);
  EXPECT_EQ(dtz_get(&r).utc, dtz_get(&v).utc + USECS_PER_DAY);
  ZMVar bad[2] = {v, cell<int32_t>(8)};
  // A week-day number outside 1 to 7, or a name as short as "Mo", gives NULL instead of an error.
  next_day1_dtz(bad, &r);
  EXPECT_TRUE(var_is_null(&r));
  ZMVar badn[2] = {v, cell_text("Mo")};
  next_day_dtz(badn, &r);
  EXPECT_TRUE(var_is_null(&r));

  ZMVar am[2] = {dtz("2024-01-31 23:00:00-05:00"), cell<int32_t>(1)};
  // February 2024 has no day 31, so the result is its last day, with the clock time and offset
  // unchanged.
  add_months_dtz(am, &r);
  EXPECT_EQ(printed(&r), "2024-02-29 23:00:00-05:00");
  last_day_dtz(&v, &r);
  EXPECT_EQ(printed(&r), "2024-01-31 23:30:15-05:00");
  ZMVar mb[2] = {dtz("2024-03-15 01:00:00+08:00"), dtz("2024-02-15 23:00:00+08:00")};
  // Both local dates are the 15th, which makes exactly one month whatever the clock times. In UTC
  // the first would be March 14 and the result not a whole number.
  months_between_dtz(mb, &r);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 1.0);
  for (auto *x : {&v, &nd[1], &nn[1], &badn[1], &am[0], &mb[0], &mb[1]}) var_release(x);
  var_release(&r);
}

TEST_F(DtzTypeTest, TruncRound_OnLocalTime) {
  // Truncation and rounding work on the local clock. Years round up from July 1 and months from
  // the 16th, while exactly twelve o'clock stays on its day. The unit is matched in either case,
  // and an unknown one raises 387.
  struct {
    const char *id;
    OpFunc f;
    const char *value, *unit;
    int err;
    const char *want;
  } cases[] = {
      {"trunc MI is month", trunc_t_dtz, "2024-05-20 10:11:12+05:00", "MI", 0,
       "2024-05-01 00:00:00+05:00"},
      {"trunc MINUTE", trunc_t_dtz, "2024-05-20 10:11:12+05:00", "minute", 0,
       "2024-05-20 10:11:00+05:00"},
      {"trunc HH", trunc_t_dtz, "2024-05-20 01:11:12+08:00", "HH", 0, "2024-05-20 01:00:00+08:00"},
      {"trunc Y", trunc_t_dtz, "2024-05-20 01:11:12+08:00", "y", 0, "2024-01-01 00:00:00+08:00"},
      {"trunc X", trunc_t_dtz, "2024-05-20 01:11:12+08:00", "X", 387, ""},
      {"round Y July", round_t_dtz, "2024-07-01 00:00:00+08:00", "YEAR", 0,
       "2025-01-01 00:00:00+08:00"},
      {"round MM 16th", round_t_dtz, "2024-12-16 00:00:00+08:00", "MM", 0,
       "2025-01-01 00:00:00+08:00"},
      {"round D half stays", round_t_dtz, "2024-01-01 12:00:00+08:00", "DD", 0,
       "2024-01-01 00:00:00+08:00"},
      {"round H", round_t_dtz, "2024-01-01 01:30:01-03:00", "H", 0, "2024-01-01 02:00:00-03:00"},
      {"round Q", round_t_dtz, "2024-01-01 01:30:01-03:00", "Q", 387, ""},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {dtz(c.value), cell_text(c.unit)}, r = {};
    EXPECT_EQ(raised([&] { c.f(args, &r); }), c.err) << c.id;
    if (!c.err) {
      EXPECT_EQ(printed(&r), c.want) << c.id;
    }
    var_release(&args[0]);
    var_release(&r);
  }
  ZMVar v = dtz("2024-01-01 12:00:00.000001+08:00"), r = {};
  // Without a unit the day is meant. One microsecond past noon is enough to round up, in contrast
  // to the exact noon in the table.
  round_t1_dtz(&v, &r);
  EXPECT_EQ(printed(&r), "2024-01-02 00:00:00+08:00");
  trunc_t1_dtz(&v, &r);
  EXPECT_EQ(printed(&r), "2024-01-01 00:00:00+08:00");
  var_release(&v);
  var_release(&r);
}

TEST_F(DtzTypeTest, ToChar_AndBinaryCast) {
  ZMVar v = dtz("2024-01-02 03:04:05+08:00"), r = {};
  ZMVar f[2] = {v, cell_text("YYYY")};
  dtz2char(f, &r);
  // The offset follows the formatted text even though YYYY asks for nothing but the year.
  EXPECT_EQ(text_of(&r), "2024+08:00");
  ZMVar neg = dtz("2024-01-02 03:04:05-05:30");
  dtz_to_str(&neg, 0, &r);
  EXPECT_EQ(text_of(&r), "2024-01-02 03:04:05-05:30");
  ZMVar nf[2] = {v, cell_null()};
  dtz2char(nf, &r);
  EXPECT_TRUE(var_is_null(&r));

  ZMVar bin = {}, out = {};
  // A binary cast takes the raw ten-byte image, so instant and offset both come back unchanged;
  // nine bytes can't hold an image and raise an error.
  SetData(&bin, var_ptr(&v), 10);
  bin_to_dtz(&bin, 0, &out);
  EXPECT_EQ(dtz_get(&out).utc, dtz_get(&v).utc);
  EXPECT_EQ(dtz_get(&out).tz_min, 480);
  SetData(&bin, var_ptr(&v), 9);
  EXPECT_EQ(raised([&] { bin_to_dtz(&bin, 0, &out); }), ERR_DATA_FORMAT);
  for (auto *x : {&v, &f[1], &neg, &r, &bin, &out}) var_release(x);
}

TEST_F(DtzTypeTest, Overlaps_OnInstants) {
  ZMVar r = {};
  ZMVar a[4] = {dtz("2024-01-01 10:00:00+08:00"), dtz("2024-01-01 12:00:00+08:00"),
                dtz("2024-01-01 04:00:00+00:00"), dtz("2024-01-01 05:00:00+00:00")};
  overlaps_dtz(a, &r);
  EXPECT_EQ(truth(r), 1);  // 12:00+08:00 is 04:00 UTC: the ends touch
  // In this form the second and fourth operands are lengths. In UTC the spans are 02:00 to 03:00
  // and 04:00 to 05:00, so they are apart.
  ZMVar b[4] = {a[0], cell<int64_t>(US_HOUR), a[2], cell<int64_t>(US_HOUR)};
  overlaps1_dtz(b, &r);
  EXPECT_EQ(truth(r), 0);
  ZMVar c[4] = {a[0], cell_null(), a[2], a[3]};
  overlaps_dtz(c, &r);
  EXPECT_TRUE(var_is_null(&r));
  // b and c reuse cells of a, so releasing a once covers them.
  for (auto &x : a) var_release(&x);
}

TEST_F(DtzTypeTest, Aggregates_KeepWholeImage) {
  // A zeroed state means that no value has been seen, for which the result is NULL.
  char st[16] = {};
  ZMVar r = {};
  datetimez_max_result(st, &r);
  EXPECT_TRUE(var_is_null(&r));
  ZMVar a = dtz("2024-01-02 03:00:00+08:00"), b = dtz("2024-01-01 19:00:00+00:00");
  datetimez_max(st, &a);
  // b is the same instant as a with another offset. On a tie the value seen first stays, so the
  // result below still carries 480.
  datetimez_max(st, &b);
  datetimez_max_result(st, &r);
  EXPECT_EQ(dtz_get(&r).tz_min, 480);

  char other[16] = {};
  ZMVar c = dtz("2024-01-03 00:00:00+00:00");
  datetimez_max(other, &c);
  datetimez_max_merge(st, other);
  datetimez_max_result(st, &r);
  EXPECT_EQ(printed(&r), "2024-01-03 00:00:00-00:00");

  char mn[16] = {}, empty[16] = {};
  ZMVar n = cell_null();
  // A NULL input is skipped, and merging an empty state must not disturb the minimum found so far.
  datetimez_min(mn, &n);
  datetimez_min(mn, &c);
  datetimez_min(mn, &a);
  datetimez_min_merge(mn, empty);
  datetimez_min_result(mn, &r);
  EXPECT_EQ(dtz_get(&r).utc, dtz_get(&a).utc);
  for (auto *x : {&a, &b, &c, &r}) var_release(x);
}

TEST_F(DtzTypeTest, ClientOutput_WireBytes) {
  ZMVar v = dtz("1970-01-01 08:00:01.5+08:00");
  FakeSession bin;
  datetimez_output(&v, as_dbc(&bin));
  // Four bytes of length (10), eight of UTC microseconds and two of offset, high byte first:
  // 0x16E360 is 1500000 and 0x01E0 is 480. The explicit size 14 is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(bin.out, std::string("\x00\x00\x00\x0A\x00\x00\x00\x00\x00\x16\xE3\x60\x01\xE0", 14));
  FakeSession txt;
  // A session that wants character results gets text, here with its milliseconds.
  txt.char_results = true;
  ZMVar t = dtz("2024-01-02 03:04:05.678+05:30");
  datetimez_output(&t, as_dbc(&txt));
  EXPECT_EQ(txt.out, wire("2024-01-02 03:04:05.678+05:30"));
  ZMVar n = cell_null();
  FakeSession nul;
  datetimez_output(&n, as_dbc(&nul));
  // NULL is sent as a length of zero with no bytes after it.
  EXPECT_EQ(nul.out, std::string("\x00\x00\x00\x00", 4));
  var_release(&v);
  var_release(&t);
}
