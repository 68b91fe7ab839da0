// Aggregation, GROUP BY, UNION and NOT EXISTS through stages on one node
// and on a three-node cluster (bench_cluster.h) against the serial plans,
// over the wire to real servers with four processing units a node.
//
// Arguments: where (0 one node, 1 three nodes), degree (1 the serial
// plan; else PARALLEL n under a collector: 2 and 4 on one node, 4 and 12
// on three, the table in 6 hash partitions over them):
//   BM_Aggregate       COUNT, SUM, MIN, MAX over the table (partial
//                      stages merged on one)
//   BM_CountDistinct   COUNT(DISTINCT) (one complete stage)
//   BM_GroupFew        GROUP BY with 10 groups
//   BM_GroupMany       GROUP BY with 10^6 groups (by the key hash)
//   BM_Union           COUNT over the UNION of the table with itself moved
//                      past its keys (every row distinct, 6 * 10^6 rows in)
//   BM_NotExists       COUNT of the rows with no successor (a hash link
//                      over the whole table)
// Rows: ZAMO_GROUP_ROWS (default 3,000,000); counter rows/s = table rows
// per second. Work memory 1 GB per hash table: the stages do not spill.
//
// Run by hand: build/bench/clu_group_bench
// One run on a shared 15-core machine, 3,000,000 rows, ms serial / degree
// 2 / degree 4: aggregate 452 / 282 / 275; COUNT(DISTINCT) 1478 / 1457 /
// 1424 (one stage: the gain is the scan leaving the statement's thread);
// 10 groups 784 / 357 / 235; 10^6 groups 2337 / 1057 / 710 (the client
// reading 10^6 rows included).
// With three nodes, one run at load 21-50, ms one node serial / 2 / 4,
// then three nodes serial / 4 / 12: aggregate 907 / 1123 / 886, 3711 /
// 969 / 832; COUNT(DISTINCT) 1747 / 1813 / 1630, 3024 / 2319 / 2310; 10
// groups 952 / 852 / 844, 1572 / 1319 / 752; 10^6 groups 4233 / 2731 /
// 2022, 6639 / 4774 / 3798; NOT EXISTS 1726 / 966 / 856, 1405 / 361 /
// 4828 (a separate run on a fresh cluster; degree 12 slower than 4);
// UNION 10159 serial on one node, 18159 on three, and staged it stalled
// (workers all held by sleeping stages, the stages they waited for
// queued), now mended: at 40,000 rows degree 4 on one node 52 ms, once
// ~10 s. With the mend, at 3,000,000 rows on three nodes NOT EXISTS takes
// 394 / 401 ms at degree 4 / 12, and the staged UNION at degree 4 failed
// with 64 where it once crashed a node and left the coordinator's cancel
// waiting: its rows' whole-row tags share their low bits, and a stage's
// spilled rows all fell in one partition. With partitions and chains
// taken from the mixed tag, one run at load 25-30: 6725 ms (97 s with
// only the partitions mixed, the chains a sixteenth used). The routing
// (tag mod stages) still gave one of the four stages some 60% of rows;
// the stage now comes from the mixed tag too (ej_hash_pipe). One run
// before, then after, at load 5-18, ms, one node degree 2 / 4, then three
// nodes 4 / 12: UNION 16850 / 14449 -> 6009 / 4137, 12956 / 4219 -> 5706
// / 4059 (5944 / 3937 in a second run); 10^6 groups 2694 / 2038 -> 1802 /
// 1244, 1839 / 1495 -> 2576 / 2227 (2052 / 1704); 10 groups 972 / 827 ->
// 846 / 599, 449 / 203 -> 569 / 352 (418 / 249). Three nodes again, old
// routing at load ~30, new at a falling load: 10^6 groups 4589 / 1886 ->
// 1778 / 1428; 10 groups 588 / 394 -> 359 / 214. The grouping figures
// move with the load more than with the routing. Ten small 4-byte integers
// (whose tags are their values) took ten of twelve stages by tag mod n;
// by the mixed tag some stages get two.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <string>

#include "bench_cluster.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t group_rows() { return bench_env_rows("ZAMO_GROUP_ROWS", 3000000); }

const char *kIni = "max_trans_modify = 0;\r\nmax_parallel = 12;\r\nmax_hash_mem = 1024;\r\n";

// The one-node server or the three-node cluster, filled when first used.
bool group_session(benchmark::State &state, int where, ZmClient &c) {
  static BenchPlaces p;
  if (!p.connect(state, where, "zamo_clu_group_bench", kIni, c)) return false;
  if (p.filled == where) return true;
  const std::string tail = where ? " PARTITION BY HASH (a) PARTITIONS 6" : "";
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER, c VARCHAR(40))" + tail), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "c", group_rows()) || !bench_ok(state, c.exec("COMMIT"), "commit"))
    return false;
  p.filled = where;
  return true;
}

// Arguments: where (0 one node, 1 three nodes), degree (1 the serial plan).
void run_query(benchmark::State &state, const std::string &sql) {
  const int where = (int)state.range(0), degree = (int)state.range(1);
  ZmClient c;
  if (!group_session(state, where, c)) return;
  std::string q = degree > 1 ? sql + " PARALLEL " + std::to_string(degree) : sql;
  // A parallel figure of a plan left serial would measure nothing.
  if (degree > 1) {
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
      benchmark::Counter((double)group_rows() * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(where ? "3 nodes" : "1 node");
}

void BM_Aggregate(benchmark::State &state) { run_query(state, "SELECT COUNT(*), SUM(a), MIN(c), MAX(a) FROM t"); }
void BM_CountDistinct(benchmark::State &state) { run_query(state, "SELECT COUNT(DISTINCT MOD(a, 1000)) FROM t"); }
void BM_GroupFew(benchmark::State &state) {
  run_query(state, "SELECT MOD(a, 10), COUNT(*), SUM(a) FROM t GROUP BY MOD(a, 10)");
}
void BM_GroupMany(benchmark::State &state) {
  run_query(state, "SELECT MOD(a, 1000000), COUNT(*) FROM t GROUP BY MOD(a, 1000000)");
}
void BM_Union(benchmark::State &state) {
  run_query(state, "SELECT COUNT(*) FROM (SELECT a, c FROM t UNION SELECT a + 1000000, c FROM t) x");
}
void BM_NotExists(benchmark::State &state) {
  run_query(state, "SELECT COUNT(*) FROM t x WHERE NOT EXISTS (SELECT 1 FROM t y WHERE y.a = x.a + 1)");
}

// The one-node figures first, then the three-node ones: each server is
// filled once. Degrees 2 and 4 on one node; 4 and 12 (four a node) on
// three.
const int kRegistered = [] {
  const std::pair<const char *, void (*)(benchmark::State &)> all[] = {
      {"BM_Aggregate", BM_Aggregate}, {"BM_CountDistinct", BM_CountDistinct}, {"BM_GroupFew", BM_GroupFew},
      {"BM_GroupMany", BM_GroupMany}, {"BM_Union", BM_Union},                 {"BM_NotExists", BM_NotExists}};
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
