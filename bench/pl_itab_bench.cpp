// Index-by tables in process: 10^6 assignments t(k) := v with ascending
// INTEGER keys (each appends after the last member without a search) and
// with random keys (a search and a pointer move each), and a FIRST/NEXT
// walk over the 10^6 members (the cursor makes each step one compare).
// Index-by tables have no PL/pgSQL counterpart, so these run alone; the
// table is made and filled on a thread record of its own, in session mode.
//
// Figures (a shared machine, load average near 3; one run): ascending keys
// 91 ms for 10^6 (11 million per second); random keys 43 s (23 thousand per
// second: each insertion moves on average half the pointer array, so the
// cost grows with the square of the member count); the walk 59 ms (17
// million steps per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/mem_ctx.h"
#include "pl/values/pls_itab.h"
#include "runtime/thd_init.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kMembers = 1000000;

// A thread record whose own context every block comes from.
struct ItabBenchThd {
  Thd thd;
  ItabBenchThd() {
    static bool types = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_dtype_tab();
      return true;
    }();
    (void)types;
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 1024 * 1024);
  }
  ~ItabBenchThd() { thd_release(&thd); }
};

ZMVar itab_bench_int(int32_t v) {
  ZMVar c{};
  c.len = VF_NOT_NULL | 4;
  c.data.i4 = v;
  return c;
}

PlsITab *itab_fill(const std::vector<int32_t> &keys) {
  PlsITab *t = make_pls_itab(TID_I4, false, TID_I4);
  for (int32_t k : keys) {
    ZMVar kc = itab_bench_int(k), vc = itab_bench_int(k);
    set_itab_member(t, &kc, &vc, ITAB_SESSION_MOVE);
  }
  return t;
}

std::vector<int32_t> itab_keys(bool random) {
  std::vector<int32_t> keys(kMembers);
  for (int32_t i = 0; i < kMembers; ++i) keys[i] = i + 1;
  if (random) std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

void BM_ItabInsert(benchmark::State &state) {
  ItabBenchThd th;
  std::vector<int32_t> keys = itab_keys(state.range(0) != 0);
  for (auto _ : state) {
    PlsITab *t = itab_fill(keys);
    benchmark::DoNotOptimize(t->count);
    state.PauseTiming();
    free_pls_itab(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
  state.SetLabel(state.range(0) ? "random keys" : "ascending keys");
}
BENCHMARK(BM_ItabInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ItabWalk(benchmark::State &state) {
  ItabBenchThd th;
  PlsITab *t = itab_fill(itab_keys(true));
  for (auto _ : state) {
    int64_t sum = 0;
    ZMVar k{};
    for (itab_first(t, &k); !var_is_null(&k);) {
      sum += k.data.i4;
      ZMVar cur = k;
      itab_next(t, &cur, &k);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
  free_pls_itab(t);
}
BENCHMARK(BM_ItabWalk)->Unit(benchmark::kMillisecond);

}  // namespace
