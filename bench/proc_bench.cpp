// Stored procedures against a real server over TCP: CREATE PROCEDURE per
// second (a new name each time: the compilation, the catalog rows, the
// commit), and DISASSEMBLE of a procedure that must be loaded and compiled
// first (left uncached by an untimed ALTER ... RECOMPILE, as after a
// restart) against one already in the cache.
//
// One server for the whole run in a fresh directory under $TMPDIR.
//
// Figures (a shared machine, load average near 27; wall time per
// statement, tens of thousands of procedures stored by the CREATE run):
// CREATE PROCEDURE 0.35 ms; DISASSEMBLE with a first load 0.35 ms, cached
// 0.2 to 0.7 ms (the spread is the machine's). The first load was 6.5 ms
// while the row was found by PROC_ID, which no index leads with: a
// sequential scan of every procedure; it now goes through the name.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

BenchServer &server() {
  static BenchServer s("zamo_proc_bench");
  return s;
}

// A routine with some code to compile: parameters, locals with
// initial values, assignments (loops and branches land with the
// compiler's flow statements).
const char *kBody =
    "(a INT, b VARCHAR(20)) IS x INT := 0; y VARCHAR(20) := 'start'; z NUMERIC(10,2) := 1.5; BEGIN "
    "x := 41; y := 'big'; z := 2.25; x := 42; y := 'small'; NULL; END";

void BM_CreateProcedure(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, server(), c)) return;
  static int n = 0;
  for (auto _ : state) {
    std::string sql = "CREATE PROCEDURE bp_" + std::to_string(++n);
    sql += kBody;
    if (!bench_ok(state, c.exec(sql), "CREATE PROCEDURE")) return;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateProcedure)->Unit(benchmark::kMillisecond);

void disassemble(benchmark::State &state, bool first_open) {
  ZmClient c;
  if (!bench_connect(state, server(), c)) return;
  std::string create = "CREATE OR REPLACE PROCEDURE bd";
  create += kBody;
  if (!bench_ok(state, c.exec(create), "CREATE")) return;
  if (!bench_ok(state, c.exec("DISASSEMBLE bd"), "DISASSEMBLE")) return;
  for (auto _ : state) {
    if (first_open) {
      state.PauseTiming();
      bool ok = bench_ok(state, c.exec("ALTER PROCEDURE bd RECOMPILE"), "RECOMPILE");
      state.ResumeTiming();
      if (!ok) return;
    }
    if (!bench_ok(state, c.exec("DISASSEMBLE bd"), "DISASSEMBLE")) return;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DisassembleFirstOpen(benchmark::State &state) { disassemble(state, true); }
void BM_DisassembleCached(benchmark::State &state) { disassemble(state, false); }
BENCHMARK(BM_DisassembleFirstOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisassembleCached)->Unit(benchmark::kMicrosecond);

}  // namespace
