// LIKE matching (wildcmp) with '%', '_' and ESCAPE over single- and
// multi-byte sets, and the key ranges like_range builds for a prefix.
#include <gtest/gtest.h>

#include <string>

#include "text/charset.h"

namespace {

int wild(const CharSet *cs, const std::string &text, const std::string &pat, int escape = '\\') {
  return cs->collation_handler->wildcmp(cs, text.data(), text.data() + text.size(), pat.data(),
                                        pat.data() + pat.size(), escape, '_', '%');
}

const CharSet *const LIKE_U8 = &zm_charset_utf8_general_ci;
const CharSet *const LIKE_GBK = &zm_charset_gbk_chinese_ci;

TEST(Like, Wildcmp_MatchTable) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string text, pat;
    int escape;
    bool match;
  } cases[] = {
      {"prefix-a", LIKE_U8, "a", "a%", '\\', true},
      {"prefix-ab", LIKE_U8, "ab", "a%", '\\', true},
      {"prefix-ba", LIKE_U8, "ba", "a%", '\\', false},
      {"one-empty", LIKE_U8, "", "_", '\\', false},
      {"one-gbk-char", LIKE_GBK, "\xD6\xD0", "_", '\\', true},
      {"one-gbk-char-two", LIKE_GBK, "\xD6\xD0", "__", '\\', false},
      {"one-utf8-char", LIKE_U8, "\xE4\xB8\xAD", "_", '\\', true},
      {"escape-percent", LIKE_U8, "a%", "a\\%", '\\', true},
      {"escape-percent-no", LIKE_U8, "ab", "a\\%", '\\', false},
      {"escape-none", LIKE_U8, "a\\xyz", "a\\%", 0, true},
      {"escape-last", LIKE_U8, "a\\", "a\\", '\\', true},
      {"two-groups", LIKE_U8, "xaxb", "%a%b", '\\', true},
      {"two-groups-no", LIKE_U8, "xbxa", "%a%b", '\\', false},
      {"ci-gbk", LIKE_GBK, "abcdef", "ABC%", '\\', true},
      {"ci-utf8-accent", LIKE_U8, "\xC3\x84" "bc", "a%", '\\', true},
      {"bin-utf8", &zm_charset_utf8_bin, "Abc", "a%", '\\', false},
      {"bin-gbk", &zm_charset_gbk_bin, "abc", "ABC", '\\', false},
      {"gbk-middle", LIKE_GBK, "x\xD6\xD0y", "%\xD6\xD0%", '\\', true},
      // 0x81 0x41 is one character: its second byte is not the letter A.
      {"gbk-trail-not-letter", LIKE_GBK, "\x81\x41", "%A%", '\\', false},
      {"gbk-trail-not-letter-bin", &zm_charset_gbk_bin, "\x81\x41", "%A", '\\', false},
      {"big5-trail", &zm_charset_big5_chinese_ci, "\xA4\x5F", "%\\_", '\\', false},
      {"gb18030-four", &zm_charset_gb18030_chinese_ci, "\x90\x30\x81\x30", "_", '\\', true},
      {"percent-one", LIKE_U8, "abc", "%_c", '\\', true},
      {"percent-one-short", LIKE_U8, "c", "%_c", '\\', false},
      {"all-percent", LIKE_U8, "", "%%", '\\', true},
      {"empty-empty", LIKE_U8, "", "", '\\', true},
      {"empty-pattern", LIKE_U8, "a", "", '\\', false},
      {"latin1-ci", &zm_charset_latin1, "\xC4pfel", "\xE4%", '\\', true},
      {"latin1-bin", &zm_charset_latin1_bin, "\xC4pfel", "\xE4%", '\\', false},
      {"binary", &zm_charset_bin, "abc", "a_c", '\\', true},
      {"czech-latin2-exact", &zm_charset_latin2_czech_cs, "Abc", "a%", '\\', false},
      {"czech-cp1250", &zm_charset_cp1250_czech_cs, "chata", "ch%a", '\\', true},
      {"utf8-invalid-text", LIKE_U8, "a\xFF", "a_", '\\', false},
      {"utf8-invalid-pattern", LIKE_U8, "ab", "a\xFF", '\\', false},
  };
  for (const Case &c : cases) EXPECT_EQ(wild(c.cs, c.text, c.pat, c.escape) == 0, c.match) << c.id;
}

