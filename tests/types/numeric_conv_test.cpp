// Casts into NUMERIC from the integers, FLOAT, DOUBLE, CHAR and NUMERIC
// itself (scale, truncation, precision errors, NULL results), TO_NUMBER on
// text, and the canonical text of TO_CHAR without a format.
#include <cstdint>
#include <string>

#include "types/decimal.h"
#include "types/numeric_type.h"
#include "types_env.h"
#include "numeric_env.h"

namespace {

// The tests call the converters directly on cells built in memory, with raised giving the error
// number (0 for none) and num_text and num_scale reading the result back. Text and scale are
// checked apart because the canonical text drops trailing zeros. The registry and matrix checks
// then compare function pointers, which ties those direct calls to what a lookup by name or type
// id delivers. Cells that own their value are released by the test that made them.
class NumericConvTest : public TypesTest {};


// As the type word this sets neither precision nor scale, so text and NUMERIC sources keep the
// scale they came with: "1.250" stays at scale 3.
constexpr int32_t ANY = DEC_UNCONSTRAINED;

}  // namespace

TEST_F(NumericConvTest, Casts_ValuesScalesAndErrors) {
  struct {
    const char *id;
    ConvFunc f;
    // Each row owns its source cell, which is built with the table and released at the end of the
    // row's turn in the loop.
    ZMVar src;
    int32_t word;
    int err;
    // This text alone cannot tell 0.1 cast from DOUBLE (scale 9) from 0.1 cast from FLOAT (scale
    // 6), hence the separate scale column.
    const char *want;  // canonical text
    int scale;         // -1: not checked
  } cases[] = {
      {"text blanks", str_to_n, cell_bytes(" 12.5 "), ANY, 0, "12.5", 1},
      {"text 12a", str_to_n, cell_bytes("12a"), ANY, ERR_DATA_FORMAT, "", -1},
      {"text 1e40", str_to_n, cell_bytes("1e40"), ANY, ERR_DATA_LEN, "", -1},
      {"text 1.99 to (3,1)", str_to_n, cell_bytes("1.99"), dec_word(3, 1), 0, "1.9", 1},
      {"text 1.99 to (2,0)", str_to_n, cell_bytes("1.99"), dec_word(2, 0), 0, "1", 0},
      {"text 123.456 to (4,2)", str_to_n, cell_bytes("123.456"), dec_word(4, 2), ERR_DATA_LEN, "", -1},
      {"numeric 1.99 to (2,0)", num_to_n, num("1.99"), dec_word(2, 0), 0, "1", 0},
      {"numeric 100 to (2,0)", num_to_n, num("100"), dec_word(2, 0), ERR_DATA_LEN, "", -1},
      {"numeric 1.25 to (3,1)", num_to_n, num("1.25"), dec_word(3, 1), 0, "1.2", 1},
      {"numeric -1.25 to (3,1)", num_to_n, num("-1.25"), dec_word(3, 1), 0, "-1.2", 1},
      {"numeric 123.4 to (3,1)", num_to_n, num("123.4"), dec_word(3, 1), ERR_DATA_LEN, "", -1},
      {"numeric keeps scale", num_to_n, num("1.250"), ANY, 0, "1.25", 3},
      {"int 100 to (2,0)", i4_to_num, cell<int32_t>(100), dec_word(2, 0), ERR_DATA_LEN, "", -1},
      {"int 5 to (5,2)", i4_to_num, cell<int32_t>(5), dec_word(5, 2), 0, "5", 2},
      {"int 123 to (4,2)", i4_to_num, cell<int32_t>(123), dec_word(4, 2), ERR_DATA_LEN, "", -1},
      {"int max to (10,0)", i4_to_num, cell<int32_t>(2147483647), dec_word(10, 0), 0, "2147483647", 0},
      {"tiny -128", i1_to_num, cell<int8_t>(-128), ANY, 0, "-128", 0},
      {"short -7 to (3,1)", i2_to_num, cell<int16_t>(-7), dec_word(3, 1), 0, "-7", 1},
      {"bigint min", i8_to_num, cell<int64_t>(INT64_MIN), ANY, 0, "-9223372036854775808", 0},
      {"bigint 10^15 to (10,0)", i8_to_num, cell<int64_t>(1000000000000000LL), dec_word(10, 0),
       ERR_DATA_LEN, "", -1},
      {"double 0.1", r8_to_num, cell<double>(0.1), ANY, 0, "0.1", 9},
      {"float 0.1", r4_to_num, cell<float>(0.1f), ANY, 0, "0.1", 6},
      {"double -2.75 to (5,1)", r8_to_num, cell<double>(-2.75), dec_word(5, 1), 0, "-2.7", 1},
      {"double 1e39", r8_to_num, cell<double>(1e39), ANY, ERR_DATA_LEN, "", -1},
      // A DOUBLE cast used to skip the precision: 1e10 became an eleven-digit
      // NUMERIC(3,1).
      {"double 1e10 to (3,1)", r8_to_num, cell<double>(1e10), dec_word(3, 1), ERR_DATA_LEN, "", -1},
      {"float 99.5 to (3,1)", r4_to_num, cell<float>(99.5f), dec_word(3, 1), 0, "99.5", 1},
      {"float 100 to (3,1)", r4_to_num, cell<float>(100.0f), dec_word(3, 1), ERR_DATA_LEN, "", -1},
  };
  // Iterating by reference makes the release below act on the row's own cell and not on a copy.
  for (auto &c : cases) {
    ZMVar r = cell<int32_t>(1);  // a stale value that must not survive
    EXPECT_EQ(raised([&] { c.f(&c.src, c.word, &r); }), c.err) << c.id;
    if (c.err) {
      // A cast that raises must also clear the result, so the stale 1 may not show through after
      // an error.
      EXPECT_TRUE(var_is_null(&r)) << c.id;
    } else {
      // This has to stop the test on NULL, because num_scale reads the first stored byte without a
      // NULL check.
      ASSERT_FALSE(var_is_null(&r)) << c.id;
      EXPECT_EQ(num_text(&r), c.want) << c.id;
      if (c.scale >= 0) {
        EXPECT_EQ(num_scale(&r), c.scale) << c.id;
      }
    }
    var_release(&r);
    var_release(&c.src);
  }
}

