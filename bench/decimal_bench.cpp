// Decimal arithmetic per operation (items = operations): add, multiply and
// divide on short operands (a few digits, as most column values) and long
// ones (30-38 digits), cycling over a column of prepared operand pairs so
// the branch predictor sees varied scales and signs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "types/decimal.h"

namespace {

constexpr int COLUMN = 4096;

struct Pair {
  Decimal a, b;
  int la, lb;
};

Decimal make(unsigned __int128 mag, int scale, bool neg) {
  Decimal d;
  d.flags = (uint8_t)((neg ? DEC_SIGN : 0) | scale);
  memcpy(d.mag, &mag, 16);
  return d;
}

// Operand pairs of `digits` digits (divisors never zero); `fixed` gives
// every value scale 2 and a plus sign, as a NUMERIC(p,2) column of amounts.
std::vector<Pair> column(int digits, bool fixed = false) {
  std::mt19937_64 rng(digits);
  std::vector<Pair> v(COLUMN);
  for (auto &p : v) {
    auto one = [&](int nd) {
      unsigned __int128 m = 0;
      for (int i = 0; i < nd; ++i) m = m * 10 + rng() % 10;
      if (m == 0) m = 7;
      if (fixed) return make(m, 2, false);
      return make(m, (int)(rng() % (nd < 6 ? 3 : 10)), rng() & 1);
    };
    p.a = one(digits);
    p.b = one(digits);
    p.la = decimal_cell_len(&p.a);
    p.lb = decimal_cell_len(&p.b);
  }
  return v;
}

using Op = int (*)(const void *, int, const void *, int, Decimal *);

void run(benchmark::State &st, Op op, int digits, bool fixed = false) {
  std::vector<Pair> v = column(digits, fixed);
  Decimal r;
  size_t i = 0;
  for (auto _ : st) {
    const Pair &p = v[i++ & (COLUMN - 1)];
    benchmark::DoNotOptimize(op(&p.a, p.la, &p.b, p.lb, &r));
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed((int64_t)st.iterations());
}

void BM_Add_Short(benchmark::State &st) { run(st, numeric_add, 5); }
void BM_Add_Short_SameScale(benchmark::State &st) { run(st, numeric_add, 5, true); }
void BM_Add_Long(benchmark::State &st) { run(st, numeric_add, 36); }
void BM_Mul_Short(benchmark::State &st) { run(st, numeric_mul, 5); }
void BM_Mul_Long(benchmark::State &st) { run(st, numeric_mul, 36); }
void BM_Div_Short(benchmark::State &st) { run(st, numeric_div, 5); }
void BM_Div_Long(benchmark::State &st) { run(st, numeric_div, 36); }

// Canonical text of a value, as sent to every client.
void BM_ToText(benchmark::State &st) {
  std::vector<Pair> v = column(12);
  char buf[DEC_TEXT_MAX];
  size_t i = 0;
  for (auto _ : st) {
    const Pair &p = v[i++ & (COLUMN - 1)];
    benchmark::DoNotOptimize(numeric2str(&p.a, p.la, buf));
  }
  st.SetItemsProcessed((int64_t)st.iterations());
}

}  // namespace

BENCHMARK(BM_Add_Short);
BENCHMARK(BM_Add_Short_SameScale);
BENCHMARK(BM_Add_Long);
BENCHMARK(BM_Mul_Short);
BENCHMARK(BM_Mul_Long);
BENCHMARK(BM_Div_Short);
BENCHMARK(BM_Div_Long);
BENCHMARK(BM_ToText);
