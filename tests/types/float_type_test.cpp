// FLOAT and DOUBLE: IEEE comparisons, arithmetic and its one error,
// aggregates (with merged states), sort compares, casts with the H-hex
// form and atof_zm, text forms and the client wire bytes.
#include <cmath>
#include <cstdint>
#include <limits>

#include "types/float_type.h"
#include "types_env.h"

namespace {

class FloatTypeTest : public TypesTest {};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Binary arithmetic gives an 8-byte DOUBLE even for two FLOAT operands, and the length check holds
// each caller to that. A failed EXPECT here marks the test as failed but still returns the value.
double run_d(OpFunc f, ZMVar a, ZMVar b) {
  ZMVar args[2] = {a, b}, r = {};
  f(args, &r);
  EXPECT_EQ(var_len(&r), 8u);
  return var_get<double>(&r);
}

// Builds DOUBLE cells, so it fits the double_ comparisons and not the float_ ones. The truth value
// is the first byte of the result cell.
int truth(OpFunc f, double a, double b) {
  ZMVar args[2] = {cell(a), cell(b)}, r = {};
  f(args, &r);
  return (int8_t)r.data.b[0];
}

}  // namespace

TEST_F(FloatTypeTest, Arithmetic_PrecisionAndErrors) {
  // The sum is rounded to FLOAT before it is widened. Adding the two widened operands in DOUBLE
  // would give about 0.3000000044703484 instead.
  EXPECT_EQ(run_d(float_add_f, cell(0.1f), cell(0.2f)), 0.30000001192092896);
  EXPECT_EQ(run_d(double_add_d, cell(0.1), cell(0.2)), 0.1 + 0.2);
  // Overflow is not an error: 1e309 becomes infinity. Division by zero is the one case that
  // raises.
  EXPECT_EQ(run_d(double_mul_d, cell(1e308), cell(10.0)), Inf);
  EXPECT_EQ(run_d(float_div_f, cell(1.0f), cell(4.0f)), 0.25);
  // A NaN divisor is not zero, so it must pass the zero check and reach the division.
  EXPECT_TRUE(std::isnan(run_d(double_div_d, cell(1.0), cell(NaN))));
  ZMVar r = {};
  // Both signs of zero must be caught. -0.0 compares equal to 0.0, but a test of the raw bits
  // would miss it.
  ZMVar z[2] = {cell(1.0), cell(0.0)}, nz[2] = {cell(-1.0), cell(-0.0)}, fz[2] = {cell(1.0f), cell(-0.0f)};
  EXPECT_EQ(raised([&] { double_div_d(z, &r); }), ERR_DIV_ZERO);
  EXPECT_EQ(raised([&] { double_div_d(nz, &r); }), ERR_DIV_ZERO);
  EXPECT_EQ(raised([&] { float_div_f(fz, &r); }), ERR_DIV_ZERO);
  ZMVar nul[2] = {cell_null(), cell(2.0)};
  double_sub_d(nul, &r);
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(FloatTypeTest, UnaryMinus_ZeroUnchanged) {
  ZMVar r = {};
  ZMVar pz = cell(0.0), mz = cell(-0.0), one = cell(1.5f), nan = cell(NaN);
  double_ssub(&pz, &r);
  EXPECT_FALSE(std::signbit(var_get<double>(&r)));
  double_ssub(&mz, &r);
  EXPECT_TRUE(std::signbit(var_get<double>(&r)));
  float_ssub(&one, &r);
  // Unary minus keeps the operand's width, 4 bytes for FLOAT, unlike the binary operators, which
  // widen to 8.
  EXPECT_EQ(var_len(&r), 4u);
  EXPECT_EQ(var_get<float>(&r), -1.5f);
  // NaN equals nothing, itself included, so the sign bit is the way to see that it was negated.
  double_ssub(&nan, &r);
  EXPECT_TRUE(std::signbit(var_get<double>(&r)));
}

// A comparison with NaN is false except for "not equal", which is true even for NaN against NaN.
// This makes double_ne_cmp_d the exact opposite of double_e_cmp_d. The sort compare further down
// follows other rules.
TEST_F(FloatTypeTest, Comparisons_IEEE) {
  struct {
    OpFunc f;
    double a, b;
    int want;
  } cases[] = {{double_e_cmp_d, NaN, NaN, 0}, {double_ne_cmp_d, NaN, NaN, 1},
               {double_l_cmp_d, NaN, 1, 0},   {double_ge_cmp_d, 1, NaN, 0},
               {double_e_cmp_d, -0.0, 0.0, 1}, {double_g_cmp_d, Inf, 1e308, 1},
               {double_le_cmp_d, 2, 2, 1}};
  for (auto &c : cases) EXPECT_EQ(truth(c.f, c.a, c.b), c.want) << c.a << " " << c.b;
  ZMVar args[2] = {cell(1.0f), cell_null()}, r = {};
  float_e_cmp_f(args, &r);
  // A NULL operand gives the third truth value, not false.
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  // The cells are value, low bound, high bound. A NaN bound makes its half of the test false, so
  // the whole BETWEEN is false and not unknown.
  ZMVar b3[3] = {cell(1.0), cell(NaN), cell(2.0)};
  r8_between11(b3, &r);
  EXPECT_EQ(r.data.b[0], 0);
  ZMVar b4[3] = {cell(1.0f), cell(1.0f), cell(2.0f)};
  // The value 1 equals the low bound. r4_between10 accepts it and r4_between00 does not, so the
  // first digit of the name decides whether the low bound itself counts.
  r4_between10(b4, &r);
  EXPECT_EQ(r.data.b[0], 1);
  r4_between00(b4, &r);
  EXPECT_EQ(r.data.b[0], 0);
}

namespace {

// Feeds values to a fresh state of `size` bytes and returns the result.
struct AggRun {
  void (*step)(void *, ZMVar *);
  void (*final)(void *);
  // Folds the second state into the first.
  void (*merge)(void *, void *);
  void (*result)(void *, ZMVar *);
};

// Plays an aggregate split over two workers: each state takes its own values, the second is merged
// into the first, and the result comes from the first. An empty list leaves its state untouched,
// which also tests merging with a state that saw no rows.
template <class T>
ZMVar agg_over(const AggRun &a, std::initializer_list<T> first, std::initializer_list<T> second) {
  // A zero-filled state is the valid starting state, as there is no init call. An aggregate whose
  // state needs more than 24 bytes or a stricter alignment than 8 cannot be run with these
  // buffers.
  alignas(8) unsigned char s1[24] = {}, s2[24] = {};
  for (T v : first) {
    ZMVar c = cell(v);
    a.step(s1, &c);
  }
  for (T v : second) {
    ZMVar c = cell(v);
    a.step(s2, &c);
  }
  // A zeroed cell is a NULL. Each run feeds one, so an aggregate that counted it would get a wrong
  // average or would not return NULL for empty input.
  ZMVar null_cell = {};
  a.step(s1, &null_cell);
  a.merge(s1, s2);
  a.final(s1);
  a.final(s2);  // merged away: nothing left to free twice
  ZMVar r = {};
  // The result is read after final has run, so final must leave in the state whatever the result
  // needs.
  a.result(s1, &r);
  return r;
}

}  // namespace

TEST_F(FloatTypeTest, Aggregates_VarianceSumAvgMinMax) {
  AggRun var{double_var, double_var_final, double_var_merge, double_var_result};
  AggRun varp{double_varp, double_varp_final, double_varp_merge, double_varp_result};
  AggRun fvarp{float_varp, float_varp_final, float_varp_merge, float_varp_result};
  AggRun sum{double_sum, double_sum_final, double_sum_merge, double_sum_result};
  AggRun avg{double_avg, double_avg_final, double_avg_merge, double_avg_result};
  AggRun favg{float_avg, float_avg_final, float_avg_merge, float_avg_result};
  AggRun mn{double_min, double_min_final, double_min_merge, double_min_result};
  AggRun mx{double_max, double_max_final, double_max_merge, double_max_result};

  // One value has no spread and n - 1 is 0, yet the expected sample variance is 0 and not NULL. No
  // rows at all does give NULL.
  ZMVar r = agg_over<double>(var, {5}, {});
  EXPECT_EQ(var_len(&r), 8u);
  EXPECT_EQ(var_get<double>(&r), 0.0);
  // For 1, 2, 3, 4 the mean is 2.5 and the squared distances sum to 5. The sample form divides by
  // 3 and gives 1.6667, and the population form below divides by 4 and gives 1.25. Merging must
  // account for the different means of the two halves, 1.5 and 3.5.
  r = agg_over<double>(var, {1, 2}, {3, 4});
  EXPECT_EQ(var_get<double>(&r), 1.6666666666666667);
  r = agg_over<double>(varp, {1, 2}, {3, 4});
  EXPECT_EQ(var_get<double>(&r), 1.25);
  r = agg_over<float>(fvarp, {1, 2}, {3, 4});
  EXPECT_EQ(var_len(&r), 4u);
  EXPECT_EQ(var_get<float>(&r), 1.25f);
  r = agg_over<double>(var, {}, {});
  EXPECT_TRUE(var_is_null(&r));
  r = agg_over<double>(sum, {1.5}, {2.25});
  EXPECT_EQ(var_get<double>(&r), 3.75);
  r = agg_over<double>(sum, {}, {});
  EXPECT_TRUE(var_is_null(&r));
  // The merge has to add sums and counts: 9 / 3 is 3. Averaging the two partial averages, 1.5 and
  // 6, would give 3.75.
  r = agg_over<double>(avg, {1, 2}, {6});
  EXPECT_EQ(var_get<double>(&r), 3.0);
  r = agg_over<double>(avg, {}, {});
  EXPECT_TRUE(var_is_null(&r));
  r = agg_over<float>(favg, {1, 2}, {});
  EXPECT_EQ(var_len(&r), 4u);
  EXPECT_EQ(var_get<float>(&r), 1.5f);
  // NaN is not less than 3, so it does not replace the minimum, and the merged 2 then does.
  r = agg_over<double>(mn, {3, NaN}, {2});
  EXPECT_EQ(var_get<double>(&r), 2.0);
  // Here the NaN comes first and stays, because 5 > NaN is false. The outcome of MAX with a NaN
  // thus depends on the order of the rows.
  r = agg_over<double>(mx, {NaN, 5}, {});
  EXPECT_TRUE(std::isnan(var_get<double>(&r)));
}

TEST_F(FloatTypeTest, SortCompare_NullLastNaNBelow) {
  double one = 1, two = 2, nan = NaN;
  EXPECT_EQ(double_cmp(&two, 8, &one, 8), 1);
  EXPECT_EQ(double_cmp(&one, 8, &one, 8), 0);
  // A NaN on either side gives -1, so swapping the operands does not flip the sign as it does for
  // ordinary numbers.
  EXPECT_EQ(double_cmp(&nan, 8, &one, 8), -1);
  EXPECT_EQ(double_cmp(&one, 8, &nan, 8), -1);
  // A null pointer with length 0 stands for NULL, which sorts after everything tested here, NaN
  // included.
  EXPECT_EQ(double_cmp(nullptr, 0, &nan, 8), 1);
  EXPECT_EQ(double_cmp(&nan, 8, nullptr, 0), -1);
  float f = 1.5f;
  int16_t i = 1;
  // The byte lengths tell the compare which width each operand has: 4 for FLOAT, 2 for a 16-bit
  // integer. 1.5 against 1 must give 1, while cutting 1.5 to an integer would make them equal.
  EXPECT_EQ(w_doule_cmp_int_op(&f, 4, &i, 2), 1);
  EXPECT_EQ(w_doule_cmp_float_op(&two, 8, &f, 4), 1);
}

TEST_F(FloatTypeTest, AtofZm_AcceptsAndRejects) {
  // Parsing stops quietly at a second decimal point, so "1.2.3" is 1.2. Blanks around the number
  // are skipped, and text without digits such as "", "." or "-" is 0.
  struct {
    const char *text;
    double want;
  } ok[] = {{"12", 12},     {"-1.5", -1.5}, {"+.5", 0.5},  {"1e10", 1e10}, {"2.5E-3", 2.5e-3},
            {"12  ", 12},   {"1.2.3", 1.2}, {".", 0},      {"1e999", Inf}, {"", 0},
            {"   ", 0},     {"10e5", 1e6},  {"-", 0},      {"  007", 7},   {"0", 0}};
  for (auto &c : ok) {
    // Starts at a value that no row expects, so a row wanting 0 cannot pass without an assignment.
    double got = -99;
    EXPECT_EQ(raised([&] { got = atof_zm(c.text, (int)strlen(c.text)); }), 0) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  // An exponent needs digits after it and a number before it. "0e5" is refused although "10e5" is
  // read as 1e6, and words or hexadecimal forms that strtod would take, such as "nan" and "0x10",
  // are refused too.
  for (const char *bad : {"1e", "e5", "1e+", "1x", "1 2", "--1", "0e5", "1e5x", "nan", "0x10"})
    EXPECT_EQ(raised([&] { atof_zm(bad, (int)strlen(bad)); }), ERR_DATA_FORMAT) << bad;
}

TEST_F(FloatTypeTest, Casts_TextHexBinaryIntegers) {
  // The hex digits are the value's bytes in memory order, lowest byte first. 000000000000F03F is
  // the pattern 3FF0000000000000, which is 1.0, and 0000803F is 3F800000, which is 1.0 as a FLOAT.
  // Fourteen digits for a DOUBLE are refused, not padded.
  struct {
    const char *id;
    ConvFunc f;
    const char *text;
    int err;
    double want;
  } cases[] = {
      {"hex double", str_to_r8, "H000000000000F03F", 0, 1.0},
      {"hex lower", str_to_r8, "h000000000000f03f", 0, 1.0},
      {"hex short", str_to_r8, "H000000000000F0", ERR_DATA_FORMAT, 0},
      {"hex bad digit", str_to_r8, "H000000000000F0G3", ERR_DATA_FORMAT, 0},
      {"hex float", str_to_r4, "H0000803F", 0, 1.0},
      {"float text", str_to_r4, "0.1", 0, (double)0.1f},
      {"empty is zero", str_to_r8, "", 0, 0},
      {"rejected", str_to_r8, "1x", ERR_DATA_FORMAT, 0},
  };
  for (auto &c : cases) {
    ZMVar s = {}, r = {};
    SetData(&s, c.text, (uint32_t)strlen(c.text));
    EXPECT_EQ(raised([&] { c.f(&s, -1, &r); }), c.err) << c.id;
    if (c.err) continue;
    // The result's length picks the type to read, so one table serves both casts. The "float text"
    // row expects 0.1 after narrowing, which differs from the DOUBLE 0.1.
    double got = var_len(&r) == 4 ? var_get<float>(&r) : var_get<double>(&r);
    EXPECT_EQ(got, c.want) << c.id;
    var_release(&s);
  }
  // The whole text is read: casts used to cut it to 63 bytes (31 for
  // FLOAT), so 70 ones lost seven digits and trailing junk passed.
  std::string seventy(70, '1');
  ZMVar s = cell_text(seventy.c_str()), r = {};
  str_to_r8(&s, -1, &r);
  EXPECT_EQ(var_get<double>(&r), strtod(seventy.c_str(), nullptr));
  str_to_r4(&s, -1, &r);
  EXPECT_EQ(var_get<float>(&r), (float)strtod(seventy.c_str(), nullptr));
  struct {
    const char *id;
    ConvFunc f;
    std::string text;
    int err;
    double want;
  } longs[] = {
      {"zeros then 0.5", str_to_r8, std::string(70, '0') + "0.5", 0, 0.5},
      {"blanks then 2.5e1", str_to_r4, std::string(40, ' ') + "2.5e1", 0, 25.0},
      {"junk after 63", str_to_r8, std::string(70, '1') + "x", ERR_DATA_FORMAT, 0},
      {"junk after 31", str_to_r4, std::string(40, '0') + "1x", ERR_DATA_FORMAT, 0},
      {"exponent after 63", str_to_r8, "1" + std::string(69, '0') + "e-69", 0, 1.0},
  };
  for (auto &c : longs) {
    ZMVar t = {}, o = {};
    SetData(&t, c.text.data(), (uint32_t)c.text.size());
    EXPECT_EQ(raised([&] { c.f(&t, -1, &o); }), c.err) << c.id;
    if (c.err == 0) {
      double got = var_len(&o) == 4 ? var_get<float>(&o) : var_get<double>(&o);
      EXPECT_EQ(got, c.want) << c.id;
    }
    var_release(&t);
  }
  ZMVar n = {};
  str_to_r8(&n, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  // BINARY of exactly the width; integers to the nearest value.
  ZMVar b = {};
  double one = 1.0;
  SetData(&b, &one, 8);
  bin_to_r8(&b, -1, &r);
  EXPECT_EQ(var_get<double>(&r), 1.0);
  // The same 8 bytes do not fit a FLOAT: the width must match, and the cast neither cuts nor
  // converts.
  EXPECT_EQ(raised([&] { bin_to_r4(&b, -1, &r); }), ERR_DATA_FORMAT);
  // This is 2^53 + 1, which DOUBLE cannot hold. It lies halfway between two neighbours and rounds
  // to the even one, 2^53.
  ZMVar big = cell<int64_t>(9007199254740993LL);
  i8_to_r8(&big, -1, &r);
  EXPECT_EQ(var_get<double>(&r), 9007199254740992.0);
  // Narrowing a value too large for FLOAT gives infinity and raises nothing.
  ZMVar huge = cell(1e300);
  r8_to_r4(&huge, -1, &r);
  EXPECT_EQ(var_get<float>(&r), std::numeric_limits<float>::infinity());
  var_release(&s);
}

TEST_F(FloatTypeTest, TextForm_SixteenDigits) {
  // Sixteen significant digits keep 0.1 short, where seventeen would print 0.10000000000000001. A
  // FLOAT is widened first and printed with the same sixteen digits, so 0.1f shows its stored
  // value 0.1000000014901161.
  struct {
    ZMVar v;
    const char *want;
  } cases[] = {{cell(0.1), "0.1"},
               {cell(1e20), "1e+20"},
               {cell(123456789.125), "123456789.125"},
               {cell(0.1f), "0.1000000014901161"},
               {cell(-Inf), "-inf"},
               {cell(NaN), "nan"}};
  for (auto &c : cases) {
    ZMVar r = {};
    if (var_len(&c.v) == 4)
      float_to_str(&c.v, &r);
    else
      double_to_str(&c.v, &r);
    EXPECT_EQ(text_of(&r), c.want);
    var_release(&r);
  }
}

TEST_F(FloatTypeTest, Output_WireBytesBothModes) {
  // Character mode sends the text form and binary mode sends the value's bytes with the highest
  // first, 4 for FLOAT and 8 for DOUBLE. A NULL is four zero bytes with no value after them. The
  // binary strings state their length because they contain zero bytes.
  struct {
    const char *id;
    OutFunc f;
    ZMVar v;
    bool char_mode;
    std::string want;
  } cases[] = {
      {"float 0.1 char", float_output, cell(0.1f), true, wire("0.1")},
      {"double inf char", double_output, cell(Inf), true, wire("inf")},
      {"double 1/3 char", double_output, cell(1.0 / 3), true, wire("0.3333333333333333")},
      {"double 1 binary", double_output, cell(1.0), false,
       wire(std::string("\x3f\xf0\0\0\0\0\0\0", 8))},
      {"float 1 binary", float_output, cell(1.0f), false, wire(std::string("\x3f\x80\0\0", 4))},
      {"null", double_output, cell_null(), true, std::string(4, '\0')},
  };
  for (auto &c : cases) {
    // Each row gets a new session, so out holds the bytes of this row alone.
    FakeSession s;
    s.char_results = c.char_mode;
    c.f(&c.v, as_dbc(&s));
    EXPECT_EQ(s.out, c.want) << c.id;
  }
}
