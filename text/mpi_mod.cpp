// Modular arithmetic on n-digit numbers: remainder, product, power,
// inverse and greatest common divisor. Working numbers are stack arrays
// sized for MP_MAX_DIGITS-digit operands; since the operands are key
// material (primes, phi, private exponents), every temporary is wiped
// before return.
#include "text/mpi.h"
#include "text/mpi_int.h"

namespace {

constexpr size_t kProd = 2 * MP_MAX_DIGITS;

bool in_range(size_t n) { return n > 0 && n <= MP_MAX_DIGITS; }

}  // namespace

int mpModulo(uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t v[],
             size_t vdigits) {
  if (vdigits == 0 || vdigits > MP_MAX_DIGITS || udigits > kProd) return -1;
  uint32_t q[kProd], rr[kProd], vv[MP_MAX_DIGITS];
  mpSetEqual(vv, v, vdigits);
  int rc = mpDivide(q, rr, u, udigits, vv, vdigits);
  if (rc == 0) {
    // rr < v, so it fits in vdigits; when u is shorter, the top is zero.
    size_t k = udigits < vdigits ? udigits : vdigits;
    mpSetEqual(r, rr, k);
    mpSetZero(r + k, vdigits - k);
  }
  mp_wipe(q, sizeof q);
  mp_wipe(rr, sizeof rr);
  mp_wipe(vv, sizeof vv);
  return rc;
}

int mpModMult(uint32_t a[], const uint32_t x[], const uint32_t y[], const uint32_t m[],
              size_t n) {
  if (!in_range(n)) return -1;
  uint32_t prod[kProd];
  mpMultiply(prod, x, y, n);
  int rc = mpModulo(a, prod, 2 * n, m, n);
  mp_wipe(prod, sizeof prod);
  return rc;
}

int mpModExp(uint32_t y[], const uint32_t x[], const uint32_t e[], const uint32_t m[],
             size_t n) {
  if (!in_range(n)) return -1;
  uint32_t xx[MP_MAX_DIGITS], ee[MP_MAX_DIGITS], mm[MP_MAX_DIGITS], acc[MP_MAX_DIGITS];
  mpSetEqual(ee, e, n);
  mpSetEqual(mm, m, n);
  // The base is reduced first, so that x^1 with x >= m still comes out
  // below m (a client block may hold any 256-bit value).
  int rc = mpModulo(xx, x, n, mm, n);
  if (rc == 0) {
    size_t top = mpSizeof(ee, n);
    if (top == 0) {
      mpSetDigit(acc, 1, n);
      rc = mpModulo(acc, acc, n, mm, n);  // 1 mod 1 is 0
    } else {
      // Left to right: start from the top set bit, square for every lower
      // bit and multiply where it is 1.
      int bit = 31;
      while ((ee[top - 1] >> bit & 1) == 0) bit--;
      mpSetEqual(acc, xx, n);
      for (size_t i = top; i-- > 0 && rc == 0;) {
        for (bit = (i == top - 1 ? bit - 1 : 31); bit >= 0 && rc == 0; bit--) {
          rc = mpModMult(acc, acc, acc, mm, n);
          if (rc == 0 && (ee[i] >> bit & 1)) rc = mpModMult(acc, acc, xx, mm, n);
        }
      }
    }
    if (rc == 0) mpSetEqual(y, acc, n);
  }
  mp_wipe(xx, sizeof xx);
  mp_wipe(ee, sizeof ee);
  mp_wipe(mm, sizeof mm);
  mp_wipe(acc, sizeof acc);
  return rc;
}

// Extended Euclid with non-negative numbers only: the coefficient of u
// alternates in sign, so its magnitude is kept and the sign as a parity.
int mpModInv(uint32_t inv[], const uint32_t u[], const uint32_t v[], size_t n) {
  if (!in_range(n)) return -1;
  uint32_t a[MP_MAX_DIGITS], b[MP_MAX_DIGITS], ca[MP_MAX_DIGITS], cb[MP_MAX_DIGITS];
  uint32_t q[MP_MAX_DIGITS], r[MP_MAX_DIGITS], prod[kProd];
  mpSetEqual(a, u, n);
  mpSetEqual(b, v, n);
  mpSetDigit(ca, 1, n);
  mpSetZero(cb, n);
  bool negative = false;
  while (!mpIsZero(b, n)) {
    mpDivide(q, r, a, n, b, n);
    mpMultiply(prod, q, cb, n);
    mpAdd(prod, prod, ca, n);  // new coefficient: ca + q * cb (below v)
    mpSetEqual(a, b, n);
    mpSetEqual(b, r, n);
    mpSetEqual(ca, cb, n);
    mpSetEqual(cb, prod, n);
    negative = !negative;
  }
  if (negative)
    mpSubtract(inv, v, ca, n);
  else
    mpSetEqual(inv, ca, n);
  mp_wipe(a, sizeof a);
  mp_wipe(b, sizeof b);
  mp_wipe(ca, sizeof ca);
  mp_wipe(cb, sizeof cb);
  mp_wipe(q, sizeof q);
  mp_wipe(r, sizeof r);
  mp_wipe(prod, sizeof prod);
  return 0;
}

int mpGcd(uint32_t g[], const uint32_t x[], const uint32_t y[], size_t n) {
  if (!in_range(n)) return -1;
  uint32_t xx[MP_MAX_DIGITS], yy[MP_MAX_DIGITS], gg[MP_MAX_DIGITS];
  mpSetEqual(xx, x, n);
  mpSetEqual(yy, y, n);
  mpSetEqual(gg, yy, n);
  while (!mpIsZero(xx, n)) {
    mpSetEqual(gg, xx, n);
    mpModulo(xx, yy, n, xx, n);
    mpSetEqual(yy, gg, n);
  }
  mpSetEqual(g, gg, n);
  mp_wipe(xx, sizeof xx);
  mp_wipe(yy, sizeof yy);
  mp_wipe(gg, sizeof gg);
  return 0;
}
