// NUMERIC operators and functions: arithmetic with its scales and errors,
// NULL operands, comparisons and BETWEEN, the rounding functions, BITAND,
// TO_NUMBER, cell lengths inline and out of line, the client wire text, the
// range compares against integers and floating values, and the casts out
// of NUMERIC.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "types/decimal.h"
#include "types/numeric_type.h"
#include "types_env.h"
#include "numeric_env.h"

namespace {

// Runs the NUMERIC code mostly through tables: decimal texts become cells with num(), go to the
// function under test, and come back as text through num_text() for comparison. The text drops
// trailing zeros, so the stored scale is checked apart from it. call1 and call2 also catch a
// raised error, which lets failing rows run in the same loop as good ones. SQL comparisons leave a
// three-valued truth in a cell, read by num_truth, while the w_ range compares take raw images
// with a width and return a plain -1, 0 or 1.
class NumericTest : public TypesTest {};

// Truth value of a comparison result: 1, 0 or -1 for unknown.
int num_truth(const ZMVar *r) { return (int8_t)r->data.b[0]; }

// Result cell and error number of one operator call. The cell starts zeroed, which reads as NULL,
// and err stays 0 when nothing is raised. The struct has no destructor, so a result that owns a
// buffer has to be released by the caller.
struct Outcome {
  ZMVar r = {};
  int err = 0;
};

// Binary operators take their operands as one array, left operand first. The call runs inside
// raised(), which turns an error into a number, so a row that fails does not end the test.
Outcome call2(OpFunc f, const char *a, const char *b) {
  ZMVar args[2] = {num(a), num(b)};
  Outcome out;
  out.err = raised([&] { f(args, &out.r); });
  return out;
}

// A unary operator gets the address of a single cell where a binary one gets an array, so no
// second operand is set up.
Outcome call1(OpFunc f, const char *a) {
  ZMVar arg = num(a);
  Outcome out;
  out.err = raised([&] { f(&arg, &out.r); });
  return out;
}


}  // namespace

// Value and scale are separate expectations: 10 / 4 prints as 2.5 yet carries 6 places. MOD is
// negative when the operand signs differ, so -7 mod -2 is 1 and 7 mod -2 is -1, unlike the % of
// C++, which follows the dividend. Twice MAX38 has 39 digits but is below 2^128 (about 3.4e38) and
// is accepted; its square is not. NULL mod 0 is NULL without an error, so the NULL operand wins
// over the zero divisor.
TEST_F(NumericTest, Arithmetic_ResultsScalesAndErrors) {
  struct {
    const char *id;
    OpFunc f;
    const char *a, *b;
    int err;
    const char *want;  // text of the result (written before an error too)
    int scale;         // -1: not checked
  } cases[] = {
      {"add", numeric_add_n, "1.5", "2.25", 0, "3.75", 2},
      {"add opposite gives zero", numeric_add_n, "5", "-5", 0, "0", -1},
      {"add opposite gives zero 2", numeric_add_n, "-5", "5", 0, "0", -1},
      {"sub", numeric_sub_n, "1", "0.001", 0, "0.999", 3},
      {"mul scale is the sum", numeric_mul_n, "1.5", "0.25", 0, "0.375", 3},
      {"div of integers has 6 places", numeric_div_n, "10", "4", 0, "2.5", 6},
      {"div 1/3", numeric_div_n, "1", "3", 0, "0.333333", 6},
      {"div 2/3 rounds half up", numeric_div_n, "2", "3", 0, "0.666667", 6},
      {"div 1.5/0.25", numeric_div_n, "1.5", "0.25", 0, "6", 4},
      {"mod -7 2", numeric_mod_n, "-7", "2", 0, "-1", 0},
      {"mod -7 -2", numeric_mod_n, "-7", "-2", 0, "1", 0},
      {"mod 7 -2", numeric_mod_n, "7", "-2", 0, "-1", 0},
      {"mod larger scale", numeric_mod_n, "7.5", "2", 0, "1.5", 1},
      {"div by zero", numeric_div_n, "1", "0", ERR_DIV_ZERO, nullptr, -1},
      {"mod by zero", numeric_mod_n, "1", "0", ERR_DIV_ZERO, nullptr, -1},
      {"mod by zero with scale", numeric_mod_n, "1", "0.00", ERR_DIV_ZERO, nullptr, -1},
      {"mul beyond 128 bits", numeric_mul_n, MAX38, MAX38, ERR_DATA_LEN, nullptr, -1},
      {"add within 128 bits", numeric_add_n, MAX38, MAX38, 0,
       "199999999999999999999999999999999999998", 0},
      {"null left", numeric_add_n, "NULL", "1", 0, "NULL", -1},
      {"null right", numeric_div_n, "1", "NULL", 0, "NULL", -1},
      {"null mod", numeric_mod_n, "NULL", "0", 0, "NULL", -1},
  };
  for (auto &c : cases) {
    Outcome run = call2(c.f, c.a, c.b);
    EXPECT_EQ(run.err, c.err) << c.id;
    // The rows that expect an error have a null want, so for them only the error number is
    // compared.
    if (c.want) {
      EXPECT_EQ(num_text(&run.r), c.want) << c.id;
    }
    if (c.scale >= 0) {
      EXPECT_EQ(num_scale(&run.r), c.scale) << c.id;
    }
    // A result of more than 7 magnitude bytes, such as the sum of two MAX38, lies in a buffer of
    // its own, which is given back before the next row.
    var_release(&run.r);
  }
}

