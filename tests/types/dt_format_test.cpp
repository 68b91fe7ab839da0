// Date/time format engine: the code recogniser, printing and parsing by
// every code, the 12-hour clock, the two-digit-year retry, zone offsets,
// BC years, and output that a user format expands beyond any fixed size.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/setup.h"
#include "base/thd.h"
#include "tests/types/types_env.h"
#include "text/charset.h"
#include "types/dt_core.h"

namespace {

// Fixture for the cases below, which build times with at(), turn them into text through print()
// and read text back with str2tm(). Expected strings such as 星期二 and 年 are UTF-8 bytes, so the
// thread's database charset is set to UTF-8, after the base SetUp, so that this choice is the one
// in force when a case runs.
class DtFormatTest : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    curr_thd->db_cs = &zm_charset_utf8_general_ci;
  }
};

// Builds the broken-down time directly from its fields, with secs as the second of the day:
// 03:04:05 gives 11045. The week day comes from a round trip through the day number, done in a
// copy so that the time fields of t stay as given. Above year 9999 wday stays 0.
tagDateTime at(int y, int m, int d, int h, int mi, int s, int us = 0) {
  tagDateTime t{};
  t.year = y;
  t.month = m;
  t.day = d;
  t.secs = h * 3600 + mi * 60 + s;
  t.usecs = us;
  if (y <= 9999) {
    tagDateTime w = t;
    date2tm(tm2date(&t), &w);
    t.wday = w.wday;
  }
  return t;
}

std::string print(const tagDateTime &t, const char *fmt) {
  char buf[256];
  int n = tm2str(t, buf, fmt, (int)sizeof buf);
  // tm2str returns the full length even when it cuts the text, so this equality also proves that
  // the output fitted into the 256 bytes.
  EXPECT_EQ(n, (int)strlen(buf)) << fmt;
  return buf;
}

// next_tfmt takes the longest code that fits at the cursor and moves past it. DDDD therefore gives
// DDD and then D, while HH2 gives HH and stops, because the remaining 2 begins no code.
TEST_F(DtFormatTest, Recogniser_LongestCodeAndLiterals) {
  struct Case {
    const char *fmt;
    std::vector<int> codes;  // codes in order; the last is where it stops
  } cases[] = {
      {"HH24", {TF_HH24, TF_END}},
      {"HH2", {TF_HH, TF_END}},
      {"MONTHS", {TF_MONTH, TF_END}},
      {"ad am bc day d dd ddd dy hh hh24 j mi mm mon month pm",
       {TF_AD, TF_LITERAL, TF_AM, TF_LITERAL, TF_BC, TF_LITERAL, TF_DAY, TF_LITERAL, TF_D,
        TF_LITERAL, TF_DD, TF_LITERAL, TF_DDD, TF_LITERAL, TF_DY, TF_LITERAL, TF_HH,
        TF_LITERAL, TF_HH24, TF_LITERAL, TF_J, TF_LITERAL, TF_MI, TF_LITERAL, TF_MM,
        TF_LITERAL, TF_MON, TF_LITERAL, TF_MONTH, TF_LITERAL, TF_PM, TF_END}},
      {"SS SSS SSSS SSSSS SSSSSS SSSSSSS SSSSSSSS YY YYY YYYY",
       {TF_SS, TF_LITERAL, TF_SSS, TF_LITERAL, TF_SSSS, TF_LITERAL, TF_SSSSS, TF_LITERAL,
        TF_SSSSSS, TF_LITERAL, TF_SSSSSSS, TF_LITERAL, TF_SSSSSSSS, TF_LITERAL, TF_YY,
        TF_LITERAL, TF_YYY, TF_LITERAL, TF_YYYY, TF_END}},
      {"SSSSSSSSS", {TF_SSSSSSSS, TF_END}},  // the ninth S starts nothing
      {"YYYYY", {TF_YYYY, TF_END}},
      {"DDDD", {TF_DDD, TF_D, TF_END}},
      {"年YYYY", {TF_LITERAL, TF_YYYY, TF_END}},
      {"S", {TF_END}},
      {"Q", {TF_END}},
  };
  for (const Case &c : cases) {
    const char *f = c.fmt;
    char tok[32];
    // The calls share one cursor, so each result depends on the ones before it; ASSERT ends the
    // case at the first wrong code instead of reporting the ones that follow from it.
    for (size_t i = 0; i < c.codes.size(); ++i)
      ASSERT_EQ(next_tfmt(f, tok), c.codes[i]) << c.fmt << " #" << i;
  }
  // A stop on a word leaves the cursor on it; a literal is copied.
  const char *f = "HH2x";
  char tok[32];
  next_tfmt(f, tok);
  EXPECT_EQ(next_tfmt(f, tok), TF_END);
  EXPECT_STREQ(f, "2x");
  f = " - ";
  EXPECT_EQ(next_tfmt(f, tok), TF_LITERAL);
  EXPECT_STREQ(tok, " - ");
  // A literal run of 32 bytes is too long: cursor moved past, no code.
  std::string lit32(32, '-');
  std::string fmt = lit32 + "YYYY";
  f = fmt.c_str();
  EXPECT_EQ(next_tfmt(f, tok), TF_END);
  EXPECT_STREQ(f, "YYYY");
  std::string lit31 = std::string(31, '-');
  f = lit31.c_str();
  // 31 bytes and the terminator fill tok exactly, so this is the longest literal run that is
  // accepted.
  EXPECT_EQ(next_tfmt(f, tok), TF_LITERAL);
  EXPECT_EQ(strlen(tok), 31u);
}

