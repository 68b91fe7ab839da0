// Probable-prime test of an n-digit number (mpIsPrime): trial division by
// the odd primes up to 107, then Rabin-Miller with random single-digit
// bases. The working numbers derive from a secret prime candidate and are
// wiped before return.
#include "text/mpi.h"
#include "text/mpi_int.h"

namespace {

// Trial divisors of mpIsPrime: every odd prime from 3 to 107.
constexpr uint32_t SMALL_PRIMES[] = {3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47,
                                     53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107};
static_assert(sizeof SMALL_PRIMES / sizeof SMALL_PRIMES[0] == 27);

}  // namespace

int mpIsPrime(const uint32_t w[], size_t n, size_t t) {
  if (n == 0 || n > MP_MAX_DIGITS) return -1;
  if ((w[0] & 1) == 0) return 0;
  if (mpShortCmp(w, 3, n) < 0) return 0;  // 1 has no w - 1 to split
  for (uint32_t p : SMALL_PRIMES)
    if (mpShortMod(w, p, n) == 0) return 0;

  // w - 1 = m * 2^a with m odd; w >= 109 here.
  uint32_t w1[MP_MAX_DIGITS], m[MP_MAX_DIGITS], b[MP_MAX_DIGITS], z[MP_MAX_DIGITS];
  mpShortSub(w1, w, 1, n);
  mpSetEqual(m, w1, n);
  unsigned a = 0;
  while ((m[0] & 1) == 0) {
    mpShiftRight(m, m, 1, n);
    a++;
  }
  // Bases lie in [2, w - 2] (one digit at most): 0, 1 and w - 1 prove
  // nothing, and a base of 0 would call a prime composite. A one-digit w
  // gets its own range, since redrawing whole digits until one falls
  // below a small w could take billions of tries.
  uint32_t hi = mpSizeof(w, n) == 1 ? w[0] - 2 : 0xFFFFFFFFu;
  int result = 1;
  for (size_t i = 0; i < t && result == 1; i++) {
    mpSetZero(b, n);
    if (sp_rand_range(2, hi, &b[0]) != 0) {
      result = -1;
      break;
    }
    mpModExp(z, b, m, w, n);
    if (mpShortCmp(z, 1, n) == 0 || mpEqual(z, w1, n) == 1) continue;
    result = 0;
    for (unsigned j = 1; j < a; j++) {
      mpModMult(z, z, z, w, n);
      if (mpShortCmp(z, 1, n) == 0) break;  // a non-trivial root of 1
      if (mpEqual(z, w1, n) == 1) {
        result = 1;
        break;
      }
    }
  }
  mp_wipe(w1, sizeof w1);
  mp_wipe(m, sizeof m);
  mp_wipe(b, sizeof b);
  mp_wipe(z, sizeof z);
  mp_wipe(&a, sizeof a);
  return result;
}
