// The nine 32-bit INTERVAL types, text and casts: every literal form with
// its precision limits (380 past them, 609 for a wrong character), the
// canonical text, the precision word, the casts among the interval types,
// from the integers and NUMERIC, and to and from CHAR through the matrix.
#include <climits>
#include <string>

#include "numeric_env.h"
#include "types/tl_type.h"
#include "types_env.h"

namespace {

using Parser = int (*)(const char *, int);

// One row of the parser table. A successful row holds err 0 and the expected count; a failing row
// holds 0 in count as filler, and the loop doesn't compare it.
struct ParseCase {
  const char *name;
  // Kept in the row so one table can drive parsers for different units; all share the same text
  // and precision word signature.
  Parser parse;
  const char *text;
  int prec;
  int count;  // when err is 0
  int err;
};

// Builds a precision word with the leading-field digits in the upper 16 bits and a fraction of 0
// in the lower ones, so P(2) is 0x20000 and allows two leading digits.
constexpr int P(int lead) { return lead << 16; }

// Gives the error number the parse raised, 0 when there was none. The count goes out through the
// pointer because the return value is taken by the error.
int parse_err(Parser f, const char *text, int prec, int *out) {
  return raised([&] { *out = f(text, prec); });
}

// Runs a formatter into a local buffer and also checks that the length it returns matches the
// terminated text, so every use of this helper tests both.
std::string print_with(int (*f)(int32_t, char *), int32_t n) {
  char buf[64];
  int len = f(n, buf);
  EXPECT_EQ(len, (int)strlen(buf));
  return buf;
}
// These adapters bring the formatters to one signature, so that a table row can hold any of them;
// three of the formatters take an extra argument, fixed at 3 here.
int p_single(int32_t n, char *b) { return tl_print_count(n, b); }
int p_tlym(int32_t n, char *b) { return tlym2str(n, b); }
int p_tldh(int32_t n, char *b) { return tldh2str(n, b, 3); }
int p_tldm(int32_t n, char *b) { return tldm2str(n, b, 3); }
int p_tlhm(int32_t n, char *b) { return tlhm2str(n, b, 3); }


}  // namespace

class IntervalTextTest : public TypesTest {};

