// PL collections in process. Index-by tables: 10^6 assignments t(k) := v
// with ascending INTEGER keys (each appends after the last member without a
// search) and with random keys (a search and a pointer move each), and a
// FIRST/NEXT walk over the 10^6 members (the cursor makes each step one
// compare); they have no PL/pgSQL counterpart, so they run alone.
//
// Growing nested tables: 10^6 elements appended one at a time
// (each an EXTEND of one slot and an assignment of the element, as the
// EXTEND and SET_TAB_MEMBER instructions do it), of INTEGER and of
// 20-byte VARCHAR elements, then a deep copy (clone_obj) and the release
// of the copy (free_obj) of the 10^6-element table; beside PostgreSQL 15's
// PL/pgSQL appending 10^6 elements to an array variable (a[i] := i in a
// FOR loop, its in-place expanded array) and copying it (b := a), on a
// server the run starts itself (bench_pg.h; skipped without PostgreSQL or
// libpq).
//
// PL loops land with the jump instructions, so this side calls the
// routines the instructions call; PostgreSQL's side is a DO block whose
// time includes its one round trip.
//
// Figures of one run (a shared machine, load average near 15, wall time):
// appending 10^6 INTEGER elements 30 ms (33 million per second), 20-byte
// VARCHAR elements 157 ms (6.4 million); clone_obj and free_obj of the
// 10^6-element table 22 ms (INTEGER) and 88 ms (VARCHAR); PostgreSQL 15's
// 10^6 array appends 98 ms (10 million per second), with the copy of the
// array 126 ms. Index-by tables (load average near 3): ascending keys 94 ms
// for 10^6 inserts (10.6 million per second), random keys 43 s (23
// thousand per second: each insertion moves on average half the pointer
// array, so the cost grows with the square of the member count), the walk
// 58 ms (17 million steps per second). Compare figures of one run only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/pls_itab.h"
#include "pl/values/pls_obj.h"
#include "runtime/thd_init.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int kElems = 1000000;

struct CollEnv {
  Thd thd;
  BinMem mem;
  CollEnv() {
    init_mem_mgr();
    init_dtype_tab();
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    thd.client_cs = thd.db_cs = &zm_charset_utf8_general_ci;
    init_proc_env();
    init_bin_mem(&mem, 1 << 20, false, nullptr);
    thd.curr_mem = &mem;
  }
};

CollEnv &env() {
  static CollEnv e;
  return e;
}

ZMVar elem_cell(bool text, int32_t i, char *buf) {
  ZMVar v{};
  if (!text) {
    v.len = VF_NOT_NULL | 4;
    v.data.i4 = i;
    return v;
  }
  // A temporary that owns its bytes, as an expression's result does: the
  // assignment moves it into the slot.
  snprintf(buf, 32, "element %012d", i);
  SetStr(&v, buf, 20);
  return v;
}

PlsTab *fill(bool text) {
  PlsTab *t = make_pls_tab(-1, false, text ? TID_CHAR : TID_I4);
  char buf[32];
  for (int32_t i = 1; i <= kElems; ++i) {
    tab_append(t, 1, false);
    ZMVar v = elem_cell(text, i, buf);
    pls_store(tab_slot(t, i), &v, PLACE_SESSION);
  }
  return t;
}

void BM_TabAppend(benchmark::State &state) {
  env();
  bool text = state.range(0) != 0;
  for (auto _ : state) {
    PlsTab *t = fill(text);
    state.PauseTiming();
    free_obj(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kElems);
  state.SetLabel(text ? "VARCHAR(20)" : "INTEGER");
}
BENCHMARK(BM_TabAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TabCloneFree(benchmark::State &state) {
  env();
  bool text = state.range(0) != 0;
  PlsTab *t = fill(text);
  for (auto _ : state) {
    void *c = clone_obj(curr_mem(), t);
    free_obj(c);
  }
  free_obj(t);
  state.SetItemsProcessed(state.iterations() * kElems);
  state.SetLabel(text ? "VARCHAR(20)" : "INTEGER");
}
BENCHMARK(BM_TabCloneFree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<int32_t> itab_keys(bool random) {
  std::vector<int32_t> keys(kElems);
  for (int32_t i = 0; i < kElems; ++i) keys[i] = i + 1;
  if (random) std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  return keys;
}

PlsITab *itab_fill(const std::vector<int32_t> &keys) {
  PlsITab *t = make_pls_itab(TID_I4, false, TID_I4);
  char buf[32];
  for (int32_t k : keys) {
    ZMVar kc = elem_cell(false, k, buf), vc = elem_cell(false, k, buf);
    set_itab_member(t, &kc, &vc, ITAB_SESSION_MOVE);
  }
  return t;
}

void BM_ItabInsert(benchmark::State &state) {
  env();
  std::vector<int32_t> keys = itab_keys(state.range(0) != 0);
  for (auto _ : state) {
    PlsITab *t = itab_fill(keys);
    benchmark::DoNotOptimize(t->count);
    state.PauseTiming();
    free_pls_itab(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kElems);
  state.SetLabel(state.range(0) ? "random keys" : "ascending keys");
}
BENCHMARK(BM_ItabInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ItabWalk(benchmark::State &state) {
  env();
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
  state.SetItemsProcessed(state.iterations() * kElems);
  free_pls_itab(t);
}
BENCHMARK(BM_ItabWalk)->Unit(benchmark::kMillisecond);

BenchPg &pg() {
  static BenchPg s("zamo_pl_coll_pg");
  return s;
}

void run_pg(benchmark::State &state, const std::string &block) {
  if (!pg().ready()) {
    state.SkipWithError(pg().why().c_str());
    return;
  }
  PgConn c;
  if (!c.open(pg(), "256MB")) {
    state.SkipWithError(("PostgreSQL login: " + c.error()).c_str());
    return;
  }
  for (auto _ : state) {
    PgRes r = c.exec(block);
    if (!r.ok()) {
      state.SkipWithError("the DO block failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kElems);
}

void BM_Pg_ArrayAppend(benchmark::State &state) {
  run_pg(state, "DO $$ DECLARE a int[] := '{}'; BEGIN FOR i IN 1.." + std::to_string(kElems) +
                    " LOOP a[i] := i; END LOOP; END $$");
}
BENCHMARK(BM_Pg_ArrayAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pg_ArrayAppendCopy(benchmark::State &state) {
  run_pg(state, "DO $$ DECLARE a int[] := '{}'; b int[]; BEGIN FOR i IN 1.." + std::to_string(kElems) +
                    " LOOP a[i] := i; END LOOP; b := a; b[1] := 0; END $$");
}
BENCHMARK(BM_Pg_ArrayAppendCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
