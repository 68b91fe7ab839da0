// Table scans through stages on one node and on a three-node cluster
// (bench_cluster.h) against the serial scan, over the wire to real servers
// with four processing units a node. The table is in 12 hash partitions
// (12 stores; on three nodes three copies of each, as tables default to),
// so that the scan stages follow the stores: each node builds min(the
// stores it reads, para_eje_seqscan_num) of them whatever the degree.
//
// Arguments: where (0 one node, 1 three nodes), degree (1 the serial plan;
// 2 and 4 PARALLEL n under a collector), para_eje_seqscan_num (1, 2, 4;
// set by SET before the run, 0 for the serial plan):
//   BM_Scan      a filter that keeps no row, so the figure is the scan's
//                own (rows/s: the table's rows per pass)
//   BM_FirstRow  the time to the first row of the whole table
//                (para_eje_seqscan_num 2)
// Rows: ZAMO_SCAN_ROWS (default 200,000).
//
// Run by hand: build/bench/clu_scan_bench
// One run on a shared 15-core machine (cores 2-14, load average 26-27),
// 200,000 rows, rows/s serial; degree 2 at para_eje_seqscan_num 1 / 2 /
// 4; degree 4 at 1 / 2 / 4:
//   one node     16.9M; 15.4M / 28.2M / 45.6M; 16.2M / 26.5M / 40.3M
//   three nodes  14.0M; 40.2M / 66.3M / 61.0M; 41.2M / 65.3M / 72.0M
// The stage count, not the degree, sets the figure: one stage on one node
// is a little slower than the serial scan (its rows take one more hop),
// and degree 4 gains nothing over 2. First row, serial / degree 2 / 4:
// one node 0.29 / 0.62 / 0.39 ms, three nodes 0.40 / 0.89 / 0.71 ms (the
// stages' creation calls come first).
// An earlier run on one store (one stage whatever the degree; load above
// 300): 15.0M rows/s serial, 23.2M at degree 2, 23.9M at degree 4; first
// row 0.85 ms serial, 1.04 / 0.58 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>
#include <string>

#include "bench_cluster.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t bench_rows() { return bench_env_rows("ZAMO_SCAN_ROWS", 200000); }

const char *kIni = "max_trans_modify = 0;\r\nmax_parallel = 4;\r\n";

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The one-node server or the three-node cluster, filled when first used.
bool session(benchmark::State &state, int where, ZmClient &c) {
  static BenchPlaces p;
  if (!p.connect(state, where, "zamo_clu_scan_bench", kIni, c)) return false;
  if (p.filled == where) return true;
  ZmResult r = c.exec("CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(40)) PARTITION BY HASH (a) PARTITIONS 12");
  if (!bench_ok(state, r, "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "b, c", bench_rows()) || !bench_ok(state, c.exec("COMMIT"), "commit"))
    return false;
  p.filled = where;
  return true;
}

// `sql` at `degree` with `seqscan` scan stages a node (0: left as it is);
// false (the benchmark skipped) when a parallel plan has no collector, as
// its figure would measure nothing.
bool prepare(benchmark::State &state, ZmClient &c, const std::string &sql, int degree, int seqscan, std::string &q) {
  q = degree > 1 ? sql + " PARALLEL " + std::to_string(degree) : sql;
  if (seqscan > 0 && !bench_ok(state, c.exec("SET para_eje_seqscan_num TO " + std::to_string(seqscan)), "set"))
    return false;
  if (degree < 2) return true;
  ZmResult plan = c.exec("EXPLAIN " + q);
  if (!bench_ok(state, plan, "explain")) return false;
  std::string text;
  for (size_t i = 0; i < plan.rows.size(); ++i) text += plan.text(i, 0) + "\n";
  if (text.find("EjCollector") != std::string::npos) return true;
  state.SkipWithError(("no collector in the plan:\n" + text).c_str());
  return false;
}

void BM_Scan(benchmark::State &state) {
  const int where = (int)state.range(0);
  ZmClient c;
  if (!session(state, where, c)) return;
  std::string q;
  if (!prepare(state, c, "SELECT a FROM t WHERE b < 0", (int)state.range(1), (int)state.range(2), q)) return;
  for (auto _ : state)
    if (!bench_ok(state, c.exec(q), "select")) return;
  state.counters["rows/s"] =
      benchmark::Counter((double)bench_rows() * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(where ? "3 nodes" : "1 node");
}

void BM_FirstRow(benchmark::State &state) {
  const int where = (int)state.range(0);
  ZmClient c;
  if (!session(state, where, c)) return;
  std::string q;
  if (!prepare(state, c, "SELECT a, b, c FROM t", (int)state.range(1), 2, q)) return;
  int64_t first_ns = 0;
  for (auto _ : state) {
    int64_t t0 = now_ns();
    ZmResult r = c.exec(q);
    if (!bench_ok(state, r, "select")) return;
    first_ns += r.first_row_ns - t0;
  }
  state.counters["first row us"] = (double)first_ns / 1e3 / (double)state.iterations();
  state.SetLabel(where ? "3 nodes" : "1 node");
}

// The one-node figures first, then the three-node ones: each place is
// started and filled once.
const int kRegistered = [] {
  for (int where : {0, 1}) {
    auto *scan = benchmark::RegisterBenchmark("BM_Scan", BM_Scan);
    scan->Args({where, 1, 0});
    for (int degree : {2, 4})
      for (int seqscan : {1, 2, 4}) scan->Args({where, degree, seqscan});
    scan->UseRealTime()->Unit(benchmark::kMillisecond);
    auto *first = benchmark::RegisterBenchmark("BM_FirstRow", BM_FirstRow);
    for (int degree : {1, 2, 4}) first->Args({where, degree});
    first->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
