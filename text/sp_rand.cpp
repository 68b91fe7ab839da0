// The random source of key generation: the kernel's CSPRNG through
// getrandom, with libcrypto's generator where the kernel lacks the call.
// Never the C library's rand: SRAND reseeds that from SQL, and keys drawn
// from it would follow.
//
//   spRandomBytes   raw bytes, failure reported
//   sp_rand_range   uniform digit in a closed range (mpi_int.h)
//   spPseudoRand    uniform digit in [lower, lower + upper]
#include <sys/random.h>

#include <cerrno>

#include <openssl/rand.h>

#include "text/mpi.h"
#include "text/mpi_int.h"

int spRandomBytes(void *buf, size_t len) {
  auto *p = static_cast<unsigned char *>(buf);
  while (len > 0) {
    ssize_t got = getrandom(p, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Only a kernel without the call (ENOSYS) gets here in practice.
      if (len > (size_t)INT32_MAX) return -1;
      return RAND_bytes(p, (int)len) == 1 ? 0 : -1;
    }
    p += got;
    len -= (size_t)got;
  }
  return 0;
}

int sp_rand_range(uint32_t lo, uint32_t hi, uint32_t *out) {
  uint32_t span = hi - lo;  // values lo..hi are lo + 0..span
  uint32_t mask = span;
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  // Rejection keeps the draw uniform; each try succeeds with odds >= 1/2.
  for (;;) {
    uint32_t x;
    if (spRandomBytes(&x, sizeof x) != 0) return -1;
    x &= mask;
    if (x <= span) {
      *out = lo + x;
      return 0;
    }
  }
}

uint32_t spPseudoRand(uint32_t lower, uint32_t upper) {
  uint32_t x;
  if (sp_rand_range(0, upper, &x) != 0) return lower;
  return lower + x;
}
