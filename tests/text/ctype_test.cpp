// Character handlers: byte structure, decoding and encoding results of each
// set, the shared multi-byte walks, case mapping, display width, substring
// search and the number slots.
#include <gtest/gtest.h>

#include <string>

#include "text/charset.h"

namespace {

// Pairs the handler's return value with the code point it stored; wc means something only when r
// is positive.
struct Dec {
  int r;
  zm_wc_t wc;
};

// wc starts at a value that no row expects, so a decoder that reports success without storing a
// code point fails the test. The end pointer comes from the string's size, which lets rows cut a
// sequence short.
Dec decode(const CharSet *cs, const std::string &s) {
  Dec d{0, 0xDEADBEEF};
  d.r = cs->charset_handler->mb_wc(cs, &d.wc, (const uint8_t *)s.data(),
                                   (const uint8_t *)s.data() + s.size());
  return d;
}

// room must not exceed the 8 bytes of buf, because the end pointer handed to wc_mb is computed
// from it. The raw result goes out through r, so failures stay visible beside the returned bytes.
std::string encode(const CharSet *cs, zm_wc_t wc, size_t room, int *r) {
  uint8_t buf[8] = {0};
  *r = cs->charset_handler->wc_mb(cs, wc, buf, buf + room);
  // A negative result cast to size_t would become a huge length, so failures give an empty string.
  return std::string((char *)buf, *r > 0 ? (size_t)*r : 0);
}

const CharSet *const CT_U8 = &zm_charset_utf8_general_ci;
const CharSet *const CT_GBK = &zm_charset_gbk_chinese_ci;
const CharSet *const CT_GB18030 = &zm_charset_gb18030_chinese_ci;
const CharSet *const GB2312 = &zm_charset_gb2312_chinese_ci;
const CharSet *const BIG5 = &zm_charset_big5_chinese_ci;

// A positive result is the number of bytes used. Text that ends too early gives -100 minus the
// bytes wanted: "\xE4\xB8" starts a three-byte form and gives -103, and empty GBK input gives
// -101. GB18030 reports -102 even when a four-byte form is cut. Malformed UTF-8 gives 0, an
// unmapped GBK pair -2 and an unmapped cp1250 byte -1.
TEST(Ctype, Decode_ResultTable) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string in;
    int r;
    zm_wc_t wc;   // checked when r > 0
  } cases[] = {
      {"gbk-zhong", CT_GBK, "\xD6\xD0", 2, 0x4E2D},
      {"gbk-ascii", CT_GBK, "A", 1, 'A'},
      {"gbk-one-left", CT_GBK, "\xD6", -102, 0},
      {"gbk-unmapped", CT_GBK, "\xAA\xA1", -2, 0},
      {"gbk-out-of-range", CT_GBK, "\xFE\xFE", -2, 0},
      {"gbk-empty", CT_GBK, "", -101, 0},
      {"gb2312-a", GB2312, "\xB0\xA1", 2, 0x554A},
      {"gb2312-one-left", GB2312, "\xA1", -102, 0},
      {"big5-yi", BIG5, "\xA4\x40", 2, 0x4E00},
      {"big5-gap", BIG5, "\xC8\x40", -2, 0},
      {"gb18030-u0080", CT_GB18030, std::string("\x81\x30\x81\x30"), 4, 0x80},
      {"gb18030-u10000", CT_GB18030, "\x90\x30\x81\x30", 4, 0x10000},
      {"gb18030-two", CT_GB18030, "\x81\x40", 2, 0x4E02},
      {"gb18030-lead-80", CT_GB18030, "\x80\x40", -2, 0},
      {"gb18030-lead-ff", CT_GB18030, "\xFF\x40", -2, 0},
      {"gb18030-bad-third", CT_GB18030, "\x81\x30\x20\x30", -102, 0},
      {"gb18030-cut", CT_GB18030, "\x81\x30\x81", -102, 0},
      {"gb18030-beyond-table", CT_GB18030, "\x8F\x39\xFE\x39", -2, 0},
      {"gb18030-bad-second", CT_GB18030, "\x81\x20", -2, 0},
      {"utf8-c080", CT_U8, "\xC0\x80", 0, 0},
      {"utf8-e08080", CT_U8, "\xE0\x80\x80", 0, 0},
      {"utf8-continuation", CT_U8, "\x80", 0, 0},
      {"utf8-ff", CT_U8, "\xFF", 0, 0},
      {"utf8-u10000", CT_U8, "\xF0\x90\x80\x80", 4, 0x10000},
      {"utf8-f08f", CT_U8, "\xF0\x8F\xBF\xBF", 0, 0},
      // Well-formed UTF-8 only: up to U+10FFFF, no surrogates, no 5- or
      // 6-byte forms.
      {"utf8-u10ffff", CT_U8, "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"utf8-past-u10ffff", CT_U8, "\xF4\x90\x80\x80", 0, 0},
      {"utf8-lead-f5", CT_U8, "\xF5\x80\x80\x80", 0, 0},
      {"utf8-ud7ff", CT_U8, "\xED\x9F\xBF", 3, 0xD7FF},
      {"utf8-surrogate", CT_U8, "\xED\xA0\x80", 0, 0},
      {"utf8-ue000", CT_U8, "\xEE\x80\x80", 3, 0xE000},
      {"utf8-five", CT_U8, "\xF8\x88\x80\x80\x80", 0, 0},
      {"utf8-six", CT_U8, "\xFD\xBF\xBF\xBF\xBF\xBF", 0, 0},
      {"utf8-cut-3", CT_U8, "\xE4\xB8", -103, 0},
      {"utf8-cut-4", CT_U8, "\xF0\x9F\x98", -104, 0},
      {"utf8-cut-6", CT_U8, "\xFC\x84", 0, 0},
      // CT_GB18030 four-byte sequences stop at U+10FFFF (0xE3 0x32 0x9A 0x35).
      {"gb18030-u10ffff", CT_GB18030, "\xE3\x32\x9A\x35", 4, 0x10FFFF},
      {"gb18030-past-u10ffff", CT_GB18030, "\xE3\x32\x9A\x36", -2, 0},
      {"gb18030-lead-fe", CT_GB18030, "\xFE\x39\xFE\x39", -2, 0},
      {"utf8-bad-follow", CT_U8, "\xE4\x41\x80", 0, 0},
      {"latin1-80", &zm_charset_latin1, "\x80", 1, 0x20AC},
      {"latin1-81", &zm_charset_latin1, "\x81", 1, 0x81},
      {"latin1-nul", &zm_charset_latin1, std::string(1, '\0'), 1, 0},
      {"latin2-b1", &zm_charset_latin2_czech_cs, "\xB1", 1, 0x105},
      {"cp1250-hole", &zm_charset_cp1250_czech_cs, "\x81", -1, 0},
      {"binary", &zm_charset_bin, "\xFF", 1, 0xFF},
  };
  for (const Case &c : cases) {
    Dec d = decode(c.cs, c.in);
    EXPECT_EQ(d.r, c.r) << c.id;
    // Failing rows list 0 for wc only as filler; after a failure d.wc may still hold its starting
    // value.
    if (c.r > 0) {
      EXPECT_EQ(d.wc, c.wc) << c.id;
    }
  }
}

