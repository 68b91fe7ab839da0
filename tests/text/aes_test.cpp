// AES modes and padding: the published known-answer vectors of ECB, CBC,
// CFB-128, OFB-128 (and CFB-8, CFB-1) for 128-, 192- and 256-bit keys, the
// padding rules of each code, round trips over the block boundaries,
// chaining across calls, and refused input (unknown codes, keys, and
// decryption of less than one block).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/aes_modes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes from_hex(const char *s) {
  Bytes v;
  for (; s[0] && s[1]; s += 2) v.push_back((uint8_t)std::stoi(std::string(s, 2), nullptr, 16));
  return v;
}

AesKey make_key(const Bytes &raw) {
  AesKey k;
  EXPECT_EQ(zm_aes_set_key(&k, raw.data(), (int)raw.size() * 8), 0);
  return k;
}

const char *const kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char *const kIv = "000102030405060708090a0b0c0d0e0f";
const char *const kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char *const kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char *const kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// An output area with guard bytes on both sides: room for length + 16, as
// callers give, and 16 bytes in front that nothing may touch (`front`, when
// given, makes them look like padding).
struct Out {
  static constexpr uint8_t kGuard = 0xEE;
  Bytes area;
  size_t room;
  uint8_t front;
  explicit Out(size_t length, uint8_t front_byte = kGuard)
      : area(length + 48, kGuard), room(length + 16), front(front_byte) {
    memset(area.data(), front, 16);
  }
  uint8_t *p() { return area.data() + 16; }
  Bytes bytes(int n) const { return Bytes(area.begin() + 16, area.begin() + 16 + n); }
  bool guards_intact() const {
    for (size_t i = 0; i < 16; i++)
      if (area[i] != front) return false;
    for (size_t i = 16 + room; i < area.size(); i++)
      if (area[i] != kGuard) return false;
    return true;
  }
};

}  // namespace

