// Format models of NUMERIC: TO_CHAR(NUMERIC, model) with its layouts,
// overflow "#"s and model errors, and TO_NUMBER(CHAR, model) reading the
// same layouts back (round trips over values and models).
#include <cstdint>
#include <random>
#include <vector>
#include <string>

#include "numeric_env.h"
#include "types_env.h"

namespace {

// Both directions go through the helpers to_char and to_number, which pack value and model into
// the two-cell argument array, run the routine under raised and hand back its error number and the
// result as text. The tables fix single layouts and failures. The round trip then feeds the output
// of one helper to the other under the same model and compares the outcome with numeric_round,
// which knows nothing of models.
class NumericFmtTest : public TypesTest {};

// Raised for a model that is itself malformed. Text that does not match a well-formed model gives
// ERR_DATA_FORMAT instead.
constexpr int ERR_FORMAT_MODEL = 387;


// TO_CHAR(value, model) into *out; returns the error number raised.
int to_char(ZMVar value, ZMVar model, std::string *out) {
  // The helper takes over both cells and releases them below, so callers pass freshly made ones
  // and must not use them again.
  ZMVar args[2] = {value, model}, r = {};
  int err = raised([&] { numeric_to_str2(args, &r); });
  *out = err ? "<error>" : var_is_null(&r) ? "<null>" : text_of(&r);
  var_release(&args[0]);
  var_release(&args[1]);
  var_release(&r);
  return err;
}

// TO_NUMBER(text, model) as canonical text into *out.
int to_number(ZMVar txt, ZMVar model, std::string *out) {
  // The result starts as 1, so "<null>" after an error shows that the routine cleared the cell.
  // For that reason the cell is read below whether or not an error was raised.
  ZMVar args[2] = {txt, model}, r = cell<int32_t>(1);
  int err = raised([&] { str_to_number2(args, &r); });
  *out = var_is_null(&r) ? "<null>" : num_text(&r);
  var_release(&args[0]);
  var_release(&args[1]);
  var_release(&r);
  return err;
}

}  // namespace

TEST_F(NumericFmtTest, ToChar_Layouts) {
  struct {
    // A blank inside the model is copied between the digits, as in "12 34", but FM drops it along
    // with the padding. FM does not drop places, so 1.5 under "FM9999.99" still ends in 50.
    const char *value, *model, *want;
  } cases[] = {
      {"1234.5", "9,999.99", "1,234.50"},
      {"12", "9999", "  12"},
      {"12", "0999", "0012"},
      {"12", "FM9999", "12"},
      {"-12", "9999", "  -12"},
      {"-5", "0999", "-0005"},
      {"12", "S999", " +12"},
      {"-12", "999S", "12-"},
      {"12", "999S", " 12+"},
      {"12", "$999", " $12"},
      {"-12", "$999", "-$12"},
      {"9.99", "9.9", "####"},
      {"123", "99", "###"},
      {"-123", "99", "####"},
      {"123", "99.99", "######"},
      {"1234.5", "9G999D99", "1,234.50"},
      {"123", "9,999", "  123"},
      {"12", "0,999", "0,012"},
      {"0.5", "9.99", "0.50"},
      {"0.5", "99.9", " 0.5"},
      {"-0.5", "99.9", "-0.5"},
      {"-1", "9", "##"},  // the "-" needs a position too
      {"-0.001", "9.99", "0.00"},  // rounds to zero: no sign
      {"2.5", "9", "3"},
      {"-2.5", "99", "-3"},
      {"1.005", "9.99", "1.01"},
      {"1.5", "9. 9", "1. 5"},
      {"1234", "99 99", "12 34"},
      {"1234", "FM99 99", "1234"},
      {"1.5", "FM9999.99", "1.50"},
      {"12", "B999", " 12"},
      {"7", "FMS99", "+7"},
      {"-7", "S00.0", "-7.0"},
      {"1234567.891", "$9,999,999.99", "$1,234,567.89"},
      {"0", "9999", "   0"},
      {"0", "0.00", "0.00"},
  };
  for (auto &c : cases) {
    std::string got;
    EXPECT_EQ(to_char(num(c.value), cell_bytes(c.model), &got), 0) << c.value << " " << c.model;
    EXPECT_EQ(got, c.want) << c.value << " " << c.model;
  }
}

