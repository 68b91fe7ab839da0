// Word arithmetic (ldigit.h): schoolbook product, long division (Knuth's
// algorithm D in base 2^32), single-word division and decimal shifts.
#include "types/ldigit.h"

#include "types/decimal_tab.h"

namespace {

// Words in use: index of the highest non-zero word plus one.
int used_words(const uint32_t *a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

// num (n words) *= m (32-bit), in place; the carry out of the top is lost.
void mul_small(uint32_t *num, int n, uint32_t m) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    // Cannot overflow: (2^32 - 1)^2 plus a 32-bit carry is below 2^64.
    uint64_t t = (uint64_t)num[i] * m + carry;
    num[i] = (uint32_t)t;
    carry = t >> 32;
  }
}

}  // namespace

// Each row is added onto what prod already holds, which is why prod must be zero on entry.
void ldigit_mul(const uint32_t *a, const uint32_t *b, uint32_t *prod) {
  for (int i = 0; i < 4; ++i) {
    if (a[i] == 0) continue;
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      if (b[j] == 0 && carry == 0) continue;
      uint64_t t = (uint64_t)a[i] * b[j] + prod[i + j] + carry;
      prod[i + j] = (uint32_t)t;
      carry = t >> 32;
    }
    // Earlier rows reach only up to word i + 3, so with a zeroed prod the carry settles in word i
    // + 4.
    for (int k = i + 4; carry && k < 8; ++k) {
      uint64_t t = (uint64_t)prod[k] + carry;
      prod[k] = (uint32_t)t;
      carry = t >> 32;
    }
  }
}

uint32_t ldigit_div_ui0(uint32_t *num, int n, uint32_t d) {
  uint64_t rem = 0;
  for (int i = n - 1; i >= 0; --i) {
    // rem is below d, so each quotient digit fits in 32 bits. For 2^32 / 10 the top word leaves 1,
    // then 4294967296 / 10 gives 429496729, remainder 6.
    uint64_t cur = rem << 32 | num[i];
    num[i] = (uint32_t)(cur / d);
    rem = cur % d;
  }
  return (uint32_t)rem;
}

int ldigit_div(const uint32_t *dividend, const uint32_t *divisor, uint32_t *quot,
               uint32_t *rem) {
  int n = used_words(divisor, 4);
  // Tested before the dividend, so 0 / 0 also returns 2.
  if (n == 0) return 2;
  int m = used_words(dividend, 8);
  if (m == 0) return 0;
  if (m < n) {
    if (rem)
      for (int i = 0; i < m; ++i) rem[i] = dividend[i];
    return 0;
  }
  // The general loop reads v[n - 2], so one-word divisors are handled here, on a copy because the
  // division works in place.
  if (n == 1) {
    uint32_t u[8];
    for (int i = 0; i < 8; ++i) u[i] = dividend[i];
    uint32_t r = ldigit_div_ui0(u, m, divisor[0]);
    for (int i = 0; i < m; ++i) quot[i] = u[i];
    if (rem) rem[0] = r;
    return 0;
  }
  // Normalise so the divisor's top word has its high bit set.
  int sh = __builtin_clz(divisor[n - 1]);
  uint32_t v[4] = {0, 0, 0, 0}, u[9] = {0};
  for (int i = n - 1; i > 0; --i)
    v[i] = sh ? divisor[i] << sh | divisor[i - 1] >> (32 - sh) : divisor[i];
  v[0] = divisor[0] << sh;
  // The extra top word takes the bits shifted out of the dividend, hence nine words. The tests of
  // sh avoid a shift by 32, which is undefined.
  u[m] = sh ? dividend[m - 1] >> (32 - sh) : 0;
  for (int i = m - 1; i > 0; --i)
    u[i] = sh ? dividend[i] << sh | dividend[i - 1] >> (32 - sh) : dividend[i];
  u[0] = dividend[0] << sh;

  const uint64_t B = 1ull << 32;
  for (int j = m - n; j >= 0; --j) {
    uint64_t num = (uint64_t)u[j + n] << 32 | u[j + n - 1];
    uint64_t qhat = num / v[n - 1], rhat = num % v[n - 1];
    // Corrects the estimate with the divisor's second word, leaving it at most one too large. Once
    // rhat reaches B the test can no longer hold, and rhat << 32 would overflow.
    while (qhat >= B || qhat * v[n - 2] > (rhat << 32 | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      if (rhat >= B) break;
    }
    // u[j..j+n] -= qhat * v
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = (int64_t)u[i + j] - (int64_t)(uint32_t)p + borrow;
      u[i + j] = (uint32_t)t;
      // The signed shift leaves 0 or -1, the borrow for the next word.
      borrow = t >> 32;
    }
    int64_t t = (int64_t)u[j + n] - (int64_t)carry + borrow;
    u[j + n] = (uint32_t)t;
    if (t < 0) {  // qhat was one too large: add the divisor back
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        uint64_t s = (uint64_t)u[i + j] + v[i] + c;
        u[i + j] = (uint32_t)s;
        c = s >> 32;
      }
      u[j + n] += (uint32_t)c;
    }
    quot[j] = (uint32_t)qhat;
  }
  if (rem) {
    // The remainder was scaled along with the divisor, so it is shifted back by sh.
    for (int i = 0; i < n; ++i)
      rem[i] = sh ? u[i] >> sh | u[i + 1] << (32 - sh) : u[i];
  }
  return 0;
}

int ldigit_cmp(const uint32_t *a, const uint32_t *b, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

void ldigit_shift10(uint32_t *num, int n, int k) {
  if (k > 0) {
    while (k > 0) {
      // 10^9 is the largest power of ten that fits in a word; k = 12 multiplies by 10^9, then by
      // 10^3.
      int step = k > 9 ? 9 : k;
      mul_small(num, n, e10ui[step]);
      k -= step;
    }
  } else {
    k = -k;
    // Truncating in steps gives the same result as one division: k = -12 divides by 10^8, then by
    // 10^4.
    for (; k >= 8; k -= 8) ldigit_div_ui0(num, n, e10ui[8]);
    if (k > 0) ldigit_div_ui0(num, n, e10ui[k]);
  }
}