// Here 0 means the set has no such character, and values from -101 down mean too little room. The
// GB18030 top row can be checked by hand: counting from 90 30 81 30 at U+10000, E3 32 9A 35 is
// 83*12600 + 2*1260 + 25*10 + 5 = 1048575 = 0xFFFFF further on, which is U+10FFFF.
TEST(Ctype, Encode_ResultTable) {
  struct Case {
    const char *id;
    const CharSet *cs;
    zm_wc_t wc;
    size_t room;
    int r;
    std::string out;
  } cases[] = {
      {"gbk-zhong", CT_GBK, 0x4E2D, 4, 2, "\xD6\xD0"},
      {"gbk-no-room", CT_GBK, 0x4E2D, 1, -102, ""},
      {"gbk-none", CT_GBK, 0x20AC, 4, 0, ""},
      {"gbk-room-0", CT_GBK, 'a', 0, -101, ""},
      {"big5-u0100", BIG5, 0x100, 4, 0, ""},
      {"big5-u32a3", BIG5, 0x32A3, 4, 2, "\xA1\xC0"},
      {"gb2312-a", GB2312, 0x554A, 4, 2, "\xB0\xA1"},
      {"gb18030-u10000", CT_GB18030, 0x10000, 4, 4, "\x90\x30\x81\x30"},
      {"gb18030-u0080", CT_GB18030, 0x80, 4, 4, std::string("\x81\x30\x81\x30")},
      {"gb18030-four-no-room", CT_GB18030, 0x80, 3, -102, ""},
      {"gb18030-too-high", CT_GB18030, 0x7FFFFFFF, 4, 0, ""},
      {"utf8-two", CT_U8, 0xFF, 8, 2, "\xC3\xBF"},
      {"utf8-u10ffff", CT_U8, 0x10FFFF, 8, 4, "\xF4\x8F\xBF\xBF"},
      {"utf8-u110000", CT_U8, 0x110000, 8, 0, ""},
      {"utf8-surrogate", CT_U8, 0xDFFF, 8, 0, ""},
      {"utf8-six", CT_U8, 0x7FFFFFFF, 8, 0, ""},
      {"utf8-beyond", CT_U8, 0x80000000u, 8, 0, ""},
      {"utf8-four-no-room", CT_U8, 0x1F600, 3, -104, ""},
      {"gb18030-u10ffff", CT_GB18030, 0x10FFFF, 4, 4, "\xE3\x32\x9A\x35"},
      {"gb18030-u110000", CT_GB18030, 0x110000, 4, 0, ""},
      {"utf8-no-room", CT_U8, 0x4E2D, 2, -103, ""},
      {"latin1-euro", &zm_charset_latin1, 0x20AC, 1, 1, "\x80"},
      {"latin1-u0100", &zm_charset_latin1, 0x100, 1, 0, ""},
      {"latin1-above-bmp", &zm_charset_latin1, 0x10000, 1, 0, ""},
      {"latin2-a-ogonek", &zm_charset_latin2_czech_cs, 0x105, 1, 1, "\xB1"},
      {"cp1250-none", &zm_charset_cp1250_czech_cs, 0x4E2D, 1, 0, ""},
      {"binary-u0100", &zm_charset_bin, 0x100, 1, 0, ""},
  };
  for (const Case &c : cases) {
    int r = 0;
    std::string out = encode(c.cs, c.wc, c.room, &r);
    EXPECT_EQ(r, c.r) << c.id;
    // Rows with r of 0 or below expect "", which encode returns for them whatever buf holds.
    EXPECT_EQ(out, c.out) << c.id;
  }
}

