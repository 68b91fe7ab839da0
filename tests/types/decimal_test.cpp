// Decimal arithmetic: add/sub/mul/div/MOD with their scales and statuses,
// rounding, comparison, rescaling and the precision check; a property test
// against exact 128-bit integer arithmetic; the rounded fast division and
// the square root.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "types/decimal.h"
#include "types/numeric_var.h"
#include "types_env.h"

namespace {

using u128 = unsigned __int128;

Decimal D(const char *text) {
  Decimal d;
  EXPECT_EQ(str2numeric(text, (int)strlen(text), &d, DEC_UNCONSTRAINED), DEC_OK) << text;
  return d;
}

// Sets magnitude and scale exactly, for operands D cannot read and for expected images: raw(130,
// 2) is 1.30 with its trailing zero. The scale is not checked and must stay within DEC_SCALE_MASK.
Decimal raw(u128 mag, int scale, bool neg = false) {
  Decimal d;
  d.flags = (uint8_t)((neg ? DEC_SIGN : 0) | scale);
  memcpy(d.mag, &mag, 16);
  return d;
}

u128 mag_of(const Decimal &d) {
  u128 m;
  memcpy(&m, d.mag, 16);
  return m;
}
int scale_of(const Decimal &d) { return d.flags & DEC_SCALE_MASK; }

std::string dec_text(const Decimal &d) {
  char buf[DEC_TEXT_MAX];
  numeric2str(&d, DEC_LEN, buf);
  return buf;
}

using BinOp = int (*)(const void *, int, const void *, int, Decimal *);

const u128 U128_MAX = ~(u128)0;

}  // namespace

TEST(DecimalTest, Arithmetic_ResultScaleAndStatus) {
  struct {
    const char *id;
    BinOp f;
    // numeric_mod gives a negative result when the operand signs differ, unlike C's %, where the
    // sign follows the dividend: 7 mod -2 is -1 and -7 mod -2 is 1. Scales are aligned, so 7 mod
    // 0.3 works out as 70 mod 3 at scale 1, or 0.1.
    const char *a, *b;
    int status;
    const char *text;
    // The stored scale, not the number of places printed: 10/4 prints 2.5 at scale 6. For 1.5/0.25
    // the one-byte divisor 25 asks for 3 + 2 = 5 extra digits, and 1 + 5 - 2 gives scale 4; 1/3
    // would get 5 and is raised to 6.
    int scale;
  } cases[] = {
      {"add keeps larger scale", numeric_add, "1.5", "2.25", 0, "3.75", 2},
      {"add opposite signs", numeric_add, "-7.5", "2", 0, "-5.5", 1},
      {"sub", numeric_sub, "1", "0.001", 0, "0.999", 3},
      {"sub negative result", numeric_sub, "2", "10.5", 0, "-8.5", 1},
      {"5 + -5 is zero", numeric_add, "5", "-5", 0, "0", 0},
      {"-5 + 5 is zero", numeric_add, "-5", "5", 0, "0", 0},
      {"mul scale sums", numeric_mul, "1.5", "-0.25", 0, "-0.375", 3},
      {"mul signs", numeric_mul, "-2", "-3", 0, "6", 0},
      {"1/3", numeric_div, "1", "3", 0, "0.333333", 6},
      {"2/3 rounds half up", numeric_div, "2", "3", 0, "0.666667", 6},
      {"10/4", numeric_div, "10", "4", 0, "2.5", 6},
      {"1.5/0.25", numeric_div, "1.5", "0.25", 0, "6", 4},
      {"-2/3 rounds away from zero", numeric_div, "-2", "3", 0, "-0.666667", 6},
      {"div by zero", numeric_div, "1", "0", DEC_DIV_ZERO, "0", 0},
      {"mod 7,-2", numeric_mod, "7", "-2", 0, "-1", 0},
      {"mod -7,2", numeric_mod, "-7", "2", 0, "-1", 0},
      {"mod -7,-2", numeric_mod, "-7", "-2", 0, "1", 0},
      {"mod scaled dividend", numeric_mod, "7.5", "2", 0, "1.5", 1},
      {"mod scaled divisor", numeric_mod, "7", "0.3", 0, "0.1", 1},
      {"mod by zero", numeric_mod, "7", "0", DEC_DIV_ZERO, "0", 0},
  };
  for (auto &c : cases) {
    Decimal a = D(c.a), b = D(c.b), r;
    EXPECT_EQ(c.f(&a, DEC_LEN, &b, DEC_LEN, &r), c.status) << c.id;
    EXPECT_EQ(dec_text(r), c.text) << c.id;
    // After a division by zero r holds the overflow mark with no sign and scale 0, and prints as
    // 0. The checks below would fail on that mark, hence the continue.
    if (c.status == DEC_DIV_ZERO) {
      EXPECT_EQ(r.flags, DEC_OVERFLOW) << c.id;
      continue;
    }
    EXPECT_EQ(scale_of(r), c.scale) << c.id;
    EXPECT_FALSE(r.flags & DEC_OVERFLOW) << c.id;
  }
}