// NULL in gives NULL out for the converters listed, and no error is expected, so the calls run
// without raised. The result cell starts as 1 to show that NULL is really written.
TEST_F(NumericConvTest, Casts_NullAndEmpty) {
  ConvFunc all[] = {i1_to_num, i2_to_num, i4_to_num, i8_to_num, r4_to_num, r8_to_num, str_to_n, num_to_n};
  for (ConvFunc f : all) {
    ZMVar s = cell_null(), r = cell<int32_t>(1);
    f(&s, ANY, &r);
    EXPECT_TRUE(var_is_null(&r));
  }
  // Empty text counts as NULL here and is not a format error.
  ZMVar empty = cell_bytes(""), r = cell<int32_t>(1);
  str_to_n(&empty, ANY, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Text casts read the whole text: only a zero byte ends it early.
TEST_F(NumericConvTest, Casts_LongText) {
  // Leading zeros and blanks take up no digits of the value, so 30 zeros before 123 still read as
  // 123. The bad "x" behind 42 characters must still be found, and 1e40 behind 40 zeros must still
  // be out of range. The last row passes its length 6 explicitly, since a plain C string would end
  // at the zero byte and leave the junk out of the test.
  struct {
    std::string text;
    int err;
    const char *want;
  } cases[] = {
      {std::string(30, '0') + "123", 0, "123"},
      {std::string(60, ' ') + "-1.5" + std::string(60, ' '), 0, "-1.5"},
      {std::string(50, '0') + "1.25e1", 0, "12.5"},
      {std::string(40, '0') + "12x", ERR_DATA_FORMAT, ""},
      {std::string(40, '0') + "1e40", ERR_DATA_LEN, ""},
      {std::string("7\0junk", 6), 0, "7"},
  };
  for (auto &c : cases) {
    ZMVar s = cell_bytes(c.text), r = {};
    EXPECT_EQ(raised([&] { str_to_n(&s, ANY, &r); }), c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(num_text(&r), c.want) << c.text;
    }
    var_release(&s);
    var_release(&r);
  }
}

TEST_F(NumericConvTest, ToNumber_Text) {
  ZMVar s = cell_bytes("-0.50"), r = {};
  // TO_NUMBER takes no type word, so the scale is that of the text: "-0.50" keeps scale 2 although
  // it prints as -0.5.
  str_to_number(&s, &r);
  EXPECT_EQ(num_text(&r), "-0.5");
  EXPECT_EQ(num_scale(&r), 2);
  // The sign shares the first stored byte with the scale, so it is masked out on its own.
  EXPECT_EQ((uint8_t)var_ptr(&r)[0] & DEC_SIGN, DEC_SIGN);
  ZMVar e = cell_bytes(""), n = cell_null();
  // The cell still holds -0.5 from above, so a NULL here shows that the old value was replaced.
  str_to_number(&e, &r);
  EXPECT_TRUE(var_is_null(&r));
  str_to_number(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
  ZMVar bad = cell_bytes("1.2.3"), big = cell_bytes("1e40");
  EXPECT_EQ(raised([&] { str_to_number(&bad, &r); }), ERR_DATA_FORMAT);
  EXPECT_EQ(raised([&] { str_to_number(&big, &r); }), ERR_DATA_LEN);
  // The method record reaches this routine.
  TType *args[] = {SysTypeChar};
  Method *m = get_method("TO_NUMBER", args, 1, false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, str_to_number);
  var_release(&s);
  var_release(&r);
}

// Zeros at the end of the fraction go, those of the whole part stay: "-2.50" gives -2.5 but "100"
// stays 100. Zero has a single form, so "0.000" and "-0" both give 0, and a value below one keeps
// the 0 before its point.
TEST_F(NumericConvTest, ToChar_CanonicalText) {
  struct {
    const char *in, *want;
  } cases[] = {
      {"123.456", "123.456"}, {"0.5", "0.5"},       {"-2.50", "-2.5"}, {"-0.05", "-0.05"},
      {"0.000", "0"},         {"100", "100"},       {"-0", "0"},
      {"12345678901234567890.123456789", "12345678901234567890.123456789"},
  };
  for (auto &c : cases) {
    ZMVar v = num(c.in), r = {};
    numeric_to_str(&v, &r);
    EXPECT_EQ(text_of(&r), c.want) << c.in;
    var_release(&v);
    var_release(&r);
  }
  ZMVar n = cell_null(), r = {};
  numeric_to_str(&n, &r);
  EXPECT_TRUE(var_is_null(&r));
  TType *args[] = {SysTypeNum};
  // All three names must lead to the same routine for a single NUMERIC argument.
  for (const char *name : {"TO_CHAR", "STROF", "TO_NCHAR"}) {
    Method *m = get_method(name, args, 1, false);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->func, numeric_to_str) << name;
  }
}

// The conversion matrix calls these routines for casts into NUMERIC.
TEST_F(NumericConvTest, Matrix_RowsReachTheConverters) {
  struct {
    int src;
    ConvFunc f;
  } rows[] = {{TID_I1, i1_to_num}, {TID_I2, i2_to_num}, {TID_I4, i4_to_num}, {TID_I8, i8_to_num},
              {TID_R4, r4_to_num}, {TID_R8, r8_to_num}, {TID_CHAR, str_to_n}, {TID_NUM, num_to_n}};
  for (auto &row : rows) EXPECT_EQ(get_convertor(row.src, TID_NUM), row.f) << row.src;
  ZMVar s = cell<int32_t>(5), r = {};
  // The scale of 2 checked below proves that the type word gets through to the converter, since an
  // integer cast without one has scale 0.
  ASSERT_EQ(convert_data(&s, TID_I4, &r, TID_NUM, dec_word(5, 2)), 1);
  EXPECT_EQ(num_text(&r), "5");
  EXPECT_EQ(num_scale(&r), 2);
}
