// Tests of the Turing stream cipher: the published known-answer vectors,
// the constant tables, the key- and IV-length rules, the word mixing and
// the independence of contexts. Two long iterated vectors are opt-in
// (--gtest_also_run_disabled_tests; about ten seconds).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "text/turing.h"
#include "text/turing_tab.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kTestKey[] = "test key 128bits";  // 16 bytes and a NUL

// A zeroed context, as callers allocate it.
std::unique_ptr<TuringCtx> new_ctx() {
  auto c = std::make_unique<TuringCtx>();
  memset(c.get(), 0, sizeof(TuringCtx));
  return c;
}

// `blocks` successive keystream blocks after loading key and IV.
Bytes keystream(const uint8_t *key, int keylen, const uint8_t *iv, int ivlen, int blocks = 1) {
  auto c = new_ctx();
  turing_key(c.get(), key, keylen);
  turing_IV(c.get(), iv, ivlen);
  Bytes out((size_t)blocks * TURING_BLOCK);
  for (int i = 0; i < blocks; ++i) EXPECT_EQ(turing_gen(c.get(), out.data() + i * TURING_BLOCK), TURING_BLOCK);
  return out;
}

Bytes slice(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

std::string hex_of(const Bytes &b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) {
    snprintf(t, sizeof t, "%02x ", x);
    s += t;
  }
  return s;
}

// A multiplication in GF(2^8) reduced by 0x14D, bit by bit.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (; b != 0; b >>= 1, x <<= 1) {
    if (x & 0x100) x ^= 0x14D;
    if (b & 1) r ^= x;
  }
  return (uint8_t)r;
}

}  // namespace

// Key "test key 128bits", IV of four zero bytes, successive blocks: the
// first 20 bytes, and bytes 9999..10018 (a window across two blocks deep
// into the stream, so block chaining and byte order both show).
TEST(Turing, KnownAnswerVectors) {
  const uint8_t iv[4] = {0, 0, 0, 0};
  Bytes ks = keystream(kTestKey, 16, iv, 4, 30);
  struct Case {
    const char *id;
    size_t offset;
    Bytes expect;
  };
  const Case cases[] = {
      {"v1_first_block", 0, {0x69, 0x66, 0x26, 0xbb, 0xdc, 0x6e, 0x09, 0xf6, 0xda, 0x9a,
                             0xba, 0xb5, 0xb5, 0x6c, 0x14, 0x87, 0x82, 0x46, 0xdf, 0x18}},
      {"v2_offset_9999", 9999, {0x5d, 0xa8, 0x8c, 0xed, 0x8a, 0xa6, 0x55, 0xba, 0x78, 0x08,
                                0xef, 0xf8, 0xcf, 0x32, 0x63, 0xc0, 0x75, 0xe4, 0x40, 0x3c}},
  };
  for (const Case &c : cases) EXPECT_EQ(hex_of(slice(ks, c.offset, 20)), hex_of(c.expect)) << c.id;
}

// A typo in the tables would only show as a wrong stream; check them
// against what defines them.
TEST(Turing, ConstantTables_MatchTheirDefinition) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) seen[turing::Sbox[i]] = true;
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(seen[i]) << "Sbox misses " << i;
  for (int x = 0; x < 256; ++x) {
    uint32_t want = (uint32_t)gf_mul((uint8_t)x, 0xD0) << 24 | (uint32_t)gf_mul((uint8_t)x, 0x2B) << 16 |
                    (uint32_t)gf_mul((uint8_t)x, 0x43) << 8 | gf_mul((uint8_t)x, 0x67);
    EXPECT_EQ(turing::Multab[x], want) << "Multab[" << x << "]";
  }
  EXPECT_EQ(turing::Qbox[0], 0x1faa1887u);
  EXPECT_EQ(turing::Qbox[255], 0x065e3d40u);
}

