// The integer types: arithmetic and comparisons with their errors, BETWEEN,
// ABS and SIGN, aggregates, sort compares, casts, text form and the client
// wire bytes in both result modes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "types/int_type.h"
#include "types/str_int.h"
#include "types_env.h"

namespace {

// Adds nothing to TypesTest but its own suite name. The tests build operand cells, call the
// routines directly, under raised() where an error number matters, and read the result cell at the
// width expected of the routine.
class IntTypeTest : public TypesTest {};


// Runs a two-operand routine; returns the raised error number.
template <class T>
int run2(OpFunc f, T a, T b, ZMVar *r) {
  // T sets the width of both cells and has to match what f reads; nothing here checks that. The
  // return value is 0 when f raises nothing.
  ZMVar args[2] = {cell<T>(a), cell<T>(b)};
  return raised([&] { f(args, r); });
}

}  // namespace

TEST_F(IntTypeTest, Arithmetic_ResultsAndErrors) {
  // INTEGER + and * give BIGINT, so 2147483647 + 1 is 2147483648 without an error, while - stays
  // at 4 bytes and raises when the result does not fit. The remainder takes the sign of the
  // dividend: -7 % 3 is -1 and 7 % -3 is 1. The smallest value % -1 must give 0 although the plain
  // C++ expression is undefined, so the routines have to treat it apart.
  struct {
    const char *id;
    OpFunc f;
    int64_t a, b;
    bool wide;   // operands BIGINT, else INTEGER
    int err;
    int width;   // of the result
    int64_t want;
  } cases[] = {
      {"int+int widens", int_add_i, I32MAX, 1, false, 0, 8, 2147483648LL},
      {"int*int widens", int_mul_i, 65536, 65536, false, 0, 8, 4294967296LL},
      {"int-int", int_sub_i, 5, 7, false, 0, 4, -2},
      {"int-int overflow", int_sub_i, I32MIN, 1, false, ERR_DATA_LEN, 0, 0},
      {"int%", int_mod_i, -7, 3, false, 0, 4, -1},
      {"int% negative divisor", int_mod_i, 7, -3, false, 0, 4, 1},
      {"int% min by -1", int_mod_i, I32MIN, -1, false, 0, 4, 0},
      {"int% zero", int_mod_i, 5, 0, false, ERR_DIV_ZERO, 0, 0},
      {"long+long", long_add_l, 3, 4, true, 0, 8, 7},
      {"long+long overflow", long_add_l, I64MAX, 1, true, ERR_DATA_LEN, 0, 0},
      {"long-long overflow", long_sub_l, I64MIN, 1, true, ERR_DATA_LEN, 0, 0},
      {"long*long overflow", long_mul_l, I64MAX, 2, true, ERR_DATA_LEN, 0, 0},
      {"long*long", long_mul_l, -3, 4, true, 0, 8, -12},
      {"long% min by -1", long_mod, I64MIN, -1, true, 0, 8, 0},
      {"long% zero", long_mod, 1, 0, true, ERR_DIV_ZERO, 0, 0},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    int err = c.wide ? run2<int64_t>(c.f, c.a, c.b, &r) : run2<int32_t>((OpFunc)c.f, (int32_t)c.a, (int32_t)c.b, &r);
    EXPECT_EQ(err, c.err) << c.id;
    if (c.err) continue;
    ASSERT_EQ((int)var_len(&r), c.width) << c.id;
    int64_t got = c.width == 8 ? var_get<int64_t>(&r) : var_get<int32_t>(&r);
    EXPECT_EQ(got, c.want) << c.id;
  }
}

TEST_F(IntTypeTest, Division_GivesDouble) {
  ZMVar r = {};
  EXPECT_EQ(run2<int32_t>(int_div_i, 7, 2, &r), 0);
  EXPECT_EQ(var_len(&r), 8u);
  EXPECT_EQ(var_get<double>(&r), 3.5);
  EXPECT_EQ(run2<int32_t>(int_div_i, 5, 0, &r), ERR_DIV_ZERO);
  EXPECT_EQ(run2<int64_t>(long_div_l, -9, 2, &r), 0);
  EXPECT_EQ(var_get<double>(&r), -4.5);
}