// ismbchar gives 0 both for a single-byte character and for a broken sequence, so only the
// well-formed length tells them apart: "ab" has length 2, a lone 0xD6 has 0.
TEST(Ctype, MultiByteStructure) {
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string in;
    uint32_t mb;         // ismbchar at the start
    size_t wfl;          // well-formed length of the whole text
    // Becomes 1 when the scan stops at a bad or cut sequence; the length then covers just the part
    // before it.
    int err;
  } cases[] = {
      {"gbk-817f", CT_GBK, "a\x81\x7F", 0, 1, 1},
      {"gbk-pair", CT_GBK, "\xD6\xD0", 2, 2, 0},
      {"gbk-cut", CT_GBK, "\xD6", 0, 0, 1},
      {"gb18030-8140", CT_GB18030, "\x81\x40", 2, 2, 0},
      {"gb18030-four", CT_GB18030, "\x81\x30\x81\x30", 4, 4, 0},
      {"gb18030-bad-four", CT_GB18030, "\x81\x30\x20\x30", 0, 0, 1},
      {"gb2312-range", GB2312, "\xA1\xA1", 2, 2, 0},
      {"gb2312-lead-f8", GB2312, "\xF8\xA1", 0, 0, 1},
      {"big5-trail-7f", BIG5, "\xA4\x7F", 0, 0, 1},
      {"big5-pair", BIG5, "\xA4\xA1", 2, 2, 0},
      {"utf8-three", CT_U8, "\xE4\xB8\xAD", 3, 3, 0},
      {"utf8-ascii", CT_U8, "ab", 0, 2, 0},
      {"utf8-cut", CT_U8, "ab\xE4\xB8", 0, 2, 1},
  };
  for (const Case &c : cases) {
    const char *b = c.in.data(), *e = b + c.in.size();
    EXPECT_EQ(c.cs->charset_handler->ismbchar(c.cs, b, e), c.mb) << c.id;
    // Starting at -1 exposes a handler that never writes err, as rows expect 0 or 1.
    int err = -1;
    // The limit of 100 characters exceeds every row, so only malformed input can stop the scan
    // early.
    EXPECT_EQ(c.cs->charset_handler->well_formed_len(c.cs, b, e, 100, &err), c.wfl) << c.id;
    EXPECT_EQ(err, c.err) << c.id;
  }
}

