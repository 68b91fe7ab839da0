// str_md5: the MD5 digest through libcrypto's one-shot EVP_Digest.
#include "text/md5.h"

#include <openssl/evp.h>

#include "base/err.h"
#include "base/mem_ctx.h"

void str_md5(const void *bytes, size_t n, uint8_t *out) {
  // EVP_Digest fails only when it cannot allocate its context.
  if (EVP_Digest(bytes, n, out, nullptr, EVP_md5(), nullptr) != 1) raise_mem_err(ERR_MEM_ALLOC);
}