TEST_F(IntTypeTest, NullOperands_NullOrUnknown) {
  // The calls pick their operands from one array: BETWEEN reads 1, NULL, 3, the two-operand calls
  // read 1, NULL, and args + 1 starts at the NULL. Arithmetic answers NULL, but comparisons answer
  // a one-byte unknown that is itself not NULL.
  ZMVar args[3] = {cell<int32_t>(1), cell_null(), cell<int32_t>(3)}, r = {};
  int_add_i(args, &r);
  EXPECT_TRUE(var_is_null(&r));
  int_e_cmp_i(args, &r);
  EXPECT_FALSE(var_is_null(&r));
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  i4_between11(args, &r);
  EXPECT_EQ(r.data.b[0], BOOL_UNKNOWN);
  int_sign(args + 1, &r);
  EXPECT_TRUE(var_is_null(&r));
  int_div_i(args + 1, &r);  // NULL dividend: NULL, not a division error
  EXPECT_TRUE(var_is_null(&r));
}

TEST_F(IntTypeTest, Comparisons_AllWidths) {
  struct {
    OpFunc f;
    int64_t a, b;
    bool eight, want;
  } cases[] = {{tiny_l_cmp_t, -1, 1, false, true},   {tiny_ge_cmp_t, -128, 127, false, false},
               {short_ne_cmp_s, 5, 5, false, false}, {int_le_cmp_i, I32MIN, I32MIN, false, true},
               {long_g_cmp_l, I64MAX, I64MIN, true, true}, {long_e_cmp_l, 1, 2, true, false}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    auto &c = cases[i];
    ZMVar r = {};
    ZMVar args[2];
    // The function decides which cell width is built, so a tiny or short routine added to the
    // table needs its name in this chain; otherwise it would be handed 4- or 8-byte cells. The
    // eight flag only separates INTEGER from BIGINT.
    if (c.f == tiny_l_cmp_t || c.f == tiny_ge_cmp_t) {
      args[0] = cell<int8_t>((int8_t)c.a), args[1] = cell<int8_t>((int8_t)c.b);
    } else if (c.f == short_ne_cmp_s) {
      args[0] = cell<int16_t>((int16_t)c.a), args[1] = cell<int16_t>((int16_t)c.b);
    } else if (!c.eight) {
      args[0] = cell<int32_t>((int32_t)c.a), args[1] = cell<int32_t>((int32_t)c.b);
    } else {
      args[0] = cell<int64_t>(c.a), args[1] = cell<int64_t>(c.b);
    }
    c.f(args, &r);
    EXPECT_EQ(var_len(&r), 1u) << i;
    EXPECT_EQ(r.data.b[0], c.want ? 1 : 0) << i;
  }
}

TEST_F(IntTypeTest, Between_BoundsAndOrder) {
  struct {
    OpFunc f;
    int32_t v, lo, hi;
    int want;
  } cases[] = {{i4_between00, 5, 5, 9, 0}, {i4_between10, 5, 5, 9, 1}, {i4_between01, 5, 1, 5, 1},
               {i4_between00, 5, 1, 5, 0}, {i4_between11, 5, 5, 5, 1}, {i4_between11, 0, 1, 5, 0}};
  for (auto &c : cases) {
    // cell takes its width from the argument type, so v, lo and hi must stay int32_t to suit the
    // i4 routines. The two digits in the routine names are the low and the high bound, 1 meaning
    // included: 5 in 5..9 is false for 00 and true for 10.
    ZMVar args[3] = {cell(c.v), cell(c.lo), cell(c.hi)}, r = {};
    c.f(args, &r);
    EXPECT_EQ(r.data.b[0], c.want) << c.v << " " << c.lo << " " << c.hi;
  }
}