TEST_F(IntervalTextTest, Parsers_FormsLimitsAndErrors) {
  // The count is in the smallest unit of the type: "3 04:05" is 3 * 1440 + 4 * 60 + 5 = 4565
  // minutes. A text with only the leading field counts the rest as zero, so "5" as HOUR TO MINUTE
  // is 300. The same slip can give different errors by type: a space for the colon in "5 30" is
  // 380, while a space for the dash in "1 -5" is 609.
  const ParseCase cases[] = {
      // DAY TO MINUTE, lead 6
      {"d2m", str2tldm, "3 04:05", -1, 4565, 0},
      {"d2m", str2tldm, "-3 04:05", -1, -4565, 0},
      {"d2m", str2tldm, "3   04:05", -1, 4565, 0},
      {"d2m", str2tldm, "3:04:05", -1, 4565, 0},
      {"d2m", str2tldm, "3", -1, 4320, 0},
      {"d2m", str2tldm, "3 4", -1, 4560, 0},
      {"d2m", str2tldm, "1 1:1", -1, 1501, 0},
      {"d2m", str2tldm, "999999 23:59", -1, 999999 * 1440 + 23 * 60 + 59, 0},
      {"d2m", str2tldm, "3 24:00", -1, 0, 609},
      {"d2m", str2tldm, "3 04:60", -1, 0, 609},
      {"d2m", str2tldm, "3 04 :05", -1, 0, 609},
      {"d2m", str2tldm, "1234567 00:00", -1, 0, 380},
      // A lead of 18 digits: the product must not wrap round into range.
      {"d2m", str2tldm, "550840274423271333 00:00", P(18), 0, 380},
      {"d2h", str2tldh, "550840274423271333 00", P(18), 0, 380},
      {"h2m", str2tlhm, "550840274423271333:00", P(18), 0, 380},
      {"y2m", str2tlym, "550840274423271333-00", P(18), 0, 380},
      {"d2m", str2tldm, "1234567 00:00", P(7), 1234567 * 1440, 0},
      // DAY TO HOUR, lead 7
      {"d2h", str2tldh, "3 05", -1, 77, 0},
      {"d2h", str2tldh, "3:05", -1, 77, 0},
      {"d2h", str2tldh, "-0 05", -1, -5, 0},
      {"d2h", str2tldh, "9999999 23", -1, 9999999 * 24 + 23, 0},
      {"d2h", str2tldh, "3  05", -1, 0, 609},
      {"d2h", str2tldh, "3 5x", -1, 0, 609},
      {"d2h", str2tldh, "3 24", -1, 0, 609},
      {"d2h", str2tldh, "3 123", -1, 0, 609},
      {"d2h", str2tldh, "12345678 00", -1, 0, 380},
      // HOUR TO MINUTE, lead 7
      {"h2m", str2tlhm, "27:05", -1, 1625, 0},
      {"h2m", str2tlhm, "5", -1, 300, 0},
      {"h2m", str2tlhm, "9999999:59", -1, 9999999 * 60 + 59, 0},
      {"h2m", str2tlhm, "5 30", -1, 0, 380},
      {"h2m", str2tlhm, "5 :30", -1, 0, 609},
      {"h2m", str2tlhm, "5:3x", -1, 0, 609},
      {"h2m", str2tlhm, "1:60", -1, 0, 609},
      {"h2m", str2tlhm, "12345678", -1, 0, 380},
      // YEAR TO MONTH, parser lead 8
      {"y2m", str2tlym, "12-3", -1, 147, 0},
      {"y2m", str2tlym, "-1-5", -1, -17, 0},
      {"y2m", str2tlym, "5-", -1, 60, 0},
      {"y2m", str2tlym, " +12-03 ", -1, 147, 0},
      {"y2m", str2tlym, "99999999-11", -1, 99999999 * 12 + 11, 0},
      {"y2m", str2tlym, "1 -5", -1, 0, 609},
      {"y2m", str2tlym, "1-12", -1, 0, 609},
      {"y2m", str2tlym, "1-123", -1, 0, 380},
      {"y2m", str2tlym, "123456789-00", -1, 0, 380},
      {"y2m", str2tlym, "123456789-00", P(9), 123456789 * 12, 0},
      // single fields, lead 9 (digits written count, leading zeros too)
      {"day", str2tld, "999999999", -1, 999999999, 0},
      {"day", str2tld, "-999999999", -1, -999999999, 0},
      {"day", str2tld, "1234567890", -1, 0, 380},
      {"day", str2tld, "0000000005", -1, 0, 380},
      {"day", str2tld, " - 5 ", -1, -5, 0},
      {"day", str2tld, "", -1, 0, 0},
      {"day", str2tld, "+", -1, 0, 0},
      {"day", str2tld, "5 days", -1, 0, 609},
      {"day", str2tld, "\t5", -1, 0, 609},
      {"day", str2tld, "100", P(2), 0, 380},
      {"day", str2tld, "99", P(2), 99, 0},
      {"day", str2tld, "100", 0, 100, 0},  // lead 0 is the default
      {"year", str2tly, "-41", -1, -41, 0},
      {"year", str2tly, "12345", P(4), 0, 380},
      {"month", str2tlmon, "30", -1, 30, 0},
      {"hour", str2tlh, "7x", -1, 0, 609},
      {"minute", str2tlmi, "999999999", -1, 999999999, 0},
      {"minute", str2tlmi, "1000000000", -1, 0, 380},
  };
  for (const auto &c : cases) {
    // No successful row expects INT_MIN, so a parse that raises without storing a count can't
    // match by chance.
    int got = INT_MIN;
    int err = parse_err(c.parse, c.text, c.prec, &got);
    EXPECT_EQ(err, c.err) << c.name << " '" << c.text << "'";
    if (!c.err) {
      EXPECT_EQ(got, c.count) << c.name << " '" << c.text << "'";
    }
    // Many rows raise on purpose; the error state is cleared so that it does not reach the next
    // row.
    clear_error();
  }
}

