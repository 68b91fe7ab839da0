// The comparisons of the Chinese collations are a total order also over
// text holding bytes that do not decode: sorts and index order rely on
// antisymmetry and transitivity. Random byte strings biased towards lead
// and trail bytes are sorted with a guarded insertion sort (safe for any
// comparator) and every pair is then checked against the sorted order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/charset.h"

namespace {

int order_sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

using Cmp = int (*)(const CharSet *, const std::string &, const std::string &);

int coll(const CharSet *cs, const std::string &a, const std::string &b) {
  return cs->collation_handler->strnncoll(cs, a.data(), a.size(), b.data(), b.size(), false);
}
int collsp(const CharSet *cs, const std::string &a, const std::string &b) {
  return cs->collation_handler->strnncollsp(cs, a.data(), a.size(), b.data(), b.size());
}

// Lead and trail bytes of the Chinese sets (the default), or of UTF-8.
const std::string chinese_bytes = "aAb \x01\x30\x39\x40\x5C\x7E\x7F\x80\x81\xA1\xA4\xB0\xB1\xB2\xC9"
                                  "\xD0\xD6\xD8\xE3\xF9\xFE\xFF";
const std::string utf8_bytes = "aAb \x01\x5C\x7E\x7F\x80\x81\xA0\xBF\xC0\xC3\xC4\xE2\xE4\xED\xF0\xF4\xFF";

std::vector<std::string> random_texts(size_t count, unsigned seed,
                                      const std::string &bytes = chinese_bytes) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string s;
    for (size_t n = rng() % 7; n; --n) {
      uint32_t r = rng();
      s += (r & 7) ? bytes[(r >> 8) % bytes.size()] : (char)((r >> 8) & 0xFF);
    }
    out.push_back(s);
  }
  return out;
}

// Checks that `cmp` is a total preorder on `v`: antisymmetric, reflexive,
// and consistent with one sorted order (equal texts adjacent and all equal
// to each other, every earlier group strictly below every later one).
void expect_total_order(const CharSet *cs, Cmp cmp, std::vector<std::string> v,
                        const char *what) {
  const char *id = cs->collation_name;
  for (const std::string &a : v) ASSERT_EQ(cmp(cs, a, a), 0) << id << " " << what;
  for (const std::string &a : v)
    for (const std::string &b : v)
      ASSERT_EQ(order_sign(cmp(cs, a, b)), -order_sign(cmp(cs, b, a)))
          << id << " " << what << " antisymmetry";
  for (size_t i = 1; i < v.size(); ++i)
    for (size_t j = i; j > 0 && cmp(cs, v[j - 1], v[j]) > 0; --j) std::swap(v[j - 1], v[j]);
  size_t group = 0;   // start of the current group of equal texts
  for (size_t j = 1; j < v.size(); ++j) {
    if (cmp(cs, v[j - 1], v[j]) != 0) group = j;
    for (size_t i = 0; i < j; ++i) {
      int r = order_sign(cmp(cs, v[i], v[j]));
      ASSERT_EQ(r, i >= group ? 0 : -1) << id << " " << what << " transitivity";
    }
  }
}

TEST(CollationOrder, ChineseCollations_TotalOrderOnRandomBytes) {
  const CharSet *sets[] = {&zm_charset_gbk_chinese_ci, &zm_charset_big5_chinese_ci,
                           &zm_charset_gb18030_chinese_ci, &zm_charset_gbk_bin,
                           &zm_charset_big5_bin};
  unsigned seed = 16;
  for (const CharSet *cs : sets) {
    std::vector<std::string> v = random_texts(350, ++seed);
    expect_total_order(cs, coll, v, "strnncoll");
    expect_total_order(cs, collsp, v, "strnncollsp");
  }
}

TEST(CollationOrder, Utf8GeneralCi_TotalOrderOnRandomBytes) {
  const CharSet *cs = &zm_charset_utf8_general_ci;
  std::vector<std::string> v = random_texts(350, 41, utf8_bytes);
  expect_total_order(cs, coll, v, "strnncoll");
  expect_total_order(cs, collsp, v, "strnncollsp");
  // The cycle of the byte-wise rest: '\' < 0x80 < 'A grave' < '\'. A byte
  // that does not decode now sorts after every character.
  for (Cmp cmp : {coll, collsp}) {
    EXPECT_LT(cmp(cs, "\\", "\x80"), 0);
    EXPECT_LT(cmp(cs, "\xC3\x80", "\x80"), 0);
    EXPECT_LT(cmp(cs, "\xC3\x80", "\\"), 0);
    EXPECT_EQ(cmp(cs, "\xC3\x80x\x80", "ax\x80"), 0) << "accents and case still ignored";
  }
}