TEST_F(IntTypeTest, UnaryAbsSign_MinimumRaises) {
  ZMVar r = {};
  // An 8-bit integer ends at 127, so 128, the negative of -128, has no place in it; the smallest
  // INTEGER below has the same problem at 32 bits.
  ZMVar t = cell<int8_t>(-128);
  EXPECT_EQ(raised([&] { tiny_abs(&t, &r); }), ERR_DATA_LEN);
  // Mended: unary minus of the smallest value raises instead of wrapping.
  EXPECT_EQ(raised([&] { tiny_ssub(&t, &r); }), ERR_DATA_LEN);
  ZMVar i = cell<int32_t>(I32MIN);
  EXPECT_EQ(raised([&] { int_ssub(&i, &r); }), ERR_DATA_LEN);
  EXPECT_EQ(raised([&] { int_abs(&i, &r); }), ERR_DATA_LEN);
  ZMVar s = cell<int16_t>(-5);
  short_abs(&s, &r);
  EXPECT_EQ(var_len(&r), 2u);
  EXPECT_EQ(var_get<int16_t>(&r), 5);
  short_ssub(&s, &r);
  EXPECT_EQ(var_get<int16_t>(&r), 5);
  int_sadd(&i, &r);
  EXPECT_EQ(var_get<int32_t>(&r), I32MIN);
  ZMVar z = cell<int64_t>(0), n = cell<int64_t>(-9);
  // SIGN gives a 4-byte INTEGER even for a BIGINT operand, so the result is read as int32_t.
  long_sign(&z, &r);
  EXPECT_EQ(var_len(&r), 4u);
  EXPECT_EQ(var_get<int32_t>(&r), 0);
  long_sign(&n, &r);
  EXPECT_EQ(var_get<int32_t>(&r), -1);
}

TEST_F(IntTypeTest, Aggregates_MinMaxCount) {
  unsigned char st[9], other[9];
  // A zeroed 9-byte state is the empty state: int_min and long_max are used below without an ini
  // call. A buffer has to be cleared before it is reused, or the earlier group's value would take
  // part.
  auto fresh = [&](unsigned char *s) { memset(s, 0, 9); };
  ZMVar r = {};
  // No rows, or only NULLs: COUNT 0, MIN and MAX NULL.
  fresh(st);
  tiny_count_ini(st);
  ZMVar null_cell = {};
  tiny_count(st, &null_cell);
  tiny_count(st, nullptr);
  tiny_count_result(st, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 0);
  fresh(st);
  int_min(st, &null_cell);
  int_min_result(st, &r);
  EXPECT_TRUE(var_is_null(&r));
  // Values split over two states and merged.
  fresh(st);
  fresh(other);
  // tiny_count gets INTEGER cells here, as the count does not depend on the width. After the loop
  // st holds -2 and other holds 3; merging in the second states gives min(-2, -7) = -7 and 3 + 1 =
  // 4.
  for (int32_t v : {4, -2, 9}) {
    ZMVar c = cell(v);
    int_min(st, &c);
    tiny_count(other, &c);
  }
  unsigned char st2[9];
  fresh(st2);
  ZMVar c = cell<int32_t>(-7);
  int_min(st2, &c);
  int_min_merge(st, st2);
  int_min_result(st, &r);
  EXPECT_EQ(var_get<int32_t>(&r), -7);
  fresh(st2);
  tiny_count(st2, &c);
  tiny_count_merge(other, st2);
  tiny_count_result(other, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 4);
  fresh(st);
  fresh(st2);
  for (int64_t v : {I64MIN, int64_t(3)}) {
    ZMVar x = cell(v);
    long_max(st2, &x);
  }
  long_max_merge(st, st2);
  long_max_result(st, &r);
  EXPECT_EQ(var_get<int64_t>(&r), 3);
}