TEST_F(DtFormatTest, Print_EveryCode) {
  // Tuesday 2024-01-02 03:04:05.123456
  tagDateTime t = at(2024, 1, 2, 3, 4, 5, 123456);
  // The microseconds 123456 show that digits are cut, not rounded: five fraction digits give
  // 05.12345. SSS to SSSSSSSS print the seconds plus one to six digits, but after "SS." the run of
  // S stands for the fraction alone, so SS.SSS gives three digits. A word that is no code, like Q,
  // ends the output and drops the MM behind it.
  struct Case {
    const char *fmt, *want;
  } cases[] = {
      {"YYYY-MM-DD HH24:MI:SS", "2024-01-02 03:04:05"},
      {"", "2024-01-02 03:04:05"},
      {"yyyy/mm/dd", "2024/01/02"},
      {"D", "3"},
      {"DAY", "星期二"},
      {"DD", "02"},
      {"DDD", "002"},
      {"HH", "03"},
      {"HH24", "03"},
      {"J", "2460312"},
      {"MI", "04"},
      {"MM", "01"},
      {"AM", "AM"},
      {"PM", "AM"},
      {"SS", "05"},
      {"SSS", "05.1"},
      {"SSSS", "05.12"},
      {"SSSSS", "05.123"},
      {"SSSSSS", "05.1234"},
      {"SSSSSSS", "05.12345"},
      {"SSSSSSSS", "05.123456"},
      {"SS.SSS", "05.123"},
      {"SS.SSSSSSSS", "05.123456"},
      {"SSSSS SS", "05.123 "},
      {"YY", "24"},
      {"YYY", "024"},
      {"YYYY", "2024"},
      {"YYYY Q MM", "2024 "},
      {"YYYY年MM月DD日", "2024年01月02日"},
  };
  for (const Case &c : cases) EXPECT_EQ(print(t, c.fmt), c.want) << c.fmt;

  // J is the Julian day number, which is 2440588 on the Unix epoch date.
  EXPECT_EQ(print(at(1970, 1, 1, 0, 0, 0), "J"), "2440588");
  EXPECT_EQ(print(at(2024, 12, 31, 0, 0, 0), "DDD"), "366");
  // 5000 microseconds are .005, so the leading zeros of the fraction must survive in both
  // spellings.
  EXPECT_EQ(print(at(2024, 1, 2, 0, 0, 7, 5000), "HH24:MI:SSSSS"), "00:00:07.005");
  EXPECT_EQ(print(at(2024, 1, 2, 0, 0, 7, 5000), "SS.SSS"), "07.005");
  // D counts the week from Sunday as 1, which is why the Tuesday above prints 3.
  EXPECT_EQ(print(at(2024, 1, 7, 0, 0, 0), "D DAY"), "1 星期日");
  // Year 10 BC is astronomical -9.
  tagDateTime bc = at(-9, 5, 1, 0, 0, 0);
  // The printed year is 1 minus the stored one, here 1 - (-9) = 10, and the BC mark is appended
  // although the format has no code for it.
  EXPECT_EQ(print(bc, "YYYY-MM-DD"), "0010-05-01 BC");
  EXPECT_EQ(print(bc, "YY"), "10 BC");
  // Stored year 0 is 1 BC, the boundary between the two eras.
  EXPECT_EQ(print(at(0, 1, 1, 0, 0, 0), "YYYY"), "0001 BC");
}

