// The microsecond interval types (DAY TO SECOND, HOUR TO SECOND, MINUTE TO
// SECOND, SECOND): literals at the precision limits, fraction cut and
// rounding, casts from numbers, text and the 32-bit intervals, arithmetic
// with overflow refused, extraction, aggregates and the client wire bytes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "types/decimal.h"
#include "types/registry.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"
#include "types_env.h"

namespace {

using IntervalSecTest = TypesTest;

// Tests four interval types that share one representation, a signed 64-bit count of microseconds,
// so expected values are written as sums of these units. Rows of a table pair a routine with its
// input and either a count or an error number; raised runs the call and gives 0 when nothing was
// thrown. The same counts are followed from text to count and back, through casts, arithmetic and
// aggregates, and out to the client. Later tests reach the routines through the registry, so they
// cover the type records as well.
constexpr int64_t SEC = 1000000, MIN = 60 * SEC, HOUR = 60 * MIN, DAY = 24 * HOUR;
// Stands for "no precision given". The parsers then still apply default digit limits, so ten
// digits of seconds raise 380, whereas i8_to_tls does no such test and accepts 10000000000
// seconds.
constexpr int32_t NO_WORD = -1;
// Packs the digits allowed in the leading field into the upper 16 bits and the fraction digits
// into the lower 16: word(9, 1) is 9 * 65536 + 1 = 589825.
constexpr int32_t word(int lead, int frac) { return lead << 16 | frac; }

ZMVar us_cell(int64_t n) { return cell<int64_t>(n); }
int64_t count_of(const ZMVar &v) { return var_get<int64_t>(&v); }

using SecParser = int64_t (*)(const char *, int);
using Conv = void (*)(ZMVar *, int32_t, ZMVar *);
using Op = void (*)(ZMVar *, ZMVar *);

// ---- text in ----------------------------------------------------------------------

struct SecParseCase {
  const char *id;
  SecParser parse;
  const char *text;
  int32_t prec;
  // Compared only when err is 0; the error rows just carry a 0 here.
  int64_t count;
  // 380 is raised when a field has more digits than it may have, 609 when a field is out of range
  // or a character doesn't belong. HOUR TO SECOND also gives 380 for a blank between fields, as in
  // "5 30".
  int err;
};

// "1 02:03:04.5" and "26:3:4.5" are the same count: 86400 + 7200 + 180 + 4.5 seconds, or
// 93784500000. Parsing cuts surplus fraction digits and never rounds, so 4.129 with two digits
// becomes 4.12.
TEST_F(IntervalSecTest, Parse_FormsLimitsAndErrors) {
  // Leading zeros use up digits: "0000001" has seven and exceeds the default six for days. The
  // limit rows sit one microsecond below the next whole unit: 999999 days plus 23:59:59.999999 is
  // a million days less 1. A sign in front of a zero field still counts, so "-0:0:0.000001" is -1.
  const SecParseCase cases[] = {
      // DAY TO SECOND: the first number is always the days.
      {"ds full", str2tlds, "1 02:03:04.5", NO_WORD, 93784500000, 0},
      {"ds negative", str2tlds, "-1 02:03:04.5", NO_WORD, -93784500000, 0},
      {"ds days only", str2tlds, "3", NO_WORD, 3 * DAY, 0},
      {"ds colon after days", str2tlds, "1:02:03:04", NO_WORD, DAY + 2 * HOUR + 3 * MIN + 4 * SEC, 0},
      {"ds three numbers", str2tlds, "10:20:30", NO_WORD, 10 * DAY + 20 * HOUR + 30 * MIN, 0},
      {"ds days hours", str2tlds, "2 3", NO_WORD, 2 * DAY + 3 * HOUR, 0},
      {"ds several spaces", str2tlds, "  -1   00:00:01  ", NO_WORD, -(DAY + SEC), 0},
      {"ds empty", str2tlds, "", NO_WORD, 0, 0},
      {"ds sign only", str2tlds, " + ", NO_WORD, 0, 0},
      {"ds lead limit", str2tlds, "999999 23:59:59.999999", NO_WORD, 999999 * DAY + DAY - 1, 0},
      {"ds lead past limit", str2tlds, "1234567 00:00:00", NO_WORD, 0, 380},
      {"ds leading zeros count", str2tlds, "0000001 00:00:00", NO_WORD, 0, 380},
      {"ds lead 2", str2tlds, "100 00:00:00", word(2, 6), 0, 380},
      {"ds lead 2 fits", str2tlds, "99", word(2, 6), 99 * DAY, 0},
      {"ds hour 24", str2tlds, "1 24:00:00", NO_WORD, 0, 609},
      {"ds minute 60", str2tlds, "1 00:60:00", NO_WORD, 0, 609},
      {"ds second 60", str2tlds, "1 00:00:60", NO_WORD, 0, 609},
      {"ds third hour digit", str2tlds, "1 123:00", NO_WORD, 0, 609},
      {"ds word", str2tlds, "5 days", NO_WORD, 0, 609},
      {"ds tab", str2tlds, "\t5", NO_WORD, 0, 609},
      {"ds fraction past 6 cut", str2tlds, "1 02:03:04.1234567", NO_WORD,
       DAY + 2 * HOUR + 3 * MIN + 4 * SEC + 123456, 0},
      {"ds fraction 2 cut", str2tlds, "1 02:03:04.129", word(6, 2),
       DAY + 2 * HOUR + 3 * MIN + 4 * SEC + 120000, 0},
      {"ds fraction 0", str2tlds, "0 00:00:00.9", word(6, 0), 0, 0},
      // HOUR TO SECOND: no blank between fields.
      {"hs full", str2tlhs, "26:3:4.5", NO_WORD, 93784500000, 0},
      {"hs hours only", str2tlhs, "5", NO_WORD, 5 * HOUR, 0},
      {"hs lead limit", str2tlhs, "9999999:59:59.999999", NO_WORD, 10000000 * HOUR - 1, 0},
      {"hs lead past limit", str2tlhs, "12345678", NO_WORD, 0, 380},
      {"hs space digit", str2tlhs, "5 30", NO_WORD, 0, 380},
      {"hs third minute digit", str2tlhs, "5:300", NO_WORD, 0, 380},
      {"hs trailing letter", str2tlhs, "5:30 x", NO_WORD, 0, 609},
      {"hs minute 60", str2tlhs, "1:60:00", NO_WORD, 0, 609},
      {"hs second 60", str2tlhs, "1:00:60", NO_WORD, 0, 609},
      {"hs negative", str2tlhs, "-0:0:0.000001", NO_WORD, -1, 0},
      // MINUTE TO SECOND
      {"ms full", str2tlms, "5:30.25", NO_WORD, 330250000, 0},
      {"ms lead limit", str2tlms, "9999999:59", NO_WORD, 9999999 * MIN + 59 * SEC, 0},
      {"ms lead past limit", str2tlms, "12345678:00", NO_WORD, 0, 380},
      {"ms second 60", str2tlms, "5:60", NO_WORD, 0, 609},
      {"ms point after minutes", str2tlms, "5.5", NO_WORD, 0, 609},
      // SECOND
      {"s fraction", str2tls, "1.5", NO_WORD, 1500000, 0},
      {"s whole", str2tls, "3", NO_WORD, 3 * SEC, 0},
      {"s one microsecond below 0", str2tls, "-0.000001", NO_WORD, -1, 0},
      {"s lead limit", str2tls, "999999999.999999", NO_WORD, 1000000000 * SEC - 1, 0},
      {"s ten digits", str2tls, "1234567890", NO_WORD, 0, 380},
      {"s fraction 1 cut", str2tls, "1.79", word(9, 1), 1700000, 0},
      {"s lead word beyond 64 bits", str2tls, "99999999999999999999", word(30, 6), 0, 380},
      {"s colon", str2tls, "1:30", NO_WORD, 0, 609},
  };
  for (const SecParseCase &c : cases) {
    int64_t got = 0;
    // got keeps its 0 if the parser throws, since the assignment inside the lambda never happens.
    int no = raised([&] { got = c.parse(c.text, c.prec); });
    EXPECT_EQ(no, c.err) << c.id;
    // Testing no as well keeps an unexpected error from also being reported as a wrong count.
    if (!c.err && !no) {
      EXPECT_EQ(got, c.count) << c.id;
    }
  }
}

// ---- text out ---------------------------------------------------------------------

TEST_F(IntervalSecTest, Print_CanonicalTextAndRoundTrip) {
  // These wrappers build the string from the length the printer returns, so they don't depend on a
  // terminating zero in the buffer.
  auto ds = [](int64_t n) { char b[64]; return std::string(b, (size_t)tlds2str(n, b, 3)); };
  auto hs = [](int64_t n) { char b[64]; return std::string(b, (size_t)tlhs2str(n, b, 3)); };
  auto ms = [](int64_t n) { char b[64]; return std::string(b, (size_t)tlms2str(n, b, 3)); };
  auto s = [](int64_t n) { char b[64]; return std::string(b, (size_t)tls2str(n, b)); };
  // DAY TO SECOND pads hours, minutes and seconds to two digits; the other types don't pad, so an
  // hour is "1:0:0". Trailing zeros of the fraction are dropped. The smallest count is a case of
  // its own: its magnitude, 9223372036854775808, doesn't fit a signed 64-bit number, so it can't
  // be printed by negating it first.
  struct {
    const char *id;
    std::string got, want;
  } cases[] = {
      {"ds fraction", ds(93784500000), "1 02:03:04.5"},
      {"ds negative", ds(-93784500000), "-1 02:03:04.5"},
      {"ds whole day", ds(DAY), "1 00:00:00"},
      {"ds zero", ds(0), "0 00:00:00"},
      {"ds minutes kept", ds(DAY + 10 * HOUR + 20 * MIN), "1 10:20:00"},
      {"ds one microsecond", ds(1), "0 00:00:00.000001"},
      {"hs fraction", hs(93784500000), "26:3:4.5"},
      {"hs hour", hs(HOUR), "1:0:0"},
      {"hs negative", hs(-90 * MIN), "-1:30:0"},
      {"ms fraction", ms(330250000), "5:30.25"},
      // Mend: "%.9g" would print 0:1e-06, which no parser reads back.
      {"ms one microsecond", ms(1), "0:0.000001"},
      {"hs small fraction", hs(50), "0:0:0.00005"},
      {"hs fraction 0.0001", hs(100), "0:0:0.0001"},
      {"s fraction", s(1500000), "1.5"},
      {"s whole", s(3 * SEC), "3"},
      {"s negative", s(-1), "-0.000001"},
      {"s smallest", s(std::numeric_limits<int64_t>::min()), "-9223372036854.775808"},
  };
  for (auto &c : cases) EXPECT_EQ(c.got, c.want) << c.id;

  // Texts printed from counts within the default precision read back.
  const int64_t counts[] = {0,  1, -1, 50, 93784500000, -(DAY + SEC), 99 * DAY + DAY - 1,
                            59 * SEC + 999999, -(HOUR + 10)};
  // Each count goes through all four types, so it has to fit the default leading digits of every
  // one. The largest, 100 days less a microsecond, is 143999 whole minutes or 8639999 whole
  // seconds, within seven and nine digits. The count -1 prints with its sign before a zero field,
  // which the parsers must not lose.
  for (int64_t n : counts) {
    EXPECT_EQ(str2tlds(ds(n).c_str(), NO_WORD), n) << n;
    EXPECT_EQ(str2tlhs(hs(n).c_str(), NO_WORD), n) << n;
    EXPECT_EQ(str2tlms(ms(n).c_str(), NO_WORD), n) << n;
    EXPECT_EQ(str2tls(s(n).c_str(), NO_WORD), n) << n;
  }
}

TEST_F(IntervalSecTest, Text_CastsAndToChar) {
  // Long results leave the data word for the cell's own buffer.
  ZMVar src = us_cell(93784500000), r = {};
  tlds_to_char(&src, &r);
  EXPECT_EQ(text_of(&r), "1 02:03:04.5");
  // The text has 12 characters, two more than the precision passed, and still comes out whole.
  tlds_to_str(&src, 10, &r);  // the CHAR precision is not read
  EXPECT_EQ(text_of(&r), "1 02:03:04.5");
  ZMVar small = us_cell(1500000);
  tls_to_char(&small, &r);
  EXPECT_EQ(text_of(&r), "1.5");
  // r held a longer text before this call, so the flag for an outside buffer has to be gone once
  // the three characters fit in the cell itself.
  EXPECT_FALSE(r.len & VF_OUT_OF_LINE);
  ZMVar null = cell_null();
  tlhs_to_str(&null, -1, &r);
  EXPECT_TRUE(var_is_null(&r));

  // From CHAR: the cell's bytes up to its length, then the precision word.
  ZMVar t = cell_text("5:30.256"), out = {};
  // The word allows two fraction digits, so 30.256 is cut to 30.25 and the count is 5 * 60 + 30.25
  // seconds.
  str_to_tlms(&t, word(7, 2), &out);
  EXPECT_EQ(count_of(out), 330250000);
  std::string spaced = std::string(200, ' ') + "26:3:4.5";  // beyond the stack copy
  ZMVar big = cell_text(spaced.c_str());
  str_to_tlhs(&big, NO_WORD, &out);
  EXPECT_EQ(count_of(out), 93784500000);
  ZMVar bad = cell_text("1 24:00:00");
  EXPECT_EQ(raised([&] { str_to_tlds(&bad, NO_WORD, &out); }), 609);
  // out still holds the count from the earlier cast, so the NULL must really be written.
  str_to_tls(&null, NO_WORD, &out);
  EXPECT_TRUE(var_is_null(&out));

  // Through the conversion matrix, both ways.
  ZMVar c = cell_text("-0.25"), v = {}, back = {};
  // convert_data returns 1 when a conversion exists and ran. Its result is the source of the way
  // back, so the test stops if this step fails.
  ASSERT_EQ(convert_data(&c, TID_CHAR, &v, TID_S, word(9, 6)), 1);
  EXPECT_EQ(count_of(v), -250000);
  ASSERT_EQ(convert_data(&v, TID_S, &back, TID_CHAR, -1), 1);
  EXPECT_EQ(text_of(&back), "-0.25");
}

// ---- conversions ------------------------------------------------------------------

struct ConvCase {
  const char *id;
  Conv conv;
  // Built in the converter's source type: an 8-byte count, an integer or floating cell of its own
  // width, or an encoded NUMERIC.
  ZMVar src;
  int32_t prec;
  int64_t count;
  // 380 is the interval range error; 73 comes up where a NUMERIC product goes beyond 64 bits.
  int err;
};

ZMVar num_cell(const char *text) {
  Decimal d;
  // EXPECT and not ASSERT, because the fatal macros return without a value and so can't be used in
  // a function that returns a cell.
  EXPECT_EQ(str2numeric(text, (int)strlen(text), &d, -1), DEC_OK) << text;
  ZMVar c = {};
  // The length is computed from the number itself, as the encoded form of a NUMERIC varies in
  // size.
  SetData(&c, &d, (uint32_t)decimal_cell_len(&d));
  return c;
}

// Rounding to one digit works in steps of 100000. 1750000 leaves exactly half a step and is cut to
// 1700000, 1760000 goes up to 1800000, and -1760000 is cut to -1700000. Rounding comes before the
// digit test: 999999999.96 seconds becomes 1000000000.0, ten digits, and raises 380.
TEST_F(IntervalSecTest, Convert_PrecisionFractionAndNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Whether the leading digits are tested depends on the source: a million days from INTERVAL DAY
  // is refused at six digits, but two million from an INTEGER passes. The 64-bit limit holds even
  // without a word, since 200000000 days is about 1.7e19 microseconds. NUMERIC rounds at the
  // seventh fraction digit: 1.2345675 gives 1234568, and the negative -1.2345679 is cut to
  // -1234567.
  const ConvCase cases[] = {
      // INTERVAL SECOND targets round; exactly half a step and negatives cut.
      {"s 1.75 to s(9,1)", tls_to_tls, us_cell(1750000), word(9, 1), 1700000, 0},
      {"s 1.76 to s(9,1)", tls_to_tls, us_cell(1760000), word(9, 1), 1800000, 0},
      {"s -1.76 to s(9,1)", tls_to_tls, us_cell(-1760000), word(9, 1), -1700000, 0},
      {"s 1.76 no word", tls_to_tls, us_cell(1760000), NO_WORD, 1760000, 0},
      {"s 0.9999996 to s(9,0)", tls_to_tls, us_cell(999999), word(9, 0), SEC, 0},
      {"s rounding carries past lead", tls_to_tls, us_cell(999999999 * SEC + 960000), word(9, 1), 0, 380},
      {"s 100 to s(2,6)", tls_to_tls, us_cell(100 * SEC), word(2, 6), 0, 380},
      // The other targets cut.
      {"s 1.75 to ds(6,1)", tls_to_tlds, us_cell(1750000), word(6, 1), 1700000, 0},
      {"s 1.76 to ds(6,1)", tls_to_tlds, us_cell(1760000), word(6, 1), 1700000, 0},
      {"ds to hs(2,0)", tls_to_tlhs, us_cell(99 * HOUR + 1), word(2, 0), 99 * HOUR, 0},
      {"ds to hs(2,0) 100h", tls_to_tlhs, us_cell(100 * HOUR), word(2, 0), 0, 380},
      {"ds to ms default lead", tls_to_tlms, us_cell(10000000 * MIN), word(0, 6), 0, 380},
      // From the 32-bit day-time intervals.
      {"day 1e6 to ds", tld_to_tlds, cell<int32_t>(1000000), word(6, 6), 0, 380},
      {"day 1e6 to hs", tld_to_tlhs, cell<int32_t>(1000000), word(7, 6), 0, 380},
      {"day 2 to s", tld_to_tls, cell<int32_t>(2), word(9, 6), 2 * DAY, 0},
      {"minute 90 to hs", tlmi_to_tlhs, cell<int32_t>(90), word(7, 6), 90 * MIN, 0},
      {"hour -3 to ms", tlh_to_tlms, cell<int32_t>(-3), word(7, 6), -3 * HOUR, 0},
      {"day max, no word, overflow", tld_to_tlds, cell<int32_t>(INT32_MAX), NO_WORD, 0, 380},
      // Integers: days for DAY TO SECOND (no test), seconds for SECOND.
      {"int 2 to ds", i4_to_tlds, cell<int32_t>(2), word(6, 6), 2 * DAY, 0},
      {"int 2e6 days to ds, no test", i4_to_tlds, cell<int32_t>(2000000), word(6, 6), 2000000 * DAY, 0},
      {"bigint days overflow", i8_to_tlds, cell<int64_t>(INT64_C(200000000)), NO_WORD, 0, 380},
      {"bigint 1e10 to s", i8_to_tls, cell<int64_t>(INT64_C(10000000000)), word(9, 6), 0, 380},
      {"bigint 1e10 to s, no word", i8_to_tls, cell<int64_t>(INT64_C(10000000000)), NO_WORD,
       INT64_C(10000000000) * SEC, 0},
      {"tinyint -5 to s", i1_to_tls, cell<int8_t>(-5), word(9, 6), -5 * SEC, 0},
      {"smallint 300 to s(2)", i2_to_tls, cell<int16_t>(300), word(2, 6), 0, 380},
      {"int to s", i4_to_tls, cell<int32_t>(999999999), NO_WORD, 999999999 * SEC, 0},
      // Floating values.
      {"double 0.5 to ds", r8_to_tlds, cell<double>(0.5), NO_WORD, 12 * HOUR, 0},
      {"float 0.5 to ds", r4_to_tlds, cell<float>(0.5f), NO_WORD, 12 * HOUR, 0},
      {"double NaN to ds", r8_to_tlds, cell<double>(nan), NO_WORD, 0, 380},
      {"double 1e300 to s", r8_to_tls, cell<double>(1e300), NO_WORD, 0, 380},
      {"double 1.76 to s(9,1)", r8_to_tls, cell<double>(1.76), word(9, 1), 1800000, 0},
      {"double 1.76 to s, no word", r8_to_tls, cell<double>(1.76), NO_WORD, 1760000, 0},
      {"float 1.5 to s", r4_to_tls, cell<float>(1.5f), word(9, 6), 1500000, 0},
      // NUMERIC: exact products.
      {"numeric 1.5 to s", num_to_tls, num_cell("1.5"), word(9, 6), 1500000, 0},
      {"numeric tenth rounds up", num_to_tls, num_cell("1.2345675"), NO_WORD, 1234568, 0},
      {"numeric tenth below half", num_to_tls, num_cell("1.2345674"), NO_WORD, 1234567, 0},
      {"numeric negative cut", num_to_tls, num_cell("-1.2345679"), NO_WORD, -1234567, 0},
      {"numeric 1e10 to s", num_to_tls, num_cell("10000000000"), word(9, 6), 0, 380},
      {"numeric beyond 64 bits to s", num_to_tls, num_cell("100000000000000000000"), NO_WORD, 0, 73},
      {"numeric 1.5 days", num_to_tlds, num_cell("1.5"), NO_WORD, DAY + 12 * HOUR, 0},
      {"numeric -0.0000000000001 days", num_to_tlds, num_cell("-0.0000000000001"), NO_WORD, 0, 0},
      {"numeric days beyond 64 bits", num_to_tlds, num_cell("200000000"), NO_WORD, 0, 73},
  };
  for (const ConvCase &c : cases) {
    // The table is const and the converters take a plain pointer, so they get a copy of the cell.
    ZMVar src = c.src, r = {};
    int no = raised([&] { c.conv(&src, c.prec, &r); });
    EXPECT_EQ(no, c.err) << c.id;
    if (!c.err && !no) {
      // Shows that the converter wrote a full 8-byte count before count_of reads one.
      EXPECT_EQ(var_len(&r), 8u) << c.id;
      EXPECT_EQ(count_of(r), c.count) << c.id;
    }
  }
  // A NULL source gives NULL, whatever the converter.
  for (Conv f : {tls_to_tls, tld_to_tlds, i8_to_tls, num_to_tlds, r8_to_tls, tlmi_to_tlms}) {
    ZMVar n = cell_null(), r = us_cell(5);
    // The narrow precision must not matter for a NULL, and r starts as 5 so that an untouched
    // result is noticed.
    f(&n, word(1, 0), &r);
    EXPECT_TRUE(var_is_null(&r));
  }
}

TEST_F(IntervalSecTest, Convert_ThroughMatrixAndOut) {
  // INTERVAL MINUTE 90 to INTERVAL HOUR TO SECOND prints 1:30:0.
  ZMVar m = cell<int32_t>(90), hs = {}, text = {};
  ASSERT_EQ(convert_data(&m, TID_MI, &hs, TID_H2S, word(7, 6)), 1);
  ASSERT_EQ(convert_data(&hs, TID_H2S, &text, TID_CHAR, -1), 1);
  EXPECT_EQ(text_of(&text), "1:30:0");
  // No microsecond type converts to a 32-bit interval, and only DAY TO
  // SECOND converts to a number.
  ZMVar s = us_cell(SEC), r = {};
  EXPECT_EQ(convert_data(&s, TID_S, &r, TID_D, -1), 0);
  EXPECT_EQ(convert_data(&s, TID_S, &r, TID_R8, -1), 0);

  ZMVar d = us_cell(DAY + 12 * HOUR), x = {};
  // The number is in days, not seconds: a day and twelve hours is 1.5.
  tlds_to_double(&d, -1, &x);
  EXPECT_EQ(var_get<double>(&x), 1.5);
  // NUMERIC(10, 2) holds 1.5 at scale 2; without a word the scale is 9.
  tlds_to_num(&d, word(10, 2), &x);
  char buf[DEC_TEXT_MAX];
  int n = numeric2str(var_ptr(&x), (int)var_len(&x), buf);
  // The text drops the trailing zero, so "1.5" alone can't prove scale 2; the next check reads the
  // scale from the first byte of the stored number.
  EXPECT_EQ(std::string(buf, (size_t)n), "1.5");
  EXPECT_EQ(var_ptr(&x)[0] & DEC_SCALE_MASK, 2);
  tlds_to_num(&d, -1, &x);
  EXPECT_EQ(var_ptr(&x)[0] & DEC_SCALE_MASK, 9);
  // NUMERIC(4,2) keeps two digits for the fraction and so has two left for the 1000 days.
  ZMVar many = us_cell(1000 * DAY);  // four integer digits do not fit NUMERIC(4,2)
  EXPECT_EQ(raised([&] { tlds_to_num(&many, word(4, 2), &x); }), 73);
}

// ---- arithmetic --------------------------------------------------------------------

struct ArithCase {
  const char *id;
  Op op;
  // The second operand is another count for add and sub, an INTEGER for the _int routines and a
  // DOUBLE for the _double ones.
  ZMVar a, b;
  int64_t count;
  int err;
};

// Quotients and products are cut toward zero: -7 / 2 gives -3, and 5 * -2.5 gives -12. big / 2 + 1
// is 2^62, the smallest count whose double overflows. Dividing the smallest count by -1 is
// undefined in C++, so it has to be caught before the division is done.
TEST_F(IntervalSecTest, Arithmetic_ResultsAndOverflow) {
  const int64_t big = std::numeric_limits<int64_t>::max(), small = std::numeric_limits<int64_t>::min();
  const ArithCase cases[] = {
      {"add", tlds_add, us_cell(DAY), us_cell(-SEC), DAY - SEC, 0},
      {"sub", tls_sub, us_cell(SEC), us_cell(3 * SEC), -2 * SEC, 0},
      {"add overflow", tlhs_add, us_cell(big), us_cell(1), 0, 380},
      {"sub overflow", tlms_sub, us_cell(small), us_cell(1), 0, 380},
      {"mul int", tlds_mul_int, us_cell(DAY), cell<int32_t>(-3), -3 * DAY, 0},
      {"mul int overflow", tls_mul_int, us_cell(big / 2 + 1), cell<int32_t>(2), 0, 380},
      {"mul double", tlds_mul_double, us_cell(DAY), cell<double>(1.5), DAY + 12 * HOUR, 0},
      {"mul double truncates", tls_mul_double, us_cell(5), cell<double>(-2.5), -12, 0},
      {"mul double overflow", tlhs_mul_double, us_cell(big), cell<double>(2.0), 0, 380},
      {"mul double NaN", tlms_mul_double, us_cell(1), cell<double>(std::nan("")), 0, 380},
      {"div int", tls_div_int, us_cell(-7), cell<int32_t>(2), -3, 0},
      {"div int zero", tlds_div_int, us_cell(DAY), cell<int32_t>(0), 0, 5},
      {"div int smallest by -1", tls_div_int, us_cell(small), cell<int32_t>(-1), 0, 380},
      {"div double", tlhs_div_double, us_cell(3 * HOUR), cell<double>(2.0), 90 * MIN, 0},
      {"div double zero", tlds_div_double, us_cell(DAY), cell<double>(0.0), 0, 5},
      {"div double NaN", tlds_div_double, us_cell(DAY), cell<double>(std::nan("")), 0, 380},
  };
  for (const ArithCase &c : cases) {
    ZMVar args[2] = {c.a, c.b}, r = {};
    int no = raised([&] { c.op(args, &r); });
    EXPECT_EQ(no, c.err) << c.id;
    if (!c.err && !no) {
      EXPECT_EQ(count_of(r), c.count) << c.id;
    }
  }
  // A NULL operand gives NULL before the zero-divisor test.
  ZMVar args[2] = {cell_null(), cell<int32_t>(0)}, r = us_cell(1);
  tlds_div_int(args, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Mend: the quotient of two values of one type is the whole 64-bit
// quotient (a BIGINT), not its low 32 bits.
TEST_F(IntervalSecTest, DivideSameType_WholeQuotientAsBigint) {
  ZMVar a[2] = {us_cell(DAY), us_cell(12 * HOUR)}, r = {};
  tlds_div_tlds(a, &r);
  EXPECT_EQ(var_len(&r), 8u);
  EXPECT_EQ(var_get<int64_t>(&r), 2);
  // The quotient is 999999999000000, which needs more than 32 bits, so a result cut to an INTEGER
  // would fail here.
  ZMVar b[2] = {us_cell(999999999 * SEC), us_cell(1)};
  tls_div_tls(b, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 999999999 * SEC);
  ZMVar z[2] = {us_cell(DAY), us_cell(0)};
  EXPECT_EQ(raised([&] { tlhs_div_tlhs(z, &r); }), 5);
  // Callers learn the result type from the operator record, so the record must say BIGINT to match
  // the 8 bytes the routine writes.
  for (TType *t : {SysTypeD2S, SysTypeH2S, SysTypeM2S, SysTypeS}) {
    Operator *o = get_operator("/", t, t);
    ASSERT_NE(o, nullptr) << t->name;
    EXPECT_EQ(o->result, SysTypeI8) << t->name;
  }
}

TEST_F(IntervalSecTest, CompareAndBetween_SignedCountsAndUnknown) {
  ZMVar lt[2] = {us_cell(-SEC), us_cell(1)}, r = {};
  tlds_l_cmp(lt, &r);
  // The truth value sits in the first byte of the cell: 1, 0 or BOOL_UNKNOWN.
  EXPECT_EQ(r.data.b[0], 1);
  tlms_ge_cmp(lt, &r);
  EXPECT_EQ(r.data.b[0], 0);
  ZMVar eq[2] = {us_cell(HOUR), us_cell(HOUR)};
  tlhs_e_cmp(eq, &r);
  EXPECT_EQ(r.data.b[0], 1);
  tls_ne_cmp(eq, &r);
  EXPECT_EQ(r.data.b[0], 0);
  ZMVar withnull[2] = {us_cell(1), cell_null()};
  tls_g_cmp(withnull, &r);
  // Unknown is a stored truth value, not a NULL cell, so both the flag and the byte are checked.
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  // BETWEEN01 of 5 within (5, 9] is false, BETWEEN10 of it true.
  ZMVar b[3] = {us_cell(5), us_cell(5), us_cell(9)};
  tlds_between01(b, &r);
  EXPECT_EQ(r.data.b[0], 0);
  tlds_between10(b, &r);
  EXPECT_EQ(r.data.b[0], 1);
  // The lower bound 1 is met, which leaves the NULL upper bound to decide, and the result is
  // unknown.
  ZMVar bn[3] = {us_cell(5), us_cell(1), cell_null()};
  tls_between11(bn, &r);
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  // Sort compare: signed 64-bit order, NULL after every value.
  int64_t x = -1, y = 1;
  // The sort compare takes raw bytes with their lengths instead of cells. A null pointer with
  // length 0 stands for NULL and compares greater than a value.
  EXPECT_EQ(SysTypeD2S->cmp_func(&x, 8, &y, 8), -1);
  EXPECT_EQ(SysTypeS->cmp_func(nullptr, 0, &y, 8), 1);
}

// ---- extraction ---------------------------------------------------------------------

TEST_F(IntervalSecTest, Extract_FieldsCarryTheSign) {
  // Minus 1 day, 2 hours, 3 minutes and 4 seconds; every extracted field must come out negative.
  const int64_t neg = -(DAY + 2 * HOUR + 3 * MIN + 4 * SEC);
  struct {
    const char *id;
    Op f;
    int64_t count;
    double want;
    // Seconds are returned as a DOUBLE to keep the fraction, and other fields as an INTEGER. The
    // flag selects which length and type to check.
    bool dbl;
  } cases[] = {
      {"ds day", extract_day_tlds, neg, -1, false},
      {"ds hour", extract_hour_tlds, neg, -2, false},
      {"ds minute", extract_minute_tlds, neg, -3, false},
      {"ds second", extract_second_tlds, neg, -4.0, true},
      {"hs hour not reduced", extract_hour_tlhs, 26 * HOUR, 26, false},
      {"hs minute", extract_minute_tlhs, 26 * HOUR + 5 * MIN, 5, false},
      {"hs second", extract_second_tlhs, 93784500000, 4.5, true},
      {"ms minute not reduced", extract_minute_tlms, 125 * MIN, 125, false},
      {"ms second", extract_second_tlms, 330250000, 30.25, true},
      {"s second", extract_sec_tls, 90500000, 90.5, true},
  };
  // The leading field of a type takes in everything above it: 26 hours stay 26 in HOUR TO SECOND,
  // and 125 minutes stay 125 in MINUTE TO SECOND.
  for (auto &c : cases) {
    ZMVar a = us_cell(c.count), r = {};
    c.f(&a, &r);
    if (c.dbl) {
      EXPECT_EQ(var_len(&r), 8u) << c.id;
      EXPECT_DOUBLE_EQ(var_get<double>(&r), c.want) << c.id;
    } else {
      EXPECT_EQ(var_len(&r), 4u) << c.id;
      EXPECT_EQ(var_get<int32_t>(&r), (int32_t)c.want) << c.id;
    }
  }
  ZMVar ts = us_cell(1500000), r = {};
  // The result is in milliseconds: 1500000 microseconds give 1500.
  unix_timestamp_tlds(&ts, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 1500);
  // A count of minutes beyond the INTEGER range is refused, not wrapped.
  ZMVar huge = us_cell(std::numeric_limits<int64_t>::max());
  // The largest count is about 1.5e11 minutes, far above the INTEGER limit of 2147483647.
  EXPECT_EQ(raised([&] { extract_minute_tlms(&huge, &r); }), 380);
  ZMVar n = cell_null();
  extract_day_tlds(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// ---- aggregates ----------------------------------------------------------------------

struct SecAggRun {
  // Holds the registry's record, so each run goes through the function pointers the type was
  // registered with and not through named routines.
  Aggre *ag;
  std::vector<char> st;
  explicit SecAggRun(Aggre *a) : ag(a), st((size_t)a->state_size + 1, 0) {
    // +1 and an odd start: states may lie at any alignment.
    ag->ini(st.data() + 1);
  }
  // The one place that knows the offset into the buffer; calls that used st.data() directly would
  // work on a block shifted by one byte.
  void *state() { return st.data() + 1; }
  // Takes the cell by value so that a temporary can be passed and still has an address to hand to
  // the step function.
  void step(ZMVar v) { ag->step(state(), &v); }
  // Runs final and then result, so steps and merges have to come before this call.
  ZMVar result() {
    ag->final(state());
    ZMVar r = {};
    ag->result(state(), &r);
    return r;
  }
};

TEST_F(IntervalSecTest, Aggregates_SumAvgMinMax) {
  struct {
    const char *name;
    int size;
  } sizes[] = {{"MIN", 9}, {"MAX", 9}, {"SUM", 16}, {"AVG", 16}};
  // The routines are registered per type, so sizes and the NULL result are checked for all four;
  // the arithmetic below uses DAY TO SECOND alone.
  for (TType *t : {SysTypeD2S, SysTypeH2S, SysTypeM2S, SysTypeS}) {
    for (auto &s : sizes) {
      Aggre *ag = get_aggregate(s.name, t);
      ASSERT_NE(ag, nullptr) << s.name << " " << t->name;
      EXPECT_EQ(ag->state_size, s.size) << s.name << " " << t->name;
      // No rows, or only NULLs: NULL.
      SecAggRun run(ag);
      run.step(cell_null());
      ZMVar r = run.result();
      EXPECT_TRUE(var_is_null(&r)) << s.name << " " << t->name;
    }
  }
  const int64_t vals[] = {3 * SEC, -HOUR, 1, 2};
  // The sum is 3000000 - 3600000000 + 3 = -3596999997. Divided by the four values that is
  // -899249999.25, and the average is cut toward zero to -899249999.
  struct {
    const char *name;
    int64_t want;
  } results[] = {{"MIN", -HOUR}, {"MAX", 3 * SEC}, {"SUM", 3 * SEC - HOUR + 3}, {"AVG", (3 * SEC - HOUR + 3) / 4}};
  for (auto &c : results) {
    SecAggRun serial(get_aggregate(c.name, SysTypeD2S));
    for (int64_t v : vals) serial.step(us_cell(v));
    // A NULL counted by mistake would make AVG divide by 5.
    serial.step(cell_null());
    EXPECT_EQ(count_of(serial.result()), c.want) << c.name;
    // Two partial states merged give the serial answer.
    SecAggRun a(get_aggregate(c.name, SysTypeD2S)), b(get_aggregate(c.name, SysTypeD2S)), e(get_aggregate(c.name, SysTypeD2S));
    // The values are split two and two, so for MIN and MAX the deciding value is already in a, and
    // for SUM and AVG both halves matter.
    a.step(us_cell(vals[0]));
    a.step(us_cell(vals[1]));
    b.step(us_cell(vals[2]));
    b.step(us_cell(vals[3]));
    a.ag->merge(a.state(), e.state());  // an empty partial state changes nothing
    a.ag->merge(a.state(), b.state());
    EXPECT_EQ(count_of(a.result()), c.want) << c.name << " merged";
  }
  // AVG of 1 and 2 microseconds is 1; of -1 and -2 it is -1 (toward zero).
  SecAggRun avg(get_aggregate("AVG", SysTypeS));
  avg.step(us_cell(1));
  avg.step(us_cell(2));
  EXPECT_EQ(count_of(avg.result()), 1);
  SecAggRun navg(get_aggregate("AVG", SysTypeS));
  navg.step(us_cell(-1));
  navg.step(us_cell(-2));
  EXPECT_EQ(count_of(navg.result()), -1);
  // Mend: SUM refuses a total beyond 64 bits instead of wrapping.
  SecAggRun sum(get_aggregate("SUM", SysTypeH2S));
  sum.step(us_cell(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(raised([&] { sum.step(us_cell(1)); }), 380);
  SecAggRun s1(get_aggregate("SUM", SysTypeS)), s2(get_aggregate("SUM", SysTypeS));
  // Each partial total fits by itself; only adding them goes past 64 bits, so the merge needs its
  // own overflow test.
  s1.step(us_cell(std::numeric_limits<int64_t>::max()));
  s2.step(us_cell(1));
  EXPECT_EQ(raised([&] { s1.ag->merge(s1.state(), s2.state()); }), 380);
}

// ---- client output --------------------------------------------------------------------

TEST_F(IntervalSecTest, Output_BinaryAndText) {
  // Binary output is the length 8 in four bytes, then the count with its high byte first: 1500000
  // is 0x16E360, preceded by five zero bytes. Expected strings with zero bytes are given an
  // explicit length, as a C string would end at the first one. NULL is a length of 0 in both
  // modes.
  struct {
    const char *id;
    TType *type;
    ZMVar v;
    bool text;
    std::string want;
  } cases[] = {
      {"s binary", SysTypeS, us_cell(1500000), false,
       std::string("\0\0\0\x08\0\0\0\0\0\x16\xE3\x60", 12)},
      {"ds binary negative", SysTypeD2S, us_cell(-1), false,
       std::string("\0\0\0\x08", 4) + std::string(8, '\xFF')},
      {"s text", SysTypeS, us_cell(1500000), true, wire("1.5")},
      {"ds text", SysTypeD2S, us_cell(93784500000), true, wire("1 02:03:04.5")},
      {"hs text", SysTypeH2S, us_cell(93784500000), true, wire("26:3:4.5")},
      {"ms text", SysTypeM2S, us_cell(330250000), true, wire("5:30.25")},
      {"null binary", SysTypeH2S, cell_null(), false, std::string(4, '\0')},
      {"null text", SysTypeM2S, cell_null(), true, std::string(4, '\0')},
  };
  for (auto &c : cases) {
    // A new session for each row starts with an empty buffer, so nothing from the previous row is
    // compared.
    FakeSession f;
    f.char_results = c.text;
    // Called through the type record, so a type registered with another type's output routine
    // would fail its text row.
    c.type->output_func(&c.v, as_dbc(&f));
    EXPECT_EQ(f.out, c.want) << c.id;
  }
  EXPECT_EQ(SysTypeD2S->fixed_len, 8);
  EXPECT_STREQ(SysTypeM2S->name, "INTERVAL MINUTE TO SECOND");
  EXPECT_EQ(SysTypeS->type_id, TID_S);
}

}  // namespace
