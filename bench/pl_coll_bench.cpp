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
// The in-process side calls the routines the instructions call. The same
// appends also run through the interpreter: an anonymous block sent over
// TCP to a server the run starts (g_max_loop_num 0), a FOR loop of 10^6
// passes doing t.EXTEND; t(i) := i on a nested table, and v(i) := i on
// an index-by table; its time, like PostgreSQL's DO block, includes the
// one round trip and the compilation of the block.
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
// 58 ms (17 million steps per second). Through the interpreter over the
// wire (another run, load near 10): 10^6 nested-table EXTEND and
// assignment passes 270 ms (3.7 million per second) against PL/pgSQL's
// 10^6 array appends 111 ms; 10^6 ascending index-by assignments 108 to
// 564 ms across runs. Compare figures of one run only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"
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

BenchServer &server() {
  static BenchServer s("zamo_pl_coll_bench", "max_trans_modify = 0;\r\ng_max_loop_num = 0;\r\n");
  return s;
}

bool g_wire_failed = false;

void run_zamo(benchmark::State &state, const std::string &block) {
  ZmClient c;
  c.set_timeout(600);
  if (!server().ready() || !c.connect(server().port()) || !c.login("SYSDBA", "SYSDBA")) {
    g_wire_failed = true;
    state.SkipWithError("the server did not start or refused the login");
    return;
  }
  for (auto _ : state) {
    ZmResult r = c.exec(block);
    if (!r.ok()) {
      g_wire_failed = true;
      state.SkipWithError(("the block failed: " + r.error).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kElems);
}

void BM_Zamo_WireTabAppend(benchmark::State &state) {
  run_zamo(state, "DECLARE TYPE nt IS TABLE OF INT; t nt := nt(); BEGIN FOR i IN 1.." + std::to_string(kElems) +
                      " LOOP t.EXTEND; t(i) := i; END LOOP; END");
}
BENCHMARK(BM_Zamo_WireTabAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Zamo_WireItabAppend(benchmark::State &state) {
  run_zamo(state, "DECLARE TYPE it IS TABLE OF INT INDEX BY INT; v it; BEGIN FOR i IN 1.." + std::to_string(kElems) +
                      " LOOP v(i) := i; END LOOP; END");
}
BENCHMARK(BM_Zamo_WireItabAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Google Benchmark's own main, but a failed block over the wire fails the
// run.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_wire_failed ? 1 : 0;
}