// The cycle the old walk had: a lone lead byte compared byte-wise with the
// lead of a character, two characters by their rank.
TEST(CollationOrder, LoneLeadByte_NoCycle) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string a, b, c;
  } cases[] = {
      {"gbk", &zm_charset_gbk_chinese_ci, "\xB0\xD8", "\xB1", "\xB2\xA1"},
      {"big5", &zm_charset_big5_chinese_ci, "\xA4\x40", "\xA5", "\xA6\x40"},
  };
  for (const Case &c : cases) {
    for (Cmp cmp : {coll, collsp}) {
      int ab = order_sign(cmp(c.cs, c.a, c.b)), bc = order_sign(cmp(c.cs, c.b, c.c)),
          ca = order_sign(cmp(c.cs, c.c, c.a));
      EXPECT_FALSE(ab == bc && bc == ca && ab != 0) << c.id;
      // A character outweighs any single byte, valid or not.
      EXPECT_LT(cmp(c.cs, c.b, c.a), 0) << c.id;
      EXPECT_LT(cmp(c.cs, c.b, c.c), 0) << c.id;
    }
  }
  // Valid text keeps its order: ASCII below every character, ranks decide.
  const CharSet *gbk = &zm_charset_gbk_chinese_ci;
  EXPECT_LT(collsp(gbk, "z", "\xB0\xA1"), 0);
  EXPECT_LT(collsp(gbk, "\xB0\xA2", "\xB0\xA1"), 0);
  EXPECT_EQ(collsp(gbk, "abc", "ABC  "), 0);
}

}  // namespace

// A sort orders two texts by their printable-ASCII weights when those
// differ (coll_ascii_weights): each position's weights, the pad past the
// shorter text, must give the collation's own sign for every pair of
// random texts of printable characters (blanks, case, punctuation,
// lengths 0-10), and collations without such weights must say so.
TEST(CollationOrder, AsciiWeights_OrderAsTheCollation) {
  struct Case {
    const CharSet *cs;
    bool has;
  };
  const Case cases[] = {
      {&zm_charset_gbk_chinese_ci, true},   {&zm_charset_gbk_bin, true},
      {&zm_charset_utf8_general_ci, true},  {&zm_charset_utf8_bin, true},
      {&zm_charset_latin1, true},           {&zm_charset_gb2312_chinese_ci, true},
      {&zm_charset_bin, true},              {&zm_charset_latin2_czech_cs, false},
      {&zm_charset_cp1250_czech_cs, false}, {&zm_charset_latin1_german2_ci, false},
      {&zm_charset_big5_chinese_ci, false}, {&zm_charset_gb18030_chinese_ci, false},
  };
  const std::string bytes = " !09:@AZ[_`az{~aAaA  \x7F";
  std::mt19937 rng(53);
  std::vector<std::string> texts = {"", " ", "  ", "a", "A", "a ", "ab", "aB", "ab ", "ab!", "~", "{"};
  for (int i = 0; i < 400; ++i) {
    std::string s;
    for (size_t n = rng() % 11; n; --n) s += bytes[rng() % bytes.size()];
    texts.push_back(s);
  }
  // The word of the first 9 (7-bit weights) or 8 characters; none when
  // one of them has no weight.
  auto word = [](const AsciiWeights &w, const std::string &s, uint64_t *v) {
    *v = 0;
    for (size_t i = 0; i < (w.bits == 7 ? 9u : 8u); ++i) {
      uint8_t b = i < s.size() ? w.w[(uint8_t)s[i] & 0x7F] : w.pad;
      if (!b && i < s.size()) return false;
      *v = *v << w.bits | b;
    }
    return true;
  };
  for (const Case &c : cases) {
    AsciiWeights w;
    ASSERT_EQ(coll_ascii_weights(c.cs, &w), c.has) << c.cs->collation_name;
    if (!c.has) continue;
    EXPECT_EQ(w.w[0x7F], 0) << "DEL is not printable";
    int decided = 0;
    for (const std::string &a : texts)
      for (const std::string &b : texts) {
        uint64_t wa, wb;
        if (!word(w, a, &wa) || !word(w, b, &wb) || wa == wb) continue;
        ++decided;
        ASSERT_EQ(wa < wb ? -1 : 1, order_sign(collsp(c.cs, a, b)))
            << c.cs->collation_name << " '" << a << "' '" << b << "'";
      }
    EXPECT_GT(decided, 100000) << c.cs->collation_name;
  }
}