// -1 tells the search behind '%' that no later start can match either.
TEST(Like, Wildcmp_ResultCodes) {
  EXPECT_EQ(wild(LIKE_U8, "ab", "ab"), 0);
  EXPECT_EQ(wild(LIKE_U8, "ab", "ac"), 1);
  EXPECT_EQ(wild(LIKE_U8, "abc", "%x"), -1);
  EXPECT_EQ(wild(LIKE_U8, "a", "a_"), 1);
}

// A pattern of many '%' groups is matched without running out of stack.
TEST(Like, Wildcmp_ManyGroups) {
  std::string pat, text(3000, 'a');
  for (int i = 0; i < 3000; ++i) pat += "%a";
  EXPECT_EQ(wild(LIKE_U8, text, pat), 0);
  EXPECT_NE(wild(LIKE_U8, text.substr(1), pat), 0);
  EXPECT_EQ(wild(&zm_charset_latin1, text + "b", pat + "%b"), 0);
  EXPECT_NE(wild(LIKE_GBK, text, pat + "b"), 0);
}

struct Range {
  std::string lo, hi;
  size_t lo_len, hi_len;
  int ret;
};

Range range(const CharSet *cs, const std::string &pat, size_t res) {
  Range r;
  r.lo.assign(res, '\x7F');
  r.hi.assign(res, '\x7F');
  r.ret = cs->collation_handler->like_range(cs, pat.data(), pat.size(), '\\', '_', '%', res,
                                            r.lo.data(), r.hi.data(), &r.lo_len, &r.hi_len);
  return r;
}

