// Fixed-length unsigned integers on arrays of 32-bit digits, least
// significant digit first (digit i weighs 2^(32*i)). On the wire a number is
// the raw bytes of its digit array, each digit little-endian, so an 8-digit
// number is its 32-byte little-endian image.
//
//   mp*   n-digit numbers: arithmetic, division, modular operations,
//         Rabin-Miller (mpi_arith.cpp, mpi_short.cpp, mpi_div.cpp,
//         mpi_mod.cpp, mpi_prime.cpp, mpi_print.cpp)
//   sp*   single digits and the random source (sp_digit.cpp, sp_rand.cpp)
//   bp*   variable-length numbers on the heap (bp_num.cpp)
// RSA key generation on top of these is in rsa_keys.h.
//
// Unless said otherwise every operand of one call has n digits, and a result
// array may not overlap an operand. Operations return 0 on success. Nothing
// here raises or allocates from a memory context; only the bp* operations
// use the heap.
//
// Range: the modular operations (mpModulo, mpModMult, mpModExp, mpModInv,
// mpGcd, mpIsPrime) keep their working numbers in stack arrays sized for
// MP_MAX_DIGITS-digit operands and products of twice that; they refuse
// longer operands with -1. Callers use 4- and 8-digit numbers.
//
// Temporaries derived from their operands (quotients, remainders, products,
// Rabin-Miller numbers) are wiped before the modular operations return,
// since those operands are key material.
//
// Thread safety: every operation works on its arguments and its stack, and
// the random source is the kernel's, so all may run on any number of
// threads at once; there is no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MP_MAX_DIGITS = 51;

// Whole-number arithmetic (mpi_arith.cpp).
int mpAdd(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);  // carry; w may be u or v
int mpSubtract(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);  // borrow; likewise
int mpMultiply(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);  // w has 2n digits
int mpCompare(const uint32_t a[], const uint32_t b[], size_t n);  // 1, 0, -1
int mpEqual(const uint32_t a[], const uint32_t b[], size_t n);    // 1, 0; -1 when n is 0
int mpIsZero(const uint32_t a[], size_t n);                       // 1, 0; -1 when n is 0
size_t mpSizeof(const uint32_t a[], size_t n);                    // significant digits
void mpSetZero(uint32_t a[], size_t n);
void mpSetEqual(uint32_t a[], const uint32_t b[], size_t n);
void mpSetDigit(uint32_t a[], uint32_t d, size_t n);
// a = b shifted by x bits (0 <= x < 32); returns the bits shifted out, at
// the low (left shift) or high (right shift) end of a digit. x >= 32 does
// nothing and returns 0. a may be b.
uint32_t mpShiftLeft(uint32_t a[], const uint32_t b[], unsigned x, size_t n);
uint32_t mpShiftRight(uint32_t a[], const uint32_t b[], unsigned x, size_t n);

// Operations with a single-digit operand (mpi_short.cpp). w and q may be u.
void mpShortAdd(uint32_t w[], const uint32_t u[], uint32_t d, size_t n);  // final carry dropped
void mpShortSub(uint32_t w[], const uint32_t u[], uint32_t d, size_t n);  // final borrow dropped
uint32_t mpShortMult(uint32_t w[], const uint32_t u[], uint32_t d, size_t n);  // overflow digit
uint32_t mpShortDiv(uint32_t q[], const uint32_t u[], uint32_t d, size_t n);   // remainder
uint32_t mpShortMod(const uint32_t u[], uint32_t d, size_t n);
int mpShortCmp(const uint32_t a[], uint32_t d, size_t n);  // 1, 0, -1; 0 when n is 0
// Division by d mod 2^16: q = u div d, returns the remainder; 0 when d or n
// is 0. mpHalfDivZ and mpHalfMod go one bit at a time.
uint32_t mpHalfDivK(uint32_t q[], const uint32_t u[], uint32_t d, size_t n);
uint32_t mpHalfDiv(uint32_t q[], const uint32_t u[], uint32_t d, size_t n);
uint32_t mpHalfDivZ(uint32_t q[], const uint32_t u[], uint32_t d, size_t n);
uint32_t mpHalfMod(const uint32_t u[], uint32_t d, size_t n);

// Division (mpi_div.cpp). q and r have udigits digits and are cleared
// first; v is normalised in place and restored, so it must be writable and
// may not overlap q, r or u. Returns -1 when v is zero or udigits exceeds
// 2 * MP_MAX_DIGITS (the working remainder lives on the stack).
int mpDivide(uint32_t q[], uint32_t r[], const uint32_t u[], size_t udigits, uint32_t v[],
             size_t vdigits);

