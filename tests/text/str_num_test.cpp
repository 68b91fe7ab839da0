// Tests of the text-to-number readers: zm_strtol, zm_strtoul, zm_strtoll10,
// str2int, zm_strtod and zm_atof.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/str_num.h"

namespace {

// Each test feeds rows of text to one reader and compares the value, the offset where reading
// stopped and the error. zm_strtol, zm_strtoul and str2int report errors through errno, which the
// table loops clear before the checked call. zm_strtoll10 and zm_strtod report through an int
// argument instead. For those two the end pointer is also an input that limits how far the text is
// read, so it must be set again before each call.
constexpr int kNoErr = 0;

// Both the signed and the unsigned table use this row. An unsigned result above INT64_MAX is
// written as the negative number with the same bits, so -1 stands for 18446744073709551615.
struct IntCase {
  const char *id;
  const char *text;
  int base;
  int64_t value;
  long end;  // offset of the end pointer
  int err;   // errno after the call, 0 when untouched
};

}  // namespace

// The result is limited to 32 bits although the return type is long: "2147483648" gives 2147483647
// with ERANGE, and end still moves past all 10 digits. Without any digit the error is EDOM and end
// goes back to the start, even after skipped spaces or a bare "0x". Base 0 picks the base from the
// prefix, while 1, negative bases and 37 act as 10.
TEST(StrNum, Strtol_Table) {
  const IntCase cases[] = {
      {"space_digits_letters", " 42abc", 10, 42, 3, kNoErr},
      {"base0_hex", "0x1F", 0, 31, 4, kNoErr},
      {"base0_hex_upper_x", "0X1f", 0, 31, 4, kNoErr},
      {"base0_octal", "017", 0, 15, 3, kNoErr},
      {"base0_octal_stops_at_8", "08", 0, 0, 1, kNoErr},
      {"base0_zero", "0", 0, 0, 1, kNoErr},
      {"base0_decimal", "91", 0, 91, 2, kNoErr},
      {"base16_prefix", "0x1f", 16, 31, 4, kNoErr},
      {"base16_no_prefix", "1fz", 16, 31, 2, kNoErr},
      {"base16_prefix_only", "0x", 16, 0, 0, EDOM},
      {"base16_signed_prefix", " -0x10", 16, -16, 6, kNoErr},
      {"base36", "Zz", 36, 35 * 36 + 35, 2, kNoErr},
      {"base8_stops_at_9", "129", 8, 10, 2, kNoErr},
      {"base2", "1012", 2, 5, 3, kNoErr},
      {"base1_is_10", "12", 1, 12, 2, kNoErr},
      {"base_neg_is_10", "12", -5, 12, 2, kNoErr},
      {"base37_is_10", "1a", 37, 1, 1, kNoErr},
      {"plus", "+7", 10, 7, 2, kNoErr},
      {"all_white_space", "\t\n\v\f\r 5", 10, 5, 7, kNoErr},
      {"int_max", "2147483647", 10, 2147483647, 10, kNoErr},
      {"int_max_plus1", "2147483648", 10, 2147483647, 10, ERANGE},
      {"int_min", "-2147483648", 10, -2147483648LL, 11, kNoErr},
      {"int_min_minus1", "-2147483649", 10, -2147483648LL, 11, ERANGE},
      {"u64_max_no_mark", "18446744073709551615", 10, 2147483647, 20, ERANGE},
      {"past_2p64", "99999999999999999999999", 10, 2147483647, 23, ERANGE},
      {"neg_past_2p64", "-99999999999999999999999", 10, -2147483648LL, 24, ERANGE},
      {"empty", "", 10, 0, 0, EDOM},
      {"lone_minus", "-", 10, 0, 0, EDOM},
      {"spaces_only", "   ", 10, 0, 0, EDOM},
      {"letters_only", "  xyz", 10, 0, 0, EDOM},
      {"high_byte_not_digit", "\xB9", 10, 0, 0, EDOM},
  };
  for (const IntCase &c : cases) {
    char *end = nullptr;
    // The rows without an error expect errno to stay 0, so a leftover ERANGE or EDOM from the row
    // before would fail them.
    errno = 0;
    long v = zm_strtol(c.text, &end, c.base);
    EXPECT_EQ(v, c.value) << c.id;
    EXPECT_EQ(end - c.text, c.end) << c.id;
    EXPECT_EQ(errno, c.err) << c.id;
    errno = 0;
    // The end pointer is optional; passing null must not change the value.
    EXPECT_EQ(zm_strtol(c.text, nullptr, c.base), c.value) << c.id << " (no end)";
  }
}

