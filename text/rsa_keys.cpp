// RSA key generation: GenRsaPrime searches upward from a random odd start
// for a probable prime; GenerateRSAKeys takes two 4-digit primes P, Q with
// gcd(P - 1, e) = 1 and sets n = P * Q, d = e^-1 mod (P - 1)(Q - 1).
#include "text/rsa_keys.h"

#include "text/mpi.h"
#include "text/mpi_int.h"

namespace {

constexpr uint32_t kExponents[] = {3, 5, 17, 257, 65537};
constexpr size_t kPrimeDigits = RSA_KEY_DIGITS / 2;
constexpr size_t kRabinMillerRounds = 10;

// A prime whose predecessor is prime to e, so that e is invertible mod phi.
int gen_key_prime(uint32_t p[kPrimeDigits], uint32_t pm1[kPrimeDigits],
                  const uint32_t e[kPrimeDigits]) {
  uint32_t g[kPrimeDigits];
  for (;;) {
    if (GenRsaPrime(p, kPrimeDigits) != 0) return -1;
    mpShortSub(pm1, p, 1, kPrimeDigits);
    mpGcd(g, pm1, e, kPrimeDigits);
    if (mpShortCmp(g, 1, kPrimeDigits) == 0) return 0;
  }
}

}  // namespace

int GenRsaPrime(uint32_t p[], size_t n) {
  if (n == 0 || n > MP_MAX_DIGITS) return -1;
  if (spRandomBytes(p, n * sizeof(uint32_t)) != 0) {
    mp_wipe(p, n * sizeof(uint32_t));
    return -1;
  }
  p[n - 1] |= 0xC0000000u;
  p[0] |= 1;
  for (;;) {
    int rc = mpIsPrime(p, n, kRabinMillerRounds);
    if (rc == 1) return 0;
    if (rc < 0) return -1;
    mpShortAdd(p, p, 2, n);
    if ((p[n - 1] & 0x80000000u) == 0) return -1;
  }
}

int GenerateRSAKeys(uint32_t nmod[], uint32_t e[], uint32_t d[], int index) {
  if (index < 0 || index > 4) index = 4;
  mpSetDigit(e, kExponents[index], RSA_KEY_DIGITS);

  uint32_t p[RSA_KEY_DIGITS] = {}, q[RSA_KEY_DIGITS] = {};
  uint32_t pm1[RSA_KEY_DIGITS] = {}, qm1[RSA_KEY_DIGITS] = {};
  uint32_t prod[2 * RSA_KEY_DIGITS];
  int rc = -1;
  // The two primes are drawn independently and not compared: equal
  // 128-bit random primes are far less likely than a hardware fault.
  if (gen_key_prime(p, pm1, e) == 0 && gen_key_prime(q, qm1, e) == 0) {
    mpMultiply(prod, p, q, RSA_KEY_DIGITS);  // 4-digit primes: fits in 8
    mpSetEqual(nmod, prod, RSA_KEY_DIGITS);
    mpMultiply(prod, pm1, qm1, RSA_KEY_DIGITS);  // phi
    mpModInv(d, e, prod, RSA_KEY_DIGITS);
    rc = 0;
  }
  mp_wipe(p, sizeof p);
  mp_wipe(q, sizeof q);
  mp_wipe(pm1, sizeof pm1);
  mp_wipe(qm1, sizeof qm1);
  mp_wipe(prod, sizeof prod);
  return rc;
}
