// The AES built-ins over argument cells: result lengths by padding, the
// key-size choice, the vector rule, the argument errors, and round trips
// checked against libcrypto run directly.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "pl/builtins/bldin_crypt.h"
#include "types/zm_var.h"

namespace bldin_crypt_test {

using Bytes = std::vector<uint8_t>;

// One argument cell for a handler. A default Arg is NULL, and null is tested first, so the other
// fields count only when it is false; is_int then picks between i and bytes. An empty but present
// value, B({}), is therefore distinct from N().
struct Arg {
  bool null = true;
  Bytes bytes;
  int32_t i = 0;
  bool is_int = false;
};
Arg N() { return {}; }
Arg B(Bytes b) { return {false, std::move(b), 0, false}; }
Arg I(int32_t v) { return {false, {}, v, true}; }

// What a handler left behind: the error number it raised, or 0, and the result cell copied out. An
// empty result and a NULL one both have no bytes, so tests that care must look at null as well.
struct Outcome {
  int err = 0;
  bool null = true;
  Bytes bytes;
};

// Lays the arguments out as data, mode, key, vector and runs the handler on them. The ThdScope
// comes first because curr_mem() is used while the cells are filled, and it lasts until the result
// has been copied.
Outcome call(void (*f)(ZMVar *, ZMVar *), const Arg &data, const Arg &mode, const Arg &key, const Arg &iv) {
  ThdScope thd;
  ZMVar cells[4]{};
  const Arg *in[4] = {&data, &mode, &key, &iv};
  for (int k = 0; k < 4; ++k) {
    // The skipped cell keeps its zero initialization, which is how a NULL argument reaches the
    // handler.
    if (in[k]->null) continue;
    if (in[k]->is_int)
      var_set_scalar(&cells[k], in[k]->i);
    else
      mcSetData(curr_mem(), &cells[k], in[k]->bytes.data(), (uint32_t)in[k]->bytes.size());
  }
  ZMVar res{};
  Outcome o;
  try {
    f(cells, &res);
  } catch (ZMEx1 &e) {
    o.err = e.no;
  }
  // Read after an error too: res started zeroed, so the error cases can check that a refused call
  // left the result NULL.
  o.null = var_is_null(&res);
  if (!o.null) o.bytes.assign((const uint8_t *)var_ptr(&res), (const uint8_t *)var_ptr(&res) + var_len(&res));
  return o;
}

// Data, mode and key are present here, even if empty; a test that needs one of them NULL goes
// through call() directly.
Outcome enc(const Bytes &d, int32_t mode, const Bytes &key, const Arg &iv = N()) {
  return call(bldin_enctypt1, B(d), I(mode), B(key), iv);
}
Outcome dec(const Bytes &d, int32_t mode, const Bytes &key, const Arg &iv = N()) {
  return call(bldin_dectypt1, B(d), I(mode), B(key), iv);
}

// Consecutive byte values starting at from, wrapping past 255: seq(5) is 1 to 5, seq(16, 100) is
// 100 to 115. Sequences with the same start share their prefix, which the key and vector tests
// rely on.
Bytes seq(size_t n, uint8_t from = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(from + i);
  return b;
}

// libcrypto over a plaintext already padded to whole blocks.
Bytes evp(const EVP_CIPHER *c, const Bytes &key32, const Bytes &iv, const Bytes &in, bool encrypt) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, key32.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
  // Must stay off: the input already carries its padding, and libcrypto would otherwise add
  // another block in CBC and ECB, turning 48 bytes into 64.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize((size_t)(n + m));
  return out;
}

// Appends k bytes of value k, with k from 1 to 16. For 37 bytes, 37 % 16 is 5, so eleven bytes of
// value 11 bring it to 48; a length that is already a multiple of 16 gains a full block of 16s.
Bytes count_padded(Bytes d) {
  size_t k = 16 - d.size() % 16;
  d.insert(d.end(), k, (uint8_t)k);
  return d;
}

// Zero-fills a short key and cuts a long one at 32 bytes. One buffer serves the three AES sizes,
// since libcrypto reads only the 16, 24 or 32 bytes its cipher needs.
Bytes key32_of(const Bytes &key) {
  Bytes k(32, 0);
  memcpy(k.data(), key.data(), std::min<size_t>(key.size(), 32));
  return k;
}

