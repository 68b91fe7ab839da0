// MIN, MAX and WM_CONCAT over CHAR: NULL values and their warning, equal
// values under the collation, the 60000-byte limit of WM_CONCAT and the
// merge of state images built on other workers.
#include <algorithm>
#include <string>
#include <vector>

#include "str_env.h"

namespace {

// Tests text aggregates through one table of function pointers, so the same helpers can drive MIN,
// MAX and WM_CONCAT. A state is zeroed, set up by ini, fed one value at a time by step and closed
// by fin before result reads it. The merge test also turns a second finished state into an image
// with to_var and folds that image into the first. Tests call ini once more when done with a
// state, because the next run zeroes it without looking at what it holds.
struct Aggr {
  void (*ini)(void *);
  void (*step)(void *, ZMVar *);
  void (*fin)(void *);
  void (*to_var)(void *, ZMVar *);
  void (*merge)(void *, void *);
  void (*result)(void *, ZMVar *);
};
// The initializers are positional and several slots share a signature: ini with fin, and step with
// to_var and result. Two swapped entries would still compile, so keep the order of the fields in
// Aggr.
const Aggr kMin = {str_min_ini, str_min, str_min_final, str_min2var, str_min_merge, str_min_result};
const Aggr kMax = {str_max_ini, str_max, str_max_final, str_max2var, str_max_merge, str_max_result};
const Aggr kConcat = {wm_concat_ini, wm_concat,           wm_concat_final,
                      str_concat2var, wm_concat_merge, wm_concat_result};

// Running and reading are separate helpers so that a test can merge an image between them.
class StrAggrTest : public StrTest {
 protected:
  // Runs the aggregate over the values (nullptr: NULL) into a fresh state;
  // returns the raised error; *warnings counts the 964 warnings.
  int over(const Aggr &a, ZMVar *st, const std::vector<const char *> &vals, int *warnings) {
    *st = {};
    a.ini(st);
    *warnings = 0;
    // The error is cleared before each value, so a 964 left by an earlier NULL is not counted
    // again for the next value. A raised error returns at once without fin; the caller then only
    // resets the state.
    for (const char *v : vals) {
      ZMVar c = v ? cell_text(v) : cell_null();
      clear_error();
      int err = raised([&] { a.step(st, &c); });
      if (err) return err;
      if (thd_->err_no == 964) ++*warnings;
    }
    a.fin(st);
    return 0;
  }
  std::string result(const Aggr &a, ZMVar *st, bool *null) {
    ZMVar r = {};
    a.result(st, &r);
    *null = var_is_null(&r);
    // A NULL result and an empty text both come back as "", so callers must check *null as well.
    return *null ? "" : text_of(&r);
  }
};

}  // namespace

// Ties show that only a strictly better value replaces the kept one: MIN over "B", "b" stays "B",
// and MAX over "b", "B" stays "b". "a " ties with "a" yet keeps its space in the result. In
// WM_CONCAT a NULL adds nothing, while an empty text still adds its comma, giving "a,a,,b".
TEST_F(StrAggrTest, MinMaxConcat_Values) {
  struct {
    const char *id;
    const Aggr *a;
    std::vector<const char *> vals;
    bool null;
    std::string want;
    int warnings;
  } cases[] = {
      {"min skips null", &kMin, {"b", nullptr, "a"}, false, "a", 1},
      {"max", &kMax, {"b", "c", "a"}, false, "c", 0},
      {"max only nulls", &kMax, {nullptr, nullptr}, true, "", 2},
      {"min none", &kMin, {}, true, "", 0},
      {"min ci keeps first", &kMin, {"B", "b"}, false, "B", 0},
      {"max ci keeps first", &kMax, {"b", "B"}, false, "b", 0},
      {"min trailing space keeps first", &kMin, {"a ", "a"}, false, "a ", 0},
      {"max long", &kMax, {"abcdefghijklmnop", "abcdefghijklmnoq", "b"}, false, "b", 0},
      {"concat", &kConcat, {"x", "y", "z"}, false, "x,y,z", 0},
      {"concat skips null", &kConcat, {"x", nullptr, "z"}, false, "x,z", 1},
      {"concat none", &kConcat, {}, true, "", 0},
      {"concat keeps duplicates and empties", &kConcat, {"a", "a", "", "b"}, false, "a,a,,b", 0},
  };
  for (auto &c : cases) {
    ZMVar st;
    int warnings = 0;
    ASSERT_EQ(over(*c.a, &st, c.vals, &warnings), 0) << c.id;
    EXPECT_EQ(warnings, c.warnings) << c.id;
    bool null = false;
    EXPECT_EQ(result(*c.a, &st, &null), c.want) << c.id;
    EXPECT_EQ(null, c.null) << c.id;
    c.a->ini(&st);
  }
}

