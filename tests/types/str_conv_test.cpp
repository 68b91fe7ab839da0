// Casts to CHAR (integers, floating types, NUMERIC, CHAR itself) with the
// length check of the target and its warning or error 963, the casts
// reached through the conversion matrix, and ATOL / ATOF.
#include <cstdint>
#include <limits>
#include <string>

#include "numeric_env.h"
#include "str_env.h"

namespace {

// Checks casts to CHAR by running each converter on one source cell and comparing the text, the
// raised error and the recorded warning. Converters are called directly through conv, or through
// convert_data for the matrix test, while the ATOL and ATOF functions are called on their own. The
// outcome of a cast that is too long depends on str_trunc_warning, and for CHAR sources also on
// the session character set, so the tests set these before converting.
class StrConvTest : public StrTest {
 protected:
  // Runs a converter; returns the raised error number and the warning
  // recorded (0 when none).
  int conv(ConvFunc f, ZMVar *s, int32_t prec, ZMVar *r, int *warning) {
    // Without this, a notice left by an earlier conversion would be reported as this one's
    // warning. When an error is raised the warning is reported as 0, so a case expects 963 in one
    // place or the other, never both.
    clear_error();
    int err = raised([&] { f(s, prec, r); });
    *warning = (!err && thd_->err_level == NOTICE) ? thd_->err_no : 0;
    return err;
  }
};


}  // namespace

// A prec of 0 or -1 means no length limit. Otherwise every character of the text counts, sign and
// point included: -10 needs 3 and fails at 2, and 123.45 cut to 4 leaves "123.".
TEST_F(StrConvTest, Numbers_TextAndLengthCheck) {
  struct {
    const char *id;
    ConvFunc f;
    ZMVar src;
    int32_t prec;
    bool warn_setting;
    std::string want;   // the text, also when cut with a warning
    int err, warning;
  } cases[] = {
      {"tinyint min", i1_to_str, cell<int8_t>(-128), -1, true, "-128", 0, 0},
      {"smallint", i2_to_str, cell<int16_t>(-32768), 0, true, "-32768", 0, 0},
      {"integer", i4_to_str, cell<int32_t>(42), -1, true, "42", 0, 0},
      {"bigint min", i8_to_str, cell<int64_t>(std::numeric_limits<int64_t>::min()), -1, true,
       "-9223372036854775808", 0, 0},
      {"fits exactly", i4_to_str, cell<int32_t>(12345), 5, false, "12345", 0, 0},
      // A number cut to a shorter CHAR would read as another number.
      {"too long, warning", i4_to_str, cell<int32_t>(12345), 3, true, "123", 0, 963},
      {"too long, error", i4_to_str, cell<int32_t>(12345), 3, false, "", 963, 0},
      {"bigint too long", i8_to_str, cell<int64_t>(-10), 2, false, "", 963, 0},
      {"double", r8_to_str, cell<double>(0.1), -1, true, "0.1", 0, 0},
      {"double 16 digits", r8_to_str, cell<double>(1.0 / 3), -1, true, "0.3333333333333333", 0, 0},
      {"float exponent", r4_to_str, cell<float>(1e20f), -1, true, "1e+20", 0, 0},
      {"float 8 digits", r4_to_str, cell<float>(3.14159265f), -1, true, "3.1415927", 0, 0},
      {"float too long", r4_to_str, cell<float>(2.5f), 2, false, "", 963, 0},
      {"numeric", num_to_str, num("-12.5"), -1, true, "-12.5", 0, 0},
      {"numeric too long", num_to_str, num("123.45"), 4, true, "123.", 0, 963},
      {"numeric error", num_to_str, num("123.45"), 4, false, "", 963, 0},
      {"null", i4_to_str, cell_null(), 3, false, "", 0, 0},
  };
  for (auto &c : cases) {
    // Set for every case, or the previous case's choice would carry over. With 12345 and a length
    // of 3, true gives "123" with warning 963 and false raises 963.
    str_trunc_warning = c.warn_setting;
    ZMVar r = {};
    int warning = 0;
    EXPECT_EQ(conv(c.f, &c.src, c.prec, &r, &warning), c.err) << c.id;
    EXPECT_EQ(warning, c.warning) << c.id;
    // After an error the result is not looked at, so the empty want in those rows is never
    // compared.
    if (c.err) continue;
    // A NULL source gives a NULL result with no error or warning, even with a length set and
    // warnings off.
    if (var_is_null(&c.src)) {
      EXPECT_TRUE(var_is_null(&r)) << c.id;
      continue;
    }
    EXPECT_EQ(text_of(&r), c.want) << c.id;
  }
}