// Here the full 64 bits count, and a minus sign negates modulo 2^64: "-18446744073709551615" gives
// 1 without an error. Past the range the result is the maximum with ERANGE, with a minus sign too.
TEST(StrNum, Strtoul_Table) {
  const IntCase cases[] = {
      {"minus1", "-1", 10, -1, 2, kNoErr},
      {"u64_max", "18446744073709551615", 10, -1, 20, kNoErr},
      {"2p64", "18446744073709551616", 10, -1, 20, ERANGE},
      {"neg_2p64", "-18446744073709551616", 10, -1, 21, ERANGE},
      {"no_32bit_limit", "4294967296", 10, 4294967296LL, 10, kNoErr},
      {"neg_u64_max", "-18446744073709551615", 10, 1, 21, kNoErr},
      {"hex_max", "0xffffffffffffffff", 16, -1, 18, kNoErr},
      {"hex_past_max", "10000000000000000", 16, -1, 17, ERANGE},
      {"base36_max_digits", "3w5e11264sgsf", 36, -1, 13, kNoErr},
      {"base36_past_max", "3w5e11264sgsg", 36, -1, 13, ERANGE},
      {"base2", "1111", 2, 15, 4, kNoErr},
      {"base0_octal", "0777", 0, 511, 4, kNoErr},
      {"empty", "", 10, 0, 0, EDOM},
      {"lone_plus", " +", 10, 0, 0, EDOM},
  };
  for (const IntCase &c : cases) {
    char *end = nullptr;
    errno = 0;
    unsigned long v = zm_strtoul(c.text, &end, c.base);
    // The cast turns the row's -1 back into the largest unsigned long.
    EXPECT_EQ(v, (unsigned long)c.value) << c.id;
    EXPECT_EQ(end - c.text, c.end) << c.id;
    EXPECT_EQ(errno, c.err) << c.id;
  }
}

// The error code also carries the sign: 0 for a non-negative number, -1 for a negative one, 1 for
// out of range and 2 for no number. A caller needs it to read the returned bits, since the
// accepted range runs from -2^63 to 2^64-1. Leading zeros don't count towards the digit limit, and
// a newline is not skipped, unlike in zm_strtol.
TEST(StrNum, Strtoll10_Table) {
  struct Case {
    const char *id;
    const char *text;
    long len;  // -1: no end pointer (NUL-terminated)
    uint64_t value;
    int error;
    long end;
  };
  // These are the bits of INT64_MIN. "-9223372036854775808" and anything below it return the same
  // value, so only the error, -1 or 1, tells them apart.
  const uint64_t kMin = (uint64_t)1 << 63;
  const Case cases[] = {
      {"plain", "12345", -1, 12345, 0, 5},
      {"space_tab_neg", "  \t-12", -1, (uint64_t)-12, -1, 6},
      {"plus_zeros", "+007x", -1, 7, 0, 4},
      {"zeros_only", "000", -1, 0, 0, 3},
      {"u64_max", "18446744073709551615", -1, UINT64_MAX, 0, 20},
      {"2p64", "18446744073709551616", -1, UINT64_MAX, 1, 20},
      {"20_nines", "99999999999999999999", -1, UINT64_MAX, 1, 20},
      {"zeros_then_20_digits", "00018446744073709551615", -1, UINT64_MAX, 0, 23},
      {"21_digits", "100000000000000000000", -1, UINT64_MAX, 1, 21},
      {"i64_min", "-9223372036854775808", -1, kMin, -1, 20},
      {"i64_min_minus1", "-9223372036854775809", -1, kMin, 1, 20},
      {"neg_21_digits", "-100000000000000000000", -1, kMin, 1, 22},
      {"empty", "", -1, 0, 2, 0},
      {"lone_minus", " -", -1, 0, 2, 0},
      {"newline_not_skipped", "\n5", -1, 0, 2, 0},
      {"stops_at_letter", "12a", -1, 12, 0, 2},
      {"end_bounded", "123456", 3, 123, 0, 3},
      {"end_bounded_empty", "123", 0, 0, 2, 0},
  };
  for (const Case &c : cases) {
    // No row expects 99, so a reader that leaves the error unset is noticed.
    int err = 99;
    if (c.len < 0) {
      EXPECT_EQ(zm_strtoll10(c.text, nullptr, &err), c.value) << c.id;
      EXPECT_EQ(err, c.error) << c.id;
      // The pointer goes in as the limit, here the terminating NUL, and comes back as the place
      // where reading stopped. The row must give the same value as with a null end pointer.
      char *end = (char *)c.text + strlen(c.text);
      EXPECT_EQ(zm_strtoll10(c.text, &end, &err), c.value) << c.id;
      EXPECT_EQ(end - c.text, c.end) << c.id;
    } else {
      // The limit falls inside the text: of "123456" with length 3 only "123" is read. Length 0
      // counts as no number, error 2.
      char *end = (char *)c.text + c.len;
      EXPECT_EQ(zm_strtoll10(c.text, &end, &err), c.value) << c.id;
      EXPECT_EQ(err, c.error) << c.id;
      EXPECT_EQ(end - c.text, c.end) << c.id;
    }
  }
}

