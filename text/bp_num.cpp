// Variable-length numbers on the heap (BpNum): allocation, growth, sum,
// difference, comparison and release. Digits from used up to alloc are
// kept zero, so an operand can be read as far as its allocation reaches.
// Freed or moved digit arrays are wiped first, as they may hold key
// material.
#include <cstdlib>

#include "text/mpi.h"
#include "text/mpi_int.h"

BpNum *bpInit(BpNum *b, size_t n) {
  b->digits = nullptr;
  b->used = b->alloc = 0;
  if (n == 0) return b;
  if (n > UINT32_MAX) return nullptr;
  auto *d = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
  if (d == nullptr) return nullptr;
  b->digits = d;
  b->alloc = (uint32_t)n;
  return b;
}

BpNum *bpResize(BpNum *b, size_t n) {
  if (n > UINT32_MAX) return nullptr;
  uint32_t *d = nullptr;
  if (n > 0) {
    // A fresh array rather than realloc, so the old one can be wiped.
    d = static_cast<uint32_t *>(calloc(n, sizeof(uint32_t)));
    if (d == nullptr) return nullptr;
  }
  if (b->used > n) b->used = (uint32_t)n;
  if (b->used > 0) mpSetEqual(d, b->digits, b->used);
  if (b->digits != nullptr) {
    mp_wipe(b->digits, b->alloc * sizeof(uint32_t));
    free(b->digits);
  }
  b->digits = d;
  b->alloc = (uint32_t)n;
  return b;
}

namespace {

// Grows b to at least n digits; false when the heap is exhausted.
bool ensure(BpNum *b, size_t n) { return b->alloc >= n || bpResize(b, n) != nullptr; }

// Keeps a's digits above its used count zero after a result of len digits.
void clear_above(BpNum *a, size_t len) {
  if (a->alloc > len) mpSetZero(a->digits + len, a->alloc - len);
}

}  // namespace

int bpAdd(BpNum *a, BpNum *b, BpNum *c) {
  size_t len = b->used > c->used ? b->used : c->used;
  if (!ensure(b, len) || !ensure(c, len) || !ensure(a, len + 1)) return -1;
  int carry = mpAdd(a->digits, b->digits, c->digits, len);
  a->digits[len] = (uint32_t)carry;
  clear_above(a, len + 1);
  a->used = (uint32_t)(len + carry);
  return carry;
}

int bpSubtract(BpNum *a, BpNum *b, BpNum *c) {
  size_t len = b->used > c->used ? b->used : c->used;
  if (!ensure(b, len) || !ensure(c, len) || !ensure(a, len)) return -1;
  int borrow = mpSubtract(a->digits, b->digits, c->digits, len);
  clear_above(a, len);
  a->used = (uint32_t)mpSizeof(a->digits, len);
  return borrow;
}

void bpFinal(BpNum *b) {
  if (b->digits != nullptr) {
    mp_wipe(b->digits, b->alloc * sizeof(uint32_t));
    free(b->digits);
  }
  b->digits = nullptr;
  b->used = b->alloc = 0;
}

int bpEqual(const BpNum *a, const BpNum *b) {
  if (a->used == 0 || b->used == 0) return -1;
  size_t len = a->used > b->used ? a->used : b->used;
  for (size_t i = 0; i < len; i++) {
    uint32_t x = i < a->used ? a->digits[i] : 0;
    uint32_t y = i < b->used ? b->digits[i] : 0;
    if (x != y) return 0;
  }
  return 1;
}

void bpPrint(const BpNum *b) { mpPrint(b->digits, b->used); }