TEST_F(IntTypeTest, SortCompare_NullsLast) {
  std::vector<const int32_t *> vals;
  int32_t three = 3, minus = -1;
  vals = {&three, nullptr, &minus};
  // The comparator passes length 4 even for a null pointer, so NULL has to be recognized by the
  // pointer, not by a length of 0.
  std::sort(vals.begin(), vals.end(),
            [](const int32_t *a, const int32_t *b) { return int_cmp(a, 4, b, 4) < 0; });
  EXPECT_EQ(*vals[0], -1);
  EXPECT_EQ(*vals[1], 3);
  EXPECT_EQ(vals[2], nullptr);
  EXPECT_EQ(int_cmp(nullptr, 0, nullptr, 0), 0);
  int8_t small = -1;
  int64_t big = 5;
  EXPECT_EQ(w_int_cmp_int_op(&small, 1, &big, 8), -1);
  EXPECT_EQ(w_int_cmp_int_op(&big, 8, nullptr, 0), -1);
}

TEST_F(IntTypeTest, Casts_IntoIntegers) {
  // Floating values are checked against the range before the fraction is cut: 2147483647.9 raises
  // although cutting would make it fit, while 3.99 becomes 3 and -3.99 becomes -3. 2^63 must raise
  // too; I64MAX itself rounds to 2^63 as a double, so a check with <= would let it through. The
  // order of rows matters: the BINARY row is patched by its index, 21, after the table.
  struct {
    const char *id;
    ConvFunc f;
    ZMVar src;
    int err;
    int64_t want;  // read at the target width
    int width;
  } cases[] = {
      {"short 200 to tiny", i2_to_i1, cell<int16_t>(200), ERR_DATA_LEN, 0, 0},
      {"short -128 to tiny", i2_to_i1, cell<int16_t>(-128), 0, -128, 1},
      {"bigint 2^31 to int", i8_to_i4, cell<int64_t>(2147483648LL), ERR_DATA_LEN, 0, 0},
      {"bigint -2^31 to int", i8_to_i4, cell<int64_t>(I32MIN), 0, I32MIN, 4},
      {"tiny to bigint", i1_to_i8, cell<int8_t>(-3), 0, -3, 8},
      {"double 2147483647.9", r8_to_i4, cell<double>(2147483647.9), ERR_DATA_LEN, 0, 0},
      {"double -2147483648.0", r8_to_i4, cell<double>(-2147483648.0), 0, I32MIN, 4},
      {"double -0.7", r8_to_i4, cell<double>(-0.7), 0, 0, 4},
      {"double 3.99", r8_to_i4, cell<double>(3.99), 0, 3, 4},
      {"double -3.99", r8_to_i2, cell<double>(-3.99), 0, -3, 2},
      {"double 2^63", r8_to_i8, cell<double>(9223372036854775808.0), ERR_DATA_LEN, 0, 0},
      {"double -2^63", r8_to_i8, cell<double>(-9223372036854775808.0), 0, I64MIN, 8},
      {"double NaN", r8_to_i4, cell<double>(std::numeric_limits<double>::quiet_NaN()), ERR_DATA_LEN, 0, 0},
      {"float 127.5 to tiny", r4_to_i1, cell<float>(127.5f), ERR_DATA_LEN, 0, 0},
      {"float 127.0 to tiny", r4_to_i1, cell<float>(127.0f), 0, 127, 1},
      {"text 12a", str_to_i4, cell_text("12a"), ERR_DATA_FORMAT, 0, 0},
      {"text 99999999999", str_to_i4, cell_text("99999999999"), ERR_DATA_LEN, 0, 0},
      {"text +12.9", str_to_i4, cell_text(" +12.9 "), 0, 12, 4},
      {"text 1e3", str_to_i2, cell_text("1e3"), 0, 1000, 2},
      {"text -128", str_to_i1, cell_text("-128"), 0, -128, 1},
      {"text bigint min", str_to_i8, cell_text("-9223372036854775808"), 0, I64MIN, 8},
      {"binary 4 bytes", bin_to_i4, cell_text(std::string("\x01\0\0\0", 4).c_str()), 0, 1, 4},
  };
  // cell_text stops at the zero byte: build the BINARY value directly.
  SetData(&cases[21].src, "\x01\0\0\0", 4);
  for (auto &c : cases) {
    ZMVar r = {};
    EXPECT_EQ(raised([&] { c.f(&c.src, -1, &r); }), c.err) << c.id;
    if (c.err) continue;
    ASSERT_EQ((int)var_len(&r), c.width) << c.id;
    int64_t got = c.width == 1 ? var_get<int8_t>(&r)
                  : c.width == 2 ? var_get<int16_t>(&r)
                  : c.width == 4 ? var_get<int32_t>(&r)
                                 : var_get<int64_t>(&r);
    EXPECT_EQ(got, c.want) << c.id;
  }
  // Empty text becomes NULL without an error. The text reader returns 0 with status 0 for it, so
  // the cast has to make the distinction itself.
  ZMVar empty = {}, r = {};
  SetData(&empty, "", 0);
  str_to_i4(&empty, -1, &r);
  EXPECT_TRUE(var_is_null(&r));
  // BINARY needs the exact width of the target: 3 bytes for a 4-byte INTEGER raise and are not
  // padded.
  ZMVar three = {};
  SetData(&three, "\x01\0\0", 3);
  EXPECT_EQ(raised([&] { bin_to_i4(&three, -1, &r); }), ERR_DATA_FORMAT);
}