// 12-hour clock: noon and later are PM, midnight is 12 AM.
TEST_F(DtFormatTest, Print_TwelveHourClock) {
  // The hour decides the mark, not the code: AM and PM in the format are interchangeable, so 13:30
  // under "HH:MI AM" still prints 01:30 PM.
  struct Case {
    int h, mi;
    const char *want;
  } cases[] = {
      {0, 0, "12:00 AM"},  {0, 30, "12:30 AM"}, {1, 5, "01:05 AM"},  {11, 59, "11:59 AM"},
      {12, 0, "12:00 PM"}, {12, 30, "12:30 PM"}, {13, 30, "01:30 PM"}, {23, 59, "11:59 PM"},
  };
  for (const Case &c : cases) {
    tagDateTime t = at(2024, 1, 2, c.h, c.mi, 0);
    EXPECT_EQ(print(t, "HH:MI AM"), c.want) << c.h << ":" << c.mi;
    EXPECT_EQ(print(t, "HH:MI PM"), c.want) << c.h << ":" << c.mi;
  }
}

// The recogniser knows AD, BC, DY, MON and MONTH as codes, but tm2str raises 387 for them instead
// of ending the text quietly as it does at an unknown word.
TEST_F(DtFormatTest, Print_UnprintableCodesRaise387) {
  tagDateTime t = at(2024, 1, 2, 3, 4, 5);
  char buf[64];
  for (const char *fmt : {"YYYY AD", "BC", "DY", "DD-MON-YYYY", "YYYY MONTH"})
    EXPECT_EQ(raised([&] { tm2str(t, buf, fmt, (int)sizeof buf); }), 387) << fmt;
}

// A user format may expand far beyond its length: the text is cut at the
// area given, always terminated, and the full length is returned.
TEST_F(DtFormatTest, Print_ExpandingFormatNeverOverflows) {
  tagDateTime t = at(2024, 1, 2, 3, 4, 5);
  // Thirty format bytes grow to ninety, since each DAY of three bytes becomes three characters of
  // three UTF-8 bytes.
  std::string fmt31 = "DAYDAYDAYDAYDAYDAYDAYDAYDAYDAY";  // ten week-day names
  std::string day = "星期二";
  std::string full;
  for (int i = 0; i < 10; ++i) full += day;
  // The sizes surround the interesting limits: 0 leaves no room even for the terminator, 90 is one
  // byte short, and 91 holds the 90 bytes plus the terminator. The cut counts bytes, so size 2
  // keeps one byte of a three-byte character.
  for (int size : {0, 1, 2, 7, 16, 36, 48, 89, 90, 91}) {
    std::vector<char> area((size_t)size + 1, 'x');  // the byte past the area stays 'x'
    int n = tm2str(t, area.data(), fmt31.c_str(), size);
    EXPECT_EQ(n, (int)full.size()) << size;
    EXPECT_EQ(area[(size_t)size], 'x') << size;
    // With size 0 nothing may be written, not even a terminator, so the area can't be read as a
    // string.
    if (size > 0) {
      EXPECT_EQ(std::string(area.data()), full.substr(0, (size_t)size - 1)) << size;
    }
  }
  // Long literal runs between codes, far longer than any fixed buffer.
  std::string lit = std::string(31, '.');
  std::string big;
  // Each round adds 31 literal bytes, the longest run the recogniser accepts, and a four-digit
  // year, which makes 35 bytes of output.
  for (int i = 0; i < 100; ++i) big += lit + "YYYY";
  std::vector<char> small(40);
  int n = tm2str(t, small.data(), big.c_str(), (int)small.size());
  EXPECT_EQ(n, 100 * 35);
  EXPECT_EQ(strlen(small.data()), 39u);
  // The length returned by the cut call is enough to size a second buffer, provided one byte is
  // added for the terminator.
  std::vector<char> exact((size_t)n + 1);
  EXPECT_EQ(tm2str(t, exact.data(), big.c_str(), n + 1), n);
  EXPECT_EQ(strlen(exact.data()), (size_t)n);
}