TEST(DecimalTest, NegativeZero_PrintsAndComparesAsZero) {
  Decimal a = D("5"), b = D("-5"), r, zero = D("0");
  ASSERT_EQ(numeric_add(&a, DEC_LEN, &b, DEC_LEN, &r), DEC_OK);
  EXPECT_TRUE(r.flags & DEC_SIGN);  // takes the second operand's sign
  EXPECT_EQ(dec_text(r), "0");
  EXPECT_EQ(numeric_cmp(&r, DEC_LEN, &zero, DEC_LEN), 0);
  EXPECT_EQ(numeric_cmp(&zero, DEC_LEN, &r, DEC_LEN), 0);
}

TEST(DecimalTest, ShortImages_AbsentBytesAreZero) {
  // A cell keeps the image only up to its highest non-zero byte.
  Decimal a = D("300"), b = D("-0.5"), r;
  // One flags byte plus two magnitude bytes, since 300 is 0x012C. The image of -0.5 is the flags
  // byte and one byte for 5, so the next call passes length 2 for it.
  ASSERT_EQ(decimal_cell_len(&a), 3);
  ASSERT_EQ(numeric_add(&a, 3, &b, 2, &r), DEC_OK);
  EXPECT_EQ(dec_text(r), "299.5");
  EXPECT_EQ(numeric_cmp(&a, 3, &a, DEC_LEN), 0);
}

TEST(DecimalTest, Overflow_MarkAndStatus) {
  Decimal max = raw(U128_MAX, 0), one = D("1"), two = D("2"), r;
  EXPECT_EQ(numeric_add(&max, DEC_LEN, &one, DEC_LEN, &r), DEC_RANGE);
  EXPECT_TRUE(r.flags & DEC_OVERFLOW);
  EXPECT_EQ(numeric_sub(&one, DEC_LEN, &max, DEC_LEN, &r), DEC_OK);
  EXPECT_EQ(numeric_mul(&max, DEC_LEN, &two, DEC_LEN, &r), DEC_RANGE);
  EXPECT_TRUE(r.flags & DEC_OVERFLOW);
  EXPECT_EQ(numeric_mul_int64(&max, DEC_LEN, -2, &r), DEC_RANGE);
  Decimal half = D("0.5");
  EXPECT_EQ(numeric_div(&max, DEC_LEN, &half, DEC_LEN, &r), DEC_RANGE);

  // Products of two 38-digit values keep their integer digits and lose
  // digits after the point; an integer part beyond 128 bits is an error.
  Decimal a = D("1234567890123456789.0123456789012345678");
  Decimal b = D("10000000000000000000.000000000000000000");
  // The full product would carry scale 19 + 18 = 37 and about 75 digits. Its integer part takes
  // 38, so the fraction is given up. The next product, 10^19 by 10^20, is 10^39, and its integer
  // part alone passes 2^128, about 3.4 * 10^38.
  ASSERT_EQ(numeric_mul(&a, DEC_LEN, &b, DEC_LEN, &r), DEC_OK);
  EXPECT_EQ(dec_text(r), "12345678901234567890123456789012345678");
  Decimal c = D("100000000000000000000");
  EXPECT_EQ(numeric_mul(&b, DEC_LEN, &c, DEC_LEN, &r), DEC_RANGE);

  // Aligning scales gives up digits of the other operand, not the result.
  Decimal big = D("10000000000000000000000000000000000000"), frac = D("1.23456");
  // 10^37 at scale 2 would be stored as 10^39 and overflow; at scale 1 it is 10^38 and fits. The
  // sum is therefore formed at scale 1 and 1.23456 is cut to 1.2.
  ASSERT_EQ(numeric_add(&big, DEC_LEN, &frac, DEC_LEN, &r), DEC_OK);
  EXPECT_EQ(dec_text(r), "10000000000000000000000000000000000001.2");
}