// An empty or NULL model has no digit positions, so 12 overflows into two "#"s, whereas a NULL
// value gives NULL.
TEST_F(NumericFmtTest, ToChar_EmptyNullAndBadModels) {
  std::string got;
  EXPECT_EQ(to_char(num("12"), cell_bytes(""), &got), 0);
  EXPECT_EQ(got, "##");
  EXPECT_EQ(to_char(num("12"), cell_null(), &got), 0);
  EXPECT_EQ(got, "##");
  EXPECT_EQ(to_char(cell_null(), cell_bytes("999"), &got), 0);
  EXPECT_EQ(got, "<null>");
  // These break the model's grammar: a point without digits on both sides, a second point, a comma
  // after the point, a repeated "$" or "S", an "S" between digits, half of "FM", or a letter that
  // is unknown or in lower case.
  for (const char *bad : {"9.", ".9", "9X", "9S9", "F9", "9F", "9.9.9", "9.9,9", "$$9", "SS9",
                          "M9", "9d9", "99 S9", "9.9E"}) {
    EXPECT_EQ(to_char(num("1"), cell_bytes(bad), &got), ERR_FORMAT_MODEL) << bad;
  }
  // Only the first 47 characters are the model: a bad character after them
  // is never read.
  std::string long_model = std::string(47, '9') + "X";
  EXPECT_EQ(to_char(num("1"), cell_bytes(long_model), &got), 0);
  EXPECT_EQ(got, std::string(46, ' ') + "1");
  // A value longer than the model overflows into "#"s, however wide.
  std::string frac45 = "9." + std::string(45, '9');
  // This model is exactly 47 characters long, so none of it is cut off.
  EXPECT_EQ(to_char(num("12345678901234567890123456789012345678"), cell_bytes(frac45), &got), 0);
  // 38 whole digits, the point and 45 places make 84 characters, so the output can be far longer
  // than the model that asked for it.
  EXPECT_EQ(got, std::string(38 + 45 + 1, '#'));
  TType *args[] = {SysTypeNum, SysTypeChar};
  Method *m = get_method("TO_CHAR", args, 2, false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, numeric_to_str2);
}

// TO_NUMBER with a model used to leave its result cell as it was.
TEST_F(NumericFmtTest, ToNumber_ReadsTheModel) {
  // Text may use fewer positions than the model offers: "12" fits "9999", "1.5" fits "9.99", and
  // the point itself may be missing. What the model does spell out is binding, so "S" needs a
  // sign, "$" needs the currency mark, and a comma must stand exactly where the digits reach past
  // it. Under "9,999" both "1234" and "1,23" fail. Empty text gives NULL without an error.
  struct {
    const char *text, *model;
    int err;
    const char *want;
  } cases[] = {
      {"1,234.50", "9,999.99", 0, "1234.5"},
      {"  12", "9999", 0, "12"},
      {"12", "9999", 0, "12"},
      {"0012", "0999", 0, "12"},
      {"-0005", "0999", 0, "-5"},
      {" +12", "S999", 0, "12"},
      {"-12", "S999", 0, "-12"},
      {"12-", "999S", 0, "-12"},
      {"12+", "999S", 0, "12"},
      {" $12", "$999", 0, "12"},
      {"-$12", "$999", 0, "-12"},
      {"1,234.50", "9G999D99", 0, "1234.5"},
      {"12", "FM9999", 0, "12"},
      {"1234", "FM99 99", 0, "1234"},
      {"12 34", "99 99", 0, "1234"},
      {"1.5", "9.99", 0, "1.5"},
      {".5", "9.99", 0, "0.5"},
      {"12", "99.99", 0, "12"},
      {"-0.50", "9.99", 0, "-0.5"},
      {"1. 5", "9. 9", 0, "1.5"},
      {"1234", "9,999", ERR_DATA_FORMAT, ""},   // separator missing
      {"1,23", "9,999", ERR_DATA_FORMAT, ""},   // separator misplaced
      {"12,34", "9999", ERR_DATA_FORMAT, ""},   // no separator in the model
      {"123", "99", ERR_DATA_FORMAT, ""},       // more digits than positions
      {"12.345", "99.99", ERR_DATA_FORMAT, ""}, // more places than the model
      {"12.5", "999", ERR_DATA_FORMAT, ""},     // no point in the model
      {"12", "$99", ERR_DATA_FORMAT, ""},
      {"$12", "99", ERR_DATA_FORMAT, ""},
      {"+12", "999", ERR_DATA_FORMAT, ""},
      {"12", "S99", ERR_DATA_FORMAT, ""},
      {"12", "99S", ERR_DATA_FORMAT, ""},
      {"1 2", "999", ERR_DATA_FORMAT, ""},
      {"###", "99", ERR_DATA_FORMAT, ""},
      {"-", "99", ERR_DATA_FORMAT, ""},
      {"1.2.3", "9.999", ERR_DATA_FORMAT, ""},
      {"12", "", ERR_DATA_FORMAT, ""},
      {"12", "9X", ERR_FORMAT_MODEL, ""},
      {"12", "9.", ERR_FORMAT_MODEL, ""},
      {"", "99", 0, "<null>"},
  };
  for (auto &c : cases) {
    std::string got;
    EXPECT_EQ(to_number(cell_bytes(c.text), cell_bytes(c.model), &got), c.err) << c.text << " " << c.model;
    if (c.err == 0) {
      EXPECT_EQ(got, c.want) << c.text << " " << c.model;
    } else {
      EXPECT_EQ(got, "<null>") << c.text << " " << c.model;
    }
  }
  std::string got;
  EXPECT_EQ(to_number(cell_null(), cell_bytes("99"), &got), 0);
  EXPECT_EQ(got, "<null>");
  // Digits beyond the reader's 38 are a range error, not a format error.
  std::string wide(44, '9');
  // Text and model have the same 44 positions, fewer than the 47 characters read of a model, so
  // the layout matches and only the size of the number can fail.
  EXPECT_EQ(to_number(cell_bytes(wide), cell_bytes(wide), &got), ERR_DATA_LEN);
  TType *args[] = {SysTypeChar, SysTypeChar};
  Method *m = get_method("TO_NUMBER", args, 2, false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->func, str_to_number2);
}

