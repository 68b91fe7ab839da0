// Collation order: case-insensitive and accent-insensitive equality, the
// trailing-space rule, the Chinese ranks, the German and Czech rules, the
// binary collations and the b-is-prefix flag.
#include <gtest/gtest.h>

#include <string>

#include "text/charset.h"

namespace {

// Keeps only the sign of a comparison result, so the tests don't depend on the magnitude a handler
// or memcmp returns. It also lets a swapped comparison be expected as the plain negation of the
// first.
int coll_sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Goes through strnncollsp, where the collation's own trailing-space rule applies: "ab" against
// "ab  " gives 0 under gbk_chinese_ci, while "a" against "a " gives -1 under zm_charset_bin.
int cmpsp(const CharSet *cs, const std::string &a, const std::string &b) {
  return coll_sign(cs->collation_handler->strnncollsp(cs, a.data(), a.size(), b.data(), b.size()));
}

// Goes through strnncoll, which has no space rule, so length counts. The prefix flag concerns b
// only: with it "abc" against "ab" gives 0, but "ab" against "abc" still gives -1.
int cmp(const CharSet *cs, const std::string &a, const std::string &b, bool prefix = false) {
  return coll_sign(
      cs->collation_handler->strnncoll(cs, a.data(), a.size(), b.data(), b.size(), prefix));
}

// A row states one direction only; the test derives the other by swapping the operands. The texts
// are built from C strings, so an operand cannot hold a zero byte.
struct Case {
  const char *id;
  const CharSet *cs;
  std::string a, b;
  int expect;   // coll_sign of strnncollsp(a, b)
};

// Literals such as "\xE8" "a" must stay split, because a hex escape swallows every hex digit that
// follows it. In gbk-space-ctrl the shorter "ab" is weighed as if padded: the spaces match, then a
// space stands against 0x01 and wins, giving 1. In german-pending the single byte 0xC4 weighs as A
// followed by E, so after matching "A" an E is left over and the result is 1.
const Case kOrder[] = {
    // Chinese collations.
    {"gbk-ci-case", &zm_charset_gbk_chinese_ci, "abc", "ABC", 0},
    {"gbk-bin-case", &zm_charset_gbk_bin, "abc", "ABC", 1},
    {"gbk-rank", &zm_charset_gbk_chinese_ci, "\xB0\xA2", "\xB0\xA1", -1},
    {"gbk-bin-code", &zm_charset_gbk_bin, "\xB0\xA2", "\xB0\xA1", 1},
    {"gbk-pinyin", &zm_charset_gbk_chinese_ci, "\xB0\xA1", "\xD6\xD0", -1},   // a < zhong
    {"gbk-gbk3-pinyin", &zm_charset_gbk_chinese_ci, "\x81\x40", "\xD6\xD0", -1},
    {"gbk-after-ascii", &zm_charset_gbk_chinese_ci, "\x81\x40", "~", 1},
    {"gbk-after-ascii-z", &zm_charset_gbk_chinese_ci, "\xA1\xA1", "zzz", 1},
    {"gbk-sort-order", &zm_charset_gbk_chinese_ci, "]", "[", -1},   // 0x5D weighs 0x5B
    {"gbk-space-rule", &zm_charset_gbk_chinese_ci, "ab", "ab  ", 0},
    {"gbk-space-ctrl", &zm_charset_gbk_chinese_ci, "ab", "ab \x01", 1},
    {"gbk-space-other", &zm_charset_gbk_chinese_ci, "ab", "ab c", -1},
    {"gb18030-four-vs-two", &zm_charset_gb18030_chinese_ci, "\x81\x30\x81\x30", "\xFE\xFE", 1},
    {"gb18030-four-lead", &zm_charset_gb18030_chinese_ci, "\x90\x30\x81\x30", "\x81\x30\x81\x30",
     1},
    {"gb18030-mb-vs-byte", &zm_charset_gb18030_chinese_ci, "a\x81\x40", "a~", 1},
    {"gb18030-ci", &zm_charset_gb13000_chinese_ci, "Ab", "aB", 0},
    {"big5-ci", &zm_charset_big5_chinese_ci, "abc", "ABC", 0},
    {"big5-code", &zm_charset_big5_chinese_ci, "\xA4\x40", "\xA4\x41", -1},
    {"big5-backquote", &zm_charset_big5_chinese_ci, "`", "E", 0},   // 0x60 weighs 0x45
    {"gb2312-bytes", &zm_charset_gb2312_chinese_ci, "\xB0\xA2", "\xB0\xA1", 1},
    {"gb2312-ci", &zm_charset_gb2312_chinese_ci, "abc", "ABC", 0},
    // UTF-8.
    {"utf8-ci", &zm_charset_utf8_general_ci, "a", "A", 0},
    {"utf8-accent", &zm_charset_utf8_general_ci, "\xC3\xA4", "A", 0},
    {"utf8-y-diaeresis", &zm_charset_utf8_general_ci, "\xC3\xBF", "Y", 0},
    {"utf8-cyrillic-yo", &zm_charset_utf8_general_ci, "\xD1\x91", "\xD0\x95", 0},
    {"utf8-sharp-s", &zm_charset_utf8_general_ci, "\xC3\x9F", "s", 1},
    {"utf8-bin-case", &zm_charset_utf8_bin, "a", "A", 1},
    {"utf8-bin-accent", &zm_charset_utf8_bin, "\xC3\xA4", "A", 1},
    {"utf8-space", &zm_charset_utf8_general_ci, "abc", "abc ", 0},
    {"utf8-tab", &zm_charset_utf8_general_ci, "abc", "abc\t", 1},
    {"utf8-bin-space", &zm_charset_utf8_bin, "abc", "abc ", 0},
    {"utf8-invalid-bytes", &zm_charset_utf8_general_ci, "a\xFF" "b", "A\xFE" "b", 1},
    {"utf8-above-bmp", &zm_charset_utf8_general_ci, "\xF0\x90\x80\x81", "\xF0\x90\x80\x80", 1},
    // Single-byte sets.
    {"swedish-a-diaeresis", &zm_charset_latin1, "\xC4", "Z", 1},
    {"swedish-e-acute", &zm_charset_latin1, "\xE9", "E", 0},
    {"swedish-ci", &zm_charset_latin1, "abc", "ABC", 0},
    {"german-mueller", &zm_charset_latin1_german2_ci, "M\xFCller", "Mueller", 0},
    {"german-sharp-s", &zm_charset_latin1_german2_ci, "\xDF", "SS", 0},
    {"german-ae", &zm_charset_latin1_german2_ci, "\xC4", "AE", 0},
    {"german-order", &zm_charset_latin1_german2_ci, "\xC4", "AF", -1},
    {"german-pending", &zm_charset_latin1_german2_ci, "\xC4", "A", 1},
    {"german-space", &zm_charset_latin1_german2_ci, "M\xFCller", "Mueller  ", 0},
    {"binary-space", &zm_charset_bin, "a", "a ", -1},
    {"binary-bytes", &zm_charset_bin, "a", "A", 1},
    {"latin1-bin-space", &zm_charset_latin1_bin, "a", "a ", 0},
    {"latin1-bin-case", &zm_charset_latin1_bin, "a", "A", 1},
    // Czech: ch is one letter after h.
    {"cz-chata-hrad", &zm_charset_latin2_czech_cs, "chata", "hrad", 1},
    {"cz-chata-ihned", &zm_charset_latin2_czech_cs, "chata", "ihned", -1},
    {"cz-cH-no-contraction", &zm_charset_latin2_czech_cs, "cHata", "hrad", -1},
    {"cz-c-caron", &zm_charset_latin2_czech_cs, "\xE8" "a", "da", -1},   // č before d
    {"cz-c-caron-after-c", &zm_charset_latin2_czech_cs, "\xE8" "a", "cz", 1},
    {"cz-accent-level", &zm_charset_latin2_czech_cs, "\xE1" "b", "ac", -1},   // á = a first
    {"cz-case-level", &zm_charset_latin2_czech_cs, "a", "A", -1},
    {"cz-punct-level3", &zm_charset_latin2_czech_cs, "a-b", "ab", 1},
    {"cz-spaces", &zm_charset_latin2_czech_cs, "ab", "ab   ", 0},
    {"cz-digits", &zm_charset_latin2_czech_cs, "a1", "a2", -1},
    // Each word is weighed at levels 0 and 1 before the next word.
    {"cz-word-by-word", &zm_charset_latin2_czech_cs, "\xE1 b", "a c", 1},
    {"win-chata-hrad", &zm_charset_cp1250_czech_cs, "chata", "hrad", 1},
    {"win-chata-ihned", &zm_charset_cp1250_czech_cs, "chata", "ihned", -1},
    {"win-cH", &zm_charset_cp1250_czech_cs, "cHata", "hrad", -1},
    {"win-c-caron", &zm_charset_cp1250_czech_cs, "\xE8" "a", "da", -1},
    {"win-case", &zm_charset_cp1250_czech_cs, "A", "a", -1},
    {"win-accent", &zm_charset_cp1250_czech_cs, "\xE1", "a", 1},
    {"win-spaces", &zm_charset_cp1250_czech_cs, "ab ", "ab", 0},
};

TEST(Collation, Strnncollsp_OrderTable) {
  for (const Case &c : kOrder) {
    EXPECT_EQ(cmpsp(c.cs, c.a, c.b), c.expect) << c.id;
    // Catches a comparison that treats its two sides differently, for example one that expands or
    // pads only the left text. Rows expecting 0 must give 0 both ways.
    EXPECT_EQ(cmpsp(c.cs, c.b, c.a), -c.expect) << c.id << " (swapped)";
  }
}

// Without the space rule a longer text is greater; the prefix flag makes a
// text equal to any prefix of it.
TEST(Collation, Strnncoll_LengthsAndPrefix) {
  for (const CharSet *cs : sys_charsets) {
    // The table may have empty slots, and the next line reads through the pointer.
    if (!cs) continue;
    const char *id = cs->collation_name;
    EXPECT_EQ(cmp(cs, "abc", "ab"), 1) << id;
    EXPECT_EQ(cmp(cs, "abc", "ab", true), 0) << id;
    // A longer b is no prefix of a, so the flag must not turn this into equality.
    EXPECT_EQ(cmp(cs, "ab", "abc", true), -1) << id;
    EXPECT_EQ(cmp(cs, "ab", "ab", true), 0) << id;
    EXPECT_EQ(cmp(cs, "", ""), 0) << id;
    // An empty text equals a run of spaces wherever the shorter side is padded. The test is on the
    // address of zm_charset_bin, so other binary collations such as latin1_bin are still expected
    // to give 0.
    EXPECT_EQ(cmpsp(cs, "", "  "), cs == &zm_charset_bin ? -1 : 0) << id;
  }
}

// A sort key orders as the comparison does.
TEST(Collation, Strnxfrm_OrdersLikeCompare) {
  // The high bytes form one two-byte character in the Chinese sets but two separate letters in the
  // single-byte ones, so the same words exercise both kinds of key.
  const std::string words[] = {"ab", "AB", "abc", "b", "\xB0\xA1", "\xB0\xA2", "z"};
  const CharSet *sets[] = {&zm_charset_gbk_chinese_ci, &zm_charset_latin1,
                           &zm_charset_latin1_german2_ci, &zm_charset_latin2_czech_cs,
                           &zm_charset_gb18030_chinese_ci, &zm_charset_big5_chinese_ci};
  for (const CharSet *cs : sets) {
    for (const std::string &a : words)
      for (const std::string &b : words) {
        uint8_t ka[64], kb[64];
        // Asks for the key size of an 8-byte source, which covers the longest word here, three
        // bytes.
        size_t n = cs->collation_handler->strnxfrmlen(cs, 8);
        // Must be an ASSERT: going on with a larger n would write past ka and kb.
        ASSERT_LE(n, sizeof ka);
        cs->collation_handler->strnxfrm(cs, ka, n, a.data(), a.size());
        cs->collation_handler->strnxfrm(cs, kb, n, b.data(), b.size());
        // All n bytes of both keys are compared, and the buffers start uninitialised, so strnxfrm
        // has to fill the tail after a short word too.
        int key = coll_sign(memcmp(ka, kb, n));
        // The reference is cmpsp rather than cmp, since keys filled to one common length cannot
        // show a difference in trailing spaces. Equal texts need identical keys: "ab" and "AB"
        // must match byte for byte under latin1.
        EXPECT_EQ(key, cmpsp(cs, a, b)) << cs->collation_name << " " << a << " " << b;
      }
  }
}

}  // namespace