TEST(Like, LikeRange_PrefixBounds) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string pat;
    size_t res;
    std::string lo, hi;
    size_t lo_len, hi_len;
    int ret;
  } cases[] = {
      {"swedish-ab%", &zm_charset_latin1, "ab%", 10, "ab" + std::string(8, '\0'),
       "ab" + std::string(8, '\xFF'), 10, 10, 0},
      // latin1_bin pads with spaces, so its lower bound spans the result
      // length like the others; `binary` (no padding) keeps the bare prefix.
      {"latin1-bin-ab%", &zm_charset_latin1_bin, "ab%", 10, "ab" + std::string(8, '\0'),
       "ab" + std::string(8, '\xFF'), 10, 10, 0},
      {"binary-ab%", &zm_charset_bin, "ab%", 10, "ab" + std::string(8, '\0'),
       "ab" + std::string(8, '\xFF'), 2, 10, 0},
      {"swedish-ab", &zm_charset_latin1, "ab", 10, "ab        ", "ab        ", 2, 2, 0},
      {"german-a_b", &zm_charset_latin1_german2_ci, "a_b", 4, std::string("a\0b ", 4),
       "a\xF7" "b ", 3, 3, 0},
      {"escaped", &zm_charset_latin1, "a\\%b", 4, "a%b ", "a%b ", 3, 3, 0},
      {"gbk-char", LIKE_GBK, "\xD6\xD0%", 6, std::string("\xD6\xD0\0\0\0\0", 6),
       "\xD6\xD0\xFE\xFE\xFE\xFE", 6, 6, 0},
      // A two-byte character outweighs every byte under gbk_chinese_ci: '_'
      // closes the range and the largest character (FE FE) fills it.
      {"gbk-one", LIKE_GBK, "a_c", 6, std::string("a\0\0\0\0\0", 6), "a\xFE\xFE\xFE\xFE\xFF", 6, 6,
       0},
      {"big5-one", &zm_charset_big5_chinese_ci, "a_c", 4, std::string("a\0\0\0", 4),
       "a\xF9\xFE\xFF", 4, 4, 0},
      {"gbk-bin", &zm_charset_gbk_bin, "\xD6\xD0%", 4, std::string("\xD6\xD0\0\0", 4),
       "\xD6\xD0\xFF\xFF", 4, 4, 0},
      {"gb18030-four", &zm_charset_gb18030_chinese_ci, "\x90\x30\x81\x30%", 9,
       std::string("\x90\x30\x81\x30\0\0\0\0\0", 9),
       "\x90\x30\x81\x30\xE3\x32\x9A\x35\xFF", 9, 9, 0},
      {"gb18030-one-closes", &zm_charset_gb18030_chinese_ci, "a_b", 6,
       std::string("a\0\0\0\0\0", 6), "a\xE3\x32\x9A\x35\xFF", 6, 6, 0},
      {"utf8-ab%", LIKE_U8, "ab%", 18, std::string("ab") + std::string(16, '\0'),
       "ab\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF    ", 18, 18, 0},
      {"utf8-a_", LIKE_U8, "a_", 12, std::string("a") + std::string(11, '\0'),
       "a\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF   ", 12, 12, 0},
      {"czech-ab%", &zm_charset_latin2_czech_cs, "ab%", 6, "ab    ", "ab9999", 6, 6, 0},
      {"czech-stops-at-c", &zm_charset_latin2_czech_cs, "acb%", 5, "a    ", "a9999", 5, 5, 0},
      {"czech-skips-punct", &zm_charset_latin2_czech_cs, "a-b%", 4, "ab  ", "ab99", 4, 4, 0},
      {"cp1250-ca%", &zm_charset_cp1250_czech_cs, "ca%", 4, "ca  ", "ia\xFF\xFF", 4, 4, 0},
      {"cp1250-only-wildcard", &zm_charset_cp1250_czech_cs, "%", 3, "   ", "\xFF\xFF\xFF", 3, 3,
       1},
  };
  for (const Case &c : cases) {
    Range r = range(c.cs, c.pat, c.res);
    EXPECT_EQ(r.lo, c.lo) << c.id;
    EXPECT_EQ(r.hi, c.hi) << c.id;
    EXPECT_EQ(r.lo_len, c.lo_len) << c.id;
    EXPECT_EQ(r.hi_len, c.hi_len) << c.id;
    EXPECT_EQ(r.ret, c.ret) << c.id;
  }
}

// A prefix cut short by the position limit stays an open range, so every
// text the pattern matches lies between the bounds.
TEST(Like, LikeRange_CutPrefixStaysOpen) {
  std::string text(60, 'x'), pat = text + "%";
  Range r = range(LIKE_U8, pat, 256);
  EXPECT_EQ(r.lo_len, 256u);
  EXPECT_EQ(r.hi_len, 256u);
  auto coll = LIKE_U8->collation_handler;
  EXPECT_LE(coll->strnncollsp(LIKE_U8, r.lo.data(), r.lo_len, text.data(), text.size()), 0);
  EXPECT_GE(coll->strnncollsp(LIKE_U8, r.hi.data(), r.hi_len, text.data(), text.size()), 0);
  Range g = range(LIKE_GBK, std::string(200, 'y'), 256);   // no wildcard, longer than the limit
  std::string longer(200, 'y');
  auto gc = LIKE_GBK->collation_handler;
  EXPECT_LE(gc->strnncollsp(LIKE_GBK, g.lo.data(), g.lo_len, longer.data(), longer.size()), 0);
  EXPECT_GE(gc->strnncollsp(LIKE_GBK, g.hi.data(), g.hi_len, longer.data(), longer.size()), 0);
}