// TO_NUMBER(TO_CHAR(x, m), m) is x rounded to m's places whenever TO_CHAR
// does not overflow.
TEST_F(NumericFmtTest, RoundTrip_ValuesAndModels) {
  // Entry i here belongs to entry i of places below. The loop is bounded by this array alone, so a
  // new model needs its count of decimal places added at the same index. Only digit positions
  // count: "99 99.9 9" has two places.
  const char *models[] = {"9999",        "0999",         "FM9999",     "9,999.99",    "S9999",
                          "9999S",       "$9,990.00",    "FM$9,999.99S", "99 99.9 9", "9G999D99",
                          "B9999",       "00.000",       "S0,000.0",   "FMS9.999",    "999999.9999",
                          "9,999,999",   "0.0",          "$99",        "FM0,000.00",  "9 9 9 9"};
  struct {
    int nfrac;
  } places[] = {{0}, {0}, {0}, {2}, {0}, {0}, {2}, {2}, {2}, {2}, {0}, {3}, {1}, {3}, {4},
                {0}, {1}, {0}, {2}, {0}};
  // Some of these sit on edges: -0.0049 rounds to zero at two places and must lose its sign,
  // 999.9999 carries into a fourth whole digit, and 99999 overflows the four-digit models.
  std::vector<std::string> values = {"0",    "1",     "-1",       "12",       "-12",
                                     "0.5",  "-0.5",  "1234.5",   "-1234.567", "9.99",
                                     "0.001", "99999", "-0.0049",  "5.55555",  "999.9999"};
  // The fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
  std::mt19937 rng(15);
  for (int i = 0; i < 300; ++i) {
    std::string v = (rng() & 1) ? "-" : "";
    static const uint32_t tens[] = {1, 10, 100, 1000, 10000, 100000};
    // Each part first draws a limit from 1 to 100000 and then a number below it, which mixes parts
    // of one to five digits. A limit of 1 always gives 0.
    v += std::to_string(rng() % tens[rng() % 6]) + "." + std::to_string(rng() % tens[rng() % 6]);
    values.push_back(v);
  }
  int checked = 0;
  for (size_t mi = 0; mi < std::size(models); ++mi) {
    for (auto &v : values) {
      std::string shown, back;
      ASSERT_EQ(to_char(num(v), cell_bytes(models[mi]), &shown), 0) << v << " " << models[mi];
      // A row of "#"s no longer holds the value, so there is nothing to read back.
      if (shown.find('#') != std::string::npos) continue;
      ASSERT_EQ(to_number(cell_bytes(shown), cell_bytes(models[mi]), &back), 0)
          << v << " " << models[mi] << " '" << shown << "'";
      // The expected value is worked out without the format code: 5.55555 under "9,999.99" is
      // shown as 5.56, and numeric_round to two places gives 5.56 too. Comparing canonical text
      // leaves differences in scale out of it.
      ZMVar x = num(v), want = {};
      Decimal d;
      numeric_round(var_ptr(&x), (int)var_len(&x), places[mi].nfrac, &d);
      var_set_decimal(&want, &d);
      EXPECT_EQ(back, num_text(&want)) << v << " " << models[mi] << " '" << shown << "'";
      var_release(&x);
      var_release(&want);
      ++checked;
    }
  }
  // 20 models times 315 values make 6300 pairs. The floor keeps the test from passing merely
  // because nearly all of them overflowed and were skipped.
  EXPECT_GT(checked, 2000);
}
