// The code-point range of the sets and the declared largest character:
// UTF-8 reads and writes well-formed UTF-8 only (1 to 4 bytes, up to
// U+10FFFF, no surrogates), GB18030 has no four-byte characters past
// U+10FFFF, and no decoder or encoder of any record goes beyond the
// record's max_bytes_per_char, from which buffers are sized.
#include <gtest/gtest.h>

#include <string>

#include "common/test_dir.h"
#include "text/charset.h"

namespace {

const CharSet *const U8 = &zm_charset_utf8_general_ci;
const CharSet *const GB18030 = &zm_charset_gb18030_chinese_ci;

TEST(CharsetRange, DeclaredMaximum_IsTrueForEveryEncoder) {
  EXPECT_EQ(zm_charset_utf8_general_ci.max_bytes_per_char, 4u);
  EXPECT_EQ(zm_charset_utf8_bin.max_bytes_per_char, 4u);
  EXPECT_EQ(zm_charset_gb18030_bin.max_bytes_per_char, 4u);
  EXPECT_EQ(zm_charset_gbk_chinese_ci.max_bytes_per_char, 2u);
  const CharsetHandler *seen[SYS_CHARSET_NUM] = {};
  int nseen = 0;
  for (const CharSet *cs : sys_charsets) {
    if (!cs) continue;
    bool dup = false;
    for (int i = 0; i < nseen; ++i) dup |= seen[i] == cs->charset_handler;
    if (dup) continue;
    seen[nseen++] = cs->charset_handler;
    uint32_t top = 0;   // longest encoding of any code point
    for (zm_wc_t wc = 0; wc <= 0x110000; ++wc) {
      uint8_t out[8];
      int r = cs->charset_handler->wc_mb(cs, wc, out, out + sizeof out);
      if (r > 0 && (uint32_t)r > top) top = (uint32_t)r;
    }
    EXPECT_EQ(top, cs->max_bytes_per_char) << cs->collation_name;
  }
}

TEST(CharsetRange, Utf8_RoundTripsEveryScalarValue) {
  const CharsetHandler *h = U8->charset_handler;
  for (zm_wc_t wc = 0; wc <= 0x110000; ++wc) {
    uint8_t out[8];
    int r = h->wc_mb(U8, wc, out, out + sizeof out);
    bool scalar = wc <= 0x10FFFF && (wc < 0xD800 || wc > 0xDFFF);
    ASSERT_EQ(r > 0, scalar) << wc;
    if (!scalar) continue;
    zm_wc_t back = 0;
    ASSERT_EQ(h->mb_wc(U8, &back, out, out + r), r) << wc;
    ASSERT_EQ(back, wc);
  }
  // No lead byte from 0xF5 on starts a character, whatever follows.
  for (int lead = 0xF5; lead <= 0xFF; ++lead) {
    uint8_t in[6] = {(uint8_t)lead, 0x80, 0x80, 0x80, 0x80, 0x80};
    zm_wc_t wc;
    EXPECT_EQ(h->mb_wc(U8, &wc, in, in + sizeof in), 0) << lead;
    EXPECT_EQ(h->ismbchar(U8, (const char *)in, (const char *)in + sizeof in), 0u) << lead;
  }
}

// Every four-byte sequence from lead 0x90 on: exactly U+10000..U+10FFFF
// are characters (the 350,024 beyond are not), and each one converts to
// well-formed UTF-8 that converts back to the same bytes.
TEST(CharsetRange, Gb18030_FourByteStopsAtU10FFFF) {
  ThdScope thd;
  const CharsetHandler *h = GB18030->charset_handler;
  uint32_t accepted = 0, refused = 0;
  uint8_t in[4];
  for (int b1 = 0x90; b1 <= 0xFE; ++b1)
    for (int b2 = 0x30; b2 <= 0x39; ++b2)
      for (int b3 = 0x81; b3 <= 0xFE; ++b3)
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          in[0] = (uint8_t)b1, in[1] = (uint8_t)b2, in[2] = (uint8_t)b3, in[3] = (uint8_t)b4;
          zm_wc_t wc = 0;
          int r = h->mb_wc(GB18030, &wc, in, in + 4);
          uint32_t mb = h->ismbchar(GB18030, (const char *)in, (const char *)in + 4);
          if (r == 4) {
            ++accepted;
            ASSERT_EQ(mb, 4u);
            ASSERT_EQ(wc, 0x10000 + accepted - 1);   // the sequences count up from U+10000
          } else {
            ++refused;
            ASSERT_EQ(r, -2);
            ASSERT_EQ(mb, 0u);
          }
        }
  EXPECT_EQ(accepted, 0x100000u);
  EXPECT_EQ(refused, 350024u);

  // Conversion: the top character round-trips; bytes past it never come
  // out as UTF-8 beyond U+10FFFF.
  int n = 0;
  char *u = strconv(GB18030, U8, "\xE3\x32\x9A\x35", 4, nullptr, 0, &n);
  EXPECT_EQ(std::string(u, n), "\xF4\x8F\xBF\xBF");
  u = strconv(U8, GB18030, "\xF4\x8F\xBF\xBF", 4, nullptr, 0, &n);
  EXPECT_EQ(std::string(u, n), "\xE3\x32\x9A\x35");
  u = strconv(GB18030, U8, "a\xFE\x39\xFE\x39z", 6, nullptr, 0, &n);
  std::string out(u, n);
  int err = 0;
  EXPECT_EQ(U8->charset_handler->well_formed_len(U8, out.data(), out.data() + out.size(),
                                                 out.size(), &err),
            out.size())
      << out;
  EXPECT_EQ(err, 0);
}

}  // namespace
