// ORDER BY, DISTINCT, a window and CONNECT BY through stages on one node
// and on a three-node cluster (bench_cluster.h) against the serial plans,
// over the wire to real servers with four processing units a node.
//
// Arguments: where (0 one node, 1 three nodes), degree (1 the serial
// plan; else PARALLEL n under a collector: 2 and 4 on one node, 4 and 12
// on three, the tables in 6 hash partitions over them):
//   BM_OrderBy        ORDER BY of every row (local sorts merged on one)
//   BM_DistinctFew    DISTINCT with 1,000 values
//   BM_DistinctMany   DISTINCT with 10^6 values
//   BM_Window         ROW_NUMBER and SUM over 10 partitions (all rows on
//                     one stage)
//   BM_ConnectBy      a binary tree of ZAMO_TREE_ROWS rows (default
//                     100,000) walked from its root; hierarchical queries
//                     stay serial under a collector, so its degrees run
//                     the same plan
// Rows: ZAMO_ORDER_ROWS (default 3,000,000); counter rows/s = table rows
// per second. Every row of ORDER BY, the window and CONNECT BY, and each
// value of DISTINCT, is read by the client. Work memory 1 GB per hash
// table. The DISTINCT keys are cast to INTEGER: a NUMERIC key (MOD's
// result) meets by value, which the distinct stage does not do, so such a
// query runs serially under its collector.
//
// Run by hand: build/bench/clu_order_bench
// One run on a shared 15-core machine at load 23-28, 3,000,000 rows, ms
// serial / degree 2 / degree 4: ORDER BY 3459 / 2046 / 1350; DISTINCT of
// 1,000 values 752 / 552 / 485; of 10^6 values 1004 / 943 / 502; window
// 10094 / 19102 / 19229 while its stage sorted by comparing row images in
// memory; sorting through the sort engine as the serial plan does, one
// run at load 26: 11096 / 11052 / 10830 (one stage takes every row, so
// the degree gains nothing here).
// With three nodes, one run at load 30-50, ms one node serial / 2 / 4,
// then three nodes serial / 4 / 12: ORDER BY 5049 / 2396 / 1626, 4492 /
// 2299 / 1577; DISTINCT of 1,000 values 860 / 628 / 649, 1237 / 656 /
// 435; of 10^6 values 966 / 1268 / 914, 1437 / 1076 / 835; window 13842 /
// 10532 / 12372, 13552 / 9850 / 12201; CONNECT BY of 100,000 rows 93.9 /
// 92.4 / 74.1, 100 / 112 / 96.1 (the same serial plan each time).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "bench_cluster.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t order_rows() { return bench_env_rows("ZAMO_ORDER_ROWS", 3000000); }
int64_t tree_rows() { return bench_env_rows("ZAMO_TREE_ROWS", 100000); }

const char *kIni = "max_trans_modify = 0;\r\nmax_parallel = 12;\r\nmax_hash_mem = 1024;\r\n";

// The one-node server or the three-node cluster, filled when first used.
bool order_session(benchmark::State &state, int where, ZmClient &c) {
  static BenchPlaces p;
  if (!p.connect(state, where, "zamo_clu_order_bench", kIni, c)) return false;
  if (p.filled == where) return true;
  const std::string tail = where ? " PARTITION BY HASH (a) PARTITIONS 6" : "";
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER, c VARCHAR(40))" + tail), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "c", std::max(order_rows(), tree_rows()))) return false;
  // A binary tree: row a's parent is a / 2.
  if (!bench_ok(state, c.exec("CREATE TABLE tr (a INTEGER, p INTEGER)" + tail), "create") ||
      !bench_ok(state,
                c.exec("INSERT INTO tr SELECT a, CAST(FLOOR(a / 2) AS INTEGER) FROM t WHERE a <= " +
                       std::to_string(tree_rows())),
                "tree") ||
      !bench_ok(state, c.exec("COMMIT"), "commit"))
    return false;
  p.filled = where;
  return true;
}

// Arguments: where (0 one node, 1 three nodes), degree (1 the serial
// plan). `rows`: the table rows a run reads.
void run_query(benchmark::State &state, const std::string &sql, int64_t rows, bool staged = true) {
  const int where = (int)state.range(0), degree = (int)state.range(1);
  ZmClient c;
  if (!order_session(state, where, c)) return;
  std::string q = degree > 1 ? sql + " PARALLEL " + std::to_string(degree) : sql;
  // A parallel figure of a plan left serial would measure nothing.
  if (degree > 1 && staged) {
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
  state.counters["rows/s"] = benchmark::Counter((double)rows * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(where ? "3 nodes" : "1 node");
}

// The key scrambles the table's order, so the sort has work to do.
void BM_OrderBy(benchmark::State &state) {
  run_query(state, "SELECT a FROM t WHERE a <= " + std::to_string(order_rows()) + " ORDER BY MOD(a * 7919, 1000003), a",
            order_rows());
}
void BM_DistinctFew(benchmark::State &state) {
  run_query(state, "SELECT DISTINCT CAST(MOD(a, 1000) AS INTEGER) FROM t WHERE a <= " + std::to_string(order_rows()),
            order_rows());
}
void BM_DistinctMany(benchmark::State &state) {
  run_query(state,
            "SELECT DISTINCT CAST(MOD(a, 1000000) AS INTEGER) FROM t WHERE a <= " + std::to_string(order_rows()),
            order_rows());
}
void BM_Window(benchmark::State &state) {
  run_query(state,
            "SELECT a, ROW_NUMBER() OVER (PARTITION BY MOD(a, 10) ORDER BY a), SUM(a) OVER (PARTITION BY MOD(a, 10)) "
            "FROM t WHERE a <= " + std::to_string(order_rows()),
            order_rows());
}
// Hierarchical queries run serially under any collector (the figure with a
// degree is the same plan).
void BM_ConnectBy(benchmark::State &state) {
  run_query(state, "SELECT a, LEVEL FROM tr START WITH a = 1 CONNECT BY PRIOR a = p", tree_rows(), false);
}

// The one-node figures first, then the three-node ones: each server is
// filled once. Degrees 2 and 4 on one node; 4 and 12 (four a node) on
// three.
const int kRegistered = [] {
  const std::pair<const char *, void (*)(benchmark::State &)> all[] = {{"BM_OrderBy", BM_OrderBy},
                                                                       {"BM_DistinctFew", BM_DistinctFew},
                                                                       {"BM_DistinctMany", BM_DistinctMany},
                                                                       {"BM_Window", BM_Window},
                                                                       {"BM_ConnectBy", BM_ConnectBy}};
  for (int where : {0, 1})
    for (const auto &[name, fn] : all) {
      auto *b = benchmark::RegisterBenchmark(name, fn);
      for (int degree : where ? std::initializer_list<int>{1, 4, 12} : std::initializer_list<int>{1, 2, 4})
        b->Args({where, degree});
      b->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  return 0;
}();

}  // namespace
