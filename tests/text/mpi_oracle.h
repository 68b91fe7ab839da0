// Test helpers for the digit-array integers: libcrypto's BIGNUM as an
// independent oracle, random numbers with edge-heavy digits, and the
// 32-byte little-endian key image of the login.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using Digits = std::vector<uint32_t>;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// Digits, least significant first, to a BIGNUM.
inline Bn to_bn(const uint32_t *a, size_t n) {
  std::vector<unsigned char> le(n * 4);
  for (size_t i = 0; i < n; i++)
    for (int k = 0; k < 4; k++) le[4 * i + k] = (unsigned char)(a[i] >> (8 * k));
  return Bn(BN_lebin2bn(le.data(), (int)le.size(), nullptr));
}
inline Bn to_bn(const Digits &a) { return to_bn(a.data(), a.size()); }

// A BIGNUM to n digits (it must fit).
inline Digits from_bn(const BIGNUM *b, size_t n) {
  std::vector<unsigned char> le(n * 4);
  BN_bn2lebinpad(b, le.data(), (int)le.size());
  Digits d(n);
  for (size_t i = 0; i < n; i++)
    for (int k = 0; k < 4; k++) d[i] |= (uint32_t)le[4 * i + k] << (8 * k);
  return d;
}

// Random n-digit numbers whose digits are often 0, 1, 0x7FFFFFFF,
// 0x80000000 or 0xFFFFFFFF: those drive the carries, borrows and quotient
// corrections. used digits are filled, the rest are zero.
inline Digits edgy_digits(std::mt19937 &rng, size_t n, size_t used) {
  static const uint32_t special[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  Digits d(n, 0);
  for (size_t i = 0; i < used && i < n; i++)
    d[i] = rng() % 3 == 0 ? special[rng() % 5] : (uint32_t)rng();
  return d;
}

// The key image of the login: 32 bytes, least significant byte first.
inline void load_le32(const uint8_t bytes[32], uint32_t digits[8]) {
  for (int i = 0; i < 8; i++) {
    digits[i] = 0;
    for (int k = 0; k < 4; k++) digits[i] |= (uint32_t)bytes[4 * i + k] << (8 * k);
  }
}
inline void store_le32(const uint32_t digits[8], uint8_t bytes[32]) {
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++) bytes[4 * i + k] = (uint8_t)(digits[i] >> (8 * k));
}