// Casts from text used to read only the first 31 bytes: a 33-character
// '000...0123' became INTEGER 1 and a long out-of-range text passed.
TEST_F(IntTypeTest, Casts_LongTextReadWhole) {
  const std::string z40(40, '0'), b50(50, ' ');
  // The limit of 38 digits does not count leading zeros: forty zeros and 127 pass, while 12.
  // followed by 60 nines raises although its whole part is 12. With 30 nines it is cut to 12. The
  // exponent row is 100000e-5, which is 1.
  struct {
    const char *id;
    ConvFunc f;
    std::string text;
    int err;
    int64_t want;
    int width;
  } cases[] = {
      {"33 chars of leading zeros", str_to_i4, std::string(30, '0') + "123", 0, 123, 4},
      {"blanks around", str_to_i4, b50 + "-77" + b50, 0, -77, 4},
      {"long zeros to tiny", str_to_i1, z40 + "127", 0, 127, 1},
      {"long zeros to bigint", str_to_i8, z40 + "9223372036854775807", 0, I64MAX, 8},
      {"fraction past 31 bytes", str_to_i2, "12." + std::string(30, '9'), 0, 12, 2},
      {"more than 38 digits", str_to_i2, "12." + std::string(60, '9'), ERR_DATA_LEN, 0, 0},
      {"out of range after 31", str_to_i4, z40 + "2147483648", ERR_DATA_LEN, 0, 0},
      {"bad char after 31", str_to_i4, z40 + "12x", ERR_DATA_FORMAT, 0, 0},
      {"bad char after 63", str_to_i8, b50 + z40 + "1 2", ERR_DATA_FORMAT, 0, 0},
      {"long exponent text", str_to_i4, z40 + "1" + std::string(5, '0') + "e-5", 0, 1, 4},
  };
  for (auto &c : cases) {
    ZMVar s = {}, r = {};
    SetData(&s, c.text.data(), (uint32_t)c.text.size());
    EXPECT_EQ(raised([&] { c.f(&s, -1, &r); }), c.err) << c.id;
    if (c.err == 0) {
      ASSERT_EQ((int)var_len(&r), c.width) << c.id;
      int64_t got = c.width == 1 ? var_get<int8_t>(&r)
                    : c.width == 2 ? var_get<int16_t>(&r)
                    : c.width == 4 ? var_get<int32_t>(&r)
                                   : var_get<int64_t>(&r);
      EXPECT_EQ(got, c.want) << c.id;
    }
    var_release(&s);
    var_release(&r);
  }
  // A zero byte still ends the text.
  ZMVar s = {}, r = {};
  // The length passed is 4, so the x after the zero byte is in the cell; it would raise
  // ERR_DATA_FORMAT if it were read.
  SetData(&s, "42\0x", 4);
  str_to_i4(&s, -1, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 42);
}

