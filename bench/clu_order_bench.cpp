// ORDER BY, DISTINCT and a window through stages on one node against the
// serial plans, over the wire to a real server with four processing units.
//
// Degree 1 is the serial plan; 2 and 4 the collector over the stages:
//   BM_OrderBy        ORDER BY of every row (local sorts merged on one)
//   BM_DistinctFew    DISTINCT with 1,000 values
//   BM_DistinctMany   DISTINCT with 10^6 values
//   BM_Window         ROW_NUMBER and SUM over 10 partitions (all rows on
//                     one stage)
// Rows: ZAMO_ORDER_ROWS (default 3,000,000); counter rows/s = table rows
// per second. Every row of ORDER BY and the window, and each value of
// DISTINCT, is read by the client. Work memory 1 GB per hash table. The
// DISTINCT keys are cast to INTEGER: a NUMERIC key (MOD's result) meets
// by value, which the distinct stage does not do, so such a query runs
// serially under its collector.
//
// Run by hand: build/bench/clu_order_bench
// One run on a shared 15-core machine at load 23-28, 3,000,000 rows, ms
// serial / degree 2 / degree 4: ORDER BY 3459 / 2046 / 1350; DISTINCT of
// 1,000 values 752 / 552 / 485; of 10^6 values 1004 / 943 / 502; window
// 10094 / 19102 / 19229 while its stage sorted by comparing row images in
// memory; sorting through the sort engine as the serial plan does, one
// run at load 26: 11096 / 11052 / 10830 (one stage takes every row, so
// the degree gains nothing here).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t order_rows() { return bench_env_rows("ZAMO_ORDER_ROWS", 3000000); }

BenchServer &order_server() {
  static BenchServer s("zamo_clu_order_bench",
                       "max_trans_modify = 0;\r\nmax_parallel = 4;\r\nmax_hash_mem = 1024;\r\n");
  return s;
}

bool order_session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, order_server(), c)) return false;
  static bool filled = false;
  if (filled) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER, c VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "c", order_rows())) return false;
  filled = true;
  return true;
}

void run_query(benchmark::State &state, const std::string &sql) {
  ZmClient c;
  if (!order_session(state, c)) return;
  std::string q = state.range(0) > 1 ? sql + " PARALLEL " + std::to_string(state.range(0)) : sql;
  // A parallel figure of a plan left serial would measure nothing.
  if (state.range(0) > 1) {
    ZmResult plan = c.exec("EXPLAIN " + q);
    if (!bench_ok(state, plan, "explain")) return;
    std::string text;
    for (size_t i = 0; i < plan.rows.size(); ++i) text += plan.text(i, 0) + "\n";
    if (text.find("EjCollector") == std::string::npos) {
      state.SkipWithError(("no collector in the plan:\n" + text).c_str());
      return;
    }
  }
  for (auto _ : state)
    if (!bench_ok(state, c.exec(q), "select")) return;
  state.counters["rows/s"] =
      benchmark::Counter((double)order_rows() * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// The key scrambles the table's order, so the sort has work to do.
void BM_OrderBy(benchmark::State &state) { run_query(state, "SELECT a FROM t ORDER BY MOD(a * 7919, 1000003), a"); }
void BM_DistinctFew(benchmark::State &state) {
  run_query(state, "SELECT DISTINCT CAST(MOD(a, 1000) AS INTEGER) FROM t");
}
void BM_DistinctMany(benchmark::State &state) {
  run_query(state, "SELECT DISTINCT CAST(MOD(a, 1000000) AS INTEGER) FROM t");
}
void BM_Window(benchmark::State &state) {
  run_query(state,
            "SELECT a, ROW_NUMBER() OVER (PARTITION BY MOD(a, 10) ORDER BY a), SUM(a) OVER (PARTITION BY MOD(a, 10)) "
            "FROM t");
}

BENCHMARK(BM_OrderBy)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctFew)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctMany)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
