// Tests of the digit-array integers: whole-number and single-digit
// arithmetic, long division, modular operations, primality, single-digit
// helpers, variable-length numbers and printing. Tables of edge cases with
// known answers, then random cross-checks against libcrypto's BIGNUM.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mpi_oracle.h"
#include "text/mpi.h"

namespace {

// Checks each group of routines two ways. Tables hold hand-checked operands and results for the
// edges of carry, borrow, length and error codes, and loops with fixed generator seeds turn random
// digits into BIGNUMs, repeat the operation there and convert the answer back for comparison.
// Numbers are arrays of 32-bit digits, least significant first, whose length is passed beside the
// pointer. Result arrays often start with junk, so a routine that leaves its high digits unwritten
// fails. The tests share no state and can run in any order.
constexpr uint32_t kMax = 0xFFFFFFFFu;

// Prints the most significant digit first, the reverse of storage order, so {1, 2} gives "00000002
// 00000001 ". The decrement inside the condition lets an unsigned index reach 0 and stop, and an
// empty number gives an empty string.
std::string hex(const Digits &d) {
  std::string s;
  // Eight hex digits, the space and the terminator take 10 bytes.
  char buf[12];
  for (size_t i = d.size(); i-- > 0;) {
    snprintf(buf, sizeof buf, "%08x ", d[i]);
    s += buf;
  }
  return s;
}

}  // namespace

// ---- Whole-number arithmetic --------------------------------------------

