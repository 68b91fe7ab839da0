// Decimal conversions: text in and out (including text longer than 38
// digits), the integer widths and the boolean code, floating values both
// ways (decimal to floating correctly rounded), and the integer text
// readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "types/decimal.h"
#include "types/str_int.h"

namespace {

using u128 = unsigned __int128;

// Builds the stored image directly, so a test can hold values the text reader does not yield: a
// 39-digit magnitude, or a zero with its sign set. Nothing is checked here; the scale shares the
// flags byte with the sign and has to stay within DEC_SCALE_MASK. conv_raw(1285, 1, true) is
// -128.5.
Decimal conv_raw(u128 mag, int scale, bool neg = false) {
  Decimal d;
  d.flags = (uint8_t)((neg ? DEC_SIGN : 0) | scale);
  memcpy(d.mag, &mag, 16);
  return d;
}

// Also checks that the returned length leaves out the terminating null. Trailing fraction zeros
// are cut from the text, so a test that cares about the scale has to check it separately.
std::string conv_text(const Decimal &d) {
  char buf[DEC_TEXT_MAX];
  int n = numeric2str(&d, DEC_LEN, buf);
  EXPECT_EQ(n, (int)strlen(buf));
  return buf;
}

int read(const std::string &t, Decimal *d, int32_t word = DEC_UNCONSTRAINED) {
  return str2numeric(t.data(), (int)t.size(), d, word);
}

}  // namespace

TEST(DecimalConvTest, Text_ReadAndCanonicalForm) {
  struct {
    const char *text;
    // Precision and scale packed by dec_word. Digits past the scale are cut, not rounded: 1.99 at
    // (2, 1) reads as 1.9. 123.456 fits (5, 2) as 123.45, while (4, 2) leaves room for two integer
    // digits and refuses it. With scale 0xffff the text's own scale stays and the precision bounds
    // the integer digits, so 12.3 passes with precision 2 and 123.3 does not.
    int32_t word;
    int status;
    const char *want;  // canonical text when status is 0
    // Scale after the exponent is applied, with trailing zeros still counted: 12.50 keeps 2
    // although it prints as 12.5. 123.45e-38 would need scale 40, so its last two digits go and
    // 123 remains at scale 38.
    int scale;
  } cases[] = {
      {"123.456", DEC_UNCONSTRAINED, 0, "123.456", 3},
      {"  +12.50\t ", DEC_UNCONSTRAINED, 0, "12.5", 2},
      {"+-5", DEC_UNCONSTRAINED, 0, "-5", 0},
      {"-+5", DEC_UNCONSTRAINED, DEC_FORMAT, nullptr, 0},
      {"  -0  ", DEC_UNCONSTRAINED, 0, "0", 0},
      {"e5", DEC_UNCONSTRAINED, 0, "0", 0},
      {"", DEC_UNCONSTRAINED, 0, "0", 0},
      {"-.5", DEC_UNCONSTRAINED, 0, "-0.5", 1},
      {"1.2.3", DEC_UNCONSTRAINED, DEC_FORMAT, nullptr, 0},
      {"12a", DEC_UNCONSTRAINED, DEC_FORMAT, nullptr, 0},
      {"1.5e2", DEC_UNCONSTRAINED, 0, "150", 0},
      {"1.25e1", DEC_UNCONSTRAINED, 0, "12.5", 1},
      {"15e-3", DEC_UNCONSTRAINED, 0, "0.015", 3},
      {"1E+3", DEC_UNCONSTRAINED, 0, "1000", 0},
      {"1e", DEC_UNCONSTRAINED, DEC_FORMAT, nullptr, 0},
      {"1e5x", DEC_UNCONSTRAINED, DEC_FORMAT, nullptr, 0},
      {"1e38", DEC_UNCONSTRAINED, DEC_RANGE, nullptr, 0},
      {"1e-39", DEC_UNCONSTRAINED, DEC_RANGE, nullptr, 0},
      {"9e37", DEC_UNCONSTRAINED, 0, "90000000000000000000000000000000000000", 0},
      {"12e37", DEC_UNCONSTRAINED, DEC_RANGE, nullptr, 0},
      {"123.45e-38", DEC_UNCONSTRAINED, 0, "0.00000000000000000000000000000000000123", 38},
      {"123.456", dec_word(5, 2), 0, "123.45", 2},
      {"123.456", dec_word(4, 2), DEC_RANGE, nullptr, 0},
      {"1.99", dec_word(2, 1), 0, "1.9", 1},
      {"1.99", dec_word(2, 0), 0, "1", 0},
      {"5", dec_word(5, 2), 0, "5", 2},
      {"0.99", dec_word(2, 2), 0, "0.99", 2},
      {"1.5", dec_word(2, 2), DEC_RANGE, nullptr, 0},
      {"12.3", dec_word(2, 0xffff), 0, "12.3", 1},
      {"123.3", dec_word(2, 0xffff), DEC_RANGE, nullptr, 0},
      {"12345678901234567890123456789012345678", DEC_UNCONSTRAINED, 0,
       "12345678901234567890123456789012345678", 0},
      {"123456789012345678901234567890123456789", DEC_UNCONSTRAINED, DEC_RANGE, nullptr, 0},
      // the 39th digit comes before any fraction digit
      {"12345678901234567890123456789012345678.5", DEC_UNCONSTRAINED, DEC_RANGE, nullptr, 0},
      {"1234567890123456789012345678901234567.55", DEC_UNCONSTRAINED, 0,
       "1234567890123456789012345678901234567.5", 1},
      {"0.000000000000000000000000000000000000019", DEC_UNCONSTRAINED, 0,
       "0.00000000000000000000000000000000000001", 38},
  };
  for (auto &c : cases) {
    Decimal d;
    EXPECT_EQ(read(c.text, &d, c.word), c.status) << "'" << c.text << "'";
    if (c.status || !c.want) continue;
    EXPECT_EQ(conv_text(d), c.want) << "'" << c.text << "'";
    EXPECT_EQ(d.flags & DEC_SCALE_MASK, c.scale) << "'" << c.text << "'";
  }
  Decimal z;
  // The text cannot show this, because a zero with its sign set prints as 0 as well; the flags
  // byte has to be read.
  read("  -0  ", &z);
  EXPECT_EQ(z.flags, 0);  // a zero loses its sign
}

