// Single-digit arithmetic: the 64-bit product and the two-by-one division
// that multi-digit multiplication and long division are built on, and the
// modular operations and probable-prime test of one digit.
#include "text/mpi.h"
#include "text/mpi_int.h"

namespace {

// Trial divisors of spIsPrime.
constexpr uint32_t SMALL_PRIMES[] = {2, 3, 5, 7, 11, 13, 17, 19};

}  // namespace

int spMultiply(uint32_t p[2], uint32_t x, uint32_t y) {
  uint64_t t = (uint64_t)x * y;
  p[0] = (uint32_t)t;
  p[1] = (uint32_t)(t >> 32);
  return 0;
}

uint32_t spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v) {
  if ((v & 0x80000000u) == 0) {
    *q = *r = 0;
    return 0xFFFFFFFFu;
  }
  // With v >= 2^31 the quotient is below 2^33: its high digit is 0 or 1.
  uint64_t x = (uint64_t)u[1] << 32 | u[0];
  uint64_t qq = x / v;
  *q = (uint32_t)qq;
  *r = (uint32_t)(x % v);
  return (uint32_t)(qq >> 32);
}

uint32_t spGcd(uint32_t x, uint32_t y) {
  while (x != 0) {
    uint32_t t = y % x;
    y = x;
    x = t;
  }
  return y;
}

// Extended Euclid on non-negative numbers: the coefficient's sign alternates
// with each step, so it is kept as a parity and fixed up at the end.
uint32_t spModInv(uint32_t u, uint32_t v) {
  uint64_t u1 = 1, v1 = 0;
  uint32_t u3 = u, v3 = v;
  bool negative = false;
  while (v3 != 0) {
    uint32_t q = u3 / v3, t3 = u3 % v3;
    uint64_t t1 = u1 + (uint64_t)q * v1;
    u1 = v1;
    v1 = t1;
    u3 = v3;
    v3 = t3;
    negative = !negative;
  }
  return negative ? (uint32_t)(v - u1) : (uint32_t)u1;
}

uint32_t spModMult(uint32_t x, uint32_t y, uint32_t m) {
  if (m == 0) return 0;
  return (uint32_t)((uint64_t)x * y % m);
}

uint32_t spModExp(uint32_t x, uint32_t e, uint32_t m) {
  if (m == 0) return 0;
  uint64_t y = 1 % m, b = x % m;
  for (; e != 0; e >>= 1) {
    if (e & 1) y = y * b % m;
    b = b * b % m;
  }
  return (uint32_t)y;
}

int spIsPrime(uint32_t w, size_t t) {
  if (w < 2) return 0;
  for (uint32_t p : SMALL_PRIMES)
    if (w % p == 0) return 0;
  // Here w >= 23. Bases are drawn from [2, w - 2]: 0, 1 and w - 1 say
  // nothing, and a base of w would call a prime composite.
  uint32_t w1 = w - 1, m = w1;
  unsigned a = 0;
  while ((m & 1) == 0) {
    m >>= 1;
    a++;
  }
  for (size_t i = 0; i < t; i++) {
    uint32_t b;
    if (sp_rand_range(2, w - 2, &b) != 0) return -1;
    uint32_t z = spModExp(b, m, w);
    if (z == 1 || z == w1) continue;
    bool passed = false;
    for (unsigned j = 1; j < a && !passed; j++) {
      z = spModMult(z, z, w);
      if (z == 1) return 0;
      passed = z == w1;
    }
    if (!passed) return 0;
  }
  return 1;
}
