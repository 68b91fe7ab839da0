// Whole-number arithmetic on n-digit numbers: add, subtract, schoolbook
// multiply, compare, set and shift. Division is in mpi_div.cpp, operations
// with one digit in mpi_short.cpp.
#include <cstring>

#include "text/mpi.h"

// Carries numbers through arrays of 32-bit digits, using 64-bit intermediates so that a carry or
// borrow out of one digit survives into the next. Addition, subtraction and left shift run from
// the lowest digit up, while comparison and right shift run from the top down. Multiplication
// clears its result before reading the operands, so it cannot work in place.
int mpAdd(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
  uint32_t carry = 0;
  for (size_t i = 0; i < n; i++) {
    uint64_t s = (uint64_t)u[i] + v[i] + carry;
    w[i] = (uint32_t)s;
    carry = (uint32_t)(s >> 32);
  }
  return (int)carry;
}

int mpSubtract(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
  uint32_t borrow = 0;
  for (size_t i = 0; i < n; i++) {
    // A negative difference wraps modulo 2^64 and sets bit 63: 5 - 7 stores 0xFFFFFFFE and borrows
    // 1.
    uint64_t s = (uint64_t)u[i] - v[i] - borrow;
    w[i] = (uint32_t)s;
    borrow = (uint32_t)(s >> 63);
  }
  return (int)borrow;
}

int mpMultiply(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
  mpSetZero(w, 2 * n);
  for (size_t i = 0; i < n; i++) {
    if (v[i] == 0) {
      w[n + i] = 0;
      continue;
    }
    uint32_t carry = 0;
    for (size_t j = 0; j < n; j++) {
      uint32_t p[2];
      spMultiply(p, u[j], v[i]);
      uint64_t s = (uint64_t)p[0] + w[i + j] + carry;
      w[i + j] = (uint32_t)s;
      carry = p[1] + (uint32_t)(s >> 32);  // u*v + w + carry < 2^64: no wrap
    }
    // Earlier rows reach only w[n + i - 1], so this assignment overwrites no partial sum.
    w[n + i] = carry;
  }
  return 0;
}

int mpCompare(const uint32_t a[], const uint32_t b[], size_t n) {
  while (n-- > 0) {
    if (a[n] > b[n]) return 1;
    if (a[n] < b[n]) return -1;
  }
  return 0;
}

int mpEqual(const uint32_t a[], const uint32_t b[], size_t n) {
  if (n == 0) return -1;
  return mpCompare(a, b, n) == 0 ? 1 : 0;
}

int mpIsZero(const uint32_t a[], size_t n) {
  if (n == 0) return -1;
  for (size_t i = 0; i < n; i++)
    if (a[i] != 0) return 0;
  return 1;
}

// Zero has no significant digits, so the result is then 0.
size_t mpSizeof(const uint32_t a[], size_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

void mpSetZero(uint32_t a[], size_t n) {
  if (n > 0) memset(a, 0, n * sizeof(uint32_t));
}

void mpSetEqual(uint32_t a[], const uint32_t b[], size_t n) {
  if (n > 0 && a != b) memmove(a, b, n * sizeof(uint32_t));
}

void mpSetDigit(uint32_t a[], uint32_t d, size_t n) {
  if (n == 0) return;
  mpSetZero(a, n);
  a[0] = d;
}

uint32_t mpShiftLeft(uint32_t a[], const uint32_t b[], unsigned x, size_t n) {
  if (x >= 32) return 0;
  // Handled apart because the loop would shift a 32-bit digit by 32, which is undefined.
  if (x == 0) {
    mpSetEqual(a, b, n);
    return 0;
  }
  uint32_t carry = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t d = b[i];
    a[i] = (d << x) | carry;
    carry = d >> (32 - x);
  }
  return carry;
}

uint32_t mpShiftRight(uint32_t a[], const uint32_t b[], unsigned x, size_t n) {
  if (x >= 32) return 0;
  if (x == 0) {
    mpSetEqual(a, b, n);
    return 0;
  }
  uint32_t carry = 0;
  // Bits dropped from a digit enter the top of the next lower one: {0, 1} shifted by 1 becomes
  // {0x80000000, 0}.
  while (n-- > 0) {
    uint32_t d = b[n];
    a[n] = (d >> x) | carry;
    carry = d << (32 - x);
  }
  return carry;
}