// Digits beyond the 38th after a fraction has begun are dropped, but what
// follows them is still read: an exponent applies, a malformed tail is an
// error.
TEST(DecimalConvTest, Text_LongFractionKeepsReadingTheTail) {
  // One integer digit and 39 fraction digits, so the last two are dropped and scale 37 remains.
  // The exponent then moves the point over the 38 kept digits: e2 gives scale 35, E-1 gives 38,
  // and e40 would append three zeros to 38 digits, which is out of range.
  const std::string digits40 = "1.234567890123456789012345678901234567890";  // 40 digits
  struct {
    std::string text;
    int status;
    const char *want;
  } cases[] = {
      {digits40, 0, "1.2345678901234567890123456789012345678"},
      {digits40 + "e2", 0, "123.45678901234567890123456789012345678"},
      {digits40 + "E-1", 0, "0.12345678901234567890123456789012345678"},
      {digits40 + "e40", DEC_RANGE, nullptr},
      {digits40 + "x", DEC_FORMAT, nullptr},
      {digits40 + ".5", DEC_FORMAT, nullptr},
      {digits40 + "e", DEC_FORMAT, nullptr},
      {digits40 + "  ", 0, "1.2345678901234567890123456789012345678"},
  };
  for (auto &c : cases) {
    Decimal d;
    EXPECT_EQ(read(c.text, &d), c.status) << c.text;
    if (c.want) {
      EXPECT_EQ(conv_text(d), c.want) << c.text;
    }
  }
}

