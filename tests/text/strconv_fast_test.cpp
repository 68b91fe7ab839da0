// The GBK and GB18030 <-> UTF-8 conversion steps that read the tables
// directly give the same bytes as the general character loop (decode with
// mb_wc, encode with wc_mb, "?" for a well-formed character without a
// mapping, skip a byte that does not decode) on mixed text, invalid bytes,
// unmapped characters, the substitution character itself and text cut at
// the end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "text/charset.h"

namespace {

// The general loop, one character at a time through the handlers.
std::string reference(const CharSet *from, const CharSet *to, const std::string &in) {
  std::string out;
  const uint8_t *p = (const uint8_t *)in.data(), *e = p + in.size();
  auto put = [&](zm_wc_t wc) {
    uint8_t buf[8];
    int r = to->charset_handler->wc_mb(to, wc, buf, buf + sizeof buf);
    if (r > 0) out.append((const char *)buf, (size_t)r);
    return r;
  };
  while (p < e) {
    zm_wc_t wc;
    int d = from->charset_handler->mb_wc(from, &wc, p, e);
    if (d > 0) {
      if (put(wc) == 0) put('?');
      p += d;
      continue;
    }
    uint32_t n = from->charset_handler->ismbchar(from, (const char *)p, (const char *)e);
    if (n) put('?');
    p += n ? n : 1;
  }
  return out;
}

std::string conv(const CharSet *from, const CharSet *to, const std::string &s) {
  int n = -1;
  char *out = strconv(from, to, s.data(), (int)s.size(), nullptr, 0, &n);
  return std::string(out, (size_t)n);
}

// Random text from pieces that exercise every branch of both directions.
std::string mixed(std::mt19937 &rng, const std::vector<std::string> &pieces) {
  std::string s;
  for (size_t n = rng() % 40; n; --n) {
    uint32_t r = rng();
    if (r % 5 == 0)
      s += (char)(r >> 8);   // any byte
    else
      s += pieces[(r >> 8) % pieces.size()];
  }
  return s;
}

class StrconvFast : public ::testing::Test {
 protected:
  ThdScope thd_;
};

TEST_F(StrconvFast, GbkToUtf8_SameAsGeneralLoop) {
  const std::vector<std::string> pieces = {
      "a", "0123456789abcdef", " ", "?",
      "\xD6\xD0",          // U+4E2D
      "\xA1\xA1",          // U+3000
      "\xA8\xA4",          // a two-byte Latin letter
      "\xAA\xA1",          // well-formed, unmapped: "?"
      "\x81\x7F",          // lead with an invalid second byte
      "\x80", "\xFF",      // never lead bytes
      "\xD6",              // lone lead (at the end: cut)
      "\xFE\x4F", "\xFE\x50",
  };
  std::mt19937 rng(1616);
  for (const CharSet *from : {&zm_charset_gbk_chinese_ci, &zm_charset_gbk_bin})
    for (const CharSet *to : {&zm_charset_utf8_general_ci, &zm_charset_utf8_bin})
      for (int i = 0; i < 3000; ++i) {
        std::string s = mixed(rng, pieces);
        ASSERT_EQ(conv(from, to, s), reference(from, to, s)) << i;
      }
  // Every two-byte code once.
  std::string all;
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (int second = 0; second <= 0xFF; ++second) all += {(char)lead, (char)second};
  EXPECT_EQ(conv(&zm_charset_gbk_bin, &zm_charset_utf8_bin, all),
            reference(&zm_charset_gbk_bin, &zm_charset_utf8_bin, all));
}

TEST_F(StrconvFast, Utf8ToGbk_SameAsGeneralLoop) {
  const std::vector<std::string> pieces = {
      "a", "0123456789abcdef", " ", "?",
      "\xE4\xB8\xAD",          // U+4E2D
      "\xE3\x80\x80",          // U+3000
      "\xC2\xA4",              // U+00A4, in GBK
      "\xC3\xA4",              // U+00E4
      "\xC2\x80",              // U+0080, not in GBK
      "\xE2\x82\xAC",          // U+20AC, not in GBK
      "\xEF\xBF\xA5",          // U+FFE5
      "\xEE\x80\x80",          // U+E000
      "\xF0\x9F\x98\x80",      // U+1F600, four bytes
      "\xED\x9F\xBF",          // U+D7FF
      "\xED\xA0\x80",          // surrogate
      "\xE0\x80\x80", "\xC0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
      "\xE4\xB8",              // cut
      "\x80", "\xBF", "\xFF",
  };
  std::mt19937 rng(1617);
  for (const CharSet *from : {&zm_charset_utf8_general_ci, &zm_charset_utf8_bin})
    for (const CharSet *to : {&zm_charset_gbk_chinese_ci, &zm_charset_gbk_bin})
      for (int i = 0; i < 3000; ++i) {
        std::string s = mixed(rng, pieces);
        ASSERT_EQ(conv(from, to, s), reference(from, to, s)) << i;
      }
  // Every code point of the Basic Multilingual Plane and a few above.
  std::string all;
  for (zm_wc_t wc = 0x80; wc < 0x10100; ++wc) {
    uint8_t buf[8];
    int r = zm_charset_utf8_bin.charset_handler->wc_mb(&zm_charset_utf8_bin, wc, buf, buf + 8);
    if (r > 0) all.append((const char *)buf, (size_t)r);
  }
  EXPECT_EQ(conv(&zm_charset_utf8_bin, &zm_charset_gbk_bin, all),
            reference(&zm_charset_utf8_bin, &zm_charset_gbk_bin, all));
}

// GB18030 both ways: two-byte forms through the tables, four-byte forms
// (in and beyond the Basic Multilingual Plane) and everything that does
// not decode through the general step.
TEST_F(StrconvFast, Gb18030BothWays_SameAsGeneralLoop) {
  const std::vector<std::string> gb_pieces = {
      "a", "0123456789abcdef", " ", "?",
      "\xD6\xD0",               // U+4E2D
      "\xA1\xA1",               // U+3000
      "\xA8\xA4", "\xAA\xA1",
      "\x81\x30\x81\x30",       // U+0080, four bytes
      "\x84\x31\xA4\x39",       // U+FFFF
      "\x90\x30\x81\x30",       // U+10000
      "\xE3\x32\x9A\x35",       // U+10FFFF
      "\x81\x30\x81",           // cut four-byte form
      "\x81\x7F", "\x80", "\xFF", "\xD6", "\xFE\x4F", "\xFE\xFE",
  };
  const std::vector<std::string> u8_pieces = {
      "a", "0123456789abcdef", " ", "?",
      "\xE4\xB8\xAD", "\xE3\x80\x80", "\xC2\xA4", "\xC2\x80", "\xE2\x82\xAC",
      "\xEF\xBF\xA5", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
      "\xED\xA0\x80", "\xE0\x80\x80", "\xC0\x80", "\xE4\xB8", "\x80", "\xFF",
  };
  const CharSet *gb[] = {&zm_charset_gb18030_chinese_ci, &zm_charset_gb18030_bin};
  const CharSet *u8[] = {&zm_charset_utf8_general_ci, &zm_charset_utf8_bin};
  std::mt19937 rng(1618);
  for (const CharSet *g : gb)
    for (const CharSet *u : u8)
      for (int i = 0; i < 2000; ++i) {
        std::string s = mixed(rng, gb_pieces);
        ASSERT_EQ(conv(g, u, s), reference(g, u, s)) << i;
        s = mixed(rng, u8_pieces);
        ASSERT_EQ(conv(u, g, s), reference(u, g, s)) << i;
      }
  std::string two;
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (int second = 0; second <= 0xFF; ++second) two += {(char)lead, (char)second};
  EXPECT_EQ(conv(gb[1], u8[1], two), reference(gb[1], u8[1], two));
  std::string all;
  for (zm_wc_t wc = 0x80; wc < 0x10100; ++wc) {
    uint8_t buf[8];
    int r = u8[1]->charset_handler->wc_mb(u8[1], wc, buf, buf + 8);
    if (r > 0) all.append((const char *)buf, (size_t)r);
  }
  EXPECT_EQ(conv(u8[1], gb[1], all), reference(u8[1], gb[1], all));
}

}  // namespace