// Modular operations (mpi_mod.cpp). -1 for a zero modulus or a length out of
// range: n and vdigits up to MP_MAX_DIGITS, udigits up to twice that.
int mpModulo(uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t v[],
             size_t vdigits);  // r has vdigits digits
int mpModMult(uint32_t a[], const uint32_t x[], const uint32_t y[], const uint32_t m[],
              size_t n);
// y = x^e mod m, fully reduced (x^0 is 1 mod m); y may be any operand.
int mpModExp(uint32_t y[], const uint32_t x[], const uint32_t e[], const uint32_t m[], size_t n);
// inv = u^-1 mod v; gcd(u, v) = 1 is the caller's duty.
int mpModInv(uint32_t inv[], const uint32_t u[], const uint32_t v[], size_t n);
int mpGcd(uint32_t g[], const uint32_t x[], const uint32_t y[], size_t n);

// Probable-prime test (mpi_prime.cpp): 1 when w passes trial division by the
// odd primes 3..107 (which are themselves reported composite) and t
// Rabin-Miller rounds with random bases, 0 when composite (and for w < 3),
// -1 when n is 0 or above MP_MAX_DIGITS or the kernel gives no random bytes.
int mpIsPrime(const uint32_t w[], size_t n, size_t t);

// Printing to standard output, top digit first, "%08lx " per digit
// (mpi_print.cpp). NL: a line break after every eighth digit and at the
// end. Trim: leading zero digits skipped (a zero prints no digit).
void mpPrint(const uint32_t a[], size_t n);
void mpPrintNL(const uint32_t a[], size_t n);
void mpPrintTrim(const uint32_t a[], size_t n);
void mpPrintTrimNL(const uint32_t a[], size_t n);

// Single digits (sp_digit.cpp).
int spMultiply(uint32_t p[2], uint32_t x, uint32_t y);  // p[0] low, p[1] high
// u[1]:u[0] div v for v with its top bit set: *q low quotient digit, *r
// remainder, returns the high quotient digit. Top bit clear: *q = *r = 0
// and 0xFFFFFFFF.
uint32_t spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v);
uint32_t spGcd(uint32_t x, uint32_t y);
uint32_t spModInv(uint32_t u, uint32_t v);  // v = 0 gives 1
uint32_t spModMult(uint32_t x, uint32_t y, uint32_t m);  // 0 when m is 0
uint32_t spModExp(uint32_t x, uint32_t e, uint32_t m);   // 0 when m is 0
// 1 when w is not divisible by 2..19 (so these are reported composite) and
// passes t Rabin-Miller rounds; else 0 (also for w < 2); -1 when the kernel
// gives no random bytes.
int spIsPrime(uint32_t w, size_t t);

// Random source (sp_rand.cpp): the kernel's CSPRNG, never the C library's
// rand, so nothing a session does to that generator (SRAND) reaches keys.
// spRandomBytes fills buf and returns 0, or -1 when neither getrandom nor
// libcrypto gives bytes (not on a supported kernel); key digits and
// Rabin-Miller bases are drawn through it so that failure is reported.
// spPseudoRand returns a uniform value in [lower, lower + upper] (mod 2^32);
// having no failure result, it returns lower when no bytes come.
int spRandomBytes(void *buf, size_t len);
uint32_t spPseudoRand(uint32_t lower, uint32_t upper);

// Variable-length numbers (bp_num.cpp). Digits from used up to alloc are
// zero. The allocating operations return null (bpInit, bpResize) or -1
// (bpAdd, bpSubtract) when the heap is exhausted.
struct BpNum {
  uint32_t *digits;  // heap; null before bpInit and after bpFinal
  uint32_t used;     // digits in use
  uint32_t alloc;    // digits allocated
};
BpNum *bpInit(BpNum *b, size_t n);    // n zero digits, used 0
BpNum *bpResize(BpNum *b, size_t n);  // used is cut to n when larger
// a = b + c: returns the carry, kept as a final digit. a = b - c: returns
// the borrow; used is the significant length. The shorter operand is grown
// to the longer one's length.
int bpAdd(BpNum *a, BpNum *b, BpNum *c);
int bpSubtract(BpNum *a, BpNum *b, BpNum *c);
void bpFinal(BpNum *b);  // wipes and frees the digits
// 1 when equal up to the larger used count, 0 when not, -1 when either is
// empty.
int bpEqual(const BpNum *a, const BpNum *b);
void bpPrint(const BpNum *b);
