// Aggregation and GROUP BY through stages on one node against the serial
// plans, over the wire to a real server with four processing units.
//
// Degree 1 is the serial plan; 2 and 4 the collector over the stages:
//   BM_Aggregate       COUNT, SUM, MIN, MAX over the table (partial
//                      stages merged on one)
//   BM_CountDistinct   COUNT(DISTINCT) (one complete stage)
//   BM_GroupFew        GROUP BY with 10 groups
//   BM_GroupMany       GROUP BY with 10^6 groups (by the key hash)
// Rows: ZAMO_GROUP_ROWS (default 3,000,000); counter rows/s = table rows
// per second. Work memory 1 GB per hash table: the stages do not spill.
//
// Run by hand: build/bench/clu_group_bench
// One run on a shared 15-core machine, 3,000,000 rows, ms serial / degree
// 2 / degree 4: aggregate 452 / 282 / 275; COUNT(DISTINCT) 1478 / 1457 /
// 1424 (one stage: the gain is the scan leaving the statement's thread);
// 10 groups 784 / 357 / 235; 10^6 groups 2337 / 1057 / 710 (the client
// reading 10^6 rows included).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t group_rows() { return bench_env_rows("ZAMO_GROUP_ROWS", 3000000); }

BenchServer &group_server() {
  static BenchServer s("zamo_clu_group_bench", "max_trans_modify = 0;\r\nmax_parallel = 4;\r\nmax_hash_mem = 1024;\r\n");
  return s;
}

bool group_session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, group_server(), c)) return false;
  static bool filled = false;
  if (filled) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER, c VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "c", group_rows())) return false;
  filled = true;
  return true;
}

void run_query(benchmark::State &state, const std::string &sql) {
  ZmClient c;
  if (!group_session(state, c)) return;
  std::string q = state.range(0) > 1 ? sql + " PARALLEL " + std::to_string(state.range(0)) : sql;
  for (auto _ : state)
    if (!bench_ok(state, c.exec(q), "select")) return;
  state.counters["rows/s"] =
      benchmark::Counter((double)group_rows() * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Aggregate(benchmark::State &state) { run_query(state, "SELECT COUNT(*), SUM(a), MIN(c), MAX(a) FROM t"); }
void BM_CountDistinct(benchmark::State &state) { run_query(state, "SELECT COUNT(DISTINCT MOD(a, 1000)) FROM t"); }
void BM_GroupFew(benchmark::State &state) {
  run_query(state, "SELECT MOD(a, 10), COUNT(*), SUM(a) FROM t GROUP BY MOD(a, 10)");
}
void BM_GroupMany(benchmark::State &state) {
  run_query(state, "SELECT MOD(a, 1000000), COUNT(*) FROM t GROUP BY MOD(a, 1000000)");
}

BENCHMARK(BM_Aggregate)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupFew)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupMany)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