TEST(DecimalTest, MulInt_KeepsScale) {
  Decimal a = D("1.25"), r;
  ASSERT_EQ(numeric_mul_int32(&a, DEC_LEN, -3, &r), DEC_OK);
  EXPECT_EQ(dec_text(r), "-3.75");
  EXPECT_EQ(scale_of(r), 2);
  // The factor's magnitude is 2^63, one past INT64_MAX, so it must not be negated as int64_t. 125
  // * 2^63 at scale 2 comes to 11529215046068469760.00.
  ASSERT_EQ(numeric_mul_int64(&a, DEC_LEN, INT64_MIN, &r), DEC_OK);
  EXPECT_EQ(dec_text(r), "-11529215046068469760");
}

TEST(DecimalTest, Rounding_HalfAwayFromZeroKeepsScale) {
  using RoundFn = int (*)(const void *, int, int, Decimal *);
  struct {
    const char *id;
    RoundFn f;
    Decimal a;
    // Places kept after the point; a negative count reaches left of it, so -2 rounds to hundreds.
    // The scale does not change and the dropped places become zeros: 1.25 to one place is 130 at
    // scale 2. Ceil and floor follow the signed value, so -1.25 goes to -1.00 and -2.00.
    int digits;
    Decimal want;
  } cases[] = {
      {"round 1.25,1", numeric_round, raw(125, 2), 1, raw(130, 2)},
      {"round -1.25,1", numeric_round, raw(125, 2, true), 1, raw(130, 2, true)},
      {"trunc 1.25,1", numeric_trunc, raw(125, 2), 1, raw(120, 2)},
      {"ceil -1.25,0", numeric_ceil, raw(125, 2, true), 0, raw(100, 2, true)},
      {"floor -1.25,0", numeric_floor, raw(125, 2, true), 0, raw(200, 2, true)},
      {"ceil 1.25,0", numeric_ceil, raw(125, 2), 0, raw(200, 2)},
      {"floor 1.25,0", numeric_floor, raw(125, 2), 0, raw(100, 2)},
      {"ceil exact", numeric_ceil, raw(300, 2), 0, raw(300, 2)},
      {"round 1.2345,2", numeric_round, raw(12345, 4), 2, raw(12300, 4)},
      {"round 2.5,0", numeric_round, raw(25, 1), 0, raw(30, 1)},
      {"round -2.5,0", numeric_round, raw(25, 1, true), 0, raw(30, 1, true)},
      {"round 1250,-2", numeric_round, raw(1250, 0), -2, raw(1300, 0)},
      {"round 1249,-2", numeric_round, raw(1249, 0), -2, raw(1200, 0)},
      {"digits beyond scale", numeric_round, raw(125, 2), 5, raw(125, 2)},
      {"past every digit", numeric_round, raw(999, 0), -45, raw(0, 0)},
  };
  for (auto &c : cases) {
    Decimal r;
    EXPECT_EQ(c.f(&c.a, DEC_LEN, c.digits, &r), DEC_OK) << c.id;
    EXPECT_EQ(r.flags, c.want.flags) << c.id;
    EXPECT_TRUE(mag_of(r) == mag_of(c.want)) << c.id << " got " << dec_text(r);
  }
  // In place, and printed without the zeroed digits.
  Decimal x = raw(12345, 4);
  // Input and result are the same object, so numeric_round must have read what it needs from x
  // before it writes there.
  numeric_round(&x, DEC_LEN, 2, &x);
  EXPECT_EQ(dec_text(x), "1.23");
  // Rounding up past the top of the range is an error, not a wrap.
  Decimal top = raw(U128_MAX, 0), r;
  // The next multiple of 10^38 above 2^128 - 1 is 4 * 10^38, which does not fit. For 5 at -39
  // digits it would be 10^39.
  EXPECT_EQ(numeric_ceil(&top, DEC_LEN, -38, &r), DEC_RANGE);
  EXPECT_TRUE(r.flags & DEC_OVERFLOW);
  Decimal five = raw(5, 0);
  EXPECT_EQ(numeric_ceil(&five, DEC_LEN, -39, &r), DEC_RANGE);
}

