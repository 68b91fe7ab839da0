// CREATE INDEX at the threshold of the staged build on one node, and on a
// three-node cluster (bench_cluster.h), over the wire to real servers.
//
// BM_Build/where/rows: a two-column index over a table of `rows` rows,
// built and dropped each iteration (the drop untimed). On one node
// (where 0) 1,048,575 rows are built row by row through the index upkeep;
// 1,048,576 and 2,097,152 by the staged build (two sorted sources, one
// merge into fresh tablets). No setting turns the staged build off, so the
// row-by-row build one row short of the threshold is the serial figure
// beside it. On three nodes (where 1; three copies of each store) every
// build is staged.
// One run on a loaded machine (load average 11-16): 1,048,575 rows row by
// row 5.73 s (183k rows/s); staged 1,048,576 rows 2.63 s (399k rows/s),
// 2,097,152 rows 4.20 s (499k rows/s).
// BM_BuildGlobal/rows: the same keys as a global index of four range
// partitions, on one node. One run (load average 24, after BM_Build in the
// same process): 1,048,576 rows 2.41 s (435k rows/s), 2,097,152 rows
// 5.69 s (368k rows/s); BM_Build in that run: 10.27 s, 3.95 s and 8.39 s.
// One run of all on cores 2-14 (load average 23-26): one node row by row
// 6.07 s (173k rows/s), staged 2.32 s (452k rows/s) and 3.88 s (540k
// rows/s); global 1.26 s (830k rows/s) and 2.54 s (826k rows/s); three
// nodes staged 3.99 s (263k rows/s) and 5.98 s (351k rows/s), slower than
// one node (not broken down further).
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <string>

#include "bench_cluster.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

// The one-node server (where 0) or the three-node cluster (1); the other
// is stopped when one is asked for, so its tables go with it.
bool session(benchmark::State &state, int where, ZmClient &c) {
  static BenchPlaces p;
  if (!p.connect(state, where, "zamo_idx_build_bench", "max_trans_modify = 0;\r\n", c)) return false;
  c.set_timeout(1200);
  return true;
}

// The table of `rows` rows: keys 1..rows, a second column of 1,000 values.
bool table_of(benchmark::State &state, ZmClient &c, int where, int64_t rows, std::string &name) {
  static std::map<std::pair<int, int64_t>, std::string> made;
  name = "t" + std::to_string(rows);
  if (made.count({where, rows})) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE " + name + " (a INTEGER, c INTEGER)"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO " + name + " VALUES (1, 7)"), "insert")) return false;
  if (!bench_double_fill(state, c, name, "MOD(a * 7, 1000)", rows)) return false;
  if (!bench_ok(state, c.exec("COMMIT"), "commit")) return false;
  made[{where, rows}] = name;
  return true;
}

// Arguments: where (0 one node, 1 three nodes), rows.
void BM_Build(benchmark::State &state) {
  const int where = (int)state.range(0);
  ZmClient c;
  if (!session(state, where, c)) return;
  std::string t;
  if (!table_of(state, c, where, state.range(1), t)) return;
  for (auto _ : state) {
    if (!bench_ok(state, c.exec("CREATE INDEX " + t + "_i ON " + t + " (c, a)"), "create index")) return;
    state.PauseTiming();
    if (!bench_ok(state, c.exec("DROP INDEX " + t + "." + t + "_i"), "drop index")) return;
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter((double)state.range(1) * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(where ? "3 nodes" : "1 node");
}
BENCHMARK(BM_Build)
    ->Args({0, 1048575})
    ->Args({0, 1048576})
    ->Args({0, 2097152})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same keys as a global index of four range partitions: the sources
// route, sort and spill each partition's keys, then each partition is
// merged from its files.
void BM_BuildGlobal(benchmark::State &state) {
  ZmClient c;
  if (!session(state, 0, c)) return;
  std::string t;
  if (!table_of(state, c, 0, state.range(0), t)) return;
  for (auto _ : state) {
    if (!bench_ok(state,
                  c.exec("CREATE INDEX " + t + "_g ON " + t +
                         " (c, a) GLOBAL PARTITION BY RANGE (c) PARTITIONS ((250), (500), (750), (MAXVALUES))"),
                  "create index"))
      return;
    state.PauseTiming();
    if (!bench_ok(state, c.exec("DROP INDEX " + t + "." + t + "_g"), "drop index")) return;
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter((double)state.range(0) * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildGlobal)->Arg(1048576)->Arg(2097152)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// After the one-node figures: every index of a cluster's table is built
// by the stages, whatever its rows.
BENCHMARK(BM_Build)->Args({1, 1048576})->Args({1, 2097152})->Iterations(2)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