// Zeros are trimmed after the point but not before it: 300 at scale 2 prints 3, while 100 at scale
// 0 stays 100. The largest 128-bit magnitude has 39 digits, one more than the text reader takes,
// and still has to print in full.
TEST(DecimalConvTest, CanonicalText_Examples) {
  struct {
    Decimal d;
    const char *want;
  } cases[] = {
      {conv_raw(2500000, 6), "2.5"},   {conv_raw(300, 2), "3"},      {conv_raw(5, 2), "0.05"},
      {conv_raw(5, 1, true), "-0.5"},  {conv_raw(100, 0), "100"},    {conv_raw(5, 2, true), "-0.05"},
      {conv_raw(0, 3), "0"},           {conv_raw(0, 3, true), "0"},  {conv_raw(10, 1), "1"},
      {conv_raw(~(u128)0, 0), "340282366920938463463374607431768211455"},
      {conv_raw(~(u128)0, 38, true), "-3.40282366920938463463374607431768211455"},
      {conv_raw(1, 38), "0.00000000000000000000000000000000000001"},
      {conv_raw((u128)10000000000000000000ull * 10, 0), "100000000000000000000"},
  };
  for (auto &c : cases) EXPECT_EQ(conv_text(c.d), c.want);
}

TEST(DecimalConvTest, Integers_BothWays) {
  struct {
    Decimal d;
    int64_t want;
    // Expected status for the 1, 4 and 8 byte targets. The fraction is cut toward zero before the
    // range is checked, so 127.9 fits one byte as 127 and -128.5 as -128.
    int st1, st4, st8;
  } cases[] = {
      {conv_raw(1279, 1), 127, 0, 0, 0},            // 127.9
      {conv_raw(1285, 1, true), -128, 0, 0, 0},     // -128.5
      {conv_raw(128, 0), 128, DEC_RANGE, 0, 0},
      {conv_raw(2147483648ull, 0, true), -2147483648LL, DEC_RANGE, 0, 0},
      {conv_raw(2147483648ull, 0), 2147483648LL, DEC_RANGE, DEC_RANGE, 0},
      {conv_raw((u128)9223372036854775808ull, 0, true), INT64_MIN, DEC_RANGE, DEC_RANGE, 0},
      {conv_raw((u128)9223372036854775808ull, 0), INT64_MIN, DEC_RANGE, DEC_RANGE, DEC_RANGE},
      {conv_raw(5, 1, true), 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    // Starts non-zero, so a conversion that leaves the status alone on success fails. The later
    // calls reuse it: in the -2147483648 row it holds DEC_RANGE from the one-byte call, and the
    // four-byte call has to set it back to 0.
    int st = -1;
    int32_t v1 = numeric2i1(&c.d, DEC_LEN, &st);
    EXPECT_EQ(st, c.st1) << conv_text(c.d);
    if (!c.st1) {
      EXPECT_EQ(v1, c.want) << conv_text(c.d);
    }
    int32_t v4 = numeric2i4(&c.d, DEC_LEN, &st);
    EXPECT_EQ(st, c.st4) << conv_text(c.d);
    if (!c.st4) {
      EXPECT_EQ(v4, c.want) << conv_text(c.d);
    }
    int64_t v8 = numeric2i8(&c.d, DEC_LEN, &st);
    EXPECT_EQ(st, c.st8) << conv_text(c.d);
    // Checked even when the status is an error: 9223372036854775808 does not fit, and the value
    // returned with DEC_RANGE is INT64_MIN.
    EXPECT_EQ(v8, c.want) << conv_text(c.d);
  }
  int st;
  Decimal d = conv_raw(40000, 0);
  EXPECT_EQ(numeric2i2(&d, DEC_LEN, &st), (int32_t)40000);
  EXPECT_EQ(st, DEC_RANGE);

  struct {
    Decimal d;
    int want;
  } bools[] = {{conv_raw(5, 1), 0}, {conv_raw(17, 1), 1}, {conv_raw(1, 0, true), -1}, {conv_raw(2, 0), 2}, {conv_raw(0, 0, true), 0}};
  // The code is the integer part, not a plain 0 or 1: 0.5 gives 0, 1.7 gives 1, 2 stays 2 and -1
  // stays -1.
  for (auto &b : bools) EXPECT_EQ(numeric2bool(&b.d, DEC_LEN, &st), b.want) << conv_text(b.d);

  Decimal r;
  // Scale 2 out of precision 4 leaves two integer digits: 123 would be stored as 12300, five
  // digits, while 12 becomes 1200 and fits.
  EXPECT_EQ(i42numeric(123, &r, dec_word(4, 2)), DEC_RANGE);
  EXPECT_EQ(i42numeric(12, &r, dec_word(4, 2)), DEC_OK);
  EXPECT_EQ(conv_text(r), "12");
  EXPECT_EQ(r.flags, 2);
  EXPECT_EQ(i82numeric(1000000000000000LL, &r, dec_word(10, 0)), DEC_RANGE);
  EXPECT_EQ(i82numeric(INT64_MIN, &r, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(conv_text(r), "-9223372036854775808");
  EXPECT_EQ(i12numeric(-5, &r, dec_word(5, 2)), DEC_OK);
  EXPECT_EQ(conv_text(r), "-5");
  EXPECT_EQ(r.flags, DEC_SIGN | 2);
  EXPECT_EQ(i22numeric(7, &r, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(r.flags, 0);
}

TEST(DecimalConvTest, FloatToDecimal_TruncatedToScale) {
  Decimal r;
  EXPECT_EQ(r82numeric(0.1, &r, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(conv_text(r), "0.1");
  // Without a scale in the word a double is cut at 9 places, and a float further down at 6. Flags
  // equal to 9 mean no sign and scale 9, which the trimmed text cannot show.
  EXPECT_EQ(r.flags, 9);  // 0.100000000
  EXPECT_EQ(r82numeric(-2.675, &r, dec_word(10, 2)), DEC_OK);
  EXPECT_EQ(conv_text(r), "-2.67");  // the double is 2.67499999...
  EXPECT_EQ(r82numeric(1e39, &r, DEC_UNCONSTRAINED), DEC_RANGE);
  EXPECT_EQ(r82numeric(INFINITY, &r, DEC_UNCONSTRAINED), DEC_RANGE);
  EXPECT_EQ(r82numeric(NAN, &r, DEC_UNCONSTRAINED), DEC_RANGE);
  EXPECT_EQ(r82numeric(1e-300, &r, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(conv_text(r), "0");
  EXPECT_EQ(r.flags, 0);
  // Scale is given up while the value does not fit.
  EXPECT_EQ(r82numeric(1e30, &r, DEC_UNCONSTRAINED), DEC_OK);
  // The exact value of the double nearest 1e30. Its 31 integer digits and 9 places would make 40
  // digits, more than 128 bits hold, so places are dropped and the integer part stays exact.
  EXPECT_EQ(conv_text(r), "1000000000000000019884624838656");
  EXPECT_EQ(r82numeric(0x1p60, &r, dec_word(0, 0)), DEC_OK);
  EXPECT_EQ(conv_text(r), "1152921504606846976");
  EXPECT_EQ(r42numeric(0.1f, &r, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(conv_text(r), "0.1");  // 0.100000001490116... to 6 places
  EXPECT_EQ(r.flags, 6);
  EXPECT_EQ(r42numeric(-3.5f, &r, dec_word(5, 1)), DEC_OK);
  EXPECT_EQ(conv_text(r), "-3.5");
  // This has 39 integer digits but lies below 2^128, about 3.4028e38, so it is accepted; the limit
  // here is the 128-bit magnitude, not 38 digits.
  EXPECT_EQ(r42numeric(3.4e38f, &r, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(r42numeric(INFINITY, &r, DEC_UNCONSTRAINED), DEC_RANGE);
}

// Regression: the decimal-to-double conversion kept about 20 significant
// bits (0.1 gave 0.09999942779541015625); it is now correctly rounded.
TEST(DecimalConvTest, DecimalToFloat_CorrectlyRounded) {
  struct {
    Decimal d;
    // 9007199254740993 is 2^53 + 1, midway between two doubles, and goes down to the one with the
    // even significand; 9007199254740995 is midway too and goes up for the same reason. 2^128 - 1
    // has more significant bits than a double holds and rounds up to 2^128.
    double want;
  } cases[] = {
      {conv_raw(1, 1), 0.1},
      {conv_raw(12345, 2), 123.45},
      {conv_raw(15, 1, true), -1.5},
      {conv_raw((u128)1 << 60, 0), 0x1p60},
      {conv_raw(0, 5, true), 0.0},
      {conv_raw(~(u128)0, 0), 0x1p128},
      {conv_raw(~(u128)0, 38), 3.4028236692093846346},
      {conv_raw(1, 38), 1e-38},
      {conv_raw((u128)9007199254740993ull, 0), 9007199254740992.0},  // tie to even
      {conv_raw((u128)9007199254740995ull, 0), 9007199254740996.0},
      {conv_raw((u128)123456789012345678ull * 1000000000000ull, 30), 0.123456789012345678},
  };
  for (auto &c : cases) {
    EXPECT_EQ(numeric2r8(&c.d, DEC_LEN), c.want) << conv_text(c.d);
    EXPECT_EQ(numeric2r4(&c.d, DEC_LEN), (float)strtod(conv_text(c.d).c_str(), nullptr)) << conv_text(c.d);
  }
  // A negative NUMERIC zero is 0: it gives +0, whose bytes hashed float
  // keys meet, never -0.
  Decimal neg_zero = conv_raw(0, 2, true);
  // -0.0 == 0.0 holds, so an equality check would pass for either zero; the sign bit has to be
  // tested.
  EXPECT_FALSE(std::signbit(numeric2r8(&neg_zero, DEC_LEN)));
  EXPECT_FALSE(std::signbit(numeric2r4(&neg_zero, DEC_LEN)));
  // Every path (integer, exact division, text) gives the nearest double,
  // checked against the platform's correctly rounded reader of the text.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    int bits = (int)(rng() % 128) + 1;
    // bits runs from 1 to 128, which keeps the shift within 0 to 127; a shift by 128 would be
    // undefined. Drawing the length first gives short magnitudes as often as long ones.
    u128 m = ((u128)rng() << 64 | rng()) >> (128 - bits);
    Decimal d = conv_raw(m, (int)(rng() % 39), rng() & 1);
    std::string t = conv_text(d);
    ASSERT_EQ(numeric2r8(&d, DEC_LEN), strtod(t.c_str(), nullptr)) << t;
    ASSERT_EQ(numeric2r4(&d, DEC_LEN), strtof(t.c_str(), nullptr)) << t;
  }
}

TEST(DecimalConvTest, IntegerTextReaders) {
  struct {
    const char *text;
    int status;
    // These readers differ from str2numeric: e3 is a format error here where that one reads e5 as
    // 0, and 1.2.3 gives 1 where that one rejects it. The fraction is cut toward zero, so -1.9
    // gives -1. Leading zeros do not count toward the digit limit, but 1e-40 is out of range
    // rather than 0.
    int64_t want;
  } cases[] = {
      {"2147483648", DEC_RANGE, 0},
      {"-2147483648", 0, INT32_MIN},
      {" +12.9 ", 0, 12},
      {"-1.9", 0, -1},
      {"1e3", 0, 1000},
      {"1.5e1", 0, 15},
      {"e3", DEC_FORMAT, 0},
      {"0e3", 0, 0},
      {"0.0e50", 0, 0},
      {"1e", DEC_FORMAT, 0},
      {"12x", DEC_FORMAT, 0},
      {"+ +\t7", 0, 7},
      {"", 0, 0},
      {"1.2.3", 0, 1},
      {"0000000000000000000000000000000000000000000123", 0, 123},
      {"1234567890123456789012345678901234567890", DEC_RANGE, 0},
      {"1e-40", DEC_RANGE, 0},
  };
  for (auto &c : cases) {
    int st = -1;
    int32_t v = str2i4(c.text, (int)strlen(c.text), &st);
    EXPECT_EQ(st, c.status) << "'" << c.text << "'";
    if (!c.status) {
      EXPECT_EQ(v, c.want) << "'" << c.text << "'";
    }
  }
  int st;
  EXPECT_EQ(str2i1("-128", 4, &st), -128);
  EXPECT_EQ(st, 0);
  str2i1("128", 3, &st);
  EXPECT_EQ(st, DEC_RANGE);
  EXPECT_EQ(str2i2("-32768", 6, &st), -32768);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(str2i8("-9223372036854775808", 20, &st), INT64_MIN);
  EXPECT_EQ(st, 0);
  str2i8("9223372036854775808", 19, &st);
  EXPECT_EQ(st, DEC_RANGE);
}