// Four whole blocks under zero padding: no padding block, so the output is
// the published ciphertext; decryption gives the plaintext back (its last
// byte is not zero, so nothing is dropped).
TEST(Aes, KnownAnswers_EveryModeAndKeySize) {
  struct Case {
    const char *id;
    int mode;
    const char *key;
    const char *cipher;
  } cases[] = {
      {"ecb128", AES_MODE_ECB, kKey128,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {"ecb192", AES_MODE_ECB, kKey192,
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
      {"ecb256", AES_MODE_ECB, kKey256,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {"cbc128", AES_MODE_CBC, kKey128,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"cbc192", AES_MODE_CBC, kKey192,
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"cbc256", AES_MODE_CBC, kKey256,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {"cfb128", AES_MODE_CFB, kKey128,
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
       "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {"cfb192", AES_MODE_CFB, kKey192,
       "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
       "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
      {"cfb256", AES_MODE_CFB, kKey256,
       "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
       "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
      {"ofb128", AES_MODE_OFB, kKey128,
       "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
       "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
      {"ofb192", AES_MODE_OFB, kKey192,
       "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
       "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
      {"ofb256", AES_MODE_OFB, kKey256,
       "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
       "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
  };
  const Bytes plain = from_hex(kPlain);
  for (const Case &c : cases) {
    const AesKey key = make_key(from_hex(c.key));
    const Bytes cipher = from_hex(c.cipher);
    Bytes iv = from_hex(kIv);
    Out enc(plain.size());
    EXPECT_EQ(zm_aes_encrypt(plain.data(), enc.p(), 64, &key, iv.data(), 1, c.mode, AES_PAD_ZERO),
              64)
        << c.id;
    EXPECT_EQ(enc.bytes(64), cipher) << c.id;
    EXPECT_TRUE(enc.guards_intact()) << c.id;

    iv = from_hex(kIv);
    Out dec(cipher.size());
    EXPECT_EQ(zm_aes_encrypt(cipher.data(), dec.p(), 64, &key, iv.data(), 0, c.mode, AES_PAD_ZERO),
              64)
        << c.id;
    EXPECT_EQ(dec.bytes(64), plain) << c.id;
    EXPECT_TRUE(dec.guards_intact()) << c.id;
  }
}

// The unpadded sub-block CFB forms with the 128-bit key: 18 bytes of CFB-8
// and the 16 bits of CFB-1 (lengths are in bytes for both).
TEST(Aes, KnownAnswers_Cfb8AndCfb1) {
  const AesKey key = make_key(from_hex(kKey128));
  struct Case {
    const char *id;
    int (*fn)(const uint8_t *, uint8_t *, int, const AesKey *, uint8_t *, int *, int);
    const char *plain, *cipher;
  } cases[] = {
      {"cfb8", zm_cfb8_encrypt, "6bc1bee22e409f96e93d7e117393172aae2d",
       "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
      {"cfb1", zm_cfb1_encrypt, "6bc1", "68b3"},
  };
  for (const Case &c : cases) {
    const Bytes plain = from_hex(c.plain), cipher = from_hex(c.cipher);
    for (int enc : {1, 0}) {
      const Bytes &in = enc ? plain : cipher;
      Bytes iv = from_hex(kIv), out(in.size() + 16, 0xEE);
      int counter = 0;
      EXPECT_EQ(c.fn(in.data(), out.data(), (int)in.size(), &key, iv.data(), &counter, enc),
                (int)in.size())
          << c.id << enc;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)in.size()), enc ? cipher : plain)
          << c.id << enc;
      EXPECT_EQ(out[in.size()], 0xEE) << c.id << enc;
    }
  }
}

TEST(Aes, PadData_EveryCode) {
  struct Case {
    const char *id;
    int padding, filled, ret;
    const char *tail;  // the block after its first `filled` bytes, in from_hex
  } cases[] = {
      {"count-0", AES_PAD_COUNT, 0, 16, "10101010101010101010101010101010"},
      {"count-1", AES_PAD_COUNT, 1, 15, "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"},
      {"count-15", AES_PAD_COUNT, 15, 1, "01"},
      {"zero-0", AES_PAD_ZERO, 0, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"zero-5", AES_PAD_ZERO, 5, 11, "0000000000000000000000"},
      {"zero-15", AES_PAD_ZERO, 15, 1, "00"},
      {"zero2-0", AES_PAD_ZERO2, 0, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"zero2-5", AES_PAD_ZERO2, 5, 11, "0000000000000000000000"},
      {"marked-0", AES_PAD_MARKED, 0, 16, "ffffffffffffffffffffffffffffff10"},
      {"marked-13", AES_PAD_MARKED, 13, 3, "ffff03"},
      {"marked-15", AES_PAD_MARKED, 15, 1, "01"},
      {"unknown", 0x5000, 3, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"none", 0, 3, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const Case &c : cases) {
    uint8_t block[16];
    memset(block, 0xAA, 16);
    EXPECT_EQ(AES_pad_data(block, c.filled, c.padding), c.ret) << c.id;
    EXPECT_EQ(Bytes(block + c.filled, block + 16), from_hex(c.tail)) << c.id;
    for (int i = 0; i < c.filled; i++) EXPECT_EQ(block[i], 0xAA) << c.id;
  }
}

TEST(Aes, UnpadData_EveryCode) {
  struct Case {
    const char *id;
    int padding;
    const char *block;
    int ret;
    const char *after;  // the block afterwards; null when unchanged
  } cases[] = {
      {"count-1", AES_PAD_COUNT, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa01", 1,
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa00"},
      {"count-4", AES_PAD_COUNT, "aaaaaaaaaaaaaaaaaaaaaaaa04040404", 4,
       "aaaaaaaaaaaaaaaaaaaaaaaa00000000"},
      {"count-16", AES_PAD_COUNT, "10101010101010101010101010101010", 16,
       "00000000000000000000000000000000"},
      // Not checked: any bytes in front of the count go.
      {"count-unchecked", AES_PAD_COUNT, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa03", 3,
       "aaaaaaaaaaaaaaaaaaaaaaaaaa000000"},
      {"count-17", AES_PAD_COUNT, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa11", 0, nullptr},
      {"count-ff", AES_PAD_COUNT, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaff", 0, nullptr},
      {"count-0", AES_PAD_COUNT, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa00", 0, nullptr},
      {"marked-3", AES_PAD_MARKED, "aaaaaaaaaaaaaaaaaaaaaaaaaaffff03", 3,
       "aaaaaaaaaaaaaaaaaaaaaaaaaa000000"},
      {"marked-16", AES_PAD_MARKED, "ffffffffffffffffffffffffffffff10", 16,
       "00000000000000000000000000000000"},
      {"marked-17", AES_PAD_MARKED, "ffffffffffffffffffffffffffffff11", 0, nullptr},
      {"zero-none", AES_PAD_ZERO, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa01", 0, nullptr},
      {"zero-3", AES_PAD_ZERO, "aaaaaaaaaaaaaaaaaaaaaaaa01000000", 3, nullptr},
      {"zero2-3", AES_PAD_ZERO2, "aaaaaaaaaaaaaaaaaaaaaaaa01000000", 3, nullptr},
      // The block's first byte always stays.
      {"zero-all", AES_PAD_ZERO, "00000000000000000000000000000000", 15, nullptr},
      {"zero-15", AES_PAD_ZERO, "aa000000000000000000000000000000", 15, nullptr},
  };
  for (const Case &c : cases) {
    Bytes block = from_hex(c.block);
    EXPECT_EQ(AES_unpad_data(block.data(), c.padding), c.ret) << c.id;
    EXPECT_EQ(block, from_hex(c.after ? c.after : c.block)) << c.id;
  }
}

// Every padded mode with every padding code over the lengths around the
// block boundaries: the output length, no byte outside the output area, and
// the data back. The data holds no zero byte, which zero padding would lose.
TEST(Aes, RoundTrip_ModesPaddingsLengths) {
  const AesKey key = make_key(from_hex(kKey192));
  const int modes[] = {AES_MODE_CBC, AES_MODE_CFB, AES_MODE_ECB, AES_MODE_OFB};
  const int paddings[] = {AES_PAD_COUNT, AES_PAD_ZERO, AES_PAD_ZERO2, AES_PAD_MARKED};
  const int lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 100};
  for (int mode : modes)
    for (int padding : paddings)
      for (int len : lengths) {
        const std::string id =
            std::to_string(mode) + "/" + std::to_string(padding) + "/" + std::to_string(len);
        Bytes data(len);
        for (int i = 0; i < len; i++) data[i] = (uint8_t)(i * 7 + 1) | 1;
        const int r = len % 16, f = len - r;
        const bool zero = padding == AES_PAD_ZERO || padding == AES_PAD_ZERO2;
        const int want = zero && r == 0 ? f : f + 16;

        Bytes iv = from_hex(kIv);
        Out enc(len);
        const int n = zm_aes_encrypt(data.data(), enc.p(), len, &key, iv.data(), 1, mode, padding);
        ASSERT_EQ(n, want) << id;
        EXPECT_TRUE(enc.guards_intact()) << id;

        iv = from_hex(kIv);
        Out dec(n);
        const Bytes cipher = enc.bytes(n);
        const int m = zm_aes_encrypt(cipher.data(), dec.p(), n, &key, iv.data(), 0, mode, padding);
        EXPECT_EQ(m, len) << id;
        EXPECT_EQ(dec.bytes(m), data) << id;
        EXPECT_TRUE(dec.guards_intact()) << id;
      }
}

// The cases worked through for the padding rules.
TEST(Aes, Padding_WorkedCases) {
  const AesKey key = make_key(from_hex(kKey128));
  Bytes sixteen(16, 0x41), twenty(20, 0x41);
  Bytes iv;
  Out o(32), d(32);

  // CBC, count padding, 16 bytes: a whole padding block.
  iv = from_hex(kIv);
  EXPECT_EQ(zm_cbc_encrypt(sixteen.data(), o.p(), 16, &key, iv.data(), 1, AES_PAD_COUNT), 32);
  iv = from_hex(kIv);
  Bytes c = o.bytes(32);
  EXPECT_EQ(zm_cbc_encrypt(c.data(), d.p(), 32, &key, iv.data(), 0, AES_PAD_COUNT), 16);
  EXPECT_EQ(d.bytes(16), sixteen);

  // CBC, zero padding: 16 bytes stay 16, 20 become 32.
  iv = from_hex(kIv);
  EXPECT_EQ(zm_cbc_encrypt(sixteen.data(), o.p(), 16, &key, iv.data(), 1, AES_PAD_ZERO), 16);
  iv = from_hex(kIv);
  EXPECT_EQ(zm_cbc_encrypt(twenty.data(), o.p(), 20, &key, iv.data(), 1, AES_PAD_ZERO), 32);

  // Zero padding cannot tell data zeros from padding: they are lost.
  Bytes zeros_at_end = {1, 2, 3, 0, 0};
  iv = from_hex(kIv);
  Out e(5);
  EXPECT_EQ(zm_cbc_encrypt(zeros_at_end.data(), e.p(), 5, &key, iv.data(), 1, AES_PAD_ZERO), 16);
  iv = from_hex(kIv);
  c = e.bytes(16);
  EXPECT_EQ(zm_cbc_encrypt(c.data(), d.p(), 16, &key, iv.data(), 0, AES_PAD_ZERO), 3);

  // A final block of 16 zero bytes loses 15, not 16.
  Bytes all_zero(16, 0);
  iv = from_hex(kIv);
  EXPECT_EQ(zm_cbc_encrypt(all_zero.data(), e.p(), 16, &key, iv.data(), 1, AES_PAD_ZERO), 16);
  iv = from_hex(kIv);
  c = e.bytes(16);
  EXPECT_EQ(zm_cbc_encrypt(c.data(), d.p(), 16, &key, iv.data(), 0, AES_PAD_ZERO), 1);

  // ECB, marked padding, 15 bytes: the padded block ends in 1 and carries
  // no 0xFF. Decrypted with zero padding (which drops nothing before a
  // nonzero last byte) to see the block itself.
  Bytes fifteen(15, 0x41);
  Out m(32);
  EXPECT_EQ(zm_ecb_encrypt(fifteen.data(), m.p(), 15, &key, 1, AES_PAD_MARKED), 16);
  c = m.bytes(16);
  EXPECT_EQ(zm_ecb_encrypt(c.data(), d.p(), 16, &key, 0, AES_PAD_ZERO), 16);
  Bytes want = fifteen;
  want.push_back(1);
  EXPECT_EQ(d.bytes(16), want);

  // Marked padding of 16 bytes: a whole block ending in 16.
  EXPECT_EQ(zm_ecb_encrypt(sixteen.data(), m.p(), 16, &key, 1, AES_PAD_MARKED), 32);
  c = m.bytes(32);
  EXPECT_EQ(zm_ecb_encrypt(c.data(), d.p(), 32, &key, 0, AES_PAD_ZERO), 32);
  EXPECT_EQ(d.bytes(32)[31], 16);
  EXPECT_EQ(d.bytes(32)[16], 0xFF);
}

// Decryption of less than one block has no block to unpad: it returns 0
// and writes nothing, neither in front of the output nor into it.
// (Unpadding used to read and zero the 16 bytes before the output.)
TEST(Aes, DecryptShorterThanBlock_Refused) {
  const AesKey key = make_key(from_hex(kKey256));
  const int modes[] = {AES_MODE_CBC, AES_MODE_CFB, AES_MODE_ECB, AES_MODE_OFB};
  const int paddings[] = {AES_PAD_COUNT, AES_PAD_ZERO, AES_PAD_ZERO2, AES_PAD_MARKED};
  Bytes in(15, 0x10);
  for (int mode : modes)
    for (int padding : paddings)
      for (int len : {0, 1, 15}) {
        Bytes iv = from_hex(kIv);
        // In front: what count and marked padding would take for 5 bytes.
        Out o(len, 0x05);
        EXPECT_EQ(zm_aes_encrypt(in.data(), o.p(), len, &key, iv.data(), 0, mode, padding), 0)
            << mode << "/" << padding << "/" << len;
        EXPECT_TRUE(o.guards_intact()) << mode << "/" << padding << "/" << len;
        EXPECT_EQ(o.bytes(len), Bytes(len, Out::kGuard)) << mode << "/" << padding << "/" << len;
      }
  // A tail behind whole blocks is ignored.
  Bytes iv = from_hex(kIv);
  Bytes enc_in(16, 0x41);
  Out e(16);
  ASSERT_EQ(zm_aes_encrypt(enc_in.data(), e.p(), 16, &key, iv.data(), 1, AES_MODE_CBC,
                           AES_PAD_ZERO),
            16);
  Bytes c = e.bytes(16);
  c.insert(c.end(), 5, 0x33);
  iv = from_hex(kIv);
  Out d(21);
  EXPECT_EQ(zm_aes_encrypt(c.data(), d.p(), 21, &key, iv.data(), 0, AES_MODE_CBC, AES_PAD_ZERO),
            16);
  EXPECT_EQ(d.bytes(16), enc_in);
}

TEST(Aes, UnknownCodesAndKeys_WriteNothing) {
  const AesKey key = make_key(from_hex(kKey128));
  AesKey bad;
  EXPECT_EQ(zm_aes_set_key(&bad, from_hex(kKey256).data(), 64), -1);
  Bytes data(20, 0x41);
  struct Case {
    const char *id;
    const AesKey *key;
    int mode, padding, encrypt;
  } cases[] = {
      {"mode-0", &key, 0, AES_PAD_COUNT, 1},
      {"mode-0x500", &key, 0x500, AES_PAD_COUNT, 1},
      {"mode-0x101", &key, 0x101, AES_PAD_COUNT, 0},
      {"padding-0", &key, AES_MODE_CBC, 0, 1},
      {"padding-0x5000", &key, AES_MODE_ECB, 0x5000, 0},
      {"bad-key", &bad, AES_MODE_OFB, AES_PAD_COUNT, 1},
  };
  for (const Case &c : cases) {
    Bytes iv = from_hex(kIv);
    Out o(20);
    EXPECT_EQ(zm_aes_encrypt(data.data(), o.p(), 20, c.key, iv.data(), c.encrypt, c.mode,
                             c.padding),
              0)
        << c.id;
    EXPECT_EQ(o.bytes(36), Bytes(36, Out::kGuard)) << c.id;
    EXPECT_TRUE(o.guards_intact()) << c.id;
    EXPECT_EQ(iv, from_hex(kIv)) << c.id;
  }
}

// iv (and the CFB/OFB counter) carry the chain into the next call: two
// calls over halves give what one call over the whole gives.
TEST(Aes, Chaining_AcrossCalls) {
  const AesKey key = make_key(from_hex(kKey128));
  const Bytes plain = from_hex(kPlain);
  for (int mode : {AES_MODE_CBC, AES_MODE_CFB, AES_MODE_OFB}) {
    Bytes iv = from_hex(kIv), whole(64), parts(64);
    ASSERT_EQ(zm_aes_encrypt(plain.data(), whole.data(), 64, &key, iv.data(), 1, mode,
                             AES_PAD_ZERO),
              64);
    const Bytes iv_after = iv;
    iv = from_hex(kIv);
    EXPECT_EQ(zm_aes_encrypt(plain.data(), parts.data(), 32, &key, iv.data(), 1, mode,
                             AES_PAD_ZERO),
              32);
    EXPECT_EQ(zm_aes_encrypt(plain.data() + 32, parts.data() + 32, 32, &key, iv.data(), 1, mode,
                             AES_PAD_ZERO),
              32);
    EXPECT_EQ(parts, whole) << mode;
    EXPECT_EQ(iv, iv_after) << mode;
  }
  // CFB-8 split inside a block.
  Bytes iv = from_hex(kIv), whole(18), parts(18);
  int counter = 0;
  zm_cfb8_encrypt(plain.data(), whole.data(), 18, &key, iv.data(), &counter, 1);
  iv = from_hex(kIv);
  zm_cfb8_encrypt(plain.data(), parts.data(), 7, &key, iv.data(), &counter, 1);
  zm_cfb8_encrypt(plain.data() + 7, parts.data() + 7, 11, &key, iv.data(), &counter, 1);
  EXPECT_EQ(parts, whole);
}

// Output may be the input area, as the caller's buffers allow.
TEST(Aes, InPlace_EveryMode) {
  const AesKey key = make_key(from_hex(kKey256));
  for (int mode : {AES_MODE_CBC, AES_MODE_CFB, AES_MODE_ECB, AES_MODE_OFB}) {
    Bytes buf(16 + 37 + 16);
    for (int i = 0; i < 37; i++) buf[i] = (uint8_t)(i + 1);
    const Bytes data(buf.begin(), buf.begin() + 37);
    Bytes iv = from_hex(kIv);
    const int n = zm_aes_encrypt(buf.data(), buf.data(), 37, &key, iv.data(), 1, mode,
                                 AES_PAD_COUNT);
    ASSERT_EQ(n, 48) << mode;
    iv = from_hex(kIv);
    EXPECT_EQ(zm_aes_encrypt(buf.data(), buf.data(), n, &key, iv.data(), 0, mode, AES_PAD_COUNT),
              37)
        << mode;
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 37), data) << mode;
  }
}
