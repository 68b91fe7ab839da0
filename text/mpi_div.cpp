// Long division of n-digit numbers (mpDivide), in the manner of Knuth's
// algorithm D: normalise so that the divisor's top digit has its top bit
// set, estimate each quotient digit from the top two remainder digits,
// correct the estimate, multiply and subtract, add back when it overshot.
#include <bit>

#include "text/mpi.h"
#include "text/mpi_int.h"

namespace {

// rem[0..s] -= qhat * v[0..s-1]; returns true when the result went below 0.
bool mul_sub(uint32_t rem[], const uint32_t v[], uint32_t qhat, size_t s) {
  uint32_t carry = 0, borrow = 0;
  for (size_t i = 0; i < s; i++) {
    uint64_t p = (uint64_t)qhat * v[i] + carry;
    carry = (uint32_t)(p >> 32);
    uint64_t d = (uint64_t)rem[i] - (uint32_t)p - borrow;
    rem[i] = (uint32_t)d;
    borrow = (uint32_t)(d >> 63);
  }
  uint64_t d = (uint64_t)rem[s] - carry - borrow;
  rem[s] = (uint32_t)d;
  return (d >> 63) != 0;
}

}  // namespace

int mpDivide(uint32_t q[], uint32_t r[], const uint32_t u[], size_t udigits, uint32_t v[],
             size_t vdigits) {
  mpSetZero(q, udigits);
  mpSetZero(r, udigits);
  size_t s = mpSizeof(v, vdigits);
  if (s == 0 || udigits > 2 * MP_MAX_DIGITS) return -1;
  size_t t = mpSizeof(u, udigits);

  if (s == 1) {
    r[0] = mpShortDiv(q, u, v[0], udigits);
    return 0;
  }
  if (t < s) {
    mpSetEqual(r, u, udigits);
    return 0;
  }
  if (t == s) {
    int c = mpCompare(u, v, s);
    if (c < 0) {
      mpSetEqual(r, u, udigits);
      return 0;
    }
    if (c == 0) {
      q[0] = 1;
      return 0;
    }
  }

  unsigned shift = (unsigned)std::countl_zero(v[s - 1]);
  mpShiftLeft(v, v, shift, s);
  uint32_t rem[2 * MP_MAX_DIGITS + 1];
  rem[t] = mpShiftLeft(rem, u, shift, t);

  const uint32_t vtop = v[s - 1], vnext = v[s - 2];
  for (size_t j = t - s + 1; j-- > 0;) {
    uint32_t *part = rem + j;  // part[0..s] is the running remainder
    uint32_t qhat, rhat;
    bool rhat_fits = true;
    if (part[s] == vtop) {
      // The true estimate would be 2^32 or more; rhat = the two top digits
      // less 0xFFFFFFFF * vtop, which is part[s-1] + vtop.
      qhat = 0xFFFFFFFFu;
      uint64_t rh = (uint64_t)part[s - 1] + vtop;
      rhat = (uint32_t)rh;
      rhat_fits = (rh >> 32) == 0;
    } else {
      const uint32_t top[2] = {part[s - 1], part[s]};
      spDivide(&qhat, &rhat, top, vtop);  // high digit is 0: part[s] < vtop
    }
    // Step D3: the estimate is at most two too large; this test catches
    // nearly every case before the multiply.
    for (int k = 0; k < 2 && rhat_fits; k++) {
      if ((uint64_t)qhat * vnext <= ((uint64_t)rhat << 32 | part[s - 2])) break;
      qhat--;
      uint64_t rh = (uint64_t)rhat + vtop;
      rhat = (uint32_t)rh;
      rhat_fits = (rh >> 32) == 0;
    }
    if (mul_sub(part, v, qhat, s)) {
      qhat--;
      part[s] += (uint32_t)mpAdd(part, part, v, s);  // the carry cancels the borrow
    }
    q[j] = qhat;
  }

  mpShiftRight(r, rem, shift, s);
  mpShiftRight(v, v, shift, s);
  mp_wipe(rem, (t + 1) * sizeof(uint32_t));
  return 0;
}
