// Tests of RSA key generation: the exponent table, e*d = 1 mod phi(n) for
// generated pairs (n is factored from e and d to get phi), the 256-bit
// modulus, independence from the C library's rand, and the round trip of a
// login message in the 32-byte little-endian block layout of the encrypted
// login.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mpi_oracle.h"
#include "text/mpi.h"
#include "text/rsa_keys.h"

namespace {

struct Key {
  uint32_t n[8], e[8], d[8];
};

// Recovers p and q from (n, e, d): e*d - 1 is a multiple of the group
// exponent, so squaring a random g^r up to 1 meets a square root of 1
// other than +-1 for half of all g, and its gcd with n splits n.
bool factor(const Key &k, Bn &p, Bn &q) {
  BnCtx ctx(BN_CTX_new());
  Bn n = to_bn(k.n, 8), ed1(BN_new()), r(BN_new()), g(BN_new()), y(BN_new()), x(BN_new());
  Bn n1(BN_dup(n.get()));
  BN_sub_word(n1.get(), 1);
  BN_mul(ed1.get(), to_bn(k.e, 8).get(), to_bn(k.d, 8).get(), ctx.get());
  BN_sub_word(ed1.get(), 1);
  int twos = 0;
  BN_copy(r.get(), ed1.get());
  while (!BN_is_odd(r.get())) {
    BN_rshift1(r.get(), r.get());
    twos++;
  }
  for (int tries = 0; tries < 100; tries++) {
    BN_rand_range(g.get(), n.get());
    BN_mod_exp(y.get(), g.get(), r.get(), n.get(), ctx.get());
    for (int i = 0; i < twos; i++) {
      BN_mod_sqr(x.get(), y.get(), n.get(), ctx.get());
      if (BN_is_one(x.get())) {
        if (BN_is_one(y.get()) || BN_cmp(y.get(), n1.get()) == 0) break;
        p.reset(BN_new());
        q.reset(BN_new());
        BN_sub_word(y.get(), 1);
        BN_gcd(p.get(), y.get(), n.get(), ctx.get());
        BN_div(q.get(), nullptr, n.get(), p.get(), ctx.get());
        return true;
      }
      BN_copy(y.get(), x.get());
    }
  }
  return false;
}

// Checks one generated pair: the modulus has exactly 256 bits and is the
// product of two 128-bit primes P, Q with e*d = 1 mod (P - 1)(Q - 1).
void check_key(const Key &k, uint32_t want_e) {
  EXPECT_EQ(k.e[0], want_e);
  for (int i = 1; i < 8; i++) EXPECT_EQ(k.e[i], 0u);
  EXPECT_NE(k.n[7] & 0x80000000u, 0u) << "modulus below 256 bits";
  Bn p, q;
  ASSERT_TRUE(factor(k, p, q)) << "e*d - 1 is no multiple of lambda(n)";
  BnCtx ctx(BN_CTX_new());
  EXPECT_EQ(BN_num_bits(p.get()), 128);
  EXPECT_EQ(BN_num_bits(q.get()), 128);
  EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
  EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);
  Bn phi(BN_new()), ed(BN_new());
  BN_sub_word(p.get(), 1);
  BN_sub_word(q.get(), 1);
  BN_mul(phi.get(), p.get(), q.get(), ctx.get());
  BN_mod_mul(ed.get(), to_bn(k.e, 8).get(), to_bn(k.d, 8).get(), phi.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(ed.get())) << "e*d is not 1 mod phi(n)";
  EXPECT_LT(BN_cmp(to_bn(k.d, 8).get(), phi.get()), 0);
}

}  // namespace

TEST(RsaKeys, GenerateRSAKeys_ExponentIndex) {
  struct Case {
    int index;
    uint32_t e;
  };
  const Case cases[] = {{0, 3}, {1, 5}, {2, 17}, {3, 257}, {4, 65537},
                        {7, 65537},  // above 4: 65537
                        {-1, 65537}};  // never read before the table
  std::mt19937 rng(1);
  for (const auto &c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    Key k;
    ASSERT_EQ(GenerateRSAKeys(k.n, k.e, k.d, c.index), 0);
    check_key(k, c.e);
    // (m^e)^d = m for m < n, including the edges 0, 1 and n - 1.
    Digits n(k.n, k.n + 8), nm1 = n;
    mpShortSub(nm1.data(), nm1.data(), 1, 8);
    for (Digits m : {Digits(8, 0), Digits{1, 0, 0, 0, 0, 0, 0, 0}, nm1, edgy_digits(rng, 8, 7)}) {
      Digits c1(8), m1(8);
      ASSERT_EQ(mpModExp(c1.data(), m.data(), k.e, k.n, 8), 0);
      ASSERT_EQ(mpModExp(m1.data(), c1.data(), k.d, k.n, 8), 0);
      EXPECT_EQ(m1, m);
    }
  }
}