// The current year in the server zone. Short years are completed from it, so the expected values
// have to follow the clock rather than be constants. The cast makes the sum 64 bits wide before it
// is scaled to microseconds.
int32_t this_year() {
  tagDateTime now{};
  dt2tm(((int64_t)time(nullptr) + g_sys_timez) * 1000000, &now);
  return now.year;
}

// Expected fields, with secs as second of the day and tz in minutes. A y of 0 marks text that must
// be refused, so a successful parse to year 0 can't be expressed here.
struct Parsed {
  int y, m, d, secs, usecs, tz, has_tz;
};

TEST_F(DtFormatTest, Parse_Table) {
  // In 2031, for example, both bases are 2000, so "24" under YY and "024" under YYY are expected
  // to give 2024.
  const int cent = this_year() - this_year() % 100;
  const int mill = this_year() - this_year() % 1000;
  struct Case {
    const char *text, *fmt;
    // Number of fraction digits kept, the rest being cut: .1234567 becomes 123456 microseconds
    // with 6, 123000 with 3 and 0 with 0. With -1 the .12 is kept as 120000.
    int prec;
    Parsed want;
  } cases[] = {
      {"2024-02-29", nullptr, 6, {2024, 2, 29, 0, 0, 0, 0}},
      {" 2024-1-2 3:4:5", "", 6, {2024, 1, 2, 3 * 3600 + 4 * 60 + 5, 0, 0, 0}},
      {"2024", "YYYY-MM-DD", 6, {2024, 1, 1, 0, 0, 0, 0}},
      {"2024-01-02 03:04:05.1234567", nullptr, 6, {2024, 1, 2, 11045, 123456, 0, 0}},
      {"2024-01-02 03:04:05.1234567", nullptr, 3, {2024, 1, 2, 11045, 123000, 0, 0}},
      {"2024-01-02 03:04:05.1234567", nullptr, 0, {2024, 1, 2, 11045, 0, 0, 0}},
      {"2024-01-02 03:04:05.12", nullptr, -1, {2024, 1, 2, 11045, 120000, 0, 0}},
      {"2024-01-02 03:04:05 +08:00", nullptr, 6, {2024, 1, 2, 11045, 0, 480, 1}},
      {"2024-01-02 03:04:05 -12:59", nullptr, 6, {2024, 1, 2, 11045, 0, -779, 1}},
      {"2024-01-02 03:04:05+14:59", nullptr, 6, {2024, 1, 2, 11045, 0, 899, 1}},
      {"2024-01-02 03:04:05 +8", nullptr, 6, {2024, 1, 2, 11045, 0, 480, 1}},
      {"0010-05-01 BC", nullptr, 6, {-9, 5, 1, 0, 0, 0, 0}},
      {"0010-05-01 ad", nullptr, 6, {10, 5, 1, 0, 0, 0, 0}},
      {"2024-05-01 10:00:00 bc", nullptr, 6, {-2023, 5, 1, 36000, 0, 0, 0}},
      {"240102", "YYMMDD", 6, {cent + 24, 1, 2, 0, 0, 0, 0}},
      {"20240102", "YYMMDD", 6, {2024, 1, 2, 0, 0, 0, 0}},
      {"024 12 31", "YYY MM DD", 6, {mill + 24, 12, 31, 0, 0, 0, 0}},
      {"2024 060", "YYYY DDD", 6, {2024, 2, 29, 0, 0, 0, 0}},
      {"2023 060", "YYYY DDD", 6, {2023, 3, 1, 0, 0, 0, 0}},
      {"31/12/2024", "DD/MM/YYYY", 6, {2024, 12, 31, 0, 0, 0, 0}},
      {"2024-01-02T10:20", "YYYY-MM-DDTHH24:MI", 6, {}},  // T is no code: stops
      {"12:30:00", "HH24:MI:SS", 6, {0, 0, 0, 0, 0, 0, 0}},  // year 0 refused
      {"2024 1 2 星期二 3", "YYYY MM DD DAY HH24", 6, {}},
      {"20240102 0304", "YYYYMMDD HH24MI", 6, {2024, 1, 2, 3 * 3600 + 4 * 60, 0, 0, 0}},
      {"2024-01-02 0 3", "YYYY-MM-DD HH HH", 6, {2024, 1, 2, 3 * 3600, 0, 0, 0}},
  };
  // Some rows need tracing. "20240102" under YYMMDD first reads as year 20, month 24, which is
  // impossible, and then succeeds with a four-digit year. Day 060 is February 29 in 2024 (31 + 29)
  // but March 1 in 2023. Missing month and day become 1, and of two HH codes the later one wins.
  for (const Case &c : cases) {
    tagDateTime t{};
    // The odd year is a marker: a refused text must leave the caller's structure unchanged, so 77
    // has to be there afterwards.
    t.year = 77;
    bool ok = str2tm(c.text, c.fmt, c.prec, t);
    bool want_ok = c.want.y != 0;
    ASSERT_EQ(ok, want_ok) << c.text << " / " << (c.fmt ? c.fmt : "(null)");
    if (!ok) {
      EXPECT_EQ(t.year, 77) << c.text;  // untouched
      continue;
    }
    EXPECT_EQ(t.year, c.want.y) << c.text;
    EXPECT_EQ(t.month, c.want.m) << c.text;
    EXPECT_EQ(t.day, c.want.d) << c.text;
    EXPECT_EQ(t.secs, c.want.secs) << c.text;
    EXPECT_EQ(t.usecs, c.want.usecs) << c.text;
    EXPECT_EQ(t.tz_min, c.want.tz) << c.text;
    EXPECT_EQ(t.has_tz, c.want.has_tz) << c.text;
  }
}