TEST(Mpi, AddSubtract_CarriesAndBorrows) {
  // sum and diff are the results modulo 2^96, and carry and borrow are the bit that falls out of
  // the top digit.
  struct Case {
    const char *id;
    Digits u, v, sum;
    int carry;
    Digits diff;
    int borrow;
  };
  // In equal_digits_borrow_in the low digit borrows (5 - 6), and the middle digits are then equal,
  // so 7 - 7 - 1 must borrow again. Comparing the two digits alone would lose that borrow. The top
  // digit, 0 - 0 - 1, passes it out.
  const Case cases[] = {
      {"zero", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}, 0},
      {"carry_through_all", {kMax, kMax, kMax}, {1, 0, 0}, {0, 0, 0}, 1,
       {kMax - 1, kMax, kMax}, 0},
      {"carry_into_middle", {kMax, 0, 5}, {1, 0, 0}, {0, 1, 5}, 0, {kMax - 1, 0, 5}, 0},
      {"borrow_through_all", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0, {kMax, kMax, kMax}, 1},
      {"borrow_stops", {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, 0, {kMax, kMax, 0}, 0},
      {"max_plus_max", {kMax, kMax, kMax}, {kMax, kMax, kMax}, {kMax - 1, kMax, kMax}, 1,
       {0, 0, 0}, 0},
      {"equal_digits_borrow_in", {5, 7, 0}, {6, 7, 0}, {11, 14, 0}, 0, {kMax, kMax, kMax}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    Digits w(3);
    EXPECT_EQ(mpAdd(w.data(), c.u.data(), c.v.data(), 3), c.carry);
    EXPECT_EQ(w, c.sum);
    // w still holds the sum here, so each digit of the difference has to be written afresh.
    EXPECT_EQ(mpSubtract(w.data(), c.u.data(), c.v.data(), 3), c.borrow);
    EXPECT_EQ(w, c.diff);
    // The result may be written over an operand.
    Digits u = c.u;
    mpAdd(u.data(), u.data(), c.v.data(), 3);
    EXPECT_EQ(u, c.sum);
    // The addition above overwrote u, so it is loaded again before the subtraction.
    u = c.u;
    mpSubtract(u.data(), u.data(), c.v.data(), 3);
    EXPECT_EQ(u, c.diff);
  }
}

TEST(Mpi, Multiply_KnownProducts) {
  struct Case {
    const char *id;
    Digits u, v, w;  // w has twice the digits
  };
  // In max_square, (2^64 - 1)^2 = 2^128 - 2^65 + 1, which is {1, 0, kMax - 1, kMax}. In
  // zero_digit_in_v, (3 + 4B) * 2B with B = 2^32 is 6B + 8B^2, so the zero digit of v must still
  // shift the rows after it.
  const Case cases[] = {
      {"zero", {0, 0}, {kMax, kMax}, {0, 0, 0, 0}},
      {"one", {1, 0}, {kMax, 7}, {kMax, 7, 0, 0}},
      {"digit_square", {kMax, 0}, {kMax, 0}, {1, kMax - 1, 0, 0}},
      {"max_square", {kMax, kMax}, {kMax, kMax}, {1, 0, kMax - 1, kMax}},
      {"zero_digit_in_v", {3, 4}, {0, 2}, {0, 6, 8, 0}},
      {"shift_by_digit", {0x12345678, 0}, {0, 1}, {0, 0x12345678, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    // The junk fill shows that the product clears or sets all four digits and does not add to what
    // was there.
    Digits w(4, 0xDEADBEEF);
    EXPECT_EQ(mpMultiply(w.data(), c.u.data(), c.v.data(), 2), 0);
    EXPECT_EQ(w, c.w);
  }
}

TEST(Mpi, Multiply_AgreesWithOracle) {
  std::mt19937 rng(11);
  BnCtx ctx(BN_CTX_new());
  for (int i = 0; i < 300; i++) {
    size_t n = 1 + rng() % 8;
    // One length serves both factors, so the product takes exactly 2n digits and always fits the
    // conversion back from the BIGNUM.
    Digits u = edgy_digits(rng, n, n), v = edgy_digits(rng, n, n), w(2 * n);
    mpMultiply(w.data(), u.data(), v.data(), n);
    Bn p(BN_new());
    // The temporary BIGNUMs live until the end of the full expression, so the raw pointers stay
    // valid during the call.
    BN_mul(p.get(), to_bn(u).get(), to_bn(v).get(), ctx.get());
    ASSERT_EQ(w, from_bn(p.get(), 2 * n)) << hex(u) << "* " << hex(v);
  }
}

TEST(Mpi, CompareEqualZeroSizeof) {
  // a has the larger top digit and b the larger bottom digit, so a comparison that started from
  // the low end would give the opposite answer.
  const Digits a = {1, 0, 2}, b = {2, 0, 1}, z = {0, 0, 0};
  EXPECT_EQ(mpCompare(a.data(), b.data(), 3), 1);  // top digit decides
  EXPECT_EQ(mpCompare(b.data(), a.data(), 3), -1);
  EXPECT_EQ(mpCompare(a.data(), a.data(), 3), 0);
  EXPECT_EQ(mpCompare(a.data(), b.data(), 0), 0);
  EXPECT_EQ(mpEqual(a.data(), a.data(), 3), 1);
  EXPECT_EQ(mpEqual(a.data(), b.data(), 3), 0);
  // For length 0 the answer is -1, neither yes nor no. As -1 counts as true in C++, callers must
  // compare with 1, as the random tests below do with mpIsZero.
  EXPECT_EQ(mpEqual(a.data(), b.data(), 0), -1);
  EXPECT_EQ(mpIsZero(z.data(), 3), 1);
  EXPECT_EQ(mpIsZero(b.data(), 3), 0);
  EXPECT_EQ(mpIsZero(z.data(), 0), -1);
  // The size is the position of the highest nonzero digit plus one. The zero inside a does not
  // shorten it, and the number zero has size 0.
  EXPECT_EQ(mpSizeof(a.data(), 3), 3u);
  EXPECT_EQ(mpSizeof(Digits{7, 0, 0}.data(), 3), 1u);
  EXPECT_EQ(mpSizeof(z.data(), 3), 0u);

  // The nines must vanish from the upper digits too, as setting a single digit sets the whole
  // number.
  Digits s(3, 9);
  mpSetDigit(s.data(), 42, 3);
  EXPECT_EQ(s, (Digits{42, 0, 0}));
  mpSetEqual(s.data(), a.data(), 3);
  EXPECT_EQ(s, a);
  mpSetZero(s.data(), 3);
  EXPECT_EQ(s, z);
}

TEST(Mpi, Shift_Table) {
  // left_out holds the bits pushed out of the top digit, moved to the low end. right_out holds
  // those pushed out of the bottom digit, moved to the high end. For a shift by 4, 0xC0000000 >>
  // 28 = 0xC and 0x80000001 << 28 = 0x10000000 in 32 bits.
  struct Case {
    const char *id;
    unsigned x;
    Digits left;
    uint32_t left_out;
    Digits right;
    uint32_t right_out;
  };
  const Digits b = {0x80000001, 0x0000FFFF, 0xC0000000};
  // The shift by 0 is an edge of its own: the bits passed between digits would need a shift by 32
  // - 0 = 32, which C++ leaves undefined for a 32-bit value.
  const Case cases[] = {
      {"by_0", 0, b, 0, b, 0},
      {"by_1", 1, {0x00000002, 0x0001FFFF, 0x80000000}, 1, {0xC0000000, 0x00007FFF, 0x60000000},
       0x80000000},
      {"by_4", 4, {0x00000010, 0x000FFFF8, 0x00000000}, 0xC, {0xF8000000, 0x00000FFF, 0x0C000000},
       0x10000000},
      {"by_31", 31, {0x80000000, 0xC0000000, 0x00007FFF}, 0x60000000,
       {0x0001FFFF, 0x80000000, 0x00000001}, 0x00000002},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    Digits a(3);
    EXPECT_EQ(mpShiftLeft(a.data(), b.data(), c.x, 3), c.left_out);
    EXPECT_EQ(a, c.left);
    EXPECT_EQ(mpShiftRight(a.data(), b.data(), c.x, 3), c.right_out);
    EXPECT_EQ(a, c.right);
    a = b;  // in place
    mpShiftLeft(a.data(), a.data(), c.x, 3);
    EXPECT_EQ(a, c.left);
  }
  // A count of a whole digit or more is refused: the return is 0 and the target keeps its old
  // digits, so a 0 return alone does not show that a shift took place.
  for (unsigned x : {32u, 33u, 100u}) {
    Digits a = {5, 6, 7};
    EXPECT_EQ(mpShiftLeft(a.data(), b.data(), x, 3), 0u) << x;
    EXPECT_EQ(mpShiftRight(a.data(), b.data(), x, 3), 0u) << x;
    EXPECT_EQ(a, (Digits{5, 6, 7})) << x;
  }
}

// ---- Single-digit operand -----------------------------------------------

TEST(MpiShort, AddSubMultCmp_Table) {
  // sum, diff and prod are the low two digits. overflow is the third digit of the product, and cmp
  // is the sign of u - d.
  struct Case {
    const char *id;
    Digits u;
    uint32_t d;
    Digits sum, diff, prod;
    uint32_t overflow;
    int cmp;
  };
  // In mult_overflow, (2^64 - 1)(2^32 - 1) = 2^96 - 2^64 - 2^32 + 1, so the digits are 1 and kMax
  // with kMax - 1 left over as the return value. In borrow_one_digit u is 2^32, so a comparison
  // with 1 must look past the zero low digit.
  const Case cases[] = {
      {"zero_zero", {0, 0}, 0, {0, 0}, {0, 0}, {0, 0}, 0, 0},
      {"carry_wraps", {kMax, kMax}, 1, {0, 0}, {kMax - 1, kMax}, {kMax, kMax}, 0, 1},
      {"borrow_wraps", {0, 0}, 1, {1, 0}, {kMax, kMax}, {0, 0}, 0, -1},
      {"borrow_one_digit", {0, 1}, 1, {1, 1}, {kMax, 0}, {0, 1}, 0, 1},
      {"mult_overflow", {kMax, kMax}, kMax, {kMax - 1, 0}, {0, kMax}, {1, kMax}, kMax - 1, 1},
      {"single_equal", {7, 0}, 7, {14, 0}, {0, 0}, {49, 0}, 0, 0},
      {"single_less", {6, 0}, 7, {13, 0}, {kMax, kMax}, {42, 0}, 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    Digits w(2);
    mpShortAdd(w.data(), c.u.data(), c.d, 2);
    EXPECT_EQ(w, c.sum);
    mpShortSub(w.data(), c.u.data(), c.d, 2);
    EXPECT_EQ(w, c.diff);
    EXPECT_EQ(mpShortMult(w.data(), c.u.data(), c.d, 2), c.overflow);
    EXPECT_EQ(w, c.prod);
    EXPECT_EQ(mpShortCmp(c.u.data(), c.d, 2), c.cmp);
  }
  // With no digits the comparison is 0 whatever d is, and the product below has no overflow.
  EXPECT_EQ(mpShortCmp(Digits{1}.data(), 5, 0), 0);
  EXPECT_EQ(mpShortMult(Digits{1}.data(), Digits{1}.data(), 5, 0), 0u);
}

// mpShortDiv, mpShortMod and the three half-digit divisions must agree on
// quotient and remainder; the half-digit ones take d modulo 2^16.
TEST(MpiShort, Division_AllFormsAgree) {
  std::mt19937 rng(5);
  const uint32_t divisors[] = {1, 2, 3, 10, 0x7FFF, 0xFFFF, 0x10003 /* taken as 3 */, 0x1FFFF};
  for (int i = 0; i < 200; i++) {
    Digits u = edgy_digits(rng, 4, 1 + rng() % 4);
    // Four digits are exactly 128 bits, so the compiler's own wide integer can supply the expected
    // quotient and remainder.
    unsigned __int128 x = 0;
    for (size_t k = 4; k-- > 0;) x = x << 32 | u[k];
    for (uint32_t d : divisors) {
      // The divisor as the half-digit routines see it: 0x1FFFF becomes 0xFFFF. None of the listed
      // divisors has a zero low half, so x / h is defined.
      uint32_t h = d & 0xFFFF;
      unsigned __int128 q = x / h;
      Digits want(4);
      for (size_t k = 0; k < 4; k++) want[k] = (uint32_t)(q >> (32 * k));
      uint32_t rem = (uint32_t)(x % h);
      Digits got(4);
      EXPECT_EQ(mpHalfDivK(got.data(), u.data(), d, 4), rem);
      EXPECT_EQ(got, want);
      EXPECT_EQ(mpHalfDiv(got.data(), u.data(), d, 4), rem);
      EXPECT_EQ(got, want);
      EXPECT_EQ(mpHalfDivZ(got.data(), u.data(), d, 4), rem);
      EXPECT_EQ(got, want);
      EXPECT_EQ(mpHalfMod(u.data(), d, 4), rem);
      // mpShortDiv and mpShortMod use all 32 bits of d, so they match the half-digit results only
      // where d has no upper half. For 0x10003 they would divide by 65539, not 3.
      if (d == h) {
        EXPECT_EQ(mpShortDiv(got.data(), u.data(), d, 4), rem);
        EXPECT_EQ(got, want);
        EXPECT_EQ(mpShortMod(u.data(), d, 4), rem);
      }
    }
    // Divisors with the top bit set are out of reach of the half-digit forms, so only the
    // full-digit pair is checked with them.
    uint32_t big = 0x80000000u | (uint32_t)rng();
    Digits got(4), want(4);
    for (size_t k = 0; k < 4; k++) want[k] = (uint32_t)((x / big) >> (32 * k));
    EXPECT_EQ(mpShortDiv(got.data(), u.data(), big, 4), (uint32_t)(x % big));
    EXPECT_EQ(got, want);
    EXPECT_EQ(mpShortMod(u.data(), big, 4), (uint32_t)(x % big));
    // This destroys u, so it comes last in the round, after x and want have been taken from it.
    mpShortDiv(u.data(), u.data(), big, 4);  // in place
    EXPECT_EQ(u, want);
  }
  // A zero divisor (0x10000 is zero as a half digit) gives 0.
  Digits q(2, 9), u = {10, 20};
  EXPECT_EQ(mpShortDiv(q.data(), u.data(), 0, 2), 0u);
  EXPECT_EQ(mpHalfDivK(q.data(), u.data(), 0x10000, 2), 0u);
  EXPECT_EQ(mpHalfDivZ(q.data(), u.data(), 0, 2), 0u);
  EXPECT_EQ(mpHalfMod(u.data(), 0, 2), 0u);
}

// ---- Long division ------------------------------------------------------

TEST(MpiDivide, Table) {
  struct Case {
    const char *id;
    Digits u, v, q, r;
  };
  // In same_size_greater with B = 2^32, 5B + 1 divided by 2B + 1 gives 2, and the remainder 5B + 1
  // - (4B + 2) = B - 1 is one digit of kMax. In add_back the quotient is 0xFFFFFFFE, where an
  // uncorrected estimate would leave 0xFFFFFFFF.
  const Case cases[] = {
      {"u_less_v_shorter", {5, 0, 0}, {0, 1, 0}, {0, 0, 0}, {5, 0, 0}},
      {"u_less_v_same_size", {kMax, 1, 0}, {0, 2, 0}, {0, 0, 0}, {kMax, 1, 0}},
      {"u_equals_v", {3, 4, 5}, {3, 4, 5}, {1, 0, 0}, {0, 0, 0}},
      {"u_zero", {0, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0, 0, 0}},
      {"single_digit_divisor", {0, 0, 1}, {3, 0, 0}, {0x55555555, 0x55555555, 0}, {1, 0, 0}},
      {"same_size_greater", {1, 5, 0}, {1, 2, 0}, {2, 0, 0}, {kMax, 0, 0}},
      // The top remainder digit equals the divisor's: estimate 0xFFFFFFFF.
      {"estimate_capped", {5, 0, 0x80000000}, {1, 0x80000000, 0}, {kMax, 0, 0},
       {6, 0x7FFFFFFF, 0}},
      // Knuth's classic add-back case: the estimate is one too large even
      // after step D3.
      {"add_back", {0, 0, 0x80000000, 0x7FFFFFFF}, {1, 0, 0x80000000, 0},
       {0xFFFFFFFE, 0, 0, 0}, {2, kMax, 0x7FFFFFFF, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    size_t n = c.u.size();
    // The divisor is passed as a writable array, so each row works on a copy and compares it with
    // the original afterwards. The nines in q and r must be replaced up to the full length n.
    Digits q(n, 9), r(n, 9), v = c.v;
    EXPECT_EQ(mpDivide(q.data(), r.data(), c.u.data(), n, v.data(), v.size()), 0);
    EXPECT_EQ(q, c.q);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(v, c.v) << "divisor not restored";
  }
}

TEST(MpiDivide, ZeroDivisor) {
  Digits q(3, 9), r(3, 9), u = {1, 2, 3}, v = {0, 0, 0};
  // Besides the error code, both outputs must be cleared, so a caller that reads them finds zeros
  // and not old digits.
  EXPECT_EQ(mpDivide(q.data(), r.data(), u.data(), 3, v.data(), 3), -1);
  EXPECT_EQ(q, (Digits{0, 0, 0}));
  EXPECT_EQ(r, (Digits{0, 0, 0}));
}

TEST(MpiDivide, AgreesWithOracle) {
  std::mt19937 rng(7);
  BnCtx ctx(BN_CTX_new());
  for (int i = 0; i < 2000; i++) {
    size_t n = 1 + rng() % 16;
    // Filling only part of the array leaves leading zeros, so the significant length of u varies
    // separately from n. The same is done for v below.
    Digits u = edgy_digits(rng, n, 1 + rng() % n);
    size_t vn = 1 + rng() % n;
    Digits v = edgy_digits(rng, vn, 1 + rng() % vn);
    // Random digits are often 0, and a zero divisor has no quotient to compare.
    if (mpIsZero(v.data(), vn) == 1) v[0] = 1;
    // v0 keeps the divisor as it was before the call. It feeds the oracle and then shows that v
    // came back unchanged.
    Digits q(n), r(n), v0 = v;
    ASSERT_EQ(mpDivide(q.data(), r.data(), u.data(), n, v.data(), vn), 0);
    Bn bq(BN_new()), br(BN_new());
    BN_div(bq.get(), br.get(), to_bn(u).get(), to_bn(v0).get(), ctx.get());
    ASSERT_EQ(q, from_bn(bq.get(), n)) << hex(u) << "/ " << hex(v0);
    // The remainder is filled to n digits, the length of u, even when the divisor has fewer.
    ASSERT_EQ(r, from_bn(br.get(), n)) << hex(u) << "% " << hex(v0);
    ASSERT_EQ(v, v0);
  }
}

// ---- Modular operations -------------------------------------------------

TEST(MpiMod, SmallKnownValues) {
  struct Case {
    const char *id;
    uint32_t x, e, m, pow;
  };
  // In max_digit the base kMax is 4 modulo the prime m = 0xFFFFFFFB, and the exponent kMax is (m -
  // 1) + 5. By Fermat 4^(m - 1) = 1, so the result is 4^5 = 0x400. In mod_1_is_0 even a power must
  // come out as 0.
  const Case cases[] = {
      {"3^5_mod_7", 3, 5, 7, 5},
      {"2^10_mod_1000", 2, 10, 1000, 24},
      {"x^0_is_1", 12345, 0, 1000, 1},
      {"x^1_reduced", 1234, 1, 1000, 234},  // the base is reduced first
      {"mod_1_is_0", 5, 3, 1, 0},
      {"zero_base", 0, 9, 13, 0},
      {"fermat", 2, 1000002, 1000003, 1},
      {"max_digit", kMax, kMax, 0xFFFFFFFB, 0x400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    uint32_t want = c.pow;
    EXPECT_EQ(spModExp(c.x, c.e, c.m), want);
    // The same numbers with a leading zero digit must give the single-digit answer, and the upper
    // 9 in y must be cleared.
    Digits x = {c.x, 0}, e = {c.e, 0}, m = {c.m, 0}, y(2, 9);
    EXPECT_EQ(mpModExp(y.data(), x.data(), e.data(), m.data(), 2), 0);
    EXPECT_EQ(y, (Digits{want, 0}));
  }
  Digits a = {3}, m0 = {0}, y = {9};
  // Length 0 and a zero modulus are both errors, reported as -1.
  EXPECT_EQ(mpModExp(y.data(), a.data(), a.data(), a.data(), 0), -1);
  EXPECT_EQ(mpModExp(y.data(), a.data(), a.data(), m0.data(), 1), -1);
  EXPECT_EQ(mpModulo(y.data(), a.data(), 1, m0.data(), 1), -1);
  // Lengths beyond the stack arrays are refused, never overrun.
  std::vector<uint32_t> big(2 * MP_MAX_DIGITS + 2, 1);
  // All digits are 1, so the refusal cannot come from a zero modulus. The dividend of mpModulo may
  // have up to 2 * MP_MAX_DIGITS digits, the length of a full product, while mpModExp stops at
  // MP_MAX_DIGITS.
  EXPECT_EQ(mpModExp(big.data(), big.data(), big.data(), big.data(), MP_MAX_DIGITS + 1), -1);
  EXPECT_EQ(mpModulo(big.data(), big.data(), 2 * MP_MAX_DIGITS + 1, big.data(), 4), -1);
}

TEST(MpiMod, AgreesWithOracle) {
  std::mt19937 rng(3);
  BnCtx ctx(BN_CTX_new());
  for (int i = 0; i < 150; i++) {
    size_t n = 1 + rng() % 8;
    // x and y are not reduced below m, so the operations must accept operands larger than the
    // modulus.
    Digits x = edgy_digits(rng, n, n), y = edgy_digits(rng, n, n);
    Digits e = edgy_digits(rng, n, 1 + rng() % n), m = edgy_digits(rng, n, 1 + rng() % n);
    if (mpIsZero(m.data(), n) == 1) m[0] = 3;
    Bn bx = to_bn(x), by = to_bn(y), be = to_bn(e), bm = to_bn(m), want(BN_new());
    SCOPED_TRACE("m = " + hex(m));

    Digits r(n);
    ASSERT_EQ(mpModulo(r.data(), x.data(), n, m.data(), n), 0);
    // BN_nnmod yields the remainder in the range 0 to m - 1, the only form an unsigned digit array
    // can hold.
    BN_nnmod(want.get(), bx.get(), bm.get(), ctx.get());
    ASSERT_EQ(r, from_bn(want.get(), n));

    ASSERT_EQ(mpModMult(r.data(), x.data(), y.data(), m.data(), n), 0);
    BN_mod_mul(want.get(), bx.get(), by.get(), bm.get(), ctx.get());
    ASSERT_EQ(r, from_bn(want.get(), n));

    Digits xy = x;  // result written over the base
    ASSERT_EQ(mpModExp(xy.data(), xy.data(), e.data(), m.data(), n), 0);
    BN_mod_exp(want.get(), bx.get(), be.get(), bm.get(), ctx.get());
    ASSERT_EQ(xy, from_bn(want.get(), n)) << "x = " << hex(x) << " e = " << hex(e);

    ASSERT_EQ(mpGcd(r.data(), x.data(), m.data(), n), 0);
    BN_gcd(want.get(), bx.get(), bm.get(), ctx.get());
    ASSERT_EQ(r, from_bn(want.get(), n));

    // want still holds the gcd from the step above. An inverse exists only when it is 1, and
    // modulus 1 is left out because each product is 0 there and can never equal 1.
    if (BN_is_one(want.get()) && !BN_is_one(bm.get())) {
      ASSERT_EQ(mpModInv(r.data(), x.data(), m.data(), n), 0);
      // The inverse is checked by its definition, r * x = 1 mod m. Together with r < m below, that
      // leaves one possible value.
      Digits one(n);
      mpModMult(one.data(), r.data(), x.data(), m.data(), n);
      EXPECT_EQ(mpShortCmp(one.data(), 1, n), 0) << "x = " << hex(x);
      EXPECT_LT(mpCompare(r.data(), m.data(), n), 0);
    }
  }
}

TEST(MpiMod, GcdAndInverse_Table) {
  struct Case {
    const char *id;
    uint32_t x, y, gcd;
  };
  // The gcd with 0 is the other number. For 84 and 36 the remainders run 84 mod 36 = 12, then 36
  // mod 12 = 0, which gives 12.
  const Case cases[] = {
      {"coprime", 35, 64, 1},   {"common", 84, 36, 12}, {"x_zero", 0, 9, 9},
      {"y_zero", 9, 0, 9},      {"equal", 17, 17, 17},  {"one", 1, kMax, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(spGcd(c.x, c.y), c.gcd);
    Digits x = {c.x, 0}, y = {c.y, 0}, g(2);
    mpGcd(g.data(), x.data(), y.data(), 2);
    EXPECT_EQ(g, (Digits{c.gcd, 0}));
  }
  // An inv of 0 means that no value is listed and the result is checked by multiplying back. 0 can
  // stand for this because it is never an inverse for a modulus above 1.
  struct InvCase {
    const char *id;
    uint32_t u, v, inv;
  };
  // u_above_v reduces first: 10 mod 7 = 3, and 3 * 5 = 15 = 1 mod 7, the same answer as the first
  // row. A zero modulus makes spModInv return 1.
  const InvCase inv_cases[] = {
      {"3_mod_7", 3, 7, 5},           {"2_mod_9", 2, 9, 5},
      {"u_above_v", 10, 7, 5},        {"65537_mod_big", 65537, 1000000007, 0},
      {"v_zero_gives_1", 12, 0, 1},
  };
  for (const auto &c : inv_cases) {
    SCOPED_TRACE(c.id);
    uint32_t got = spModInv(c.u, c.v);
    if (c.inv != 0)
      EXPECT_EQ(got, c.inv);
    else
      EXPECT_EQ(spModMult(got, c.u, c.v), 1u);
    // The zero modulus is pinned only for the single-digit form, so the multi-digit one is not
    // called with it.
    if (c.v == 0) continue;
    Digits u = {c.u, 0}, v = {c.v, 0}, inv(2);
    mpModInv(inv.data(), u.data(), v.data(), 2);
    EXPECT_EQ(inv, (Digits{got, 0}));
  }
}

// ---- Primality ----------------------------------------------------------

TEST(MpiPrime, KnownPrimesAndComposites) {
  struct Case {
    const char *id;
    Digits w;
    int prime;
  };
  // 11449 has no factor below 107, and 109 is the first prime above it. For 211 * 421 * 631 =
  // 56052361, each factor less one (210, 420, 630) divides 56052360, so every coprime base passes
  // Fermat's test.
  std::vector<Case> cases = {
      {"one", {1, 0, 0, 0}, 0},
      {"even", {0x10, 0, 0, 0}, 0},
      {"even_big", {0, 0, 0, 0x80000000}, 0},
      {"109", {109, 0, 0, 0}, 1},
      {"113", {113, 0, 0, 0}, 1},
      {"11449_is_107_squared", {11449, 0, 0, 0}, 0},
      {"largest_32_bit", {0xFFFFFFFB, 0, 0, 0}, 1},
      // Carmichael numbers whose factors all exceed 107: Fermat's test
      // passes them for every coprime base, Rabin-Miller must not.
      {"carmichael_211_421_631", {56052361, 0, 0, 0}, 0},
      {"carmichael_271_541_811", {118901521, 0, 0, 0}, 0},
      {"carmichael_71_bit", {0x3164f2e1, 0x05495970, 0x51, 0}, 0},
      // Strong pseudoprime to bases 2, 3, 5 and 7.
      {"spsp_3215031751", {3215031751u, 0, 0, 0}, 0},
      {"mersenne_127", {kMax, kMax, kMax, 0x7FFFFFFF}, 1},
      {"2^128-159", {0xFFFFFF61, kMax, kMax, kMax}, 1},
      // (2^64 - 59)(2^61 - 1): two large prime factors.
      {"semiprime_125_bit", {0x0000003b, 0xa0000000, 0xfffffff7, 0x1fffffff}, 0},
  };
  // The trial divisors themselves are reported composite.
  for (uint32_t p : {3u, 5u, 7u, 11u, 53u, 101u, 103u, 107u})
    cases.push_back({"small_prime", {p, 0, 0, 0}, 0});
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + hex(c.w));
    EXPECT_EQ(mpIsPrime(c.w.data(), 4, 20), c.prime);
    // The same number without its leading zero digits must get the same verdict. Length 0 is kept
    // out, as it returns -1 and not a verdict.
    size_t sig = mpSizeof(c.w.data(), 4);
    if (sig >= 1) {
      EXPECT_EQ(mpIsPrime(c.w.data(), sig, 20), c.prime) << "at its own length";
    }
  }
  EXPECT_EQ(mpIsPrime(Digits{109}.data(), 0, 5), -1);
}

TEST(MpiPrime, SingleDigit_Table) {
  struct Case {
    uint32_t w;
    int prime;
  };
  // 19 counts as composite but 23 as prime, so the trial divisors end earlier here than in
  // mpIsPrime, which rejects 53 and 107. 2047 fools base 2 because 2^11 = 2048 = 1 mod 2047 and 11
  // divides 1023, the odd half of 2046.
  const Case cases[] = {
      {0, 0},          {1, 0},       {2, 0},      {3, 0},    {19, 0},  // trial divisors
      {23, 1},         {29, 1},      {109, 1},    {65537, 1}, {0xFFFFFFFB, 1},
      {2047, 0},                 // 23 * 89, strong pseudoprime to base 2
      {294409, 0},               // Carmichael 37 * 73 * 109
      {56052361, 0},             // Carmichael 211 * 421 * 631
      {3215031751u, 0},          // strong pseudoprime to bases 2, 3, 5, 7
      {0xFFFFFFFF, 0},           // 3 * 5 * 17 * 257 * 65537
      {4293001441u, 0},          // 65521^2
  };
  for (const auto &c : cases) EXPECT_EQ(spIsPrime(c.w, 20), c.prime) << c.w;
}

// ---- Single digits ------------------------------------------------------

TEST(MpiDigit, MultiplyDivide_Table) {
  uint32_t p[2];
  EXPECT_EQ(spMultiply(p, kMax, kMax), 0);
  // The low digit comes first: (2^32 - 1)^2 = (2^32 - 2) * 2^32 + 1.
  EXPECT_EQ(p[0], 1u);
  EXPECT_EQ(p[1], kMax - 1);

  // q is the low digit of the quotient, and qhigh is the return value, its high digit. With the
  // divisor's top bit set that digit is at most 1, so kMax cannot be mistaken for a real one and
  // marks a refused divisor.
  struct Case {
    const char *id;
    uint32_t lo, hi, v, q, r, qhigh;
  };
  // In high_quotient_1, (0x80000000 * 2^32 + kMax) / 0x80000000 = 2^32 + 1 with 0x7FFFFFFF left
  // over, so both quotient digits are 1. A divisor with its top bit clear is refused with q and r
  // set to 0, so callers must shift it into place first.
  const Case cases[] = {
      {"top_bit_clear", 5, 6, 0x7FFFFFFF, 0, 0, kMax},
      {"zero_divisor", 5, 6, 0, 0, 0, kMax},
      {"high_quotient_1", kMax, 0x80000000, 0x80000000, 1, 0x7FFFFFFF, 1},
      {"max_by_max", kMax, kMax, kMax, 1, 0, 1},
      {"small", 100, 0, 0x80000001, 0, 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    uint32_t q = 9, r = 9;
    const uint32_t u[2] = {c.lo, c.hi};
    EXPECT_EQ(spDivide(&q, &r, u, c.v), c.qhigh);
    EXPECT_EQ(q, c.q);
    EXPECT_EQ(r, c.r);
  }
}

TEST(MpiDigit, PseudoRand_StaysInRange) {
  // [lower, lower + upper]: every value of a small range turns up.
  bool seen[6] = {};
  // If the draws are even, the chance that 2000 of them miss one of six values is about 6 *
  // (5/6)^2000, practically nil.
  for (int i = 0; i < 2000; i++) {
    uint32_t x = spPseudoRand(10, 5);
    ASSERT_GE(x, 10u);
    ASSERT_LE(x, 15u);
    seen[x - 10] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  // The second argument is a width and not an upper limit, so width 0 leaves only the lower bound.
  EXPECT_EQ(spPseudoRand(7, 0), 7u);
  // Two full-range draws after the same srand differ: rand is not the
  // source.
  srand(1);
  uint32_t a[4];
  // The full width is an edge: it covers 2^32 values, a count that does not fit in a 32-bit digit.
  for (auto &x : a) x = spPseudoRand(0, kMax);
  srand(1);
  bool differ = false;
  // One differing draw of the four is enough, so a chance match in a single draw does not fail the
  // test.
  for (auto x : a) differ |= spPseudoRand(0, kMax) != x;
  EXPECT_TRUE(differ);
}

// ---- Variable-length numbers --------------------------------------------

TEST(MpiBp, AddSubtractResize) {
  // alloc counts the digits that have storage and used those that belong to the value. A number
  // may start with no storage at all, as a does.
  BpNum a, b, c;
  ASSERT_NE(bpInit(&a, 0), nullptr);
  ASSERT_NE(bpInit(&b, 2), nullptr);
  ASSERT_NE(bpInit(&c, 1), nullptr);
  EXPECT_EQ(b.alloc, 2u);
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(bpEqual(&b, &c), -1);  // empty numbers

  // Writing digits directly does not change used, so the test must set it itself to give the
  // numbers a value.
  b.digits[0] = kMax;
  b.digits[1] = kMax;
  b.used = 2;
  c.digits[0] = 1;
  c.used = 1;
  // The carry grows a by a digit; the shorter operand is grown to match.
  EXPECT_EQ(bpAdd(&a, &b, &c), 1);
  // 2^64 - 1 + 1 = 2^64, so the carry is both returned and kept as a third digit.
  EXPECT_EQ(a.used, 3u);
  EXPECT_EQ(Digits(a.digits, a.digits + 3), (Digits{0, 0, 1}));
  EXPECT_GE(c.alloc, 2u);
  // The digit gained by growing must be 0, or c would no longer be 1.
  EXPECT_EQ(c.digits[1], 0u);

  // a - b = 1 with the top digits cancelling: used shrinks to 1.
  EXPECT_EQ(bpSubtract(&a, &a, &b), 0);
  EXPECT_EQ(a.used, 1u);
  EXPECT_EQ(a.digits[0], 1u);
  // Digits from used up to alloc must be zero, so the cancelled top digits may not linger in
  // storage.
  for (uint32_t i = a.used; i < a.alloc; i++) EXPECT_EQ(a.digits[i], 0u) << i;
  EXPECT_EQ(bpEqual(&a, &c), 1);
  // c - b borrows.
  BpNum d;
  ASSERT_NE(bpInit(&d, 1), nullptr);
  EXPECT_EQ(bpSubtract(&d, &c, &b), 1);
  // 1 - (2^64 - 1) wraps modulo 2^64 to 2. d began with room for one digit, so it had to grow to
  // hold the second.
  EXPECT_EQ(Digits(d.digits, d.digits + 2), (Digits{2, 0}));
  EXPECT_EQ(bpEqual(&a, &b), 0);

  ASSERT_NE(bpResize(&b, 5), nullptr);
  EXPECT_EQ(b.alloc, 5u);
  EXPECT_EQ(Digits(b.digits, b.digits + 5), (Digits{kMax, kMax, 0, 0, 0}));
  // Shrinking below used cuts the value: b drops its upper digit and used follows alloc down to 1.
  ASSERT_NE(bpResize(&b, 1), nullptr);
  EXPECT_EQ(b.used, 1u);

  // Each number owns its digit storage and is released once. Clearing the pointer and both counts
  // leaves no stale address behind.
  for (BpNum *x : {&a, &b, &c, &d}) {
    bpFinal(x);
    EXPECT_EQ(x->digits, nullptr);
    EXPECT_EQ(x->used + x->alloc, 0u);
  }
}

// ---- Printing -----------------------------------------------------------

TEST(MpiPrint, Forms) {
  struct Case {
    const char *id;
    // The printers share one signature, so a function pointer lets a single loop run them all.
    void (*print)(const uint32_t[], size_t);
    Digits a;
    const char *out;
  };
  // Stored least significant first, so it prints as 1 to 9. Nine digits are one more than the
  // eight that fit on a line, which forces a break.
  const Digits nine = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  // Trimming drops only leading zero digits, so the number zero prints nothing at all. The NL
  // forms end with a newline even when the last line is not full.
  const Case cases[] = {
      {"plain", mpPrint, {0xABCDEF, 1, 0}, "00000000 00000001 00abcdef "},
      {"trim", mpPrintTrim, {0xABCDEF, 1, 0}, "00000001 00abcdef "},
      {"trim_zero", mpPrintTrim, {0, 0}, ""},
      {"nl_short", mpPrintNL, {1, 2}, "00000002 00000001 \n"},
      {"nl_nine", mpPrintNL, nine,
       "00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 \n00000009 \n"},
      {"trim_nl", mpPrintTrimNL, {5, 0, 0}, "00000005 \n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    c.print(c.a.data(), c.a.size());
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.id;
  }
}
