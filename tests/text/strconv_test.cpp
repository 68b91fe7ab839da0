// Conversion between character sets: round trips over the telling
// characters of each set, unmapped and malformed input, the output area and
// its sizing, and the measures strwlen / strnlen.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/test_dir.h"
#include "text/charset.h"

namespace {

// Passes no output area, so strconv has to supply one itself. The result is built from the
// reported length rather than up to the first zero, so a stray zero byte inside the output would
// show up in the comparison.
std::string conv_text(const CharSet *from, const CharSet *to, const std::string &s) {
  int n = -1;
  char *out = strconv(from, to, s.data(), (int)s.size(), nullptr, 0, &n);
  // The output ends in two zero bytes that n does not count. EXPECT is used because gtest's ASSERT
  // macros cannot appear in a function that returns a value.
  EXPECT_EQ(out[n], 0);
  EXPECT_EQ(out[n + 1], 0);
  return std::string(out, (size_t)n);
}

class Strconv : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test body runs inside its own ThdScope.
  ThdScope thd_;
};

const CharSet *const CONV_U8 = &zm_charset_utf8_general_ci;

// Each pair is checked in both directions, so only characters that map one to one belong in the
// table. In the binary set a byte stands for the code point of the same value: C3 A9 decodes to
// U+00E9 and becomes the single byte E9.
TEST_F(Strconv, RoundTrip_TellingCharacters) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string utf8, native;
  } cases[] = {
      {"gbk-zhong", &zm_charset_gbk_chinese_ci, "a\xE4\xB8\xAD", "a\xD6\xD0"},
      {"gbk-yi", &zm_charset_gbk_bin, "\xE4\xB8\x80", "\xD2\xBB"},
      {"gb2312-a", &zm_charset_gb2312_chinese_ci, "\xE5\x95\x8A", "\xB0\xA1"},
      {"gb18030-zhong", &zm_charset_gb18030_chinese_ci, "\xE4\xB8\xAD", "\xD6\xD0"},
      {"gb18030-u0080", &zm_charset_gb18030_bin, "\xC2\x80", std::string("\x81\x30\x81\x30")},
      {"gb18030-u10000", &zm_charset_gb18030_bin, "\xF0\x90\x80\x80", "\x90\x30\x81\x30"},
      {"gb18030-emoji", &zm_charset_gb13000_chinese_ci, "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},
      {"big5-yi", &zm_charset_big5_chinese_ci, "\xE4\xB8\x80", "\xA4\x40"},
      {"big5-zhong", &zm_charset_big5_bin, "\xE4\xB8\xAD", "\xA4\xA4"},
      {"big5-u32a3", &zm_charset_big5_bin, "\xE3\x8A\xA3", "\xA1\xC0"},
      {"latin1-e-acute", &zm_charset_latin1, "\xC3\xA9", "\xE9"},
      {"latin1-euro", &zm_charset_latin1_bin, "\xE2\x82\xAC", "\x80"},
      {"latin1-hole", &zm_charset_latin1, "\xC2\x81", "\x81"},
      {"latin2-a-ogonek", &zm_charset_latin2_czech_cs, "\xC4\x85", "\xB1"},
      {"latin2-s-caron", &zm_charset_latin2_czech_cs, "\xC5\xA0", "\xA9"},
      {"cp1250-s-caron", &zm_charset_cp1250_czech_cs, "\xC5\xA0", "\x8A"},
      {"cp1250-euro", &zm_charset_cp1250_czech_cs, "\xE2\x82\xAC", "\x80"},
      {"binary", &zm_charset_bin, "\xC3\xA9", "\xE9"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(conv_text(CONV_U8, c.cs, c.utf8), c.native) << c.id;
    EXPECT_EQ(conv_text(c.cs, CONV_U8, c.native), c.utf8) << c.id;
  }
}

// A character without a mapping becomes "?", never a zero byte that would
// cut the text later; a byte that is no character at all is skipped.
TEST_F(Strconv, UnmappedAndMalformed) {
  struct Case {
    const char *id;
    const CharSet *from, *to;
    // Some inputs are split into two literals because a hex escape takes in every hex digit that
    // follows: "\xADb" would be read as one escape, not as AD and the letter b.
    std::string in, out;
  } cases[] = {
      {"utf8-to-latin1", CONV_U8, &zm_charset_latin1, "a\xE4\xB8\xAD" "b", "a?b"},
      {"emoji-to-gbk", CONV_U8, &zm_charset_gbk_chinese_ci, "x\xF0\x9F\x98\x80y", "x?y"},
      {"gbk-user-area", &zm_charset_gbk_chinese_ci, CONV_U8, "x\xAA\xA1y", "x?y"},
      {"big5-unmapped-pair", &zm_charset_big5_bin, CONV_U8, "x\xC8\x7Ey", "x?y"},
      {"cp1250-hole", &zm_charset_cp1250_czech_cs, CONV_U8, "x\x81y", "x?y"},
      {"latin2-to-latin1", &zm_charset_latin2_czech_cs, &zm_charset_latin1, "x\xB1y", "x?y"},
      {"u0100-to-binary", CONV_U8, &zm_charset_bin, "\xC4\x80", "?"},
      {"gbk-lone-lead-at-end", &zm_charset_gbk_chinese_ci, CONV_U8, "ab\xD6", "ab"},
      {"gbk-bad-lead", &zm_charset_gbk_chinese_ci, CONV_U8, "a\x80" "b", "ab"},
      {"utf8-bad-byte", CONV_U8, &zm_charset_gbk_chinese_ci, "a\xFF" "b", "ab"},
      {"utf8-cut-char", CONV_U8, &zm_charset_gbk_chinese_ci, "ab\xE4\xB8", "ab"},
      {"utf8-overlong", CONV_U8, &zm_charset_latin1, "\xC0\x80" "a", "a"},
      {"gb18030-bad-lead", &zm_charset_gb18030_bin, CONV_U8, "a\x80\xFF" "b", "ab"},
      {"gb18030-cut-four", &zm_charset_gb18030_bin, CONV_U8, "a\x81\x30\x81", "a0"},
  };
  // In gb18030-cut-four, the bytes 81 30 81 lack their fourth byte. Only the first 81 is skipped,
  // 30 is then read as the digit "0", and the last 81 is dropped too, which gives "a0".
  for (const Case &c : cases) EXPECT_EQ(conv_text(c.from, c.to, c.in), c.out) << c.id;
}

// need = length * target max / source min + 4: a caller buffer of exactly
// that size is used, a smaller one is not.
TEST_F(Strconv, Buffer_SizedByNeed) {
  std::string gbk = "\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0";   // 10 bytes
  int n = 0;
  // utf8 declares 4 bytes a character: need = 10 * 4 / 1 + 4.
  char big[64];
  // The stated size decides, not the real one: big holds 64 bytes in both calls, yet 44 is
  // accepted and 43 refused. The need is a worst case, as the five characters fill only 15 bytes.
  EXPECT_EQ(strconv(&zm_charset_gbk_chinese_ci, CONV_U8, gbk.data(), 10, big, 44, &n), big);
  EXPECT_EQ(n, 15);
  // A buffer that is too small is no error: the full text comes back in another area, so callers
  // must use the returned pointer and not their own buffer.
  char *p = strconv(&zm_charset_gbk_chinese_ci, CONV_U8, gbk.data(), 10, big, 43, &n);
  EXPECT_NE(p, big);
  EXPECT_EQ(std::string(p, n), "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD");
  // UTF-8 to GBK: need = 9 * 2 + 4 = 22.
  std::string u = "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD";
  // Length counts source bytes, not characters: three characters need 6 bytes of GBK, but the 9
  // input bytes ask for 22.
  EXPECT_EQ(strconv(CONV_U8, &zm_charset_gbk_bin, u.data(), 9, big, 22, &n), big);
  EXPECT_NE(strconv(CONV_U8, &zm_charset_gbk_bin, u.data(), 9, big, 21, &n), big);
}

// Every Latin-1 byte above 0x7F becomes a four-byte GB18030 sequence (or a
// two-byte one): the output area is sized for it and nothing is dropped.
TEST_F(Strconv, Gb18030_FourBytesPerCharacterFit) {
  std::string latin1;
  for (int c = 0x80; c <= 0xFF; ++c) latin1.push_back((char)c);
  std::string gb = conv_text(&zm_charset_latin1_bin, &zm_charset_gb18030_bin, latin1);
  // The 128 characters take 256 bytes at two each and 512 at four, so a size over 400 means that
  // at most 55 of them used the short form.
  EXPECT_GT(gb.size(), 400u);
  EXPECT_EQ(conv_text(&zm_charset_gb18030_bin, &zm_charset_latin1_bin, gb), latin1);
}

TEST_F(Strconv, SameRecord_PointerOrCopy) {
  const char *text = "abc";
  char buf[16];
  int n = 0;
  // With the same record on both sides and a buffer given, the input pointer itself comes back and
  // buf is not the result. Here it points at a literal, so it must not be written through.
  EXPECT_EQ(strconv(CONV_U8, CONV_U8, text, 3, buf, sizeof buf, &n), text);
  EXPECT_EQ(n, 3);
  // Without a buffer the same call yields a separate copy, closed by two zero bytes.
  char *copy = strconv(CONV_U8, CONV_U8, text, 3, nullptr, 0, &n);
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::string(copy, 5), std::string("abc\0\0", 5));
  // Two records of one set still decode and re-encode.
  EXPECT_EQ(conv_text(&zm_charset_gbk_bin, &zm_charset_gbk_chinese_ci, "a\xD6\xD0"), "a\xD6\xD0");
}