TEST_F(StrAggrTest, MinMax_ChineseByCollation) {
  for (const CharSet *cs : kSessionSets) {
    use(cs);
    ZMVar st;
    int w = 0;
    bool null = false;
    ASSERT_EQ(over(kMin, &st, {t(kZhong), t(kWen), t(kShuJu)}, &w), 0);
    std::string mn = result(kMin, &st, &null);
    // The reset must come before over runs again on the same variable, since over overwrites it
    // with zeros.
    kMin.ini(&st);
    ASSERT_EQ(over(kMax, &st, {t(kZhong), t(kWen), t(kShuJu)}, &w), 0);
    std::string mx = result(kMax, &st, &null);
    kMax.ini(&st);
    // GBK orders by its codes (数 CAFD < 文 CEC4 < 中 D6D0), utf8 by Unicode
    // (中 4E2D < 数 6570 < 文 6587).
    EXPECT_EQ(mn, gbk() ? kShuJu.gbk : kZhong.utf8) << cs->collation_name;
    EXPECT_EQ(mx, gbk() ? kZhong.gbk : kWen.utf8) << cs->collation_name;
    ASSERT_EQ(over(kConcat, &st, {t(kZhong), t(kWen)}, &w), 0);
    EXPECT_EQ(result(kConcat, &st, &null), std::string(t(kZhong)) + "," + t(kWen));
    kConcat.ini(&st);
  }
}

TEST_F(StrAggrTest, Concat_60000ByteLimit) {
  // The comma counts towards the limit: 29999 + 1 + 30000 is exactly 60000 and passes, while 30001
  // for the second value makes 60001 and fails.
  std::string a(29999, 'a'), b(30000, 'b'), c(30001, 'c');
  ZMVar st;
  int w = 0;
  bool null = false;
  ASSERT_EQ(over(kConcat, &st, {a.c_str(), b.c_str()}, &w), 0);
  EXPECT_EQ(result(kConcat, &st, &null).size(), 60000u);
  kConcat.ini(&st);
  EXPECT_EQ(over(kConcat, &st, {a.c_str(), c.c_str()}, &w), ERR_REC_LEN);
  kConcat.ini(&st);
  // Many small values reach the limit too.
  std::vector<const char *> many(6001, "123456789");
  // 6000 values of 9 bytes with 5999 commas take 59999 bytes; the last value would add 10 more and
  // make 60009.
  EXPECT_EQ(over(kConcat, &st, many, &w), ERR_REC_LEN);
  kConcat.ini(&st);
  many.resize(6000);
  ASSERT_EQ(over(kConcat, &st, many, &w), 0);
  EXPECT_EQ(result(kConcat, &st, &null).size(), 59999u);
  kConcat.ini(&st);
}

TEST_F(StrAggrTest, Merge_Images) {
  struct {
    const char *id;
    const Aggr *a;
    std::vector<const char *> first, second;
    bool null;
    std::string want;
  } cases[] = {
      {"concat parts", &kConcat, {"x", "y"}, {"z"}, false, "x,y,z"},
      {"concat null image", &kConcat, {"x"}, {}, false, "x"},
      {"concat into null", &kConcat, {}, {"abcdefghijkl", "m"}, false, "abcdefghijkl,m"},
      {"concat both null", &kConcat, {}, {}, true, ""},
      {"min parts", &kMin, {"m", "q"}, {"c", "z"}, false, "c"},
      {"min null image", &kMin, {"m"}, {nullptr}, false, "m"},
      {"max parts", &kMax, {"m"}, {"a long text over eight bytes"}, false, "m"},
      {"max into null", &kMax, {}, {"a long text over eight bytes"}, false,
       "a long text over eight bytes"},
      // '' is a value: an image of it is not an empty state's.
      {"max of empty texts", &kMax, {}, {""}, false, ""},
      {"min empty image", &kMin, {"m"}, {""}, false, ""},
      {"min null into empty", &kMin, {""}, {}, false, ""},
      {"concat empty image", &kConcat, {"x"}, {""}, false, "x,"},
      {"concat empty into null", &kConcat, {}, {""}, false, ""},
  };
  for (auto &c : cases) {
    ZMVar s1, s2, img = {};
    int w = 0;
    ASSERT_EQ(over(*c.a, &s1, c.first, &w), 0) << c.id;
    // Both states have been through fin before the merge, and result is read afterwards without a
    // second fin.
    ASSERT_EQ(over(*c.a, &s2, c.second, &w), 0) << c.id;
    c.a->to_var(&s2, &img);
    int32_t n;
    memcpy(&n, var_ptr(&img), 4);
    // An image is a 4-byte length followed by the text, so a length of 28 needs 32 bytes. A
    // negative length stands for no text and leaves the header alone.
    EXPECT_EQ(var_len(&img), (uint32_t)std::max(n, 0) + 4) << c.id;
    // The merge takes the raw image bytes, not the ZMVar around them.
    c.a->merge(&s1, var_ptr(&img));
    bool null = false;
    EXPECT_EQ(result(*c.a, &s1, &null), c.want) << c.id;
    // "concat both null" and "concat empty into null" both expect "", so only this flag tells them
    // apart.
    EXPECT_EQ(null, c.null) << c.id;
    c.a->ini(&s1);
    c.a->ini(&s2);
  }
}
