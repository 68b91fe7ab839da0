// Mathematical functions of FLOAT and DOUBLE: domains (NULL outside),
// POWER limits, ROUND with halves toward zero, TRUNC with and without
// digits, FLOOR and CEIL with the BIGINT range error of the DOUBLE forms.
#include <cmath>
#include <cstdint>
#include <limits>

#include "types/float_math.h"
#include "types_env.h"

namespace {

class FloatMathTest : public TypesTest {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Both helpers return this same constant for a NULL result, so exact equality recognises it. The
// FLOAT side narrows it to float on both sides of the compare, where it rounds the same way. A row
// must not use it as a real expected value.
constexpr double kNull = -12345.678;  // marks an expected NULL

// Runs a DOUBLE function of one or two DOUBLE operands.
double run_d(OpFunc f, double x, double y = 0, bool int_second = false, int *err = nullptr) {
  // The second cell is filled even for one-operand functions. With int_second it becomes a 4-byte
  // integer cell, the form that double_poweri and double_trunc1 take for the exponent or digit
  // count.
  ZMVar args[2] = {cell<double>(x), int_second ? cell<int32_t>((int32_t)y) : cell<double>(y)};
  ZMVar r = {};
  int e = raised([&] { f(args, &r); });
  if (err) *err = e;
  // After an error the result cell is not read and the value is 0. The error number goes out
  // through err when the caller passes it.
  if (e) return 0;
  return var_is_null(&r) ? kNull : var_get<double>(&r);
}

// Unlike run_d this calls f directly, without the raised wrapper, so it suits rows that expect a
// value or NULL and no error.
float run_f(OpFunc f, float x, float y = 0, bool int_second = false) {
  ZMVar args[2] = {cell<float>(x), int_second ? cell<int32_t>((int32_t)y) : cell<float>(y)};
  ZMVar r = {};
  f(args, &r);
  return var_is_null(&r) ? (float)kNull : var_get<float>(&r);
}

}  // namespace

// Three outcomes are kept apart here. An operand outside the domain gives NULL, as in SQRT(-1) or
// LN(0). POWER gives NULL when its result would pass the DOUBLE range, as with 10 to the 309.
// EXP(1000) overflows to infinity instead.
TEST_F(FloatMathTest, Double_DomainsAndValues) {
  // Halves round toward zero, so 2.5 gives 2 and -2.5 gives -2, while 2.51 gives 3. TRUNC limits
  // its digit count to 38 either way: 100 digits act as 38 and leave 1.25 whole, and -100 acts as
  // -38, where 1e30 is below one unit of 1e38 and becomes 0.
  struct {
    const char *id;
    OpFunc f;
    double x, y;
    bool int_second;
    double want;   // kNull: NULL
  } cases[] = {
      {"SQRT(-1)", double_sqrt, -1, 0, false, kNull},
      {"SQRT(NaN)", double_sqrt, kNaN, 0, false, kNull},
      {"SQRT(4)", double_sqrt, 4, 0, false, 2},
      {"LN(0)", double_log, 0, 0, false, kNull},
      {"LN(-1)", double_log, -1, 0, false, kNull},
      {"LN(1)", double_log, 1, 0, false, 0},
      {"LOG10(1000)", double_log10, 1000, 0, false, 3},
      {"LOG10(0)", double_log10, 0, 0, false, kNull},
      {"ASIN(1.0000001)", double_asin, 1.0000001, 0, false, kNull},
      {"ASIN(NaN)", double_asin, kNaN, 0, false, kNull},
      {"ACOS(1)", double_acos, 1, 0, false, 0},
      {"ACOS(-1.5)", double_acos, -1.5, 0, false, kNull},
      {"COT(0)", double_cot, 0, 0, false, kNull},
      {"TAN(0)", double_tan, 0, 0, false, 0},
      {"EXP(0)", double_exp, 0, 0, false, 1},
      {"EXP(1000)", double_exp, 1000, 0, false, kInf},
      {"POWER(2,0.5)", double_power, 2, 0.5, false, 1.4142135623730951},
      {"POWER(-8,1/3)", double_power, -8, 1.0 / 3, false, kNull},
      {"POWER(0,-1)", double_power, 0, -1, false, kNull},
      {"POWER(10,308)", double_power, 10, 308, false, 1e308},
      {"POWER(10,309)", double_power, 10, 309, false, kNull},
      {"POWER(2,10) int", double_poweri, 2, 10, true, 1024},
      {"POWER(0,-1) int", double_poweri, 0, -1, true, kNull},
      {"DEGRESS(pi)", double_degrees, 3.141592653589793, 0, false, 180},
      {"RADIANS(180)", double_radians, 180, 0, false, 3.141592653589793},
      {"ABS(-2.5)", double_abs, -2.5, 0, false, 2.5},
      {"SQUARE(-3)", double_square, -3, 0, false, 9},
      {"ATAN(inf)", double_atan, kInf, 0, false, 3.141592653589793 / 2},
      {"ROUND(0.5)", double_round, 0.5, 0, false, 0},
      {"ROUND(1.5)", double_round, 1.5, 0, false, 1},
      {"ROUND(2.5)", double_round, 2.5, 0, false, 2},
      {"ROUND(2.51)", double_round, 2.51, 0, false, 3},
      {"ROUND(1.5000001)", double_round, 1.5000001, 0, false, 2},
      {"ROUND(-2.5)", double_round, -2.5, 0, false, -2},
      {"ROUND(-2.6)", double_round, -2.6, 0, false, -3},
      {"TRUNC(-1.7)", double_trunc, -1.7, 0, false, -1},
      {"TRUNC(1.7)", double_trunc, 1.7, 0, false, 1},
      {"TRUNC(123.456,1)", double_trunc1, 123.456, 1, true, 123.4},
      {"TRUNC(123.456,-2)", double_trunc1, 123.456, -2, true, 100},
      {"TRUNC(1234.5,-2)", double_trunc1, 1234.5, -2, true, 1200},
      {"TRUNC(-1234.5,-2)", double_trunc1, -1234.5, -2, true, -1200},
      {"TRUNC(1.25,100) as 38", double_trunc1, 1.25, 100, true, 1.25},
      {"TRUNC(1e30,-100) as -38", double_trunc1, 1e30, -100, true, 0},
  };
  for (auto &c : cases) {
    double got = run_d(c.f, c.x, c.y, c.int_second);
    // NULL rows need exact equality with the marker. The other rows use EXPECT_DOUBLE_EQ, which
    // allows four units in the last place, so 123.4 or pi may differ in the final bits. It also
    // accepts equal infinities but treats 0 and -0 as equal, so zero signs need their own test.
    if (c.want == kNull)
      EXPECT_EQ(got, kNull) << c.id << " gave " << got;
    else
      EXPECT_DOUBLE_EQ(got, c.want) << c.id;
  }
}

TEST_F(FloatMathTest, Double_SignsOfZeroAndNaN) {
  // The domain check of SQRT must let -0.0 through: it is not less than zero, and the IEEE square
  // root of it is -0.0.
  EXPECT_TRUE(std::signbit(run_d(double_sqrt, -0.0)));
  EXPECT_FALSE(std::signbit(run_d(double_abs, -0.0)));
  // -0.4 rounds to zero but keeps its minus sign. The equality check passes for either zero, so
  // signbit is what proves the sign.
  double r = run_d(double_round, -0.4);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(std::signbit(r));
  EXPECT_TRUE(std::isnan(run_d(double_round, kNaN)));
  struct {
    double x;
    int32_t want;
  } signs[] = {{2.5, 1}, {-1e-30, -1}, {0.0, 0}, {-0.0, 0}, {kNaN, 0}, {-kInf, -1}};
  // SIGN gives an int32 and uses no tolerance, so -1e-30 is still -1. Both zeros and NaN give 0.
  for (auto &c : signs) {
    ZMVar a = cell<double>(c.x), s = {};
    double_sign(&a, &s);
    EXPECT_EQ(var_get<int32_t>(&s), c.want) << c.x;
    // The same row runs through the FLOAT form. Narrowing keeps each sign, since 1e-30 is still
    // well inside the FLOAT range and does not collapse to zero.
    a = cell<float>((float)c.x);
    float_sign(&a, &s);
    EXPECT_EQ(var_get<int32_t>(&s), c.want) << c.x;
  }
}

// The DOUBLE forms return BIGINT, whose range is not symmetric: -2^63 fits exactly and 2^63 is one
// too large. A range check written with the same bound on both sides would fail one of those two
// rows. NaN and both infinities raise the same error.
TEST_F(FloatMathTest, Double_FloorCeilToBigint) {
  struct {
    const char *id;
    OpFunc f;
    double x;
    int err;
    int64_t want;
  } cases[] = {
      {"FLOOR(-1.5)", double_floor, -1.5, 0, -2},
      {"FLOOR(1.5)", double_floor, 1.5, 0, 1},
      {"CEIL(-1.5)", double_ceiling, -1.5, 0, -1},
      {"CEIL(1.2)", double_ceiling, 1.2, 0, 2},
      {"CEIL(1e19)", double_ceiling, 1e19, ERR_DATA_LEN, 0},
      {"FLOOR(-9.3e18)", double_floor, -9.3e18, ERR_DATA_LEN, 0},
      {"FLOOR(2^63)", double_floor, 9223372036854775808.0, ERR_DATA_LEN, 0},
      {"FLOOR(-2^63)", double_floor, -9223372036854775808.0, 0, std::numeric_limits<int64_t>::min()},
      {"FLOOR(NaN)", double_floor, kNaN, ERR_DATA_LEN, 0},
      {"CEIL(inf)", double_ceiling, kInf, ERR_DATA_LEN, 0},
      {"CEIL(-inf)", double_ceiling, -kInf, ERR_DATA_LEN, 0},
  };
  for (auto &c : cases) {
    ZMVar a = cell<double>(c.x), r = {};
    EXPECT_EQ(raised([&] { c.f(&a, &r); }), c.err) << c.id;
    // Rows that expect an error have no result to look at.
    if (c.err) continue;
    // A DOUBLE is also 8 bytes long, so the length alone does not prove the type. Reading the cell
    // as int64_t does, because the bits of -2.0 are not the integer -2.
    EXPECT_EQ(var_len(&r), 8u) << c.id;
    EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.id;
  }
}

// FLOAT overflow has two outcomes. EXP(100) is about 2.7e43 and SQUARE(1e20) is 1e40, both past
// the FLOAT limit of about 3.4e38, and they give infinity. POWER(10,39) gives NULL. FLOOR and CEIL
// stay FLOAT here, with no BIGINT range error.
TEST_F(FloatMathTest, Float_Forms) {
  struct {
    const char *id;
    OpFunc f;
    float x, y;
    bool int_second;
    float want;
  } cases[] = {
      {"SQRT(-1)", float_sqrt, -1, 0, false, (float)kNull},
      {"SQRT(2)", float_sqrt, 2, 0, false, std::sqrt(2.0f)},
      {"LN(0)", float_log, 0, 0, false, (float)kNull},
      {"COT(0)", float_cot, 0, 0, false, (float)kNull},
      {"ASIN(1.5)", float_asin, 1.5f, 0, false, (float)kNull},
      {"EXP(100) overflows FLOAT", float_exp, 100, 0, false, std::numeric_limits<float>::infinity()},
      {"POWER(10,38)", float_power, 10, 38, false, 1e38f},
      {"POWER(10,39) beyond FLOAT", float_power, 10, 39, false, (float)kNull},
      {"POWER(2,-1) int", float_poweri, 2, -1, true, 0.5f},
      {"POWER(-8,0.5)", float_power, -8, 0.5f, false, (float)kNull},
      {"ROUND(2.5)", float_round, 2.5f, 0, false, 2},
      {"ROUND(-2.51)", float_round, -2.51f, 0, false, -3},
      {"TRUNC(-1.7)", float_trunc, -1.7f, 0, false, -1},
      {"TRUNC(123.456,1)", float_trunc1, 123.456f, 1, true, 123.4f},
      {"TRUNC(1234.5,-2)", float_trunc1, 1234.5f, -2, true, 1200},
      {"FLOOR(-1.5)", float_floor, -1.5f, 0, false, -2},
      {"CEIL(1.2)", float_ceiling, 1.2f, 0, false, 2},
      {"DEGRESS(pi)", float_degrees, 3.14159265f, 0, false, 180},
      {"RADIANS(180)", float_radians, 180, 0, false, 3.14159265f},
      {"SQUARE(1e20) overflows", float_square, 1e20f, 0, false, std::numeric_limits<float>::infinity()},
  };
  for (auto &c : cases) {
    float got = run_f(c.f, c.x, c.y, c.int_second);
    if (c.want == (float)kNull)
      EXPECT_EQ(got, (float)kNull) << c.id << " gave " << got;
    else
      EXPECT_FLOAT_EQ(got, c.want) << c.id;
  }
  // CEIL of -0.5 is +0, never negative zero; huge values stay as they are.
  float z = run_f(float_ceiling, -0.5f);
  // This equality also holds for -0, so the signbit check after it is the one that tells the two
  // zeros apart.
  EXPECT_EQ(z, 0.0f);
  EXPECT_FALSE(std::signbit(z));
  // 1e30 lies far beyond the int64 range, so a FLOOR that went through an integer could not return
  // it. A FLOAT of that size has no fraction, so it is its own floor.
  EXPECT_EQ(run_f(float_floor, 1e30f), 1e30f);
  EXPECT_TRUE(std::isnan(run_f(float_floor, std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(FloatMathTest, NullOperandGivesNull) {
  OpFunc one[] = {float_abs, double_abs, float_sqrt, double_sqrt, float_floor,
                  double_floor, double_ceiling, float_sign, double_round, float_exp};
  OpFunc two[] = {float_power, double_power, float_poweri, double_trunc1, float_trunc1};
  for (OpFunc f : one) {
    // The result starts as 7, so the test passes only if the function writes NULL itself. A zeroed
    // cell would already read as NULL.
    ZMVar a = cell_null(), r = cell<double>(7);
    f(&a, &r);
    EXPECT_TRUE(var_is_null(&r));
  }
  for (OpFunc f : two) {
    for (int which = 0; which < 2; ++which) {
      // These cells are not matched to the operand types of each function, as float_power also
      // gets a DOUBLE cell. That is enough here because one operand is NULL in each run and must
      // decide the result alone.
      ZMVar args[2] = {cell<double>(1), cell<int32_t>(1)};
      var_set_null(&args[which]);
      ZMVar r = cell<double>(7);
      f(args, &r);
      EXPECT_TRUE(var_is_null(&r)) << which;
    }
  }
}