TEST(StrNum, Strtoll10_NulTerminatedReadsAtMost65535Bytes) {
  std::string zeros(65535, '0');
  int err = 99;
  EXPECT_EQ(zm_strtoll10((zeros + "7").c_str(), nullptr, &err), 0u);
  EXPECT_EQ(err, 0);
  // With one zero fewer the 7 moves from offset 65535 to 65534, the last byte that is read.
  zeros.pop_back();
  EXPECT_EQ(zm_strtoll10((zeros + "7").c_str(), nullptr, &err), 7u);
}

// Unlike zm_strtol, a radix outside 2 to 36 is refused with EDOM, and a value outside the
// inclusive bounds returns null with ERANGE instead of being clamped.
TEST(StrNum, Str2int_Table) {
  struct Case {
    const char *id;
    const char *text;
    int radix;
    long lower, upper;
    long end;  // -1: null result
    long value;
    int err;
  };
  const Case cases[] = {
      {"plain", " 123x", 10, 0, 1000, 4, 123, kNoErr},
      {"negative", "-123", 10, -200, 0, 4, -123, kNoErr},
      {"upper_bound_incl", "1000", 10, 0, 1000, 4, 1000, kNoErr},
      {"above_upper", "1001", 10, 0, 1000, -1, 0, ERANGE},
      {"below_lower", "-1", 10, 0, 1000, -1, 0, ERANGE},
      {"hex", "fF", 16, 0, 255, 2, 255, kNoErr},
      {"radix36", "z", 36, 0, 100, 1, 35, kNoErr},
      {"radix2_stops", "1012", 2, 0, 100, 3, 5, kNoErr},
      {"radix1", "1", 1, 0, 100, -1, 0, EDOM},
      {"radix37", "1", 37, 0, 100, -1, 0, EDOM},
      {"no_digits", "x", 10, 0, 100, -1, 0, EDOM},
      {"empty", "", 10, 0, 100, -1, 0, EDOM},
      {"lone_sign", "-", 10, -5, 100, -1, 0, EDOM},
      {"digit_not_in_radix", "2", 2, 0, 100, -1, 0, EDOM},
      {"zero", "0", 10, 0, 0, 1, 0, kNoErr},
      {"long_max", "9223372036854775807", 10, LONG_MIN, LONG_MAX, 19, LONG_MAX, kNoErr},
      {"long_max_plus1", "9223372036854775808", 10, LONG_MIN, LONG_MAX, -1, 0, ERANGE},
      {"long_min", "-9223372036854775808", 10, LONG_MIN, LONG_MAX, 20, LONG_MIN, kNoErr},
      {"leading_zeros_free", "0000000000000000000000001", 10, 0, 5, 25, 1, kNoErr},
      {"21_digits", "100000000000000000000", 10, LONG_MIN, LONG_MAX, -1, 0, ERANGE},
  };
  for (const Case &c : cases) {
    // No row expects -77, so the failing rows also prove that the value is set to 0 on an error.
    long v = -77;
    errno = 0;
    char *end = str2int(c.text, c.radix, c.lower, c.upper, &v);
    if (c.end < 0)
      EXPECT_EQ(end, nullptr) << c.id;
    else
      EXPECT_EQ(end, c.text + c.end) << c.id;
    EXPECT_EQ(v, c.value) << c.id;
    EXPECT_EQ(errno, c.err) << c.id;
  }
}