// The mode is an OR of three parts: the cipher in the low digit, the chaining in the 0x100 digit
// and the padding in the 0x1000 digit.
TEST(BldinCrypt, ResultLengthsByPadding) {
  const Bytes key = seq(16);
  const Bytes d16 = seq(16), d5 = seq(5);
  struct Case {
    const char *what;
    const Bytes &data;
    int32_t mode;
    size_t len;
  } cases[] = {
      {"count padding adds a whole block", d16, 6 | 0x100 | 0x1000, 32},
      {"zero padding adds none to whole blocks", d16, 6 | 0x100 | 0x2000, 16},
      {"marked padding adds a whole block", d16, 6 | 0x100 | 0x4000, 32},
      {"zero padding fills a partial block", d5, 6 | 0x300 | 0x3000, 16},
      {"CFB pads like the others", d5, 6 | 0x200 | 0x1000, 16},
      {"OFB pads like the others", d5, 6 | 0x400 | 0x1000, 16},
  };
  for (const Case &c : cases) {
    Outcome o = enc(c.data, c.mode, key);
    EXPECT_EQ(o.err, 0) << c.what;
    EXPECT_EQ(o.bytes.size(), c.len) << c.what;
  }
  Outcome marked = enc(d16, 6 | 0x100 | 0x4000, key);
  ASSERT_EQ(marked.bytes.size(), 32u);
  Outcome plain = dec(marked.bytes, 6 | 0x100 | 0x2000, key);  // decrypted, zero rule keeps the pad block
  ASSERT_EQ(plain.bytes.size(), 32u);
  // Index 16 is the first byte after the data and index 31 the last of the block: the marker 0xFF
  // opens the padding and the count 16 closes it. That nonzero last byte is why the zero rule
  // strips nothing.
  EXPECT_EQ(plain.bytes[31], 16);
  EXPECT_EQ(plain.bytes[16], 0xFF);

  // 5 bytes in ECB with zero padding come back as the 5 bytes.
  Outcome e5 = enc(d5, 6 | 0x300 | 0x3000, key);
  EXPECT_EQ(dec(e5.bytes, 6 | 0x300 | 0x3000, key).bytes, d5);
}

// Zero padding cannot tell the plaintext's own trailing zeros from padding:
// decryption drops them. The caller picks the padding.
TEST(BldinCrypt, ZeroPaddingDropsTrailingZerosOfThePlaintext) {
  const Bytes key = seq(16);
  const Bytes d = {1, 2, 3, 0, 0};
  for (int32_t pad : {0x2000, 0x3000}) {
    // Eleven zeros fill the block after the plaintext's own two, and decryption strips all
    // thirteen, leaving 1, 2, 3.
    Outcome e = enc(d, 6 | 0x100 | pad, key);
    EXPECT_EQ(dec(e.bytes, 6 | 0x100 | pad, key).bytes, Bytes({1, 2, 3})) << pad;
  }
  // With count padding the last byte says 11, so exactly eleven bytes go and the two zeros of the
  // plaintext survive.
  Outcome e = enc(d, 6 | 0x100 | 0x1000, key);
  EXPECT_EQ(dec(e.bytes, 6 | 0x100 | 0x1000, key).bytes, d);
}