TEST(Ctype, CountAndPosition) {
  std::string g = "a\xD6\xD0" "b";   // three characters in CT_GBK
  auto h = CT_GBK->charset_handler;
  const char *b = g.data(), *e = b + g.size();
  EXPECT_EQ(h->numchars(CT_GBK, b, e), 3u);
  // Character 2 is the b: a takes byte 0 and the pair bytes 1 and 2, so the offset is 3.
  EXPECT_EQ(h->charpos(CT_GBK, b, e, 2), 3u);
  EXPECT_EQ(h->charpos(CT_GBK, b, e, 3), 4u);
  // A position beyond the last character gives 6 for this 4-byte text. Callers can recognise it
  // because it is larger than the length.
  EXPECT_EQ(h->charpos(CT_GBK, b, e, 5), g.size() + 2);
  int err = -1;
  // Stopping at the character limit is not an error, so err is 0 although a byte remains.
  EXPECT_EQ(h->well_formed_len(CT_GBK, b, e, 2, &err), 3u);
  EXPECT_EQ(err, 0);
  std::string bad = "\xD6";   // an invalid byte counts as one character
  EXPECT_EQ(h->numchars(CT_GBK, bad.data(), bad.data() + 1), 1u);
  auto l = zm_charset_latin1.charset_handler;
  // In a single-byte set the position is already the offset, and it is not limited to the text's 4
  // bytes.
  EXPECT_EQ(l->charpos(&zm_charset_latin1, b, e, 7), 7u);
  EXPECT_EQ(l->lengthsp(&zm_charset_latin1, "ab  ", 4), 2u);
  // Spaces are data in the binary set, so none are stripped.
  EXPECT_EQ(zm_charset_bin.charset_handler->lengthsp(&zm_charset_bin, "ab  ", 4), 4u);
}

TEST(Ctype, CaseMapping) {
  // UTF-8 through the case pages; no character changes its byte length.
  char up[16];
  std::string s = "a\xC3\xBF\xC3\xA9\xD1\x91z";   // a ÿ é ё z
  // The output gets no terminator that the test relies on; the returned byte count n delimits it.
  size_t n = CT_U8->charset_handler->caseup(CT_U8, s.data(), s.size(), up, sizeof up);
  EXPECT_EQ(std::string(up, n), "A\xC5\xB8\xC3\x89\xD0\x81Z");
  char lo[] = "A\xC5\xB8\xC3\x89Z";
  // The _str calls convert in place, so they need a writable array rather than a literal. The
  // result is the byte length without the terminator: 1 + 2 + 2 + 1 = 6.
  EXPECT_EQ(CT_U8->charset_handler->casedn_str(CT_U8, lo), 6u);
  EXPECT_STREQ(lo, "a\xC3\xBF\xC3\xA9z");
  // Chinese sets: a multi-byte character stays as it is even when its second
  // byte is an ASCII letter.
  char g[] = "ab\x81\x61" "c";
  EXPECT_EQ(CT_GBK->charset_handler->caseup_str(CT_GBK, g), 5u);
  EXPECT_STREQ(g, "AB\x81\x61" "C");
  char l1[] = "\xE9\xFF" "a";
  // 0xFF needs the set's own case table: taking 0x20 off, as works for 0xE9, would give 0xDF, a
  // different letter.
  EXPECT_EQ(zm_charset_latin1.charset_handler->caseup_str(&zm_charset_latin1, l1), 3u);
  EXPECT_STREQ(l1, "\xC9\x9F" "A");
  char bin[] = "abc";
  zm_charset_bin.charset_handler->caseup_str(&zm_charset_bin, bin);
  EXPECT_STREQ(bin, "abc");
}

