// Password verifiers (pass_verifier.h), through libcrypto.
#include "catalog/auth/pass_verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "text/md5.h"

namespace {

// Builds and checks password verifiers by running the same key derivation in both directions:
// pass_make_verifier stores the round count and a random salt beside the derived key, and
// pass_verify reads them back to repeat the derivation.
constexpr uint32_t MAX_ROUNDS = 10000000;

bool derive(const uint8_t *digest, const uint8_t *salt, uint32_t rounds, uint8_t *out) {
  // The length is passed explicitly, so zero bytes in the binary digest do not end it early.
  return PKCS5_PBKDF2_HMAC((const char *)digest, MD5_DIGEST_LEN, salt, 16, (int)rounds, EVP_sha256(), 32,
                           out) == 1;
}

}  // namespace

PassVerifier pass_make_verifier(const uint8_t *digest, uint32_t rounds) {
  PassVerifier v;
  // Lowest byte first: 10000 is 0x2710 and is stored as 10 27 00 00.
  for (int i = 0; i < 4; i++) v.b[i] = (uint8_t)(rounds >> (8 * i));
  if (RAND_bytes(v.b + 4, 16) != 1 || !derive(digest, v.b + 4, rounds, v.b + 20))
    raise_mem_err(ERR_MEM_ALLOC);
  return v;
}

bool pass_verify(const PassVerifier &v, const uint8_t *digest) {
  uint32_t rounds = 0;
  for (int i = 0; i < 4; i++) rounds |= (uint32_t)v.b[i] << (8 * i);
  // Checked before deriving, as a damaged count could otherwise keep the login busy for a very
  // long time.
  if (rounds == 0 || rounds > MAX_ROUNDS) return false;
  uint8_t key[32];
  if (!derive(digest, v.b + 4, rounds, key)) return false;
  bool ok = CRYPTO_memcmp(key, v.b + 20, 32) == 0;
  // A plain memset of a dying local may be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}