// Status 0 is success, 2 out of range and 4 malformed; the casts above raise ERR_DATA_LEN and
// ERR_DATA_FORMAT for such texts. Fractions are cut toward zero, so -1.9 gives -1 and 5e-1 gives
// 0.
TEST_F(IntTypeTest, TextReader_StatusTable) {
  struct {
    const char *text;
    int status;
    int32_t want;
  } cases[] = {{"2147483648", 2, 0}, {"-2147483648", 0, I32MIN}, {" +12.9 ", 0, 12},
               {"1e3", 0, 1000},     {"e3", 4, 0},               {"", 0, 0},
               {"+-5", 0, -5},       {"-+5", 4, 0},              {"1.2.3", 0, 1},
               {"12 3", 4, 0},       {"1e", 4, 0},               {"-1.9", 0, -1},
               {"5e-1", 0, 0},       {"123456789012345678901234567890123456789", 2, 0}};
  for (auto &c : cases) {
    int st = -1;
    int32_t v = str2i4(c.text, (int)strlen(c.text), &st);
    EXPECT_EQ(st, c.status) << c.text;
    if (c.status == 0) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
}

TEST_F(IntTypeTest, TextForm_ShortestDecimal) {
  ZMVar r = {};
  // The smallest BIGINT has no positive counterpart in 64 bits, so its digits cannot be made by
  // negating it as a signed value first.
  ZMVar big = cell<int64_t>(I64MIN), tiny = cell<int8_t>(-5), zero = cell<int16_t>(0);
  long_to_str(&big, &r);
  EXPECT_EQ(text_of(&r), "-9223372036854775808");
  tiny_to_str(&tiny, &r);
  EXPECT_EQ(text_of(&r), "-5");
  short_to_str(&zero, &r);
  EXPECT_EQ(text_of(&r), "0");
  ZMVar n = {};
  int_to_str(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
  var_release(&r);
}

TEST_F(IntTypeTest, Output_WireBytesBothModes) {
  // Binary mode sends the most significant byte first: 258 is 0x0102 and goes out as 01 02.
  // Character mode sends the decimal text. NULL is four zero bytes in both. The INTEGER 1 row
  // needs a string with an explicit length because its bytes begin with zeros.
  struct {
    const char *id;
    OutFunc f;
    ZMVar v;
    bool char_mode;
    std::string want;
  } cases[] = {
      {"int 1 binary", int_output, cell<int32_t>(1), false, wire(std::string("\0\0\0\1", 4))},
      {"int 1 char", int_output, cell<int32_t>(1), true, wire("1")},
      {"bigint -1 binary", long_output, cell<int64_t>(-1), false, wire(std::string(8, '\xff'))},
      {"tiny -5 char", tiny_output, cell<int8_t>(-5), true, wire("-5")},
      {"short 258 binary", short_output, cell<int16_t>(258), false, wire("\x01\x02")},
      {"null binary", int_output, cell_null(), false, std::string(4, '\0')},
      {"null char", long_output, cell_null(), true, std::string(4, '\0')},
  };
  for (auto &c : cases) {
    FakeSession s;
    s.char_results = c.char_mode;
    c.f(&c.v, as_dbc(&s));
    EXPECT_EQ(s.out, c.want) << c.id;
  }
}