// Over-long keys are cut to 32 bytes and ragged ones to whole words;
// under 4 bytes no word is loaded at all.
TEST(Turing, KeyLength_CutToWholeWordsAndAtMost32) {
  uint8_t key[40];
  for (int i = 0; i < 40; ++i) key[i] = (uint8_t)(7 * i + 1);
  struct Case {
    const char *id;
    int len, same_as, keylen;
  };
  const Case cases[] = {
      {"40_is_32", 40, 32, 8}, {"35_is_32", 35, 32, 8}, {"33_is_32", 33, 32, 8},
      {"31_is_28", 31, 28, 7}, {"6_is_4", 6, 4, 1},     {"3_is_none", 3, 0, 0},
      {"1_is_none", 1, 0, 0},  {"negative_is_none", -5, 0, 0},
  };
  for (const Case &c : cases) {
    auto ctx = new_ctx();
    turing_key(ctx.get(), key, c.len);
    EXPECT_EQ(ctx->keylen, c.keylen) << c.id;
    EXPECT_EQ(keystream(key, c.len, nullptr, 0), keystream(key, c.same_as, nullptr, 0)) << c.id;
  }
  // Every loaded byte counts: the cut-off points are not earlier.
  EXPECT_NE(keystream(key, 32, nullptr, 0), keystream(key, 28, nullptr, 0));
  EXPECT_NE(keystream(key, 4, nullptr, 0), keystream(key, 0, nullptr, 0));
  uint8_t other[32];
  memcpy(other, key, 32);
  other[31] ^= 1;
  EXPECT_NE(keystream(key, 32, nullptr, 0), keystream(other, 32, nullptr, 0));
}

// The IV must be whole words and fit beside the key in 48 bytes; anything
// else is a caller's bug and ends the process.
TEST(Turing, IVLength_Checked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t key[32] = {1, 2, 3};
  uint8_t iv[52] = {9};
  struct Case {
    const char *id;
    int keylen, ivlen;
    bool ok;
  };
  const Case cases[] = {
      {"key32_iv16", 32, 16, true}, {"key32_iv20", 32, 20, false}, {"key32_iv2", 32, 2, false},
      {"key32_iv0", 32, 0, true},   {"key0_iv48", 0, 48, true},    {"key0_iv52", 0, 52, false},
      {"key16_iv32", 16, 32, true}, {"key16_iv36", 16, 36, false}, {"key4_iv_neg", 4, -4, false},
  };
  for (const Case &c : cases) {
    auto ctx = new_ctx();
    turing_key(ctx.get(), key, c.keylen);
    if (c.ok) {
      turing_IV(ctx.get(), iv, c.ivlen);
      uint8_t out[TURING_BLOCK];
      EXPECT_EQ(turing_gen(ctx.get(), out), TURING_BLOCK) << c.id;
    } else {
      EXPECT_DEATH(turing_IV(ctx.get(), iv, c.ivlen), "") << c.id;
    }
  }
  // A context whose key count is out of range (never keyed, not zeroed)
  // must not let a long IV pass the length sum and run past the register.
  // Here 80 + 4 * -10 <= 48, yet 20 IV words would not fit in 17.
  uint8_t long_iv[80] = {};
  auto bad = new_ctx();
  bad->keylen = -10;
  EXPECT_DEATH(turing_IV(bad.get(), long_iv, 80), "");
}

// The IV changes the stream, an empty one may be null, and reloading the
// IV restarts the same stream.
TEST(Turing, IV_SelectsStream) {
  const uint8_t iv_a[4] = {0, 0, 0, 0}, iv_b[4] = {0, 0, 0, 1};
  Bytes a = keystream(kTestKey, 16, iv_a, 4), b = keystream(kTestKey, 16, iv_b, 4);
  Bytes none = keystream(kTestKey, 16, nullptr, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a, none);

  auto c = new_ctx();
  turing_key(c.get(), kTestKey, 16);
  uint8_t out[TURING_BLOCK];
  turing_IV(c.get(), iv_b, 4);
  turing_gen(c.get(), out);
  turing_gen(c.get(), out);
  turing_IV(c.get(), iv_a, 4);
  turing_gen(c.get(), out);
  EXPECT_EQ(Bytes(out, out + TURING_BLOCK), a);
}