// Every cast to text the matrix offers for a built family works (it used to
// raise 245 while TO_CHAR worked).
TEST_F(StrConvTest, Matrix_CastsToChar) {
  // The type of each source cell must match its sid, because the sid is what tells convert_data
  // how to read the cell.
  struct {
    int32_t sid;
    ZMVar src;
    const char *want;
  } cases[] = {
      {TID_I1, cell<int8_t>(-7), "-7"},
      {TID_I2, cell<int16_t>(300), "300"},
      {TID_I4, cell<int32_t>(42), "42"},
      {TID_I8, cell<int64_t>(1234567890123LL), "1234567890123"},
      {TID_R4, cell<float>(0.5f), "0.5"},
      {TID_R8, cell<double>(-2.25), "-2.25"},
      {TID_NUM, num("3.14"), "3.14"},
      {TID_CHAR, cell_text("abc  "), "abc"},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    // Starts at 0 so that a call which raises before returning also fails the check for 1.
    int ok = 0;
    EXPECT_EQ(raised([&] { ok = convert_data(&c.src, c.sid, &r, TID_CHAR, -1); }), 0) << c.sid;
    EXPECT_EQ(ok, 1) << c.sid;
    EXPECT_EQ(text_of(&r), c.want) << c.sid;
  }
}

// Trailing spaces and zero bytes are trimmed before the length check, so "abc  " fits a length of
// 3 even with warnings off. The trimming also shows in the source operand, which operand_after
// records, whereas a cut shortens only the result: "abcd" stays whole while the result is "abc".
// Lengths count characters, not bytes, so cutting four 3-byte characters to 3 leaves 9 bytes.
TEST_F(StrConvTest, CharToChar_TrimAndCut) {
  struct {
    const char *id;
    const CharSet *cs;
    std::string src;
    int32_t prec;
    bool warn_setting;
    std::string want, operand_after;
    int err, warning;
  } cases[] = {
      {"trailing spaces", &zm_charset_utf8_general_ci, "abc  ", 3, false, "abc", "abc", 0, 0},
      {"trailing zeros", &zm_charset_utf8_general_ci, std::string("ab\0 \0", 5), 0, false, "ab", "ab", 0, 0},
      {"cut with warning", &zm_charset_utf8_general_ci, "abcd", 3, true, "abc", "abcd", 0, 963},
      {"cut is an error", &zm_charset_utf8_general_ci, "abcd", 3, false, "", "abcd", 963, 0},
      {"no length", &zm_charset_utf8_general_ci, "abcd", 0, false, "abcd", "abcd", 0, 0},
      // Four characters of three bytes each fit CHAR(4).
      {"utf8 chars", &zm_charset_utf8_general_ci, std::string(kZhongWen.utf8) + kShuJu.utf8, 4, false,
       std::string(kZhongWen.utf8) + kShuJu.utf8, std::string(kZhongWen.utf8) + kShuJu.utf8, 0, 0},
      {"utf8 cut", &zm_charset_utf8_general_ci, std::string(kZhongWen.utf8) + kShuJu.utf8, 3, true,
       std::string(kZhongWen.utf8) + "\xE6\x95\xB0", std::string(kZhongWen.utf8) + kShuJu.utf8, 0, 963},
      {"gbk chars", &zm_charset_gbk_chinese_ci, std::string(kZhongWen.gbk) + kShuJu.gbk, 4, false,
       std::string(kZhongWen.gbk) + kShuJu.gbk, std::string(kZhongWen.gbk) + kShuJu.gbk, 0, 0},
      {"gbk cut", &zm_charset_gbk_chinese_ci, std::string(kZhongWen.gbk) + kShuJu.gbk + " ", 2, true,
       kZhongWen.gbk, std::string(kZhongWen.gbk) + kShuJu.gbk, 0, 963},
      {"gbk cut error", &zm_charset_gbk_chinese_ci, std::string(kZhongWen.gbk) + "a", 2, false, "",
       std::string(kZhongWen.gbk) + "a", 963, 0},
  };
  for (auto &c : cases) {
    // The character set must be in place before the conversion, since it decides where one
    // character ends and the next begins.
    use(c.cs);
    str_trunc_warning = c.warn_setting;
    ZMVar s = cell_bytes(c.src), r = {};
    int warning = 0;
    EXPECT_EQ(conv(str_to_str, &s, c.prec, &r, &warning), c.err) << c.id;
    EXPECT_EQ(warning, c.warning) << c.id;
    // Checked after errors too: a refused cast must still leave the operand with its full text.
    EXPECT_EQ(text_of(&s), c.operand_after) << c.id;
    if (!c.err) {
      EXPECT_EQ(text_of(&r), c.want) << c.id;
    }
  }
  // The result starts out holding "x", so the check proves that a NULL source replaces an earlier
  // value.
  ZMVar s = cell_null(), r = cell_text("x");
  str_to_str(&s, 3, &r);
  EXPECT_TRUE(var_is_null(&r));
}