TEST(Ctype, DisplayWidth) {
  std::string s = "a\xE4\xB8\xAD\xEF\xBC\xA1\xFF";   // a, 中, full-width A, bad byte
  // 1 for a, 2 each for the Chinese character and the full-width A, and nothing for the bad byte
  // make 5.
  EXPECT_EQ(CT_U8->charset_handler->numcells(CT_U8, s.data(), s.data() + s.size()), 5u);
}

TEST(Ctype, Instr_MatchRecords) {
  std::string text = "x\xD6\xD0" "ab";   // CT_GBK: x 中 a b
  ZmMatch m[2];
  auto c = CT_GBK->collation_handler;
  // The result is the number of records filled. m[0] describes the text before the match and m[1]
  // the match itself; 0 means not found.
  EXPECT_EQ(c->instr(CT_GBK, text.data(), text.size(), "AB", 2, m, 2), 2u);
  EXPECT_EQ(m[0].end, 3u);
  // Offsets count bytes but mb_len counts characters: the 3 bytes before the match hold x and one
  // two-byte character.
  EXPECT_EQ(m[0].mb_len, 2u);
  EXPECT_EQ(m[1].beg, 3u);
  EXPECT_EQ(m[1].end, 5u);
  // These two bytes do occur at offset 2, but that is the second half of a character, and the
  // search advances by whole characters.
  EXPECT_EQ(c->instr(CT_GBK, text.data(), text.size(), "\xD0" "a", 2, m, 2), 0u)
      << "no match inside a character";
  // An empty search text matches at once and fills one record only.
  EXPECT_EQ(c->instr(CT_GBK, text.data(), text.size(), "", 0, m, 2), 1u);
  auto s = zm_charset_latin1.collation_handler;
  EXPECT_EQ(s->instr(&zm_charset_latin1, "abcabc", 6, "CA", 2, m, 2), 2u);
  EXPECT_EQ(m[1].beg, 2u);
  EXPECT_EQ(zm_charset_bin.collation_handler->instr(&zm_charset_bin, "abc", 3, "C", 1, m, 2), 0u);
}

TEST(Ctype, NumberSlots) {
  auto h = zm_charset_latin1.charset_handler;
  char *end = nullptr;
  int err = -1;
  const char *t = " 42abc";
  // Leading blanks are skipped and parsing stops at the first non-digit, so end lands on the a.
  EXPECT_EQ(h->strntol(&zm_charset_latin1, t, 6, 10, &end, &err), 42);
  EXPECT_EQ(end, t + 3);
  EXPECT_EQ(err, 0);
  // One above the 32-bit maximum: the value is clamped and err reports it, even where long is 64
  // bits wide.
  EXPECT_EQ(h->strntol(&zm_charset_latin1, "2147483648", 10, 10, &end, &err), 2147483647);
  EXPECT_EQ(err, 34);
  EXPECT_EQ(h->strntoul(&zm_charset_latin1, "99999999999", 11, 10, &end, &err), 4294967295u);
  EXPECT_EQ(err, 34);
  // The lowest 64-bit value is in range, though its digits alone exceed INT64_MAX, so the sign
  // must be considered before the limit check.
  EXPECT_EQ(h->strntoll(&zm_charset_latin1, "-9223372036854775808", 20, 10, &end, &err),
            INT64_MIN);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(h->strntoull(&zm_charset_latin1, "ff", 2, 16, &end, &err), 255u);
  // No digits at all also yields 0, and only err distinguishes that from a parsed zero.
  EXPECT_EQ(h->strntol(&zm_charset_latin1, "xyz", 3, 10, &end, &err), 0);
  EXPECT_EQ(err, 33);
  const char *zeros = ".000x", *blanks = " \t1";
  // The last argument selects what is skipped: with 1 a decimal point and the zeros after it, with
  // 2 blanks including tabs.
  EXPECT_EQ(h->scan(&zm_charset_latin1, zeros, zeros + 5, 1), 4u);
  EXPECT_EQ(h->scan(&zm_charset_latin1, blanks, blanks + 3, 2), 2u);
  char buf[8];
  // With -10 as the base, the value is written as signed. The returned length bounds the
  // comparison, so no terminator is assumed.
  EXPECT_EQ(h->long10_to_str(&zm_charset_latin1, buf, 8, -10, -42), 3u);
  EXPECT_EQ(std::string(buf, 3), "-42");
}

}  // namespace
