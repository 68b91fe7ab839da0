// PL collections in process. Index-by tables: 10^6 assignments t(k) := v
// with ascending INTEGER keys (each appends after the last member without a
// search) and with random keys (a search and a pointer move each), and a
// FIRST/NEXT walk over the 10^6 members (the cursor makes each step one
// compare); they have no PL/pgSQL counterpart, so they run alone. Nested
// tables: 10^6 one-value appends (chunks of 1000 cells that never move),
// beside PL/pgSQL appending 10^6 integers to an array variable in one DO
// block (a[i] := i; the block's one round trip is in its figure). Values
// are made on a thread record of their own, in session mode.
//
// BM_Pg_ArrayAppend runs against a PostgreSQL server the run starts itself
// (bench_pg.h); without PostgreSQL or libpq it reports itself skipped.
//
// Figures (a shared machine, load average near 3; one run): index-by
// inserts with ascending keys 94 ms for 10^6 (10.6 million per second),
// with random keys 43 s (23 thousand per second: each insertion moves on
// average half the pointer array, so the cost grows with the square of the
// member count); the walk 58 ms (17 million steps per second); nested-table
// appends 33 ms (30 million per second) against PostgreSQL 15's 91 ms for
// the same 10^6 array appends in PL/pgSQL (11 million per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/mem_ctx.h"
#include "bench_pg.h"
#include "pl/values/coll_append.h"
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

void BM_TabAppend(benchmark::State &state) {
  ItabBenchThd th;
  for (auto _ : state) {
    PlsTab *t = make_pls_tab(-1, false, TID_I4);
    for (int32_t i = 1; i <= kMembers; ++i) {
      ZMVar v = itab_bench_int(i);
      append_tab_with_data(t, &v, false);
    }
    benchmark::DoNotOptimize(t->extent);
    state.PauseTiming();
    free_obj(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_TabAppend)->Unit(benchmark::kMillisecond);

BenchPg &coll_pg() {
  static BenchPg s("zamo_coll_pg");
  return s;
}

void BM_Pg_ArrayAppend(benchmark::State &state) {
  if (!coll_pg().ready()) return state.SkipWithError(coll_pg().why().c_str());
  PgConn c;
  if (!c.open(coll_pg(), "32MB")) return state.SkipWithError(("PostgreSQL login: " + c.error()).c_str());
  const std::string block = "DO $$ DECLARE a int[] := '{}'; BEGIN FOR i IN 1.." + std::to_string(kMembers) +
                            " LOOP a[i] := i; END LOOP; END $$";
  for (auto _ : state) {
    PgRes r = c.exec(block);
    if (!r.ok()) return state.SkipWithError("the DO block failed");
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_Pg_ArrayAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
