// AES chaining modes (CBC, CFB-128, OFB-128, ECB, and the unused CFB-8 and
// CFB-1) around libcrypto's EVP ciphers, with the final-block padding of
// aes_pad.cpp: zm_aes_encrypt dispatches to one zm_*_encrypt per mode, all
// of which run aes_run below.
//
// Each call makes one EVP context, feeds it the whole blocks and then the
// padded block, so the chain carries across the two; EVP's own padding is
// off. The chaining value and the feedback position are handed in and read
// back so that a next call continues where this one stopped.
#include "text/aes_modes.h"

#include <openssl/evp.h>

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"

namespace {

enum class Chain { kCbc, kCfb128, kOfb128, kEcb, kCfb8, kCfb1 };

const EVP_CIPHER *cipher_of(Chain chain, int bits) {
  const int k = bits == 128 ? 0 : bits == 192 ? 1 : bits == 256 ? 2 : -1;
  if (k < 0) return nullptr;
  switch (chain) {
    case Chain::kCbc:
      return k == 0 ? EVP_aes_128_cbc() : k == 1 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case Chain::kCfb128:
      return k == 0 ? EVP_aes_128_cfb128() : k == 1 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
    case Chain::kOfb128:
      return k == 0 ? EVP_aes_128_ofb() : k == 1 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    case Chain::kEcb:
      return k == 0 ? EVP_aes_128_ecb() : k == 1 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case Chain::kCfb8:
      return k == 0 ? EVP_aes_128_cfb8() : k == 1 ? EVP_aes_192_cfb8() : EVP_aes_256_cfb8();
    case Chain::kCfb1:
      return k == 0 ? EVP_aes_128_cfb1() : k == 1 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
  }
  return nullptr;
}

bool known_padding(int padding) {
  return padding == AES_PAD_COUNT || padding == AES_PAD_ZERO || padding == AES_PAD_ZERO2 ||
         padding == AES_PAD_MARKED;
}

// With a valid key and whole blocks, libcrypto fails only when it cannot
// allocate its context or the cipher's.
[[noreturn]] void crypto_failed() { raise_mem_err(ERR_MEM_ALLOC); }

// One EVP cipher context for the length of a call; freed however the call
// ends.
class CipherRun {
 public:
  CipherRun(Chain chain, const AesKey *key, const uint8_t *iv, int *counter, int encrypt)
      : chain_(chain), ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_) crypto_failed();
    if (EVP_CipherInit_ex(ctx_, cipher_of(chain, key->bits), nullptr, key->bytes,
                          chain == Chain::kEcb ? nullptr : iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)
      crypto_failed();
    if (counter && EVP_CIPHER_CTX_set_num(ctx_, *counter & 15) != 1) crypto_failed();
  }
  ~CipherRun() { EVP_CIPHER_CTX_free(ctx_); }
  CipherRun(const CipherRun &) = delete;
  CipherRun &operator=(const CipherRun &) = delete;

  void update(const uint8_t *in, uint8_t *out, int n) {
    int done = 0;
    if (n > 0 && (EVP_CipherUpdate(ctx_, out, &done, in, n) != 1 || done != n)) crypto_failed();
  }

  // Hands the chaining value and the feedback position back to the caller.
  void finish(uint8_t *iv, int *counter) {
    if (chain_ != Chain::kEcb && EVP_CIPHER_CTX_get_updated_iv(ctx_, iv, 16) != 1)
      crypto_failed();
    if (counter) *counter = EVP_CIPHER_CTX_get_num(ctx_);
  }

 private:
  Chain chain_;
  EVP_CIPHER_CTX *ctx_;
};

// The block handling shared by the four padded modes.
int aes_run(Chain chain, const uint8_t *input, uint8_t *output, int length, const AesKey *key,
            uint8_t *iv, int *counter, int encrypt, int padding) {
  if (length < 0 || !key || !cipher_of(chain, key->bits) || !known_padding(padding)) return 0;
  const int r = length % 16;
  const int f = length - r;
  // Nothing to unpad without a whole block: the last block of the output
  // would lie in front of it.
  if (!encrypt && f == 0) return 0;
  uint8_t block[16];
  if (encrypt && r > 0) memcpy(block, input + f, r);  // before output, which may be input

  CipherRun run(chain, key, iv, counter, encrypt);
  run.update(input, output, f);
  int n = f;
  if (encrypt) {
    if (AES_pad_data(block, r, padding) > 0) {
      run.update(block, output + f, 16);
      n += 16;
    }
  } else {
    n -= AES_unpad_data(output + f - 16, padding);
  }
  run.finish(iv, counter);
  return n;
}

// Plain CFB with sub-block feedback over the whole input.
int cfb_small(Chain chain, const uint8_t *input, uint8_t *output, int length, const AesKey *key,
              uint8_t *iv, int encrypt) {
  if (length <= 0 || !key || !cipher_of(chain, key->bits)) return 0;
  CipherRun run(chain, key, iv, nullptr, encrypt);
  run.update(input, output, length);
  run.finish(iv, nullptr);
  return length;
}

}  // namespace

int zm_aes_set_key(AesKey *key, const uint8_t *bytes, int bits) {
  memset(key->bytes, 0, sizeof key->bytes);
  key->bits = 0;
  if (bits != 128 && bits != 192 && bits != 256) return -1;
  memcpy(key->bytes, bytes, bits / 8);
  key->bits = bits;
  return 0;
}

int zm_aes_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                   uint8_t iv[16], int encrypt, int mode, int padding) {
  int counter = 0;
  switch (mode) {
    case AES_MODE_CBC:
      return zm_cbc_encrypt(input, output, length, key, iv, encrypt, padding);
    case AES_MODE_CFB:
      return zm_cfb128_encrypt(input, output, length, key, iv, &counter, encrypt, padding);
    case AES_MODE_ECB:
      return zm_ecb_encrypt(input, output, length, key, encrypt, padding);
    case AES_MODE_OFB:
      return zm_ofb128_encrypt(input, output, length, key, iv, &counter, encrypt, padding);
    default:
      return 0;
  }
}

int zm_cbc_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                   uint8_t iv[16], int encrypt, int padding) {
  return aes_run(Chain::kCbc, input, output, length, key, iv, nullptr, encrypt, padding);
}

int zm_cfb128_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                      uint8_t iv[16], int *counter, int encrypt, int padding) {
  return aes_run(Chain::kCfb128, input, output, length, key, iv, counter, encrypt, padding);
}

int zm_ofb128_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                      uint8_t iv[16], int *counter, int encrypt, int padding) {
  return aes_run(Chain::kOfb128, input, output, length, key, iv, counter, encrypt, padding);
}

int zm_ecb_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                   int encrypt, int padding) {
  return aes_run(Chain::kEcb, input, output, length, key, nullptr, nullptr, encrypt, padding);
}

int zm_cfb8_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                    uint8_t iv[16], int * /*counter*/, int encrypt) {
  return cfb_small(Chain::kCfb8, input, output, length, key, iv, encrypt);
}

int zm_cfb1_encrypt(const uint8_t *input, uint8_t *output, int length, const AesKey *key,
                    uint8_t iv[16], int * /*counter*/, int encrypt) {
  return cfb_small(Chain::kCfb1, input, output, length, key, iv, encrypt);
}
