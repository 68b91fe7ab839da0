// Base64 and MD5: the published vectors of both, the decoding rules for
// alien characters, ends of text and padding as a table, the area sizes of
// both forms, and the allocating forms' results in the current context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "text/base64.h"
#include "text/md5.h"

namespace {

class Base64 : public ::testing::Test {
 protected:
  ThdScope thd_;
};

std::string enc(const std::string &s) {
  std::vector<char> out(s.size() / 3 * 4 + 5 + 8, '#');
  const size_t n = base64_encode(s.data(), s.size(), out.data());
  EXPECT_EQ(out[n], '\0') << s;
  EXPECT_EQ(out[n + 1], '#') << s;  // 4 * ceil(n / 3) + 1 characters only
  return std::string(out.data(), n);
}

// Decodes with the writing form into an area of exactly 3 * n / 4 bytes
// (plus a guard), the most the text can give.
std::string dec(const std::string &text, size_t n) {
  std::vector<char> out(3 * n / 4 + 1, '#');
  const size_t k = base64_decode(text.data(), n, out.data());
  EXPECT_EQ(out[3 * n / 4], '#') << text;
  return std::string(out.data(), k);
}

std::string md5_hex(const std::string &s) {
  uint8_t d[MD5_DIGEST_LEN];
  str_md5(s.data(), s.size(), d);
  static const char *x = "0123456789abcdef";
  std::string h;
  for (uint8_t b : d) {
    h += x[b >> 4];
    h += x[b & 15];
  }
  return h;
}

}  // namespace

TEST_F(Base64, Rfc4648Vectors_BothWaysBothForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(enc(bytes), text);
    EXPECT_EQ(dec(text, text.size()), bytes) << text;

    size_t len = 99;
    const char *t = base64_encode(bytes.data(), bytes.size(), &len);
    EXPECT_EQ(len, text.size());
    EXPECT_EQ(std::string(t), text);
    len = 99;
    const void *b = base64_decode(text.data(), text.size(), &len);
    ASSERT_NE(b, nullptr) << text;
    EXPECT_EQ(std::string((const char *)b, len), bytes);
  }
}

TEST_F(Base64, Encode_AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; i++) all += (char)i;
  for (size_t n : {0, 1, 2, 3, 4, 254, 255, 256}) {
    const std::string text = enc(all.substr(0, n));
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(dec(text, text.size()), all.substr(0, n)) << n;
  }
  EXPECT_EQ(enc("\xfb\xff\xbf"), "+/+/");
}

TEST_F(Base64, Decode_RulesTable) {
  struct Case {
    const char *id;
    std::string text;
    size_t n;  // characters given; the text's length when 0
    std::string bytes;
  } cases[] = {
      {"two-bytes", "QUI=", 0, "AB"},
      {"one-byte", "QQ==", 0, "A"},
      {"three-bytes", "QUJD", 0, "ABC"},
      {"blank-inside", "QU I=", 0, "AB"},
      {"line-break-inside", "QU\r\nI=", 0, "AB"},
      {"alien-chars", "-Q_U\x80I\xff=", 0, "AB"},
      {"no-padding-4", "QUJDRA", 0, "ABCD"},
      {"no-padding-leftover", "QUJDR", 0, "ABC"},
      {"stops-at-padding", "QUI=QUJD", 0, "AB"},
      {"stops-at-nul", std::string("QUJD\0QUJD", 9), 9, "ABC"},
      {"stops-at-n", "QUJDQUJD", 5, "ABC"},
      {"stops-at-n-in-padding", "QUI=", 3, "AB"},
      // "=" after 0 or 1 characters of its group is malformed.
      {"starts-with-pad", "=", 0, ""},
      {"pad-after-one", "Q===", 0, ""},
      {"pad-after-whole-group", "QUJD=", 0, ""},
      {"pad-after-group-and-one", "QUJDR===", 0, ""},
      {"empty", "", 0, ""},
      {"only-aliens", " \n-_", 0, ""},
  };
  for (const Case &c : cases) {
    const size_t n = c.n ? c.n : c.text.size();
    EXPECT_EQ(dec(c.text, n), c.bytes) << c.id;
  }
}

TEST_F(Base64, AllocatingDecode_MalformedIsNullLenUntouched) {
  for (const char *text : {"=", "Q===", "QUJD="}) {
    size_t len = 77;
    EXPECT_EQ(base64_decode(text, strlen(text), &len), nullptr) << text;
    EXPECT_EQ(len, 77u) << text;
  }
  // Empty but well formed: an area, length 0.
  size_t len = 77;
  EXPECT_NE(base64_decode("", 0, &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_NE(base64_decode("QUJD", 4, (size_t *)nullptr), nullptr);
}

// Text without padding gives up to 3 * n / 4 bytes, more than
// 3 * floor(n / 4) + 1 when n mod 4 is 3: the area must hold them. (An area
// of 3 * floor(n / 4) + 1 took one byte too many.) The blocks come from the
// heap one by one here, so the sanitizer build sees any overrun.
TEST_F(Base64, AllocatingDecode_UnpaddedTextFits) {
  struct HeapCtx {
    Thd *thd;
    MemCtx *saved;
    LinkMem ctx;
    explicit HeapCtx(Thd *t) : thd(t), saved(t->curr_mem) {
      init_link_mem(&ctx, false, nullptr);
      thd->curr_mem = &ctx;
    }
    ~HeapCtx() {
      thd->curr_mem = saved;
      ctx.clear(&ctx);
    }
  } heap(thd_.get());
  std::string raw;
  for (int i = 0; i < 2000; i++) raw += (char)(i * 13);
  for (size_t cut : {0, 1}) {  // 3k + 2 and 3k + 1 bytes
    const std::string bytes = raw.substr(0, raw.size() - cut);
    std::string text = enc(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    size_t len = 0;
    const void *b = base64_decode(text.data(), text.size(), &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string((const char *)b, len), bytes) << cut;
    EXPECT_EQ(mc_owner(b), &heap.ctx);
  }
}

TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, const char *> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(md5_hex(in), want) << in;
  // Bytes, not text: a NUL inside counts.
  EXPECT_EQ(md5_hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}