// Despite the names, the results are 8 bytes wide: int64_t for ATOL and double for ATOF. ATOL
// refuses text with trailing letters and reports 21 digits, too many for int64_t, with a different
// error. ATOF raises nothing and uses the longest decimal prefix after leading spaces: "
// -2.5e2xyz" gives -250, "3e" gives 3 and "abc" gives 0. Unlike strtod it does not take "inf" or
// hexadecimal, so "0x10" stops after the 0.
TEST_F(StrConvTest, Atol_Atof) {
  struct {
    const char *text;
    int err;
    int64_t want;
  } atol_cases[] = {
      {"123", 0, 123},
      {"-45", 0, -45},
      {"123abc", ERR_DATA_FORMAT, 0},
      {"123456789012345678901", ERR_DATA_LEN, 0},
      // The whole text counts, not only its first 31 bytes.
      {"000000000000000000000000000000000000123", 0, 123},
  };
  for (auto &c : atol_cases) {
    ZMVar a = cell_text(c.text), r = {};
    EXPECT_EQ(raised([&] { atol_str_to_i4(&a, &r); }), c.err) << c.text;
    if (c.err) continue;
    // Stops the test on a wrong size, before the next line reads eight bytes from the cell.
    ASSERT_EQ(var_len(&r), 8u) << c.text;
    EXPECT_EQ(var_get<int64_t>(&r), c.want) << c.text;
  }
  struct {
    const char *text;
    double want;
  } atof_cases[] = {
      {"abc", 0},          {"1.5", 1.5},       {"  -2.5e2xyz", -250},  {"3e", 3},
      {".5", 0.5},         {"inf", 0},         {"0x10", 0},            {"1e-2", 0.01},
      {"0000000000000000000000000000000000000007", 7},
  };
  for (auto &c : atof_cases) {
    ZMVar a = cell_text(c.text), r = {};
    EXPECT_EQ(raised([&] { atof_str_to_r4(&a, &r); }), 0) << c.text;
    ASSERT_EQ(var_len(&r), 8u) << c.text;
    // Compares within a few units in the last place, as values such as 0.01 have no exact binary
    // form.
    EXPECT_DOUBLE_EQ(var_get<double>(&r), c.want) << c.text;
  }
  ZMVar a = cell_null(), r = {};
  atol_str_to_i4(&a, &r);
  EXPECT_TRUE(var_is_null(&r));
  atof_str_to_r4(&a, &r);
  EXPECT_TRUE(var_is_null(&r));
}