TEST(BldinCrypt, RoundTripsMatchLibcrypto) {
  const Bytes key = seq(32, 7), iv = seq(16, 100);
  const Bytes data = seq(37, 3);
  struct Mode {
    int32_t chain;
    const EVP_CIPHER *(*c128)();
    const EVP_CIPHER *(*c192)();
    const EVP_CIPHER *(*c256)();
  } modes[] = {
      {0x100, EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
      {0x200, EVP_aes_128_cfb128, EVP_aes_192_cfb128, EVP_aes_256_cfb128},
      {0x300, EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
      {0x400, EVP_aes_128_ofb, EVP_aes_192_ofb, EVP_aes_256_ofb},
  };
  // Ciphers 6, 7 and 8 fix the AES size, while cipher 4 takes the smallest one that holds the key:
  // 10 bytes give AES-128, 20 give AES-192 and 30 give AES-256, each zero-filled to size.
  struct Size {
    int32_t cipher;
    size_t key_len;
    int which;  // 0 128, 1 192, 2 256
  } sizes[] = {{6, 16, 0}, {7, 24, 1}, {8, 32, 2}, {4, 10, 0}, {4, 20, 1}, {4, 30, 2}};
  for (const Mode &m : modes)
    for (const Size &s : sizes) {
      Bytes k(key.begin(), key.begin() + (long)s.key_len);
      int32_t mode = s.cipher | m.chain | 0x1000;
      Outcome e = enc(data, mode, k, B(iv));
      ASSERT_EQ(e.err, 0);
      const EVP_CIPHER *c = s.which == 0 ? m.c128() : s.which == 1 ? m.c192() : m.c256();
      // ECB has no vector, so the reference gets none although the built-in was handed one; equal
      // results show that it is ignored there.
      Bytes want = evp(c, key32_of(k), m.chain == 0x300 ? Bytes{} : iv, count_padded(data), true);
      EXPECT_EQ(e.bytes, want) << "chain " << m.chain << " cipher " << s.cipher << " key " << s.key_len;
      EXPECT_EQ(dec(e.bytes, mode, k, B(iv)).bytes, data) << "chain " << m.chain << " cipher " << s.cipher;
    }
}

TEST(BldinCrypt, KeysAndVectors) {
  const Bytes data = seq(16);
  // A short key is padded with zeros: 3 bytes under AES-128 are the key
  // 01 02 03 and thirteen zeros.
  const Bytes k3 = {1, 2, 3};
  EXPECT_EQ(enc(data, 6 | 0x300 | 0x2000, k3).bytes,
            evp(EVP_aes_128_ecb(), key32_of(k3), {}, data, true));
  // Cipher 8 with 33 bytes uses the first 32.
  const Bytes k33 = seq(33), k32 = seq(32);
  EXPECT_EQ(enc(data, 8 | 0x100 | 0x2000, k33).bytes, enc(data, 8 | 0x100 | 0x2000, k32).bytes);
  // A 15-byte vector counts as none: sixteen zero bytes.
  const Bytes key = seq(16);
  Outcome none = enc(data, 6 | 0x100 | 0x2000, key);
  EXPECT_EQ(enc(data, 6 | 0x100 | 0x2000, key, B(seq(15, 9))).bytes, none.bytes);
  EXPECT_EQ(enc(data, 6 | 0x100 | 0x2000, key, B(Bytes(16, 0))).bytes, none.bytes);
  // A full vector does change the result, so the equalities above are not just a vector that is
  // never used.
  EXPECT_NE(enc(data, 6 | 0x100 | 0x2000, key, B(seq(16, 9))).bytes, none.bytes);
  // Only the vector's first 16 bytes count.
  Bytes iv17 = seq(17, 9);
  EXPECT_EQ(enc(data, 6 | 0x100 | 0x2000, key, B(iv17)).bytes, enc(data, 6 | 0x100 | 0x2000, key, B(seq(16, 9))).bytes);
}

TEST(BldinCrypt, NullsAndArgumentErrors) {
  const Bytes key = seq(16), data = seq(5);
  // The first two rows fix the order of checks: NULL or empty data settles the result before a
  // NULL mode or key could raise 578.
  struct Case {
    const char *what;
    Arg data, mode, key;
    int err;
    bool null;
    size_t len;
  } cases[] = {
      {"NULL data is NULL even with a NULL key", N(), I(6 | 0x100 | 0x1000), N(), 0, true, 0},
      {"empty data is an empty value", B({}), N(), N(), 0, false, 0},
      {"NULL mode", B(data), N(), B(key), 578, true, 0},
      {"NULL key", B(data), I(6 | 0x100 | 0x1000), N(), 578, true, 0},
      {"empty key", B(data), I(6 | 0x100 | 0x1000), B({}), 578, true, 0},
      {"no chaining", B(data), I(6 | 0x1000), B(key), 578, true, 0},
      {"no padding", B(data), I(6 | 0x100), B(key), 578, true, 0},
      {"unknown cipher", B(data), I(5 | 0x100 | 0x1000), B(key), 578, true, 0},
      {"cipher 4 with 33 bytes", B(data), I(4 | 0x100 | 0x1000), B(seq(33)), 578, true, 0},
      {"an unknown chaining gives an empty result", B(data), I(6 | 0x500 | 0x1000), B(key), 0, false, 0},
  };
  // One table serves both directions because each row expects an error, NULL or an empty value,
  // never any output bytes.
  for (const Case &c : cases)
    for (auto f : {bldin_enctypt1, bldin_dectypt1}) {
      Outcome o = call(f, c.data, c.mode, c.key, N());
      EXPECT_EQ(o.err, c.err) << c.what;
      EXPECT_EQ(o.null, c.null) << c.what;
      EXPECT_EQ(o.bytes.size(), c.len) << c.what;
    }
  // Fewer than 16 bytes hold no block to decrypt.
  Outcome o = dec(seq(15), 6 | 0x100 | 0x1000, key);
  EXPECT_FALSE(o.null);
  EXPECT_TRUE(o.bytes.empty());
}

}  // namespace bldin_crypt_test
