// SM4: the published example of the standard (one block and its
// 1,000,000-fold encryption), the schedule layout that encryptors store, and
// the ECB/CBC loops, checked against libcrypto's SM4 on random data.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "text/sm4.h"

namespace {

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
// The example's plaintext is its key.
const uint8_t kCipher[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                             0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
const uint8_t kCipherMillion[16] = {0x59, 0x52, 0x98, 0xc7, 0xc6, 0xfd, 0x27, 0x1f,
                                    0x04, 0x02, 0xf8, 0x04, 0xc3, 0x3d, 0x3f, 0x66};

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = (uint8_t)gen();
  return v;
}

// libcrypto's SM4 without padding, as the reference for the loops.
std::vector<uint8_t> evp_sm4(const EVP_CIPHER *c, const uint8_t *iv, const std::vector<uint8_t> &in,
                             int enc) {
  std::vector<uint8_t> out(in.size());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, kKey, iv, enc), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()), 1);
  EXPECT_EQ((size_t)n, in.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace

TEST(Sm4, StandardExample_EncryptsAndDecrypts) {
  uint64_t sk[SM4_SCHED_LEN];
  sm4_set_key(sk, kKey);
  uint8_t out[16], back[16];
  sm4_one_round(sk, kKey, out);
  EXPECT_EQ(memcmp(out, kCipher, 16), 0);
  sm4_one_round(sk + 32, out, back);
  EXPECT_EQ(memcmp(back, kKey, 16), 0);
  // In place.
  sm4_one_round(sk, back, back);
  EXPECT_EQ(memcmp(back, kCipher, 16), 0);
}

TEST(Sm4, StandardExample_MillionEncryptions) {
  uint64_t sk[SM4_SCHED_LEN];
  sm4_set_key(sk, kKey);
  uint8_t b[16];
  memcpy(b, kKey, 16);
  for (int i = 0; i < 1000000; i++) sm4_one_round(sk, b, b);
  EXPECT_EQ(memcmp(b, kCipherMillion, 16), 0);
}

// Encryptors store the 64 entries as they are: round keys in the low half
// of each entry, the decryption half reversed.
TEST(Sm4, Schedule_LayoutOfStoredEntries) {
  uint64_t sk[SM4_SCHED_LEN];
  memset(sk, 0xAB, sizeof sk);
  sm4_set_key(sk, kKey);
  EXPECT_EQ(sk[0], 0xf12186f9u);   // rk0 of the example
  EXPECT_EQ(sk[31], 0x9124a012u);  // rk31
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(sk[i] >> 32, 0u) << i;
    EXPECT_EQ(sk[32 + i], sk[31 - i]) << i;
  }
  uint64_t enc_only[SM4_SCHED_LEN];
  memset(enc_only, 0xAB, sizeof enc_only);
  sm4_setkey(enc_only, kKey);
  EXPECT_EQ(memcmp(enc_only, sk, 32 * sizeof(uint64_t)), 0);
  EXPECT_EQ(enc_only[32], 0xABABABABABABABABu);  // writes 32 entries only
}

TEST(Sm4, EcbAndCbc_MatchLibcrypto) {
  uint64_t sk[SM4_SCHED_LEN];
  sm4_set_key(sk, kKey);
  const std::vector<uint8_t> plain = random_bytes(16 * 37, 7);
  const std::vector<uint8_t> iv0 = random_bytes(16, 8);

  std::vector<uint8_t> ecb(plain.size());
  sm4_crypt_ecb(sk, 0, plain.size(), plain.data(), ecb.data());
  EXPECT_EQ(ecb, evp_sm4(EVP_sm4_ecb(), nullptr, plain, 1));

  std::vector<uint8_t> cbc(plain.size());
  uint8_t iv[16];
  memcpy(iv, iv0.data(), 16);
  sm4_crypt_cbc(sk, SM4_ENCRYPT, plain.size(), iv, plain.data(), cbc.data());
  EXPECT_EQ(cbc, evp_sm4(EVP_sm4_cbc(), iv0.data(), plain, 1));
  EXPECT_EQ(memcmp(iv, cbc.data() + cbc.size() - 16, 16), 0) << "iv holds the last block";

  // Mode 0 with the same iv inverts mode 1, also in place.
  std::vector<uint8_t> back = cbc;
  memcpy(iv, iv0.data(), 16);
  sm4_crypt_cbc(sk, SM4_DECRYPT, back.size(), iv, back.data(), back.data());
  EXPECT_EQ(back, plain);
  EXPECT_EQ(memcmp(iv, cbc.data() + cbc.size() - 16, 16), 0);
  // Any mode other than 1 decrypts.
  memcpy(iv, iv0.data(), 16);
  sm4_crypt_cbc(sk, 7, cbc.size(), iv, cbc.data(), back.data());
  EXPECT_EQ(back, plain);
}

// Chaining continues across calls through iv.
TEST(Sm4, Cbc_SplitCallsChain) {
  uint64_t sk[SM4_SCHED_LEN];
  sm4_set_key(sk, kKey);
  const std::vector<uint8_t> plain = random_bytes(64, 9);
  uint8_t iv[16] = {};
  std::vector<uint8_t> whole(64), parts(64);
  sm4_crypt_cbc(sk, SM4_ENCRYPT, 64, iv, plain.data(), whole.data());
  memset(iv, 0, 16);
  sm4_crypt_cbc(sk, SM4_ENCRYPT, 16, iv, plain.data(), parts.data());
  sm4_crypt_cbc(sk, SM4_ENCRYPT, 48, iv, plain.data() + 16, parts.data() + 16);
  EXPECT_EQ(whole, parts);
}

TEST(Sm4, InPlaceForms_LeaveIvAlone) {
  uint64_t sk[SM4_SCHED_LEN];
  sm4_set_key(sk, kKey);
  const std::vector<uint8_t> plain = random_bytes(80, 10);
  const std::vector<uint8_t> iv0 = random_bytes(16, 11);
  uint8_t iv[16];
  memcpy(iv, iv0.data(), 16);

  std::vector<uint8_t> buf = plain;
  sm4_encrypt(sk, iv, buf.data(), buf.size());
  EXPECT_EQ(memcmp(iv, iv0.data(), 16), 0);
  EXPECT_EQ(buf, evp_sm4(EVP_sm4_cbc(), iv0.data(), plain, 1));
  sm4_decrypt(sk, iv, buf.data(), buf.size());
  EXPECT_EQ(memcmp(iv, iv0.data(), 16), 0);
  EXPECT_EQ(buf, plain);
}

// A length that is not a multiple of 16 stops at the last whole block:
// nothing past it is read or written.
TEST(Sm4, PartialTail_Untouched) {
  uint64_t sk[SM4_SCHED_LEN];
  sm4_set_key(sk, kKey);
  const std::vector<uint8_t> plain = random_bytes(40, 12);
  for (int mode : {-1, SM4_ENCRYPT, SM4_DECRYPT}) {
    std::vector<uint8_t> out(48, 0xEE);
    uint8_t iv[16] = {};
    if (mode < 0)
      sm4_crypt_ecb(sk, 0, 20, plain.data(), out.data());
    else
      sm4_crypt_cbc(sk, mode, 20, iv, plain.data(), out.data());
    for (size_t i = 16; i < out.size(); i++) EXPECT_EQ(out[i], 0xEE) << mode << " byte " << i;
  }
  std::vector<uint8_t> buf = plain;
  uint8_t iv[16] = {};
  sm4_encrypt(sk, iv, buf.data(), 12);
  EXPECT_EQ(buf, plain);
}