// A length of 0 means "measure up to the terminator", not "empty", so the input must be
// zero-terminated. An empty text still gives a terminated result, and n starts at -1 to prove that
// 0 was stored.
TEST_F(Strconv, LengthZero_MeasuresText) {
  int n = -1;
  char *out = strconv(CONV_U8, &zm_charset_gbk_chinese_ci, "", 0, nullptr, 0, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  out = strconv(CONV_U8, &zm_charset_gbk_chinese_ci, "a\xE4\xB8\xAD", 0, nullptr, 0, &n);
  EXPECT_EQ(std::string(out, n), "a\xD6\xD0");
}

TEST_F(Strconv, MemCtxOverload_OwnedByContext) {
  LinkMem ctx;
  init_link_mem(&ctx, false, nullptr);
  MemCtx *mem = &ctx;
  int n = 0;
  char *out = strconv(mem, CONV_U8, &zm_charset_gbk_chinese_ci, "\xE4\xB8\xAD", 3, &n);
  EXPECT_EQ(mc_owner(out), mem);
  EXPECT_EQ(std::string(out, n + 2), std::string("\xD6\xD0\0\0", 4));
  // Unlike the buffer form, this overload copies even when both records are the same, so the
  // result belongs to the context in either case.
  char *same = strconv(mem, CONV_U8, CONV_U8, "ab", 2, &n);
  EXPECT_EQ(mc_owner(same), mem);
  EXPECT_EQ(std::string(same, 4), std::string("ab\0\0", 4));
  // Both results belong to ctx, so they must be read before this call.
  mem->clear(mem);
}

// Both functions return bytes, not characters. strwlen gives the length of the leading part made
// of whole, valid characters; strnlen gives the bytes taken by the first so many characters,
// capped at the text's length.
TEST_F(Strconv, Strwlen_Strnlen) {
  EXPECT_EQ(strwlen(CONV_U8, "ab\xE4\xB8", 4), 2) << "cut inside a three-byte character";
  EXPECT_EQ(strwlen(CONV_U8, "ab\xE4\xB8\xAD", 5), 5);
  // 7F cannot be the second byte of a GBK pair, so the count stops after "a".
  EXPECT_EQ(strwlen(&zm_charset_gbk_chinese_ci, "a\x81\x7F", 3), 1);
  EXPECT_EQ(strwlen(&zm_charset_latin1, "a\xFF", 2), 2);
  const char *u = "\xE4\xB8\xAD\xE6\x96\x87";
  EXPECT_EQ(strnlen(CONV_U8, u, 6, 1), 3);
  EXPECT_EQ(strnlen(CONV_U8, u, 6, 2), 6);
  EXPECT_EQ(strnlen(CONV_U8, u, 6, 5), 6) << "more characters asked than there are";
  EXPECT_EQ(strnlen(&zm_charset_latin1, "abc", 3, 2), 2);
  EXPECT_EQ(strnlen(&zm_charset_latin1, "abc", 3, 9), 3);
}

}  // namespace
