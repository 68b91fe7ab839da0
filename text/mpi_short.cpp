// Operations of an n-digit number with a single digit: add, subtract,
// multiply, divide, remainder and compare, plus division by a half digit
// (at most 16 bits), both word-wise and bit by bit. All of them walk the
// digits so that the result may be written over the operand.
#include "text/mpi.h"

void mpShortAdd(uint32_t w[], const uint32_t u[], uint32_t d, size_t n) {
  uint32_t carry = d;
  for (size_t i = 0; i < n; i++) {
    uint64_t s = (uint64_t)u[i] + carry;
    w[i] = (uint32_t)s;
    carry = (uint32_t)(s >> 32);
  }
}

void mpShortSub(uint32_t w[], const uint32_t u[], uint32_t d, size_t n) {
  uint32_t borrow = d;
  for (size_t i = 0; i < n; i++) {
    uint64_t s = (uint64_t)u[i] - borrow;
    w[i] = (uint32_t)s;
    borrow = (uint32_t)(s >> 63);
  }
}

uint32_t mpShortMult(uint32_t w[], const uint32_t u[], uint32_t d, size_t n) {
  if (n == 0) return 0;
  if (d == 0) {
    mpSetZero(w, n);
    return 0;
  }
  uint32_t carry = 0;
  for (size_t i = 0; i < n; i++) {
    uint64_t p = (uint64_t)u[i] * d + carry;
    w[i] = (uint32_t)p;
    carry = (uint32_t)(p >> 32);
  }
  return carry;
}

uint32_t mpShortDiv(uint32_t q[], const uint32_t u[], uint32_t d, size_t n) {
  if (n == 0) return 0;
  if (d == 0) {
    mpSetZero(q, n);
    return 0;
  }
  uint64_t r = 0;
  while (n-- > 0) {
    uint64_t x = (r << 32) | u[n];
    q[n] = (uint32_t)(x / d);
    r = x % d;
  }
  return (uint32_t)r;
}

uint32_t mpShortMod(const uint32_t u[], uint32_t d, size_t n) {
  if (n == 0 || d == 0) return 0;
  uint64_t r = 0;
  while (n-- > 0) r = ((r << 32) | u[n]) % d;
  return (uint32_t)r;
}

int mpShortCmp(const uint32_t a[], uint32_t d, size_t n) {
  if (n == 0) return 0;
  for (size_t i = 1; i < n; i++)
    if (a[i] != 0) return 1;
  return a[0] > d ? 1 : a[0] < d ? -1 : 0;
}

uint32_t mpHalfDivK(uint32_t q[], const uint32_t u[], uint32_t d, size_t n) {
  d &= 0xFFFF;
  if (n == 0) return 0;
  if (d == 0) {
    mpSetZero(q, n);
    return 0;
  }
  // r < d <= 0xFFFF, so r and the next 16 bits fit in one digit.
  uint32_t r = 0;
  while (n-- > 0) {
    uint32_t x = u[n];
    uint32_t t = (r << 16) | (x >> 16);
    uint32_t qh = t / d;
    r = t % d;
    t = (r << 16) | (x & 0xFFFF);
    q[n] = (qh << 16) | (t / d);
    r = t % d;
  }
  return r;
}

uint32_t mpHalfDiv(uint32_t q[], const uint32_t u[], uint32_t d, size_t n) {
  return mpHalfDivK(q, u, d, n);
}

uint32_t mpHalfDivZ(uint32_t q[], const uint32_t u[], uint32_t d, size_t n) {
  d &= 0xFFFF;
  if (n == 0) return 0;
  if (d == 0) {
    mpSetZero(q, n);
    return 0;
  }
  uint32_t r = 0;
  while (n-- > 0) {
    uint32_t x = u[n], qd = 0;
    for (int bit = 31; bit >= 0; bit--) {
      r = (r << 1) | ((x >> bit) & 1);
      if (r >= d) {
        r -= d;
        qd |= 1u << bit;
      }
    }
    q[n] = qd;
  }
  return r;
}

uint32_t mpHalfMod(const uint32_t u[], uint32_t d, size_t n) {
  d &= 0xFFFF;
  if (n == 0 || d == 0) return 0;
  uint32_t r = 0;
  while (n-- > 0)
    for (int bit = 31; bit >= 0; bit--) {
      r = (r << 1) | ((u[n] >> bit) & 1);
      if (r >= d) r -= d;
    }
  return r;
}