TEST(RsaKeys, GenRsaPrime_Shape) {
  BnCtx ctx(BN_CTX_new());
  for (size_t n : {1u, 2u, 4u}) {
    Digits p(n);
    ASSERT_EQ(GenRsaPrime(p.data(), n), 0);
    EXPECT_EQ(p[n - 1] & 0xC0000000u, 0xC0000000u) << n;  // exactly 32n bits
    EXPECT_EQ(BN_check_prime(to_bn(p).get(), ctx.get(), nullptr), 1) << n;
  }
  uint32_t p[1];
  EXPECT_EQ(GenRsaPrime(p, 0), -1);
}

// Keys must not follow the C library's generator, which SQL's SRAND
// reseeds: the same seed before two generations gives two different keys.
TEST(RsaKeys, GenerateRSAKeys_IndependentOfSrand) {
  Key a, b;
  srand(12345);
  ASSERT_EQ(GenerateRSAKeys(a.n, a.e, a.d, 4), 0);
  srand(12345);
  ASSERT_EQ(GenerateRSAKeys(b.n, b.e, b.d, 4), 0);
  EXPECT_NE(memcmp(a.n, b.n, sizeof a.n), 0);
  EXPECT_NE(memcmp(a.d, b.d, sizeof a.d), 0);
}

// The encrypted login as the client builds it: e and n arrive as 32-byte
// little-endian images; the client sends its 32-byte session key as one
// block, then the login text with its zero byte cut into 30-byte pieces,
// each the 30 low bytes of a block whose two top bytes it picks below n.
// Decrypting each block with d must give back the key and the text.
TEST(RsaKeys, LoginBlockLayout_RoundTrip) {
  Key k;
  ASSERT_EQ(GenerateRSAKeys(k.n, k.e, k.d, 4), 0);

  // The wire image of e is the raw digit array: 65537 least significant
  // byte first.
  uint8_t e_img[32], n_img[32];
  memcpy(e_img, k.e, 32);
  const uint8_t want_e[32] = {0x01, 0x00, 0x01};
  EXPECT_EQ(memcmp(e_img, want_e, 32), 0);
  memcpy(n_img, k.n, 32);
  EXPECT_NE(n_img[31] & 0x80, 0);  // most significant byte last

  // Client side, from the images alone.
  uint32_t e[8], n[8];
  load_le32(e_img, e);
  load_le32(n_img, n);
  std::mt19937 rng(99);
  uint8_t session_key[32];
  for (auto &b : session_key) b = (uint8_t)rng();
  session_key[31] &= 0x7F;  // below n, whose top bit is set
  const std::string text =
      "LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD='pass word=1' CHAR_SET=UTF8 VERSION=301";
  std::vector<uint8_t> plain(text.begin(), text.end());
  plain.push_back(0);

  std::vector<uint8_t> wire;
  auto encrypt_block = [&](const uint8_t block[32]) {
    uint32_t m[8], c[8];
    uint8_t out[32];
    load_le32(block, m);
    ASSERT_EQ(mpModExp(c, m, e, n, 8), 0);
    store_le32(c, out);
    wire.insert(wire.end(), out, out + 32);
  };
  encrypt_block(session_key);
  for (size_t off = 0; off < plain.size(); off += 30) {
    uint8_t block[32] = {};
    size_t len = std::min<size_t>(30, plain.size() - off);
    memcpy(block, plain.data() + off, len);
    block[30] = (uint8_t)rng();         // ignored by the server
    block[31] = (uint8_t)rng() & 0x7F;  // keeps the block below n
    encrypt_block(block);
  }
  ASSERT_EQ(wire.size() % 32, 0u);

  // Server side: each 32-byte block read as an 8-digit number c and
  // replaced by c^d mod n.
  for (size_t off = 0; off < wire.size(); off += 32) {
    uint32_t c[8], m[8];
    load_le32(&wire[off], c);
    ASSERT_EQ(mpModExp(m, c, k.d, k.n, 8), 0);
    store_le32(m, &wire[off]);
  }
  EXPECT_EQ(memcmp(wire.data(), session_key, 32), 0);
  std::string got;
  for (size_t off = 32; off < wire.size(); off += 32)
    got.append(reinterpret_cast<const char *>(&wire[off]), 30);
  EXPECT_STREQ(got.c_str(), text.c_str());
}

// Receive threads generate keys at the same time; each pair stays sound.
TEST(RsaKeys, GenerateRSAKeys_Concurrent) {
  constexpr int kThreads = 4;
  Key keys[kThreads];
  int rc[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] { rc[i] = GenerateRSAKeys(keys[i].n, keys[i].e, keys[i].d, 4); });
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rc[i], 0);
    check_key(keys[i], 65537);
    for (int j = 0; j < i; j++) EXPECT_NE(memcmp(keys[i].n, keys[j].n, 32), 0);
  }
}