// Every text a pattern matches lies between the bounds of its range under
// the collation's own strnncollsp, which is how the planner uses them.
TEST(Like, LikeRange_BoundsCoverMatches) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string pat, text;
    size_t res;
  } cases[] = {
      // Padded binary collations: a byte below a space after the prefix.
      {"latin1-bin-tab", &zm_charset_latin1_bin, "ab%", "ab\tc", 256},
      {"utf8-bin-newline", &zm_charset_utf8_bin, "ab%", "ab\ncd", 256},
      {"gbk-bin-ctrl", &zm_charset_gbk_bin, "\xD6\xD0%", "\xD6\xD0\x01", 256},
      {"binary-ctrl", &zm_charset_bin, "ab%", "ab\x01", 256},
      // A second byte 0x5C (backslash) of a multi-byte binary record is no
      // escape.
      {"big5-bin-5c", &zm_charset_big5_bin, "\xA5\x5C%", "\xA5\x5C\xA4\xD2", 256},
      {"gbk-bin-5c", &zm_charset_gbk_bin, "\x81\x5C%", "\x81\x5C" "ab", 256},
      // gb18030_chinese_ci sorts multi-byte characters above every byte.
      {"gb18030-two-byte", &zm_charset_gb18030_chinese_ci, "\xD6\xD0%", "\xD6\xD0\xCE\xC4", 256},
      {"gb18030-four-byte", &zm_charset_gb18030_chinese_ci, "a%", "a\x95\x32\x82\x36", 256},
      {"gb18030-one-char", &zm_charset_gb18030_chinese_ci, "a_", "a\xD6\xD0", 256},
      {"gb13000-two-byte", &zm_charset_gb13000_chinese_ci, "a%", "a\xB0\xA1", 256},
      {"gb18030-top", &zm_charset_gb18030_chinese_ci, "a%", "a\xE3\x32\x9A\x35", 256},
      // gbk_chinese_ci and big5_chinese_ci likewise sort two-byte
      // characters above every byte.
      {"gbk-two-byte", LIKE_GBK, "a%", "a\xFE\xFE", 256},
      {"gbk-one-char", LIKE_GBK, "a_", "a\xD6\xD0", 256},
      {"big5-two-byte", &zm_charset_big5_chinese_ci, "a%", "a\xF9\xFE", 256},
      // Code points above U+FFFF weigh themselves under utf8_general_ci.
      {"utf8-emoji", LIKE_U8, "a%", "a\xF0\x9F\x98\x80", 256},
      // The cp1250 upper bound's 0xFF must weigh above every letter.
      {"cp1250-letter", &zm_charset_cp1250_czech_cs, "a%", "ab", 256},
      {"cp1250-caron", &zm_charset_cp1250_czech_cs, "a%", "a\x9E", 256},
      // A prefix that fills the bounds leaves room for the fill.
      {"swedish-full", &zm_charset_latin1, "abcdefgh%", "abcdefghij", 8},
      {"binary-full", &zm_charset_bin, "abcdefgh%", "abcdefghij", 8},
      {"gbk-full", LIKE_GBK, "\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0x%",
       "\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0xyz", 8},
      {"big5-full", &zm_charset_big5_chinese_ci, "\xA4\x40\xA4\x40\xA4\x40\xA4\x40\xA4\x40",
       "\xA4\x40\xA4\x40\xA4\x40\xA4\x40\xA4\x40", 8},
      {"gb18030-position-limit", &zm_charset_gb18030_chinese_ci, "abcdefgh%",
       "abcdefgh\xD6\xD0", 8},
      {"czech-full", &zm_charset_latin2_czech_cs, "abdefghk%", "abdefghkz", 8},
      {"cp1250-full", &zm_charset_cp1250_czech_cs, "abdefghk%", "abdefghkz", 8},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(wild(c.cs, c.text, c.pat), 0) << c.id;
    Range r = range(c.cs, c.pat, c.res);
    auto coll = c.cs->collation_handler;
    EXPECT_LE(coll->strnncollsp(c.cs, r.lo.data(), r.lo_len, c.text.data(), c.text.size()), 0)
        << c.id;
    EXPECT_LE(coll->strnncollsp(c.cs, c.text.data(), c.text.size(), r.hi.data(), r.hi_len), 0)
        << c.id;
  }
}

}  // namespace
