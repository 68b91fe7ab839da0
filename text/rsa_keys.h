// RSA key pairs for the encrypted login: two random 128-bit primes give a
// 256-bit modulus. Keys are 8-digit numbers (text/mpi.h); on the wire each
// is its 32-byte little-endian image, and a client block c is decrypted as
// c^d mod n with mpModExp over 8 digits.
//
// The primes come from the kernel's CSPRNG (never the C library's rand,
// which SQL can reseed), so keys cannot be predicted from the server's
// other output. Intermediate primes and phi are wiped before return.
//
// Thread safety: no shared state; receive threads generate keys at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Digits of a key number: 256 bits.
constexpr size_t RSA_KEY_DIGITS = 8;

// p (n digits) = a random probable prime with its two top bits set (so
// exactly 32 * n bits). 0, or -1 when stepping by 2 from the random start
// runs past the top of the range, n is 0 or out of range, or no random
// bytes can be had (p then holds no prime).
int GenRsaPrime(uint32_t p[], size_t n);

// nmod, e, d (8 digits each) = modulus, public and private exponent. index
// picks e from {3, 5, 17, 257, 65537}; any other index than 0..4 picks
// 65537. Returns 0, or -1 when a prime search fails (e is set, nmod and d
// are untouched).
int GenerateRSAKeys(uint32_t nmod[], uint32_t e[], uint32_t d[], int index);
