// TIME and TIME WITH TIME ZONE: text in and out, casts, comparison by
// instant, arithmetic that wraps within the day, extraction, TRUNC/ROUND,
// TO_CHAR, MIN/MAX and the client wire bytes.
#include <cmath>
#include <string>

#include "base/setup.h"
#include "types/registry.h"
#include "types/time_type.h"
#include "types_env.h"
#include "zone_env.h"

namespace {

// The server zone is GMT+08:00 in every case here.
class TimeTypeTest : public Gmt8Test {};

// Builds a TIME value, the count of milliseconds since midnight. The parts are summed without
// range checks, so callers keep them in range: ms(23, 59, 59, 999) gives 86399999, the last value
// of a day that holds 86400000.
constexpr int32_t ms(int h, int m, int s, int milli = 0) {
  return h * 3600000 + m * 60000 + s * 1000 + milli;
}

ZMVar tcell(int32_t count) { return cell<int32_t>(count); }

// Parses at precision 3 and returns the zoned cell by value. Nothing here catches an error, so the
// text has to be valid; rejected forms are tried through raised() in StrToTimez_ZonesShiftedToUtc.
ZMVar tz(const char *text) {
  ZMVar src = cell_text(text), r = {};
  str_to_timez(&src, 3, &r);
  return r;
}

// The printed text is the local time followed by the offset, although the cell holds UTC: 7200000
// with zone 480 prints as 10:00:00+08:00. Checks made through this helper therefore cover the
// shift back to local time as well.
std::string tz_text(ZMVar *v) {
  char buf[TIME_TEXT_SIZE];
  timez2s(var_ptr(v), buf);
  return buf;
}

std::string time_text(int32_t count) {
  char buf[TIME_TEXT_SIZE];
  time2str(count, buf);
  return buf;
}


}  // namespace