// Negating 0 sets the sign bit on a zero magnitude. Such a cell must still behave as zero
// everywhere: it prints without a minus, its sign is 0 and it equals a plain 0.
TEST_F(NumericTest, Unary_AbsSign_NegativeZero) {
  Outcome neg0 = call1(numeric_ssub, "0");
  EXPECT_EQ(num_text(&neg0.r), "0");
  EXPECT_NE((uint8_t)var_ptr(&neg0.r)[0] & DEC_SIGN, 0);  // a negative zero
  ZMVar s = {};
  numeric_sign(&neg0.r, &s);
  // SIGN answers with a 4-byte integer, not a NUMERIC, so its result is read with var_get and not
  // with num_text.
  EXPECT_EQ(var_len(&s), 4u);
  EXPECT_EQ(var_get<int32_t>(&s), 0);
  ZMVar z = {};
  ZMVar eq[2] = {neg0.r, num("0")};
  numeric_e_cmp_n(eq, &z);
  EXPECT_EQ(num_truth(&z), 1);

  struct {
    const char *id;
    OpFunc f;
    const char *a, *want;
    int scale;
  } cases[] = {
      {"abs keeps scale", numeric_abs, "-0.50", "0.5", 2},
      {"abs positive", numeric_abs, "3", "3", 0},
      {"minus", numeric_ssub, "2.5", "-2.5", 1},
      {"minus negative", numeric_ssub, "-2.5", "2.5", 1},
      {"plus", numeric_sadd, "-7.25", "-7.25", 2},
      {"abs null", numeric_abs, "NULL", "NULL", -1},
      {"minus null", numeric_ssub, "NULL", "NULL", -1},
  };
  for (auto &c : cases) {
    Outcome run = call1(c.f, c.a);
    EXPECT_EQ(run.err, 0) << c.id;
    EXPECT_EQ(num_text(&run.r), c.want) << c.id;
    if (c.scale >= 0) {
      EXPECT_EQ(num_scale(&run.r), c.scale) << c.id;
    }
  }
  // The sign comes from the value and not from its integer part: -0.001 gives -1 although it
  // truncates to 0, and 0.00 gives 0 whatever its scale.
  struct {
    const char *a;
    int32_t want;
  } signs[] = {{"-0.001", -1}, {"0.00", 0}, {"12", 1}, {"-1e30", -1}};
  for (auto &c : signs) {
    ZMVar a = num(c.a), r = {};
    numeric_sign(&a, &r);
    EXPECT_EQ(var_get<int32_t>(&r), c.want) << c.a;
  }
  ZMVar n = num("NULL"), r = {};
  numeric_sign(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Rounding changes the digits but not the scale: 2.5 becomes 3 and still has scale 1. The negative
// rows tell the functions apart: for -2.5, round and floor give -3, while trunc and ceiling give
// -2.
TEST_F(NumericTest, Rounding_HalfAwayFromZero_KeepsScale) {
  struct {
    const char *id;
    OpFunc f;
    const char *a;
    const char *want;
    int scale;
  } one[] = {
      {"round -2.5", numeri_round, "-2.5", "-3", 1},
      {"round 2.5", numeri_round, "2.5", "3", 1},
      {"round 2.49", numeri_round, "2.49", "2", 2},
      {"trunc -2.5", numeri_trunc, "-2.5", "-2", 1},
      {"trunc 2.5", numeri_trunc, "2.5", "2", 1},
      {"floor -2.5", numeric_floor, "-2.5", "-3", 1},
      {"floor 2.5", numeric_floor, "2.5", "2", 1},
      {"ceil -2.5", numeric_ceiling, "-2.5", "-2", 1},
      {"ceil 2.5", numeric_ceiling, "2.5", "3", 1},
      {"ceil integer", numeric_ceiling, "7", "7", 0},
      {"floor null", numeric_floor, "NULL", "NULL", -1},
  };
  for (auto &c : one) {
    Outcome run = call1(c.f, c.a);
    EXPECT_EQ(run.err, 0) << c.id;
    EXPECT_EQ(num_text(&run.r), c.want) << c.id;
    if (c.scale >= 0) {
      EXPECT_EQ(num_scale(&run.r), c.scale) << c.id;
    }
  }
  struct {
    const char *a;
    // Places kept after the point; a negative count rounds to the left of it. With -2, 1250 goes
    // to 1300 because 50 is half of 100, and 1249.9 to 1200 because 49.9 is less. A count above
    // the operand's scale leaves the value alone, even the largest int32_t, so the count must not
    // overflow on the way.
    int32_t digits;
    const char *want;
    int scale;
  } two[] = {
      {"1.25", 1, "1.3", 2},           {"-1.25", 1, "-1.3", 2},
      {"1.2345", 2, "1.23", 4},        {"1", 5, "1", 0},
      {"1250", -2, "1300", 0},         {"1249.9", -2, "1200", 1},
      {"1.5", 2147483647, "1.5", 1},   {"0.125", 2, "0.13", 3},
  };
  for (auto &c : two) {
    ZMVar args[2] = {num(c.a), cell<int32_t>(c.digits)}, r = {};
    EXPECT_EQ(raised([&] { numeri_round1(args, &r); }), 0) << c.a;
    EXPECT_EQ(num_text(&r), c.want) << c.a << " " << c.digits;
    EXPECT_EQ(num_scale(&r), c.scale) << c.a << " " << c.digits;
  }
  // A NULL digit count makes the result NULL although the number itself is known.
  ZMVar args[2] = {num("1.5"), cell_null()}, r = {};
  numeri_round1(args, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Operands are compared after their scales are brought together: 0.1 is greater than 0.09 although
// its bare digit 1 is less than 9. 1e20 is one more than the twenty nines, which a compare through
// double could not tell.
TEST_F(NumericTest, Comparisons_ByValue_NullUnknown) {
  struct {
    OpFunc f;
    const char *a, *b;
    int want;
  } cases[] = {
      {numeric_e_cmp_n, "1.50", "1.5", 1},   {numeric_ne_cmp_n, "1.50", "1.5", 0},
      {numeric_g_cmp_n, "-1", "-2", 1},      {numeric_l_cmp_n, "-1", "-2", 0},
      {numeric_ge_cmp_n, "2", "2.000", 1},   {numeric_le_cmp_n, "1e20", "99999999999999999999", 0},
      {numeric_l_cmp_n, "-0.001", "0", 1},   {numeric_g_cmp_n, "0.1", "0.09", 1},
      {numeric_e_cmp_n, "NULL", "1", -1},    {numeric_ne_cmp_n, "1", "NULL", -1},
      {numeric_l_cmp_n, "NULL", "NULL", -1},
  };
  for (auto &c : cases) {
    Outcome run = call2(c.f, c.a, c.b);
    // Unknown is a value in the cell, not a NULL cell, so the result must be non-null even for the
    // rows with NULL operands.
    EXPECT_FALSE(var_is_null(&run.r));
    EXPECT_EQ(num_truth(&run.r), c.want) << c.a << " ? " << c.b;
  }
}

// The first digit of the function's name says whether the lower bound is included, the second
// digit the upper one. So 5 in 1..5 is false for num_between10 and true for num_between11. Bounds
// match by value, so 5.00 meets the bound 5.
TEST_F(NumericTest, Between_BoundsIncludedAsNamed) {
  struct {
    OpFunc f;
    const char *x, *lo, *hi;
    int want;
  } cases[] = {
      {num_between10, "5", "1", "5", 0},    {num_between11, "5", "1", "5", 1},
      {num_between01, "1", "1", "5", 0},    {num_between00, "3", "1", "5", 1},
      {num_between10, "1.0", "1", "5", 1},  {num_between01, "5.00", "1", "5", 1},
      {num_between00, "5", "1", "5", 0},    {num_between11, "0", "1", "5", 0},
      {num_between11, "1", "NULL", "2", -1}, {num_between11, "NULL", "1", "2", -1},
      {num_between00, "9", "1", "NULL", -1},
  };
  for (auto &c : cases) {
    // The operand order is fixed: the tested value, then the lower bound, then the upper bound.
    ZMVar args[3] = {num(c.x), num(c.lo), num(c.hi)}, r = {};
    c.f(args, &r);
    EXPECT_EQ(num_truth(&r), c.want) << c.x << " in " << c.lo << ".." << c.hi;
  }
}

// The NUMERIC operand is cut toward zero to a 64-bit integer before the AND: -12.9 becomes -12,
// whose low byte is 0xF4, so AND 255 gives 244. The range is judged after the cut, so
// -9223372036854775808.9 still passes as INT64_MIN, while one whole unit lower raises
// ERR_DATA_LEN.
TEST_F(NumericTest, BitAnd_TwosComplement_RangeError) {
  struct {
    const char *a;
    int64_t b;
    int err;
    int64_t want;
  } cases[] = {
      {"12.9", 10, 0, 8},
      {"-1", 1, 0, 1},
      {"-12.9", 255, 0, 244},
      {"9223372036854775807", -1, 0, INT64_MAX},
      {"-9223372036854775808.9", -1, 0, INT64_MIN},
      {"1e19", 1, ERR_DATA_LEN, 0},
      {"-9223372036854775809", 1, ERR_DATA_LEN, 0},
  };
  for (auto &c : cases) {
    ZMVar args[2] = {num(c.a), cell<int64_t>(c.b)}, r = {};
    EXPECT_EQ(raised([&] { bit_and_num(args, &r); }), c.err) << c.a;
    if (!c.err) {
      EXPECT_EQ(var_len(&r), 8u);
      EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.a;
    }
  }
  ZMVar args[2] = {num("3"), cell_null()}, r = {};
  bit_and_num(args, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// The cell keeps the image up to its highest non-zero magnitude byte: up to
// 7 magnitude bytes lie in the data word, more in the cell's own buffer.
TEST_F(NumericTest, CellLength_InlineOrOwnBuffer) {
  struct {
    const char *v;
    // One flag byte plus the magnitude bytes, with at least one of those even for 0. So 255 takes
    // 2 bytes and 256 takes 3; 10^20 lies between 2^64 and 2^72, needs 9 magnitude bytes and takes
    // 10.
    uint32_t len;
    bool out_of_line;
  } cases[] = {
      {"0", 2, false},
      {"255", 2, false},
      {"256", 3, false},
      {"72057594037927935", 8, false},      // 2^56 - 1: 7 magnitude bytes
      {"72057594037927936", 9, true},       // 2^56
      {"100000000000000000000", 10, true},  // 10^20: 9 magnitude bytes
      {"99999999999999999999999999999999999999", 17, true},
  };
  for (auto &c : cases) {
    Decimal d;
    ASSERT_EQ(str2numeric(c.v, (int)strlen(c.v), &d, DEC_UNCONSTRAINED), DEC_OK) << c.v;
    // Adding zero keeps the value, so the sum must have exactly the length expected for the parsed
    // text.
    ZMVar zero = num("0"), args[2] = {zero, {}}, r = {};
    var_set_decimal(&args[1], &d);
    numeric_add_n(args, &r);  // results are stored as every result is
    EXPECT_EQ(var_len(&r), c.len) << c.v;
    EXPECT_EQ((r.len & VF_OUT_OF_LINE) != 0, c.out_of_line) << c.v;
    EXPECT_EQ(num_text(&r), c.v);
    // Unary operators copy at the operand's length, growing the result's
    // own buffer when it was short.
    ZMVar neg = {};
    numeric_ssub(&r, &neg);
    EXPECT_EQ(var_len(&neg), c.len) << c.v;
    EXPECT_EQ((neg.len & VF_OUT_OF_LINE) != 0, c.out_of_line) << c.v;
    // Released only now because the negation above reads r as its operand.
    var_release(&r);
    var_release(&neg);
  }
}

TEST_F(NumericTest, ToNumber_CopiesTheCell) {
  ZMVar big = num("123456789012345678901.5"), r = {};
  num_to_number(&big, &r);
  // Asserted first, because the memcmp below reads var_len(&r) bytes from both cells.
  ASSERT_EQ(var_len(&r), var_len(&big));
  EXPECT_EQ(memcmp(var_ptr(&r), var_ptr(&big), var_len(&r)), 0);
  // The value has 9 magnitude bytes and so lies out of line. The copy needs its own buffer; with a
  // shared pointer, a change or release of one cell would reach the other.
  EXPECT_NE(var_ptr(&r), var_ptr(&big));
  ZMVar n = num("NULL");
  // r still holds the long number here, so the NULL has to replace an earlier result.
  num_to_number(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// A damaged cell (wrong length) is read as at most 17 bytes.
TEST_F(NumericTest, DamagedLength_ReadSafely) {
  ZMVar wide = {}, r = {};
  char bytes[40] = {};
  bytes[1] = 7;  // flags 0, magnitude 7
  // The cell claims 40 bytes, more than the longest image of one flag byte and 16 magnitude bytes.
  // The bytes after the 7 are zero, so the value read is 7 and the sum 8.
  SetData(&wide, bytes, sizeof bytes);
  ZMVar args[2] = {wide, num("1")};
  numeric_add_n(args, &r);
  EXPECT_EQ(num_text(&r), "8");
  ZMVar one_byte = {};
  // Only the flag byte is present. The absent magnitude counts as 0, and the negated result prints
  // as 0.
  SetData(&one_byte, bytes, 1);
  numeric_ssub(&one_byte, &r);
  EXPECT_EQ(num_text(&r), "0");
}

TEST_F(NumericTest, Output_CanonicalTextInBothModes) {
  FakeSession s;
  ZMVar v = num("123.4500");
  numeric_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, wire("123.45"));  // length 6
  // Output is appended to the session's buffer, so it is emptied before the second mode; the three
  // calls below then add up in one string.
  s.out.clear();
  s.char_results = true;
  ZMVar neg = num("-0.05"), zero = num("0.000"), nul = num("NULL");
  numeric_output(&neg, as_dbc(&s));
  numeric_output(&zero, as_dbc(&s));
  numeric_output(&nul, as_dbc(&s));
  // NULL is sent as four zero bytes with no text after them, which differs from the wire form of
  // the text 0.
  EXPECT_EQ(s.out, wire("-0.05") + wire("0") + std::string(4, '\0'));
  // The descriptor names this output and the decimal sort compare.
  EXPECT_EQ(SysTypeNum->output_func, numeric_output);
  EXPECT_EQ(SysTypeNum->cmp_func, numeric_cmp);
}

TEST_F(NumericTest, RangeCompares_IntegersAndFloats) {
  // Parses a text into a bare Decimal image. These compares take a pointer and a length in place
  // of a cell, and for integers the width 1, 2, 4 or 8 selects the type that is read.
  auto img = [](const char *t, Decimal *d) {
    EXPECT_EQ(str2numeric(t, (int)strlen(t), d, DEC_UNCONSTRAINED), DEC_OK);
  };
  Decimal d;
  int8_t i1 = -3;
  int16_t i2 = 300;
  int32_t i4 = 2;
  int64_t i8 = INT64_MIN;
  img("-3.0", &d);
  EXPECT_EQ(w_numeric_cmp_int_op(&d, DEC_LEN, &i1, 1), 0);
  EXPECT_EQ(w_int_cmp_numeric_op(&i1, 1, &d, DEC_LEN), 0);
  img("2.5", &d);
  EXPECT_EQ(w_numeric_cmp_int_op(&d, DEC_LEN, &i4, 4), 1);
  EXPECT_EQ(w_int_cmp_numeric_op(&i4, 4, &d, DEC_LEN), -1);
  EXPECT_EQ(w_numeric_cmp_int_op(&d, DEC_LEN, &i2, 2), -1);
  // The integer parts are equal here, so only the fraction makes the image smaller than INT64_MIN;
  // a compare that first cut the image to an integer would answer 0.
  img("-9223372036854775808.5", &d);
  EXPECT_EQ(w_numeric_cmp_int_op(&d, DEC_LEN, &i8, 8), -1);
  // NULL sorts last: a null image is greater, a null integer is greater.
  EXPECT_EQ(w_numeric_cmp_int_op(nullptr, 0, &i4, 4), 1);
  EXPECT_EQ(w_numeric_cmp_int_op(&d, DEC_LEN, nullptr, 0), -1);
  // The null pointer decides, not the width: a width of 4 with no data still counts as NULL.
  EXPECT_EQ(w_int_cmp_numeric_op(nullptr, 4, &d, DEC_LEN), 1);
  EXPECT_EQ(w_numeric_cmp_int_op(nullptr, 0, nullptr, 0), 0);

  // The floating value is brought to a fixed number of places before the compare, 9 for a double
  // and 6 for a float. Values that no NUMERIC can hold still get an order: infinities lie beyond
  // every number on their side, 1e39 is greater than 1, and NaN is greater too.
  struct {
    const char *n;
    double x;
    bool is_float;
    int want;
  } reals[] = {
      {"0.1", 0.1, false, 0},                    // the double becomes 0.100000000
      {"0.1234567891", 0.1234567891, false, 1},  // 0.123456789 after truncation
      {"0.5", 0.5, true, 0},
      {"0.1", 0.1, true, 0},                     // 0.100000 with 6 places
      {"-2", -1.5, false, -1},
      {"1e30", HUGE_VAL, false, -1},
      {"-1e30", -HUGE_VAL, false, 1},
      {"1", 1e39, false, -1},
      {"1", std::nan(""), false, -1},
  };
  for (auto &c : reals) {
    img(c.n, &d);
    float f = (float)c.x;
    const void *p = c.is_float ? (const void *)&f : (const void *)&c.x;
    // The width is all that tells the compare whether p points to a float or a double, so it must
    // change together with p.
    int w = c.is_float ? 4 : 8;
    EXPECT_EQ(w_numeric_cmp_r_op(&d, DEC_LEN, p, w), c.want) << c.n << " vs " << c.x;
    // Swapping the operands must negate the answer exactly, or a range would be ordered
    // differently depending on which side the column stands.
    EXPECT_EQ(w_r_cmp_numeric_op(p, w, &d, DEC_LEN), -c.want) << c.n << " vs " << c.x;
  }
  img("1", &d);
  EXPECT_EQ(w_numeric_cmp_r_op(&d, DEC_LEN, nullptr, 8), -1);
  EXPECT_EQ(w_r_cmp_numeric_op(nullptr, 8, &d, DEC_LEN), 1);
}

// Integer casts cut toward zero first and check the target's range afterwards: 127.9 fits one byte
// as 127, and 128 raises ERR_DATA_LEN. The casts to float and double are compared without a
// tolerance.
TEST_F(NumericTest, Casts_IntegersFloatsBoolean) {
  struct {
    const char *id;
    ConvFunc f;
    const char *v;
    int err;
    int64_t want;
  } ints[] = {
      {"i1 truncates", num_to_i1, "127.9", 0, 127},
      {"i1 negative", num_to_i1, "-128.5", 0, -128},
      {"i1 overflow", num_to_i1, "128", ERR_DATA_LEN, 0},
      {"i2", num_to_i2, "-32768", 0, -32768},
      {"i2 overflow", num_to_i2, "32768", ERR_DATA_LEN, 0},
      {"i4", num_to_i4, "2147483647.99", 0, 2147483647},
      {"i4 overflow", num_to_i4, "-2147483649", ERR_DATA_LEN, 0},
      {"i8", num_to_i8, "-9223372036854775808", 0, INT64_MIN},
      {"i8 overflow", num_to_i8, "9223372036854775808", ERR_DATA_LEN, 0},
      {"i8 fraction", num_to_i8, "-0.99", 0, 0},
  };
  for (auto &c : ints) {
    ZMVar s = num(c.v), r = {};
    EXPECT_EQ(raised([&] { c.f(&s, -1, &r); }), c.err) << c.id;
    if (c.err) {
      // A failed cast leaves the result NULL. There is then no value to read, so the row ends here
      // before the switch on the width.
      EXPECT_TRUE(var_is_null(&r)) << c.id;
      continue;
    }
    int64_t got = 0;
    // The length of the result tells which integer type was written. Reading it with that signed
    // type keeps the sign when it is widened to int64_t.
    switch (var_len(&r)) {
      case 1: got = var_get<int8_t>(&r); break;
      case 2: got = var_get<int16_t>(&r); break;
      case 4: got = var_get<int32_t>(&r); break;
      case 8: got = var_get<int64_t>(&r); break;
      default: ADD_FAILURE() << c.id << " width " << var_len(&r);
    }
    EXPECT_EQ(got, c.want) << c.id;
  }
  struct {
    const char *v;
    double want;
  } reals[] = {{"-1.5", -1.5}, {"0.5", 0.5}, {"1152921504606846976", 1152921504606846976.0},
               {"0.1", 0.1},   {"123.45", 123.45}};
  for (auto &c : reals) {
    ZMVar s = num(c.v), r = {};
    num_to_r8(&s, -1, &r);
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_EQ(var_get<double>(&r), c.want) << c.v;
    // r still holds the 8-byte double, so this cast must also set the length back to 4.
    num_to_r4(&s, -1, &r);
    EXPECT_EQ(var_len(&r), 4u);
    EXPECT_EQ(var_get<float>(&r), (float)c.want) << c.v;
  }
  // The fraction is cut off before the value is judged: 0.9 and -0.5 give 0, 1.5 gives 1. Of the
  // negative results only -1 is accepted, as unknown. A value such as 2 raises ERR_DATA_FORMAT,
  // not the ERR_DATA_LEN of the integer casts.
  struct {
    const char *v;
    int err;
    uint8_t want;
  } bools[] = {{"0.9", 0, 0},   {"1.5", 0, 1},           {"-1", 0, BOOL_UNKNOWN},
               {"-0.5", 0, 0},  {"2", ERR_DATA_FORMAT, 0}, {"-2", ERR_DATA_FORMAT, 0}};
  for (auto &c : bools) {
    ZMVar s = num(c.v), r = {};
    EXPECT_EQ(raised([&] { num_to_bool(&s, -1, &r); }), c.err) << c.v;
    if (c.err) {
      EXPECT_TRUE(var_is_null(&r)) << c.v;
    } else {
      EXPECT_EQ(r.data.b[0], c.want) << c.v;
    }
  }
  for (ConvFunc f : {num_to_i1, num_to_i8, num_to_r4, num_to_r8, num_to_bool}) {
    // The result starts as 5 and not as an empty cell, so the check passes only if the cast itself
    // writes the NULL.
    ZMVar s = num("NULL"), r = cell<int32_t>(5);
    f(&s, -1, &r);
    EXPECT_TRUE(var_is_null(&r));
  }
  // The conversion matrix reaches these casts.
  EXPECT_EQ(get_convertor(TID_NUM, TID_I4), num_to_i4);
  EXPECT_EQ(get_convertor(TID_NUM, TID_BOOL), num_to_bool);
  EXPECT_EQ(get_convertor(TID_NUM, TID_R8), num_to_r8);
}
