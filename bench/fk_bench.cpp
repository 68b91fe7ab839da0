// The cost of a foreign-key check per inserted row, on a real server over
// loopback: INSERT ... SELECT of ZAMO_FK_ROWS rows (default 10,000) into a
// child table without a foreign key, with an immediate one and with a
// deferred one (checked at the commit), each row's key present in a parent
// of as many rows. The statement runs inside the server, so the figures
// are the row work alone; the check's cost per row is the difference of
// the "s/row" counters. A child table is made afresh for every pass (not
// timed). One server for the run (max_trans_modify off).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t fk_rows() { return bench_env_rows("ZAMO_FK_ROWS", 10000); }

BenchServer &server() {
  static BenchServer s("zamo_fk_bench", "max_trans_modify = 0;\r\n");
  return s;
}

// A session with the parent table and the row source made once.
bool session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, server(), c)) return false;
  static bool made = false;
  if (made) return true;
  const int64_t n = fk_rows();
  if (!bench_ok(state, c.exec("CREATE TABLE fk_src (a INTEGER, v INTEGER)"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO fk_src VALUES (1, 1)"), "insert")) return false;
  if (!bench_double_fill(state, c, "fk_src", "v", n)) return false;
  if (!bench_ok(state, c.exec("CREATE TABLE fk_par (id INTEGER PRIMARY KEY, v INTEGER)"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO fk_par SELECT a, v FROM fk_src"), "fill")) return false;
  made = true;
  return true;
}

// The child's column definition by case: 0 no key, 1 immediate, 2 deferred.
const char *child_cols(int64_t kind) {
  switch (kind) {
    case 1: return "(id INTEGER, pid INTEGER REFERENCES fk_par(id))";
    case 2: return "(id INTEGER, pid INTEGER REFERENCES fk_par(id) DEFERRABLE INITIALLY DEFERRED)";
    default: return "(id INTEGER, pid INTEGER)";
  }
}

void BM_InsertChildRows(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const std::string cols = child_cols(state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE IF EXISTS fk_child");
    bool made = bench_ok(state, c.exec("CREATE TABLE fk_child " + cols), "create");
    state.ResumeTiming();
    if (!made) return;
    ZmResult r = c.exec("INSERT INTO fk_child SELECT a, a FROM fk_src");
    if (!bench_ok(state, r, "insert")) return;
    rows += r.count;
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
  // Seconds per row (printed with an SI prefix: 2.5u is 2.5 us).
  state.counters["s/row"] =
      benchmark::Counter((double)rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertChildRows)
    ->ArgName("fk")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Figures (RelWithDebInfo, 10,000 rows, machine load about 36):
//   no key      20.3 us/row
//   immediate   27.5 us/row   (the check: about 7 us per row)
//   deferred    30.9 us/row   (registered per row, checked at the commit)