// Extra fraction digits are cut, not rounded: .1239 at precision 3 gives 123 ms and .19 at
// precision 1 gives 100 ms. The stored value stops at milliseconds, so precision 6 and precision
// -1 both keep .999. At least hour and minute separated by a colon are needed, but the hour may be
// left empty, as in ":30". A fraction is accepted after seconds and refused after minutes.
TEST_F(TimeTypeTest, Str2time_FormsPrecisionAndErrors) {
  struct {
    const char *text;
    int prec;
    int err;
    int32_t want;
  } cases[] = {
      {"23:59:59.999", 3, 0, 86399999},
      {"9:5", 3, 0, ms(9, 5, 0)},
      {" 9:5 ", 3, 0, ms(9, 5, 0)},
      {"\t10:20\r\n", 3, 0, ms(10, 20, 0)},
      {":30", 3, 0, ms(0, 30, 0)},
      {"12:30:45.", 3, 0, ms(12, 30, 45)},
      {"10:20:30.1239", 3, 0, ms(10, 20, 30, 123)},
      {"10:20:30.19", 1, 0, ms(10, 20, 30, 100)},
      {"12:30:45.999", 0, 0, ms(12, 30, 45)},
      {"12:30:45.999", 2, 0, ms(12, 30, 45, 990)},
      {"12:30:45.999", 6, 0, ms(12, 30, 45, 999)},
      {"12:30:45.9999999", 3, 0, ms(12, 30, 45, 999)},
      {"12:30:45.9999999", -1, 0, ms(12, 30, 45, 999)},
      {"24:00:00", 3, 608, 0},
      {"12:60", 3, 608, 0},
      {"12:00:60", 3, 608, 0},
      {"12", 3, 608, 0},
      {"", 3, 608, 0},
      {"   ", 3, 608, 0},
      {"12:30.5", 3, 608, 0},
      {"12:00:00 x", 3, 608, 0},
  };
  // The value is compared only for rows that expect no error, since a raise leaves got at its
  // preset -1, which is not a time of day.
  for (auto &c : cases) {
    int32_t got = -1;
    EXPECT_EQ(raised([&] { got = str2time(c.text, c.prec); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

// Seconds have two forms. Whole seconds are padded to two digits, but with a fraction the leading
// zero and the trailing zeros both go, so 7 s 250 ms prints as "7.25" and not "07.250". Code that
// compares or parses this text has to accept both.
TEST_F(TimeTypeTest, Time2str_CanonicalText) {
  EXPECT_EQ(time_text(ms(10, 20, 30)), "10:20:30");
  EXPECT_EQ(time_text(ms(8, 5, 7, 250)), "08:05:7.25");
  EXPECT_EQ(time_text(0), "00:00:00");
  EXPECT_EQ(time_text(86399999), "23:59:59.999");
}

// The optional TIME prefix takes either case and needs both quotes, with nothing but blanks after
// the closing one. Length is judged before content: 24 blanks plus the 8 characters of the time
// make 32 bytes and pass, while one more byte raises 607 instead of the format error 608.
TEST_F(TimeTypeTest, StrToTime_CastForms) {
  struct {
    const char *text;
    int err;
    int32_t want;
  } cases[] = {
      {"10:20:30", 0, ms(10, 20, 30)},
      {"TIME '10:20:30'", 0, ms(10, 20, 30)},
      {"time'10:20:30'   ", 0, ms(10, 20, 30)},
      {"TIME '10:20:30' x", 608, 0},
      {"TIME 10:20:30", 608, 0},
      {"TIME '10:20:30", 608, 0},
      {"                        10:20:30", 0, ms(10, 20, 30)},   // 32 bytes, all read
      {"                        10:20:301", 607, 0},             // 33 bytes
  };
  for (auto &c : cases) {
    ZMVar src = cell_text(c.text), r = {};
    EXPECT_EQ(raised([&] { str_to_time(&src, 3, &r); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_FALSE(var_is_null(&r)) << c.text;
      EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.text;
    }
    var_release(&src);
  }
  // Empty text and a null cell both become null without an error. Presetting r to 5 before each
  // call shows that the call itself writes the null, as a result left untouched would still read
  // as 5.
  ZMVar empty = cell_text(""), null = cell_null(), r = tcell(5);
  str_to_time(&empty, 3, &r);
  EXPECT_TRUE(var_is_null(&r));
  r = tcell(5);
  str_to_time(&null, 3, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// The stored value is local time minus the offset. For 10:00+08:00 that is 36000000 - 480 * 60000
// = 7200000, and for 10:00 -05:30 it is 36000000 + 330 * 60000 = 55800000. The result may leave
// the range of one day at either end, and the offset kept beside it is what brings the local time
// back. Offsets from -12:59 to +14:59 are accepted here, +15:00 and -13:00 raise 608, and a zero
// offset prints with a minus sign.
TEST_F(TimeTypeTest, StrToTimez_ZonesShiftedToUtc) {
  struct {
    const char *text;
    int err;
    int32_t utc;
    int16_t zone;
    const char *printed;
  } cases[] = {
      {"10:00:00+08:00", 0, 7200000, 480, "10:00:00+08:00"},
      {"10:00:00 -05:30", 0, 55800000, -330, "10:00:00-05:30"},
      {"10:00:00+00:00", 0, 36000000, 0, "10:00:00-00:00"},
      {"10:00+08", 0, 7200000, 480, "10:00:00+08:00"},
      {"10:00 +8:00", 0, 7200000, 480, "10:00:00+08:00"},
      {"10:00:00", 0, 7200000, 480, "10:00:00+08:00"},      // server zone
      {"01:00+08:00", 0, -25200000, 480, "01:00:00+08:00"},  // not reduced
      {"23:00-12:59", 0, ms(23, 0, 0) + 779 * 60000, -779, "23:00:00-12:59"},
      {"08:05:07.25+14:59", 0, ms(8, 5, 7, 250) - 899 * 60000, 899, "08:05:7.25+14:59"},
      {"10:00:00+15:00", 608, 0, 0, ""},
      {"10:00:00-13:00", 608, 0, 0, ""},
      {"10:00+0800", 608, 0, 0, ""},
      {"10:00+08:00 x", 608, 0, 0, ""},
      {"TIME '10:00+08:00'", 0, 7200000, 480, "10:00:00+08:00"},
  };
  for (auto &c : cases) {
    ZMVar src = cell_text(c.text), r = {};
    EXPECT_EQ(raised([&] { str_to_timez(&src, 3, &r); }), c.err) << c.text;
    if (!c.err) {
      // Six bytes are four for utc_ms and two for tz_min.
      EXPECT_EQ(var_len(&r), 6u) << c.text;
      TimeZ z = timez_get(&r);
      EXPECT_EQ(z.utc_ms, c.utc) << c.text;
      EXPECT_EQ(z.tz_min, c.zone) << c.text;
      EXPECT_EQ(tz_text(&r), c.printed) << c.text;
    }
    var_release(&src);
  }
  // The zone word of str2timez: local time, zone minutes, zone flag.
  int64_t w = str2timez("10:00-05:30", 3);
  // The low 32 bits hold the local time, not yet shifted to UTC, and bits 32 to 47 hold the signed
  // zone. Narrowing through the unsigned type first drops the higher bits, and the signed cast
  // then restores -330.
  EXPECT_EQ((int32_t)(uint32_t)w, ms(10, 0, 0));
  EXPECT_EQ((int16_t)(uint16_t)(w >> 32), -330);
  EXPECT_TRUE(w & TIMEZ_HAS_ZONE);
  // Without a zone in the text the whole word equals the plain time, so the flag is clear as well.
  // The flag is needed because zone minutes of 0 alone could not tell "+00:00" from no zone, and
  // str_to_timez uses the server zone only for the latter.
  EXPECT_EQ(str2timez("10:00", 3), ms(10, 0, 0));
}

TEST_F(TimeTypeTest, Comparisons_TimeAndBetween) {
  struct {
    OpFunc f;
    int32_t a, b;
    int want;
  } cases[] = {
      {time_e_cmp, 5, 5, 1}, {time_ne_cmp, 5, 5, 0}, {time_l_cmp, 4, 5, 1},
      {time_le_cmp, 5, 5, 1}, {time_g_cmp, 4, 5, 0}, {time_ge_cmp, 5, 4, 1},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {tcell(c.a), tcell(c.b)}, r = {};
    c.f(args, &r);
    EXPECT_EQ(truth(r), c.want);
  }
  // A null operand makes the comparison unknown, which truth() reports as -1. The result cell
  // itself is not null, so callers cannot detect this case with var_is_null.
  ZMVar nargs[2] = {cell_null(), tcell(1)}, r = {};
  time_e_cmp(nargs, &r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(truth(r), -1);

  // The two digits of each name tell whether the lower and the upper bound belong to the range.
  // With bounds 10 and 20, between10 accepts 10 and between01 accepts 20, while between00 refuses
  // both.
  struct {
    OpFunc f;
    int32_t v;
    int want;
  } btw[] = {
      {time_between00, 10, 0}, {time_between10, 10, 1}, {time_between01, 20, 1},
      {time_between00, 20, 0}, {time_between11, 15, 1}, {time_between11, 21, 0},
  };
  for (auto &c : btw) {
    ZMVar args[3] = {tcell(c.v), tcell(10), tcell(20)}, res = {};
    c.f(args, &res);
    EXPECT_EQ(truth(res), c.want) << c.v;
  }
  // 15 meets the upper bound, so the answer hangs on the null lower bound and stays unknown.
  ZMVar args[3] = {tcell(15), cell_null(), tcell(20)};
  time_between11(args, &r);
  EXPECT_EQ(truth(r), -1);
}

// Mend: zoned values compare by the instant they name, also across the day
// boundary that utc_ms is not reduced over.
TEST_F(TimeTypeTest, Comparisons_TimezByInstant) {
  // In the second row 01:00+08:00 is stored as -25200000 and 17:00+00:00 as 61200000. They differ
  // by exactly 86400000, one day, and so name the same instant. The last row crosses the other
  // end: 102600000 against 16200000. Comparing the stored numbers directly would call both pairs
  // unequal.
  struct {
    const char *a, *b;
    int eq, lt;
  } cases[] = {
      {"12:00:00+08:00", "11:00:00+07:00", 1, 0},
      {"01:00+08:00", "17:00+00:00", 1, 0},
      {"10:00+08:00", "10:00+00:00", 0, 1},
      {"23:30-05:00", "04:30+00:00", 1, 0},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {tz(c.a), tz(c.b)}, r = {};
    timez_e_cmp(args, &r);
    EXPECT_EQ(truth(r), c.eq) << c.a << " = " << c.b;
    timez_l_cmp(args, &r);
    EXPECT_EQ(truth(r), c.lt) << c.a << " < " << c.b;
    // The sort comparison has to agree with the equality operator, or grouping and ordering would
    // treat the same pair differently. Subtraction likewise has to give 0 for equal instants, even
    // when the stored values lie a day apart.
    TimeZ x = timez_get(&args[0]), y = timez_get(&args[1]);
    EXPECT_EQ(timez_cmp(&x, 6, &y, 6) == 0, c.eq == 1) << c.a;
    ZMVar d = {};
    timez_sub_timez(args, &d);
    if (c.eq) {
      EXPECT_EQ(var_get<int64_t>(&d), 0) << c.a;
    }
  }
  // 01:00+08:00 is 17:00 UTC and lies between 16:00 and 18:00. Its unreduced utc_ms is negative
  // and would fall below the lower bound.
  ZMVar btw[3] = {tz("01:00+08:00"), tz("16:00+00:00"), tz("18:00+00:00")}, r = {};
  tz_between00(btw, &r);
  EXPECT_EQ(truth(r), 1);
  // Even "not equal" gives unknown, not true, when one side is null.
  ZMVar n[2] = {tz("01:00+08:00"), cell_null()};
  timez_ne_cmp(n, &r);
  EXPECT_EQ(truth(r), -1);
}

// These functions take raw value pointers with lengths, and a null pointer with length 0 stands
// for a null. A null sorts after a value whichever side it is on, and two nulls compare as 0,
// which keeps the order consistent when the arguments are swapped.
TEST_F(TimeTypeTest, SortCompares_NullLast) {
  int32_t a = 5, b = 7;
  EXPECT_EQ(time_cmp(&a, 4, &b, 4), -1);
  EXPECT_EQ(time_cmp(&b, 4, &a, 4), 1);
  EXPECT_EQ(time_cmp(nullptr, 0, &a, 4), 1);
  EXPECT_EQ(time_cmp(&a, 4, nullptr, 0), -1);
  EXPECT_EQ(time_cmp(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(timez_cmp(nullptr, 0, &a, 6), 1);
}

// The right operand differs by function: whole hours for th, whole minutes for tmi, a double count
// of days for day, and microseconds for tl. Sums are brought back into the day, so 01:00 minus 90
// minutes is -30 minutes, which becomes 23:30. Microseconds below one millisecond are dropped, so
// 1999 adds 1 ms. The 1e12 row needs whole days removed before the conversion to an integer, since
// 1e12 * 86400000 is 8.64e19 and does not fit in 64 bits.
TEST_F(TimeTypeTest, Arithmetic_WrapsWithinTheDay) {
  const int64_t HOUR_US = 3600000000LL;
  struct {
    const char *id;
    OpFunc f;
    int32_t t;
    ZMVar rhs;
    int32_t want;
  } cases[] = {
      {"23:00 + 2h", time_add_th, ms(23, 0, 0), cell<int32_t>(2), ms(1, 0, 0)},
      {"01:00 - 2h", time_sub_th, ms(1, 0, 0), cell<int32_t>(2), ms(23, 0, 0)},
      {"01:00 - -1h", time_sub_th, ms(1, 0, 0), cell<int32_t>(-1), ms(2, 0, 0)},
      {"01:00 + ds -1 day", time_add_tl, ms(1, 0, 0), cell<int64_t>(-24 * HOUR_US), ms(1, 0, 0)},
      {"01:00 + ds 1.0009ms", time_add_tl, ms(1, 0, 0), cell<int64_t>(1999), ms(1, 0, 0, 1)},
      {"01:00 - ds 90 min", time_sub_tl, ms(1, 0, 0), cell<int64_t>(90 * 60000000LL), ms(23, 30, 0)},
      {"00:10 - 20 min", time_sub_tmi, ms(0, 10, 0), cell<int32_t>(20), ms(23, 50, 0)},
      {"23:50 + 20 min", time_add_tmi, ms(23, 50, 0), cell<int32_t>(20), ms(0, 10, 0)},
      {"12:00 + 0.25", time_add_day, ms(12, 0, 0), cell<double>(0.25), ms(18, 0, 0)},
      {"12:00 - 0.75", time_sub_day, ms(12, 0, 0), cell<double>(0.75), ms(18, 0, 0)},
      {"12:00 + 1e12 days", time_add_day, ms(12, 0, 0), cell<double>(1e12), ms(12, 0, 0)},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {tcell(c.t), c.rhs}, r = {};
    c.f(args, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.id;
    EXPECT_EQ(var_len(&r), 4u) << c.id;
  }
  // NaN has no place within a day and raises an error, whereas a null operand simply gives a null
  // result.
  ZMVar nan[2] = {tcell(0), cell<double>(NAN)}, r = {};
  EXPECT_EQ(raised([&] { time_add_day(nan, &r); }), ERR_DATA_LEN);
  ZMVar nul[2] = {tcell(0), cell_null()};
  time_add_th(nul, &r);
  EXPECT_TRUE(var_is_null(&r));

  // A difference of two times is a signed interval in microseconds and does not wrap. From
  // 12:30:00.500 back to 10:00:00 is 9000.5 seconds, hence -9000500000.
  ZMVar d[2] = {tcell(ms(10, 0, 0)), tcell(ms(12, 30, 0, 500))};
  time_sub_time(d, &r);
  EXPECT_EQ(var_get<int64_t>(&r), -9000500000LL);

  // The instants are 02:00 and 10:00 UTC, so the result is minus eight hours although both local
  // times read 10:00.
  ZMVar z[2] = {tz("10:00+08:00"), tz("10:00+00:00")};
  timez_sub_timez(z, &r);
  EXPECT_EQ(var_get<int64_t>(&r), -8 * HOUR_US);

  // 23:00+08:00 is 15:00 UTC, and two hours later is 17:00 UTC, which is 01:00 in the zone the
  // operand brought along.
  ZMVar za[2] = {tz("23:00:00+08:00"), cell<int64_t>(2 * HOUR_US)}, zr = {};
  timez_add_tl(za, &zr);
  EXPECT_EQ(tz_text(&zr), "01:00:00+08:00");
  EXPECT_EQ(timez_get(&zr).tz_min, 480);
  ZMVar zs[2] = {tz("01:00:00+08:00"), cell<int64_t>(2 * HOUR_US)};
  timez_sub_tl(zs, &zr);
  EXPECT_EQ(tz_text(&zr), "23:00:00+08:00");
  // 01:00+08:00 starts at -7 hours UTC, and taking off two more gives -9, which is stored as 15:00
  // UTC. Arithmetic thus returns a utc_ms that is not negative, unlike parsing, which keeps
  // -25200000 for the operand.
  EXPECT_GE(timez_get(&zr).utc_ms, 0);
}

// Hour and minute come back as 32-bit integers, but the second is a double that carries the
// fraction.
TEST_F(TimeTypeTest, Extraction) {
  ZMVar t = tcell(ms(10, 20, 30, 500)), r = {};
  get_hour_time(&t, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 10);
  get_minute_time(&t, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 20);
  get_second_time(&t, &r);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 30.5);

  // The parts are those of the local time. This value is stored as 102615250 ms, more than 28
  // hours, so an hour taken straight from utc_ms would not be 23.
  ZMVar z = tz("23:30:15.25-05:00");
  get_hour_timez(&z, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 23);
  get_minute_timez(&z, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 30);
  get_second_timez(&z, &r);
  EXPECT_DOUBLE_EQ(var_get<double>(&r), 15.25);

  ZMVar n = cell_null();
  get_hour_timez(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// ROUND goes up from exactly half a unit: 10:29:30 becomes 10:30 by minute, while one millisecond
// less stays at 10:29. Units match in either case. An unknown unit is treated differently by the
// two functions: ROUND raises 387, and TRUNC hands the time back unchanged.
TEST_F(TimeTypeTest, TruncRound_Units) {
  struct {
    const char *id;
    OpFunc f;
    int32_t t;
    const char *unit;
    int err;
    int32_t want;
  } cases[] = {
      {"round MI", round_t_time, ms(10, 29, 30), "MI", 0, ms(10, 30, 0)},
      {"round mi below half", round_t_time, ms(10, 29, 29, 999), "mi", 0, ms(10, 29, 0)},
      {"round HH", round_t_time, ms(10, 29, 30), "HH", 0, ms(10, 0, 0)},
      {"round h half", round_t_time, ms(10, 30, 0), "h", 0, ms(11, 0, 0)},
      {"round SS", round_t_time, ms(10, 0, 0, 500), "SS", 0, ms(10, 0, 1)},
      {"round X", round_t_time, ms(10, 0, 0), "X", 387, 0},
      {"round empty", round_t_time, ms(10, 0, 0), "", 387, 0},
      // ROUND past the last half second wraps to midnight.
      {"round wraps", round_t_time, ms(23, 59, 59, 500), "S", 0, 0},
      {"trunc HH", trunc_t_time, ms(10, 47, 12, 5), "HH", 0, ms(10, 0, 0)},
      {"trunc mi", trunc_t_time, ms(10, 47, 12, 5), "mi", 0, ms(10, 47, 0)},
      {"trunc MI", trunc_t_time, ms(10, 47, 12, 5), "MI", 0, ms(10, 47, 0)},
      {"trunc s", trunc_t_time, ms(10, 47, 12, 5), "s", 0, ms(10, 47, 12)},
      {"trunc X keeps", trunc_t_time, ms(10, 47, 12, 5), "X", 0, ms(10, 47, 12, 5)},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {tcell(c.t), cell_text(c.unit)}, r = {};
    EXPECT_EQ(raised([&] { c.f(args, &r); }), c.err) << c.id;
    if (!c.err) {
      EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.id;
    }
  }
  // The forms without a unit work on whole seconds.
  ZMVar t = tcell(ms(10, 0, 0, 500)), r = {};
  round_t1_time(&t, &r);
  EXPECT_EQ(var_get<int32_t>(&r), ms(10, 0, 1));
  trunc_t1_time(&t, &r);
  EXPECT_EQ(var_get<int32_t>(&r), ms(10, 0, 0));

  // Zoned: on the local time, offset kept.
  ZMVar za[2] = {tz("10:47:00+05:30"), cell_text("HH")}, zr = {};
  // The half-hour offset shows why local time matters. 10:47+05:30 is 05:17 UTC, and cutting that
  // to 05:00 would print as 10:30 instead of 10:00.
  trunc_t_timez(za, &zr);
  EXPECT_EQ(tz_text(&zr), "10:00:00+05:30");
  ZMVar zb = tz("01:00:00.5+08:00");
  trunc_t1_timez(&zb, &zr);
  EXPECT_EQ(tz_text(&zr), "01:00:00+08:00");
  // The operand is stored as -25199500. Cutting that negative number toward zero would give
  // -25199000, one second too late, so the cut is made on the local time. The result is then
  // stored unreduced, as the parser would store it.
  EXPECT_EQ(timez_get(&zr).utc_ms, -25200000);
  round_t1_timez(&zb, &zr);
  EXPECT_EQ(tz_text(&zr), "01:00:01+08:00");
  ZMVar zc[2] = {tz("10:29:30-03:00"), cell_text("m")};
  round_t_timez(zc, &zr);
  EXPECT_EQ(tz_text(&zr), "10:30:00-03:00");
  ZMVar zd[2] = {tz("10:29:30-03:00"), cell_text("Q")};
  EXPECT_EQ(raised([&] { round_t_timez(zd, &zr); }), 387);
}

// A zoned value gets its offset appended even though the format does not ask for one. The format
// ending in SSSSS prints seconds with three fraction digits, "09.120", where the canonical text
// would drop both the leading and the trailing zero.
TEST_F(TimeTypeTest, ToChar_FormatsAndCanonical) {
  ZMVar a[2] = {tcell(ms(10, 20, 30)), cell_text("HH24:MI")}, r = {};
  time2char(a, &r);
  EXPECT_EQ(text_of(&r), "10:20");
  ZMVar z[2] = {tz("10:20:30+08:00"), cell_text("HH24:MI")};
  timez2char(z, &r);
  EXPECT_EQ(text_of(&r), "10:20+08:00");
  ZMVar f[2] = {tcell(ms(7, 8, 9, 120)), cell_text("HH24:MI:SSSSS")};
  time2char(f, &r);
  EXPECT_EQ(text_of(&r), "07:08:09.120");

  ZMVar t = tcell(ms(10, 20, 30));
  time2char1(&t, &r);
  EXPECT_EQ(text_of(&r), "10:20:30");
  t = tcell(ms(10, 20, 30, 500));
  time2char1(&t, &r);
  EXPECT_EQ(text_of(&r), "10:20:30.5");
  ZMVar zz = tz("10:00+00:00");
  timez2char1(&zz, &r);
  EXPECT_EQ(text_of(&r), "10:00:00-00:00");
  // The conversion functions give the same canonical text as the TO_CHAR forms without a format.
  time_to_str(&t, 0, &r);
  EXPECT_EQ(text_of(&r), "10:20:30.5");
  timez_to_str(&zz, 0, &r);
  EXPECT_EQ(text_of(&r), "10:00:00-00:00");

  // A format that expands far beyond its own length is printed whole.
  ZMVar big[2] = {tcell(ms(10, 20, 30)), cell_text("DAYDAYDAYDAYDAYDAYDAYDAYDAYDAY")};
  time2char(big, &r);
  EXPECT_GT(var_len(&r), 36u);
  // The format has 16 J items and 15 blanks, 31 bytes in all. Each item expands to seven
  // characters, so the text needs 127 bytes, and the output size cannot be derived from the format
  // length.
  ZMVar jj[2] = {tcell(ms(10, 20, 30)), cell_text("J J J J J J J J J J J J J J J J")};
  time2char(jj, &r);
  EXPECT_EQ(var_len(&r), 16u * 7 + 15);

  ZMVar n[2] = {tcell(1), cell_null()};
  time2char(n, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_release(&r);
}

// The input counts microseconds from 1970, so times before that are negative. The remainder within
// the day has to be taken upward: -3600000000 is one hour before midnight and gives 23:00, not
// minus one hour. Microseconds below a millisecond are dropped.
TEST_F(TimeTypeTest, DtToTime_TimeOfDay) {
  struct {
    int64_t dt;
    int32_t want;
  } cases[] = {
      {-3600000000LL, ms(23, 0, 0)},                          // 1969-12-31 23:00:00
      {946684800000000LL + 45296789999LL, ms(12, 34, 56, 789)},  // 2000-01-01 12:34:56.789999
      {0, 0},
  };
  for (auto &c : cases) {
    ZMVar s = cell<int64_t>(c.dt), r = {};
    dt_to_time(&s, 0, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.dt;
  }
}

// Eight zeroed bytes are a valid empty state, which is why the later states are used without an
// ini call. An empty state gives null, and null inputs leave it empty.
TEST_F(TimeTypeTest, Aggregates_MinMax) {
  char st[8] = {};
  ZMVar r = {};
  time_min_ini(st);
  time_min_result(st, &r);
  EXPECT_TRUE(var_is_null(&r));
  ZMVar n = cell_null();
  time_min(st, &n);
  time_min_result(st, &r);
  EXPECT_TRUE(var_is_null(&r));
  for (int32_t v : {500, 200, 900}) {
    ZMVar c = tcell(v);
    time_min(st, &c);
  }
  // Partial states are combined by merge: 200 from the first and 100 from the second give 100.
  // Further down, merging an empty state leaves the maximum at 900.
  char other[8] = {};
  ZMVar c = tcell(100);
  time_min(other, &c);
  time_min_merge(st, other);
  time_min_result(st, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 100);

  char mx[8] = {};
  for (int32_t v : {500, 900, 200}) {
    ZMVar x = tcell(v);
    time_max(mx, &x);
  }
  char empty[8] = {};
  time_max_merge(mx, empty);
  time_max_result(mx, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 900);

  // Equal instants: the first one seen stays, offset included.
  char zs[8] = {};
  // Both values are 04:00 UTC, so only the offset, 480 against 420, reveals which one was kept.
  ZMVar a = tz("12:00:00+08:00"), b = tz("11:00:00+07:00");
  timez_min(zs, &a);
  timez_min(zs, &b);
  timez_min_result(zs, &r);
  EXPECT_EQ(timez_get(&r).tz_min, 480);
  char zm[8] = {};
  ZMVar p = tz("10:00+00:00"), q = tz("11:00+00:00");
  timez_max(zm, &p);
  char zo[8] = {};
  timez_max(zo, &q);
  timez_max_merge(zm, zo);
  timez_max_result(zm, &r);
  EXPECT_EQ(tz_text(&r), "11:00:00-00:00");
  // By instant: 01:00+08:00 (utc_ms negative) is not the minimum of these.
  char zi[8] = {};
  // Stored, these are -25200000 and 57600000, but as instants within the day they are 17:00 and
  // 16:00 UTC, so the second is the smaller.
  ZMVar e = tz("01:00+08:00"), f = tz("16:00+00:00");
  timez_min(zi, &e);
  timez_min(zi, &f);
  timez_min_result(zi, &r);
  EXPECT_EQ(tz_text(&r), "16:00:00-00:00");
}

// In binary mode a four-byte length comes first, then the value with its high byte first: 37230000
// is 02 38 15 B0, and zone -330 is FE B6. A null is a zero length with nothing after it, in text
// mode too. The expected strings are built with explicit sizes because their leading zero bytes
// would otherwise end them at once. Client text prints a fraction with six digits, unlike the
// canonical text.
TEST_F(TimeTypeTest, ClientOutput_WireBytes) {
  struct {
    bool text;
    bool zoned;
    ZMVar v;
    std::string want;
  } cases[] = {
      {false, false, tcell(ms(10, 20, 30)), std::string("\x00\x00\x00\x04\x02\x38\x15\xB0", 8)},
      {false, true, tz("10:00:00+08:00"),
       std::string("\x00\x00\x00\x06\x00\x6D\xDD\x00\x01\xE0", 10)},
      {false, true, tz("10:00:00-05:30"),
       std::string("\x00\x00\x00\x06\x03\x53\x70\xC0\xFE\xB6", 10)},
      {false, false, cell_null(), std::string("\x00\x00\x00\x00", 4)},
      {true, false, cell_null(), std::string("\x00\x00\x00\x00", 4)},
      {true, false, tcell(ms(10, 20, 5, 500)), wire("10:20:5.500000")},
      {true, false, tcell(ms(10, 20, 30)), wire("10:20:30")},
      {true, true, tz("10:00:00+08:00"), wire("10:00:00+08:00")},
      {true, true, tz("10:00:05.5+00:00"), wire("10:00:5.500000-00:00")},
  };
  // Each row gets a new session, so s.out holds the bytes of that one value.
  for (auto &c : cases) {
    FakeSession s;
    s.char_results = c.text;
    if (c.zoned)
      timez_output(&c.v, as_dbc(&s));
    else
      time_output(&c.v, as_dbc(&s));
    EXPECT_EQ(s.out, c.want);
  }
}

// The fixed lengths have to match what the functions above write, four bytes for a TIME cell and
// six for a zoned one.
TEST_F(TimeTypeTest, Registry_Records) {
  EXPECT_EQ(sys_dtypes[TID_TIME]->cmp_func, time_cmp);
  EXPECT_EQ(sys_dtypes[TID_TIME]->fixed_len, 4);
  EXPECT_EQ(sys_dtypes[TID_TIMEZ]->output_func, timez_output);
  EXPECT_EQ(sys_dtypes[TID_TIMEZ]->fixed_len, 6);
}