TEST(DecimalTest, Compare_OrdersValuesAndNull) {
  struct {
    const char *a, *b;
    // Values count, not images: 1.50 and 1.5 are equal as 150 at scale 2 and 15 at scale 1.
    // Bringing the 38-digit integer to scale 38 would take 76 digits, so that pair has to be
    // ordered without a plain 128-bit alignment.
    int want;
  } cases[] = {
      {"1.50", "1.5", 0}, {"1.5", "1.49", 1}, {"-1.5", "-1.49", -1}, {"-1", "1", -1},
      {"1", "-1", 1},     {"0", "-0", 0},     {"-3", "0", -1},       {"0.001", "0", 1},
      {"12345678901234567890123456789012345678", "0.00000000000000000000000000000000000001", 1},
      {"-12345678901234567890123456789012345678", "-0.1", -1},
  };
  for (auto &c : cases) {
    Decimal a = D(c.a), b = D(c.b);
    EXPECT_EQ(numeric_cmp(&a, DEC_LEN, &b, DEC_LEN), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(numeric_cmp(&b, DEC_LEN, &a, DEC_LEN), -c.want) << c.b << " vs " << c.a;
  }
  Decimal v = D("-99");
  // A null pointer with length 0 stands for NULL; it sorts above a value, and two of them compare
  // equal.
  EXPECT_EQ(numeric_cmp(nullptr, 0, &v, DEC_LEN), 1);
  EXPECT_EQ(numeric_cmp(&v, DEC_LEN, nullptr, 0), -1);
  EXPECT_EQ(numeric_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST(DecimalTest, AdjScaleAndPrecision) {
  struct {
    const char *id;
    const char *a;
    // Rescaling cuts digits before the precision is checked, so 99.94 fits NUMERIC(3,1) as 99.9.
    // Scale 0xffff keeps the scale, and the precision then counts the fraction digits too: 1.234
    // has four digits and fails at 3.
    int32_t word;
    int status;
    // Given for two of the error rows as well: a value that breaks the precision is still returned
    // beside DEC_RANGE. It is null in the row where two more places would make 40 digits; there r
    // is not looked at.
    const char *text;
    int scale;
  } cases[] = {
      {"1.25 to scale 1", "1.25", dec_word(10, 1), 0, "1.2", 1},
      {"-1.25 to scale 1", "-1.25", dec_word(10, 1), 0, "-1.2", 1},
      {"scale up", "1.5", dec_word(10, 4), 0, "1.5", 4},
      {"keep scale", "1.234", DEC_UNCONSTRAINED, 0, "1.234", 3},
      {"keep scale with precision", "1.234", dec_word(3, 0xffff), DEC_RANGE, "1.234", 3},
      {"123.4 to NUMERIC(3,1)", "123.4", dec_word(3, 1), DEC_RANGE, "123.4", 1},
      {"99.9 to NUMERIC(3,1)", "99.94", dec_word(3, 1), 0, "99.9", 1},
      {"too big to scale", "12345678901234567890123456789012345678", dec_word(0, 2), DEC_RANGE,
       nullptr, 0},
  };
  for (auto &c : cases) {
    Decimal a = D(c.a), r;
    EXPECT_EQ(numeric_adj_scale(&a, DEC_LEN, c.word, &r), c.status) << c.id;
    if (!c.text) continue;
    EXPECT_EQ(dec_text(r), c.text) << c.id;
    EXPECT_EQ(scale_of(r), c.scale) << c.id;
  }
  // The overflow mark and the sign survive rescaling.
  Decimal m = raw(5, 1, true), r;
  m.flags |= DEC_OVERFLOW;
  numeric_adj_scale(&m, DEC_LEN, dec_word(5, 2), &r);
  EXPECT_EQ(r.flags, DEC_SIGN | DEC_OVERFLOW | 2);

  Decimal v = raw(12345, 2);
  EXPECT_EQ(check_numeric(&v, DEC_LEN, DEC_UNCONSTRAINED), DEC_OK);
  EXPECT_EQ(check_numeric(&v, DEC_LEN, dec_word(5, 2)), DEC_OK);
  EXPECT_EQ(check_numeric(&v, DEC_LEN, dec_word(4, 2)), DEC_RANGE);

  EXPECT_TRUE(numeric_is_integer(&(m = raw(300, 2)), DEC_LEN));
  EXPECT_FALSE(numeric_is_integer(&(m = raw(301, 2)), DEC_LEN));
  EXPECT_TRUE(numeric_is_integer(&(m = raw(7, 0)), DEC_LEN));
}

// Random operands of up to 18 digits and scales 0..18: sums, differences
// and products are exact in 128 bits, so they must agree with __int128 on
// the scaled values; quotients follow the division rule (extra digits by
// the divisor's byte size, rounded half away from zero).
TEST(DecimalTest, Property_AgreesWithInt128) {
  std::mt19937_64 rng(20240515);
  auto pick = [&](int64_t *v, int *s) {
    // Drawing the digit count first gives short values as often as long ones. Zero digits makes
    // lim 1 and the value 0, so zero divisors do turn up. With at most 18 digits and scales up to
    // 18, aligned values stay below 10^36 and product scales at 36 or less, inside both the
    // 128-bit range and the 38 places.
    int nd = (int)(rng() % 19);
    int64_t lim = 1;
    for (int i = 0; i < nd; ++i) lim *= 10;
    *v = (int64_t)(rng() % (uint64_t)lim);
    if (rng() & 1) *v = -*v;
    *s = (int)(rng() % 19);
  };
  auto pow10 = [](int k) {
    __int128 p = 1;
    while (k-- > 0) p *= 10;
    return p;
  };
  auto check = [&](const Decimal &r, __int128 want, int scale, const char *op, int64_t a, int sa,
                   int64_t b, int sb) {
    u128 mag = want < 0 ? (u128)-want : (u128)want;
    // A zero may carry either sign, as 5 + -5 shows, so the sign is compared for non-zero results
    // only.
    bool ok = mag_of(r) == mag && scale_of(r) == scale && (mag == 0 || ((r.flags & DEC_SIGN) != 0) == (want < 0));
    EXPECT_TRUE(ok) << op << " " << a << "e-" << sa << " " << b << "e-" << sb << " got " << dec_text(r)
                    << " scale " << scale_of(r);
    return ok;
  };
  int divs = 0;
  for (int it = 0; it < 20000; ++it) {
    int64_t a, b;
    int sa, sb;
    pick(&a, &sa);
    pick(&b, &sb);
    Decimal da = raw((u128)(a < 0 ? -(__int128)a : a), sa, a < 0);
    Decimal db = raw((u128)(b < 0 ? -(__int128)b : b), sb, b < 0);
    int s = sa > sb ? sa : sb;
    __int128 A = (__int128)a * pow10(s - sa), B = (__int128)b * pow10(s - sb);
    Decimal r;
    ASSERT_EQ(numeric_add(&da, DEC_LEN, &db, DEC_LEN, &r), DEC_OK);
    if (!check(r, A + B, s, "add", a, sa, b, sb)) break;
    ASSERT_EQ(numeric_sub(&da, DEC_LEN, &db, DEC_LEN, &r), DEC_OK);
    if (!check(r, A - B, s, "sub", a, sa, b, sb)) break;
    ASSERT_EQ(numeric_mul(&da, DEC_LEN, &db, DEC_LEN, &r), DEC_OK);
    if (!check(r, (__int128)a * b, sa + sb, "mul", a, sa, b, sb)) break;
    ASSERT_EQ(numeric_cmp(&da, DEC_LEN, &db, DEC_LEN), A < B ? -1 : A > B ? 1 : 0);

    if (b == 0) {
      ASSERT_EQ(numeric_div(&da, DEC_LEN, &db, DEC_LEN, &r), DEC_DIV_ZERO);
      continue;
    }
    u128 ma = mag_of(da), mb = mag_of(db);
    int bytes = 0;
    for (u128 t = mb; t; t >>= 8) ++bytes;
    static const int prec[] = {0, 3, 5, 8, 10, 13, 15, 17, 20};
    // The extra digits follow the divisor's magnitude in bytes, or its scale if larger, plus 2;
    // below 10^18 that is at most 8 bytes, the last index of prec. For 2/3: one byte, n = 3 + 2 =
    // 5, raised to 6 by the next line; 2000000 / 3 is 666666 remainder 2, and 2 * 2 >= 3 rounds up
    // to 666667.
    int n = (prec[bytes] > sb ? prec[bytes] : sb) + 2;
    if (sa + n < 6) n = 6 - sa;
    if (ma != 0 && ma > (~(u128)0) / (u128)pow10(n)) continue;  // reference would overflow
    u128 num = ma * (u128)pow10(n), q = num / mb, rem = num % mb;
    if (rem && 2 * rem >= mb) ++q;
    int qs = sa + n - sb;
    // Places past 38 are cut after the rounding, with no second rounding. A dividend of scale 18
    // and an eight-byte divisor of scale 0 give 18 + 22 - 0 = 40, so two digits go.
    while (qs > 38) {
      q /= 10;
      --qs;
    }
    ASSERT_EQ(numeric_div(&da, DEC_LEN, &db, DEC_LEN, &r), DEC_OK);
    __int128 want = (a < 0) != (b < 0) ? -(__int128)q : (__int128)q;
    if (!check(r, want, qs, "div", a, sa, b, sb)) break;
    ++divs;
  }
  // Rounds with a zero divisor or an overflowing reference skip the quotient check, so this makes
  // sure enough quotients were compared.
  EXPECT_GT(divs, 5000);
}

class DecimalFastTest : public TypesTest {};

TEST_F(DecimalFastTest, DivFast_RoundsToPlaces) {
  struct {
    const char *a, *b;
    // Places asked for, which the result gets only if it fits in 38 digits: 10000000000/3 has 10
    // integer digits, so 30 places become 28. A zero dividend gives 0 even over a zero divisor,
    // whereas 1/0 is DEC_DIV_ZERO.
    int r;
    const char *want;
    int scale;
  } cases[] = {
      {"1", "3", 20, "0.33333333333333333333", 20},
      {"2", "3", 20, "0.66666666666666666667", 20},
      {"-2", "3", 20, "-0.66666666666666666667", 20},
      {"0", "0", 20, "0", 20},
      {"10", "4", 0, "3", 0},  // 2.5 rounds away from zero
      {"1", "7", 6, "0.142857", 6},
      {"123456789.123", "0.001", 2, "123456789123", 2},
      {"5", "2", 28, "2.5", 28},
      {"1", "0.00000000000000000000000000000000000003", 4, "33333333333333333333333333333333333333",
       0},
      // more than 38 significant digits at the requested places: the first
      // 38 survive (truncated)
      {"10000000000", "3", 30, "3333333333.3333333333333333333333333333", 28},
  };
  for (auto &c : cases) {
    Decimal a = D(c.a), b = D(c.b), r;
    EXPECT_EQ(numeric_div_fast(&a, &b, &r, c.r), DEC_OK) << c.a << "/" << c.b;
    EXPECT_EQ(dec_text(r), c.want) << c.a << "/" << c.b;
    EXPECT_EQ(scale_of(r), c.scale) << c.a << "/" << c.b;
  }
}

TEST_F(DecimalFastTest, DivFast_Errors) {
  Decimal one = D("1"), zero = D("0"), tiny = D("0.000000000000000000000000000000000001"), r;
  EXPECT_EQ(numeric_div_fast(&one, &zero, &r, 20), DEC_DIV_ZERO);
  Decimal big = D("12345678901234567890");
  EXPECT_EQ(numeric_div_fast(&big, &tiny, &r, 0), DEC_RANGE);  // 55 integer digits
  EXPECT_TRUE(r.flags & DEC_OVERFLOW);
}

TEST_F(DecimalFastTest, DivFast_AgreesWithDivision) {
  // At the places numeric_div chooses, both round half away from zero.
  std::mt19937_64 rng(7);
  for (int it = 0; it < 2000; ++it) {
    Decimal a = raw(rng() % 1000000000000ull, (int)(rng() % 8), rng() & 1);
    Decimal b = raw(rng() % 100000000ull + 1, (int)(rng() % 8), rng() & 1);
    Decimal q, f;
    ASSERT_EQ(numeric_div(&a, DEC_LEN, &b, DEC_LEN, &q), DEC_OK);
    // numeric_div has to run first, because its scale is the number of places asked of
    // numeric_div_fast. The + 1 above keeps the divisor from being zero.
    ASSERT_EQ(numeric_div_fast(&a, &b, &f, scale_of(q)), DEC_OK);
    ASSERT_EQ(numeric_cmp(&q, DEC_LEN, &f, DEC_LEN), 0) << dec_text(a) << "/" << dec_text(b) << " " << dec_text(q) << " vs " << dec_text(f);
  }
}

TEST_F(DecimalFastTest, Sqrt_TwentyPlaces) {
  struct {
    const char *x, *want;
    // The root of 10^32 is 10^16 with 17 integer digits, which leaves 38 - 17 = 21 places. For the
    // root of 2, twenty places carry digits and the other eight are zeros.
    int scale;  // 28 unless the integer digits leave fewer of 38
  } cases[] = {
      {"2", "1.4142135623730950488", 28},  // ...50488 0: the 20th place is 0
      {"4.00", "2", 28},
      {"0", "0", 0},
      {"0.25", "0.5", 28},
      {"1.6666666666666666666666666667", "1.29099444873580562839", 28},
      {"100000000000000000000000000000000", "10000000000000000", 21},
      {"0.00000000000000000000000000000000000001", "0.0000000000000000001", 28},
  };
  for (auto &c : cases) {
    Decimal x = D(c.x), r;
    ASSERT_EQ(numeric_sqrt(&x, DEC_LEN, &r), DEC_OK) << c.x;
    EXPECT_EQ(dec_text(r), c.want) << c.x;
    EXPECT_EQ(scale_of(r), c.scale) << c.x;
  }
  // In place.
  Decimal x = D("2");
  numeric_sqrt(&x, DEC_LEN, &x);
  EXPECT_EQ(dec_text(x), "1.4142135623730950488");
  EXPECT_EQ(mag_of(x) % 100000000, 0u);  // digits after the 20th are zero
}

TEST_F(DecimalFastTest, SetVarFromStr_GroupsByFour) {
  NumericVar v{};
  const char *t = "-12345.678e2x";
  const char *end = set_var_from_str(t, t, &v);
  EXPECT_EQ(*end, 'x');
  // The value is -1234567.8. Groups of four are laid out from the decimal point, so the first
  // holds 123 and the last is filled up to 8000; weight 1 gives the first group a factor of 10000.
  // ASSERT stops the test before digits is indexed with too few groups.
  ASSERT_EQ(v.ndigits, 3);  // 123 4567 8000
  EXPECT_EQ(v.weight, 1);
  EXPECT_EQ(v.sign, NUMERIC_NEG);
  EXPECT_EQ(v.dscale, 1);
  EXPECT_EQ(v.digits[0], 123);
  EXPECT_EQ(v.digits[1], 4567);
  EXPECT_EQ(v.digits[2], 8000);
  // v still describes the earlier number, so reading a zero has to reset both the group count and
  // the weight.
  set_var_from_str("000.000", "000.000", &v);
  EXPECT_EQ(v.ndigits, 0);
  EXPECT_EQ(v.weight, 0);
  free_var(&v);
}