// Contexts share nothing but constants: interleaving two gives each the
// stream it has alone, and the routines leave the callers' fields alone.
TEST(Turing, Contexts_Independent) {
  uint8_t key2[32];
  for (int i = 0; i < 32; ++i) key2[i] = (uint8_t)(255 - i);
  Bytes alone1 = keystream(kTestKey, 16, nullptr, 0, 3), alone2 = keystream(key2, 32, nullptr, 0, 3);

  auto c1 = new_ctx(), c2 = new_ctx();
  c1->position = 123;
  turing_key(c1.get(), kTestKey, 16);
  turing_key(c2.get(), key2, 32);
  turing_IV(c1.get(), nullptr, 0);
  turing_IV(c2.get(), nullptr, 0);
  Bytes s1(3 * TURING_BLOCK), s2(3 * TURING_BLOCK);
  for (int i = 0; i < 3; ++i) {
    turing_gen(c1.get(), s1.data() + i * TURING_BLOCK);
    turing_gen(c2.get(), s2.data() + i * TURING_BLOCK);
  }
  EXPECT_EQ(s1, alone1);
  EXPECT_EQ(s2, alone2);
  EXPECT_EQ(c1->position, 123);

  // The process-wide copy gives the same stream as a context.
  Bytes g(3 * TURING_BLOCK);
  TuringKey(key2, 32);
  TuringIV(nullptr, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TuringGen(g.data() + i * TURING_BLOCK), TURING_BLOCK);
  EXPECT_EQ(g, alone2);
}

TEST(Turing, Mixwords1_Table) {
  struct Case {
    const char *id;
    std::vector<uint32_t> in, out;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one_unchanged", {5}, {5}},
      {"two", {1, 2}, {4, 3}},
      {"three", {1, 2, 3}, {7, 8, 6}},
      {"wraps", {0xFFFFFFFFu, 0xFFFFFFFFu, 3}, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> w = c.in;
    mixwords1(w.data(), (int)w.size());
    EXPECT_EQ(w, c.out) << c.id;
  }
}

// Iterated key: 999,999 rounds of keying with the first 20 bytes of the
// previous block.
TEST(Turing, DISABLED_IteratedKeyVector) {
  const uint8_t iv[4] = {0, 0, 0, 0};
  Bytes buf = keystream(kTestKey, 16, iv, 4);
  auto c = new_ctx();
  for (int n = 0; n < 999999; ++n) {
    turing_key(c.get(), buf.data(), 20);
    turing_IV(c.get(), nullptr, 0);
    turing_gen(c.get(), buf.data());
  }
  EXPECT_EQ(hex_of(slice(buf, 0, 20)), hex_of({0x62, 0xa4, 0xe8, 0xa7, 0xb0, 0x49, 0x6d, 0x45, 0x9e, 0x00,
                                         0xd5, 0x5e, 0x98, 0x21, 0x41, 0x55, 0xf9, 0x68, 0x81, 0x8c}));
}

// Iterated IV: 999,999 rounds of loading the first 4 bytes of the previous
// block as the IV under one key.
TEST(Turing, DISABLED_IteratedIVVector) {
  auto c = new_ctx();
  Bytes buf(TURING_BLOCK, 0);
  turing_key(c.get(), kTestKey, 16);
  turing_IV(c.get(), nullptr, 0);
  turing_gen(c.get(), buf.data());
  for (int n = 0; n < 999999; ++n) {
    turing_IV(c.get(), buf.data(), 4);
    turing_gen(c.get(), buf.data());
  }
  EXPECT_EQ(hex_of(slice(buf, 0, 20)), hex_of({0x7e, 0x37, 0xee, 0x34, 0x9c, 0x06, 0x14, 0x72, 0x20, 0xcb,
                                         0xb9, 0xd3, 0xf1, 0xdb, 0xc5, 0xd0, 0xac, 0x0f, 0xd5, 0xcf}));
}