// These texts are just outside what is accepted. Offsets run from -12:59 to +14:59, so -13:00 and
// +15:00 fail. "0001-01-01 bc" would be year 0, which parsing refuses although printing can
// produce it. "1234567" fails both ways, as month 34 after a two-digit year and as month 56 after
// a four-digit one.
TEST_F(DtFormatTest, Parse_Mismatches) {
  const char *bad[][2] = {
      {"2023-02-29", nullptr},      {"2024-04-31", nullptr},        {"2024-13-01", nullptr},
      {"2024-00-10", nullptr},      {"2024-01-00", nullptr},        {"2024-01-02 24:00:00", nullptr},
      {"2024-01-02 23:60:00", nullptr}, {"2024-01-02 23:59:60", nullptr},
      {"2024-01-02 03:04:05 +15:00", nullptr}, {"2024-01-02 03:04:05 -13:00", nullptr},
      {"2024-01-02 03:04:05 +13:99", nullptr},  // not a minute
      {"0001-01-01 bc", nullptr},   {"01-JAN-2024", "DD-MON-YYYY"}, {"2024/01/02", nullptr},
      {"2024-01-02 xyz", nullptr},  {"2024 367", "YYYY DDD"},       {"1234567", "YYMMDD"},
      {"2024-01-02 03:04:05 BCE", nullptr},
  };
  for (auto &b : bad) {
    tagDateTime t{};
    EXPECT_FALSE(str2tm(b[0], b[1], 6, t)) << b[0];
  }
  // str2tm reports a mismatch by returning false; the wrappers str2date and str2dt raise 608
  // instead.
  EXPECT_EQ(raised([] { str2date("2023-02-29", nullptr, 6); }), 608);
  EXPECT_EQ(raised([] { str2dt("junk", "YYYY", 6); }), 608);
  // str2date counts days from 1970-01-01 and str2dt counts microseconds: one day and 01:01:01 are
  // 90061 seconds, followed by the 5 microseconds.
  EXPECT_EQ(str2date("2024-01-02", "YYYY-MM-DD", 6), 19724);
  EXPECT_EQ(str2dt("1970-01-02 01:01:01.000005", nullptr, 6), 90061000005LL);
  // A zone offset is parsed but the plain types ignore it.
  EXPECT_EQ(str2dt("1970-01-01 00:00:00 +08:00", nullptr, 6), 0);
}