// Each row is printed and the text is parsed again with the default lead, so the count must
// survive both ways. The sign stands apart from the leading field: -5 hours prints as "-0 05",
// where a plain leading 0 would lose it. Minutes after hours are not padded, so 65 gives "1:5".
TEST_F(IntervalTextTest, Formatters_CanonicalTextAndRoundTrip) {
  struct {
    int (*print)(int32_t, char *);
    Parser parse;
    int32_t n;
    const char *text;
  } cases[] = {
      {p_tlym, str2tlym, 41, "3-05"},         {p_tlym, str2tlym, -41, "-3-05"},
      {p_tlym, str2tlym, 0, "0-00"},          {p_tlym, str2tlym, 147, "12-03"},
      {p_tldh, str2tldh, 49, "2 01"},         {p_tldh, str2tldh, -5, "-0 05"},
      {p_tldm, str2tldm, 1505, "1 01:05"},    {p_tldm, str2tldm, -4565, "-3 04:05"},
      {p_tlhm, str2tlhm, 65, "1:5"},          {p_tlhm, str2tlhm, -65, "-1:5"},
      {p_tlhm, str2tlhm, 1625, "27:5"},       {p_single, str2tld, -5, "-5"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(print_with(c.print, c.n), c.text) << c.n;
    EXPECT_EQ(c.parse(c.text, -1), c.n) << c.text;
  }
  // Counts whose leading field does not fit a 32-bit negation still print.
  EXPECT_EQ(print_with(p_tlym, INT_MIN), "-178956970-08");
  // 2147483648 minutes are 1491308 days and 128 minutes, hence 02:08. This is only printed, not
  // parsed back: seven day digits exceed the default lead of 6.
  EXPECT_EQ(print_with(p_tldm, INT_MIN), "-1491308 02:08");
}

// CHAR to each type and back through the conversion matrix.
TEST_F(IntervalTextTest, CharCasts_BothWays) {
  // The output column is separate because the text comes back in canonical form, not as it was
  // typed: "12-3" returns as "12-03", "27:05" as "27:5", and " 42 " loses its blanks.
  struct {
    int32_t tid;
    const char *in;
    int32_t count;
    const char *out;
  } cases[] = {
      {TID_Y, "-7", -7, "-7"},           {TID_Y2M, "12-3", 147, "12-03"},
      {TID_MON, "30", 30, "30"},         {TID_D, " 42 ", 42, "42"},
      {TID_D2H, "3 05", 77, "3 05"},     {TID_H, "100", 100, "100"},
      {TID_D2M, "3 04:05", 4565, "3 04:05"}, {TID_H2M, "27:05", 1625, "27:5"},
      {TID_MI, "-1", -1, "-1"},
      // longer than 8 bytes: the text sits in the cell's own buffer
      {TID_D2M, "-999999 23:59", -(999999 * 1440 + 23 * 60 + 59), "-999999 23:59"},
  };
  for (const auto &c : cases) {
    ZMVar src = cell_text(c.in), v = {}, back = {};
    ASSERT_EQ(convert_data(&src, TID_CHAR, &v, c.tid, -1), 1) << c.in;
    // Whatever the length of the text, the converted value is a plain 4-byte count.
    EXPECT_EQ(var_len(&v), 4u);
    EXPECT_EQ(tl_get4(&v), c.count) << c.in;
    ASSERT_EQ(convert_data(&v, c.tid, &back, TID_CHAR, 3), 1);  // the CHAR word is not read
    EXPECT_EQ(text_of(&back), c.out);
    var_release(&src);
    var_release(&back);
  }
  // The parser sees only the value's bytes, and the column's word.
  ZMVar day2 = cell_text("100"), r = {};
  // "100" has three digits and the column word allows two, so the word given to convert_data must
  // reach the parser for this to raise.
  EXPECT_EQ(raised([&] { convert_data(&day2, TID_CHAR, &r, TID_D, P(2)); }), 380);
  // A null value gives a null result in both directions. The converters are called directly here,
  // not through convert_data.
  ZMVar n = cell_null();
  str_to_tldm(&n, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  tlhm_to_str(&n, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(IntervalTextTest, IntervalCasts_ScalingAndPrecisionTest) {
  // The lead is tested on the leading field of the target, after scaling. 49 hours become 2 days
  // and 1 hour, so one digit is enough for DAY TO MINUTE, while 2 days become 48 hours and need
  // two digits for HOUR TO MINUTE. Going from months to years drops the remainder toward zero: 30
  // gives 2 and -30 gives -2. A sign is not counted as a digit.
  struct {
    int32_t sid, tid;
    int32_t in;
    int32_t word;
    int32_t out;
    int err;
  } cases[] = {
      {TID_Y2M, TID_Y, 30, -1, 2, 0},
      {TID_Y2M, TID_Y, -30, -1, -2, 0},
      {TID_Y, TID_MON, 2, -1, 24, 0},
      {TID_Y, TID_Y2M, 2, -1, 24, 0},
      {TID_MON, TID_Y2M, 30, -1, 30, 0},
      {TID_D, TID_MI, 2, -1, 2880, 0},
      {TID_D, TID_H2M, 2, P(1), 0, 380},  // 48 hours: two digits
      {TID_D, TID_H2M, 2, P(2), 2880, 0},
      {TID_D, TID_D2H, 100, P(2), 0, 380},
      {TID_D, TID_D2H, 99, P(2), 99 * 24, 0},
      {TID_H, TID_D2M, 49, P(1), 49 * 60, 0},
      {TID_D2H, TID_D2M, 49, -1, 49 * 60, 0},
      {TID_H2M, TID_D2M, 1505, -1, 1505, 0},
      {TID_MI, TID_H2M, 65, -1, 65, 0},
      {TID_D, TID_D, 100, P(2), 0, 380},
      {TID_H, TID_H, 100, P(3), 100, 0},
      {TID_MI, TID_MI, -1000, P(3), 0, 380},
      // YEAR TO MONTH converters default to lead 9, the parser to 8
      {TID_Y, TID_Y2M, 123456789, 0, 123456789 * 12, 0},
      // scaling past 32 bits raises the range error instead of wrapping
      {TID_Y, TID_Y2M, 999999999, 0, 0, 380},
      {TID_D, TID_MI, 2000000, -1, 0, 380},
  };
  for (const auto &c : cases) {
    ZMVar src = i4(c.in), r = {};
    int err = raised([&] { EXPECT_EQ(convert_data(&src, c.sid, &r, c.tid, c.word), 1); });
    EXPECT_EQ(err, c.err) << c.sid << "->" << c.tid << " " << c.in;
    if (!c.err) {
      EXPECT_EQ(tl_get4(&r), c.out) << c.sid << "->" << c.tid << " " << c.in;
    }
    clear_error();
  }
  // A cast YEAR to YEAR has no row: the value moves without a test.
  EXPECT_EQ(get_convertor(TID_Y, TID_Y), nullptr);
  // Six digits pass under a word that allows five, unlike the DAY to DAY row above, where 100
  // under P(2) raises 380.
  ZMVar y = i4(123456), r = {};
  EXPECT_EQ(convert_data(&y, TID_Y, &r, TID_Y, P(5)), 1);
  EXPECT_EQ(tl_get4(&r), 123456);
  // Rows that do not exist: coarser units, year-month vs day-time, numbers.
  EXPECT_EQ(get_convertor(TID_MI, TID_H), nullptr);
  EXPECT_EQ(get_convertor(TID_D2M, TID_D), nullptr);
  // Months have no fixed length in days, so no factor could scale one family into the other.
  EXPECT_EQ(get_convertor(TID_Y2M, TID_D), nullptr);
  EXPECT_EQ(get_convertor(TID_D, TID_Y2M), nullptr);
  // The integer casts go one way: INTEGER to DAY has a converter, DAY to INTEGER has none.
  EXPECT_EQ(get_convertor(TID_D, TID_I4), nullptr);
  EXPECT_EQ(get_convertor(TID_R8, TID_D), nullptr);
  // NUMERIC reaches DAY and HOUR in the next test, but not MINUTE, so the number sources are not
  // the same for each target.
  EXPECT_EQ(get_convertor(TID_NUM, TID_MI), nullptr);
}

TEST_F(IntervalTextTest, NumberCasts_IntegersAndNumeric) {
  // For these casts -1 and 0 differ: -1 skips the digit test, so INT_MAX passes as days, while 0
  // applies the default lead of 9 and its ten digits raise 380. In the parsers both mean the
  // default. The 32-bit range is still checked under -1: 4294967301 is 2^32 + 5 and must raise,
  // not come out as 5. NUMERIC drops its fraction toward zero, and a value too large for the
  // integer raises 73 instead of 380.
  struct {
    int32_t tid;
    ZMVar src;
    int32_t sid;
    int32_t word;
    int32_t out;
    int err;
  } cases[] = {
      {TID_Y, cell<int8_t>(-5), TID_I1, -1, -5, 0},
      {TID_MON, cell<int16_t>(-300), TID_I2, -1, -300, 0},
      {TID_D, cell<int32_t>(INT_MAX), TID_I4, -1, INT_MAX, 0},
      {TID_D, cell<int32_t>(INT_MAX), TID_I4, 0, 0, 380},  // 10 digits, default 9
      {TID_H, cell<int32_t>(999999999), TID_I4, 0, 999999999, 0},
      {TID_MI, cell<int32_t>(100), TID_I4, P(2), 0, 380},
      {TID_D, cell<int64_t>(4294967301LL), TID_I8, -1, 0, 380},
      {TID_D, cell<int64_t>(-2147483648LL), TID_I8, -1, INT_MIN, 0},
      {TID_H, cell<int64_t>(-12), TID_I8, P(2), -12, 0},
      {TID_D, num("3.9"), TID_NUM, -1, 3, 0},
      {TID_D, num("-3.9"), TID_NUM, -1, -3, 0},
      {TID_H, num("123.5"), TID_NUM, P(2), 0, 380},
      {TID_H, num("99999999999"), TID_NUM, -1, 0, 73},
  };
  // The rows are not const because convert_data is given the address of the source cell inside the
  // row.
  for (auto &c : cases) {
    ZMVar r = {};
    int err = raised([&] { EXPECT_EQ(convert_data(&c.src, c.sid, &r, c.tid, c.word), 1); });
    EXPECT_EQ(err, c.err) << c.sid << "->" << c.tid;
    if (!c.err) {
      EXPECT_EQ(tl_get4(&r), c.out) << c.sid << "->" << c.tid;
    }
    clear_error();
  }
  // The result starts as 7, so it is null afterwards only if the converter writes the null itself.
  ZMVar n = cell_null(), r = i4(7);
  i8_to_tld(&n, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(IntervalTextTest, PrecisionWord_LeadAndQualifier) {
  // The qualifier code sits from bit 28 up, above the lead and fraction. Taking the code off must
  // leave an ordinary precision word, here P(4).
  int32_t qual = TLQ_D2M << 28 | 4 << 16 | 0;
  EXPECT_EQ(tl_qual_code(qual), TLQ_D2M);
  // Codes start at 1 and the name table at 0, hence the subtraction.
  EXPECT_STREQ(interval_names[tl_qual_code(qual) - 1], "INTERVAL DAY TO MINUTE");
  EXPECT_EQ(tl_qual_prec(qual), P(4));
  EXPECT_EQ(tl_lead(tl_qual_prec(qual), 6), 4);
  // The second argument is the type's default lead, used both when there is no word at all (-1)
  // and when the word has a lead of 0.
  EXPECT_EQ(tl_lead(-1, 6), 6);
  EXPECT_EQ(tl_lead(3, 6), 6);  // lead 0, fraction 3
  EXPECT_STREQ(interval_names[TLQ_SECOND - 1], "INTERVAL SECOND");
  EXPECT_STREQ(interval_names[TLQ_M2S - 1], "INTERVAL MINUTE TO SECOND");
}