// An exponent is taken only if a digit follows, so "1e+x" stops after the 1. Overflow gives
// DBL_MAX with the sign of the number and error 3, but underflow gives 0 with no error. Text
// without digits also reports error 0; only the end offset 0 shows that nothing was read.
TEST(StrNum, Strtod_Table) {
  struct Case {
    const char *id;
    const char *text;
    long len;  // bytes given; -1: the whole text
    double value;
    int error;
    long end;
  };
  const Case cases[] = {
      {"zero", "0", -1, 0.0, 0, 1},
      {"fraction", "1.5", -1, 1.5, 0, 3},
      {"space_sign_exp", "  -2.25e2", -1, -225.0, 0, 9},
      {"decimals", "123.456", -1, 123.456, 0, 7},
      {"tenth", "0.1", -1, 0.1, 0, 3},
      {"neg_exp", "2.5E-3", -1, 0.0025, 0, 6},
      {"plus_exp", "1e+22", -1, 1e22, 0, 5},
      {"leading_point", ".5", -1, 0.5, 0, 2},
      {"trailing_point", "1.x", -1, 1.0, 0, 2},
      {"e_without_digits", "1e", -1, 1.0, 0, 1},
      {"e_sign_without_digits", "1e+x", -1, 1.0, 0, 1},
      {"no_digits", "abc", -1, 0.0, 0, 0},
      {"point_only", " .", -1, 0.0, 0, 0},
      {"sign_only", "-", -1, 0.0, 0, 0},
      {"near_top", "9e307", -1, 9e307, 0, 5},
      {"near_bottom", "1e-307", -1, 1e-307, 0, 6},
      {"overflow_by_digits", "1e309", -1, DBL_MAX, 3, 5},
      {"neg_overflow", "-1e309", -1, -DBL_MAX, 3, 6},
      {"overflow_not_finite", "1.8e308", -1, DBL_MAX, 3, 7},
      {"huge_exponent", "5e99999999", -1, DBL_MAX, 3, 10},
      {"underflow", "1e-400", -1, 0.0, 0, 6},
      {"zero_huge_exponent", "0e99999", -1, 0.0, 0, 7},
      {"end_bounded", "12345", 2, 12.0, 0, 2},
      {"end_bounded_exp", "1e5", 2, 1.0, 0, 1},
  };
  for (const Case &c : cases) {
    // A length cuts the text for the reader: "1e5" with 2 bytes is seen as "1e", which gives 1.0
    // and offset 1.
    char *end = (char *)c.text + (c.len < 0 ? (long)strlen(c.text) : c.len);
    int err = 99;
    // This compares exactly, so decimals such as 0.1 must give the same double as the compiler's
    // literal.
    EXPECT_EQ(zm_strtod(c.text, &end, &err), c.value) << c.id;
    EXPECT_EQ(err, c.error) << c.id;
    EXPECT_EQ(end - c.text, c.end) << c.id;
  }
}

// EXPECT_DOUBLE_EQ allows a difference of 4 units in the last place, which leaves room for
// rounding when scaling by large powers.
TEST(StrNum, Strtod_ScaledByLargePowers) {
  char text[] = "1.25e300";
  char *end = text + strlen(text);
  int err = 99;
  EXPECT_DOUBLE_EQ(zm_strtod(text, &end, &err), 1.25e300);
  EXPECT_EQ(err, 0);
  char small[] = "-3e-250";
  // The previous call moved end within text, so it must be pointed at the end of the new buffer.
  end = small + strlen(small);
  EXPECT_DOUBLE_EQ(zm_strtod(small, &end, &err), -3e-250);
  // 400 integer digits accumulate past the double range.
  std::string big = "1" + std::string(400, '0');
  end = big.data() + big.size();
  EXPECT_EQ(zm_strtod(big.data(), &end, &err), DBL_MAX);
  EXPECT_EQ(err, 3);
}

// There is neither an end pointer nor an error here, so overflow shows only as the clamped value
// -DBL_MAX.
TEST(StrNum, Atof_IgnoresErrorAndTail) {
  EXPECT_EQ(zm_atof("3.25xyz"), 3.25);
  EXPECT_EQ(zm_atof(""), 0.0);
  EXPECT_EQ(zm_atof("-1e999"), -DBL_MAX);
  // Only the first 65535 bytes are read.
  std::string zeros(65535, '0');
  // The 7 sits at offset 65535, just past the limit; reading it would give 7.0.
  EXPECT_EQ(zm_atof((zeros + "7").c_str()), 0.0);
}