// AM and PM in the text are honoured by either code.
TEST_F(DtFormatTest, Parse_TwelveHourClock) {
  // PM adds twelve hours to hours below 12 and leaves 13 as it is, 12 AM becomes hour 0, and 13 AM
  // contradicts itself and is refused. Without a mark the hour stands as written, but a wrong mark
  // such as XM is a mismatch.
  struct Case {
    const char *text;
    int secs;  // -1: mismatch
  } cases[] = {
      {"12:30 AM", 30 * 60},        {"12:30 PM", 12 * 3600 + 30 * 60},
      {"01:30 PM", 13 * 3600 + 1800}, {"01:30 am", 3600 + 1800},
      {"11:59 pm", 23 * 3600 + 59 * 60}, {"00:30 AM", 30 * 60},
      {"13:30 PM", 13 * 3600 + 1800}, {"13:30 AM", -1},
      {"10:15", 10 * 3600 + 15 * 60},   {"10:15 XM", -1},
  };
  for (const char *fmt : {"YYYY-MM-DD HH:MI AM", "YYYY-MM-DD HH:MI PM"}) {
    for (const Case &c : cases) {
      std::string text = std::string("2024-01-02 ") + c.text;
      tagDateTime t{};
      bool ok = str2tm(text.c_str(), fmt, 6, t);
      ASSERT_EQ(ok, c.secs >= 0) << text << " / " << fmt;
      if (ok) {
        EXPECT_EQ(t.secs, c.secs) << text << " / " << fmt;
      }
    }
  }
  // What prints under a 12-hour format reads back as the same time.
  for (int h = 0; h < 24; ++h) {
    tagDateTime t = at(2024, 1, 2, h, 7, 9);
    std::string s = print(t, "YYYY-MM-DD HH:MI:SS PM");
    tagDateTime back{};
    ASSERT_TRUE(str2tm(s.c_str(), "YYYY-MM-DD HH:MI:SS PM", 6, back)) << s;
    EXPECT_EQ(back.secs, t.secs) << s;
  }
}

// Print then parse under the same format gives back the instant.
TEST_F(DtFormatTest, RoundTrip_DefaultAndFractionFormats) {
  // The epoch, a time with a full fraction, the first instant of year 1, the last microsecond of
  // year 9999 and a leap day.
  const int64_t values[] = {0, 1704164645123456LL, -62135596800000000LL, 253402300799999999LL,
                            951782400000000LL};
  for (int64_t v : values) {
    tagDateTime t{};
    dt2tm(v, &t);
    std::string s = print(t, "YYYY-MM-DD HH24:MI:SSSSSSSS");
    EXPECT_EQ(str2dt(s.c_str(), "YYYY-MM-DD HH24:MI:SSSSSSSS", 6), v) << s;
    s = print(t, nullptr);
    // The default format prints no fraction, so the expected value is v rounded down to a whole
    // second. In C++ the remainder of a negative number is negative; adding 1000000 and reducing
    // again brings it into 0 to 999999, so times before 1970 also round down.
    EXPECT_EQ(str2dt(s.c_str(), nullptr, 0), v - (v % 1000000 + 1000000) % 1000000) << s;
  }
}

}  // namespace
