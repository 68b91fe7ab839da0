// CREATE INDEX on one node at the threshold of the staged build, over the
// wire to a real server.
//
// BM_Build/rows: a two-column index over a table of `rows` rows, built and
// dropped each iteration (the drop untimed). 1,048,575 rows are built row
// by row through the index upkeep; 1,048,576 and 2,097,152 by the staged
// build (two sorted sources, one merge into fresh tablets).
// One run on a loaded machine (load average 11-16): 1,048,575 rows row by
// row 5.73 s (183k rows/s); staged 1,048,576 rows 2.63 s (399k rows/s),
// 2,097,152 rows 4.20 s (499k rows/s).
// BM_BuildGlobal/rows: the same keys as a global index of four range
// partitions. One run (load average 24, after BM_Build in the same
// process): 1,048,576 rows 2.41 s (435k rows/s), 2,097,152 rows 5.69 s
// (368k rows/s); BM_Build in that run: 10.27 s, 3.95 s and 8.39 s.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

BenchServer &server() {
  static BenchServer s("zamo_idx_build_bench", "max_trans_modify = 0;\r\n");
  return s;
}

// The table of `rows` rows: keys 1..rows, a second column of 1,000 values.
bool table_of(benchmark::State &state, ZmClient &c, int64_t rows, std::string &name) {
  static std::map<int64_t, std::string> made;
  name = "t" + std::to_string(rows);
  if (made.count(rows)) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE " + name + " (a INTEGER, c INTEGER)"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO " + name + " VALUES (1, 7)"), "insert")) return false;
  if (!bench_double_fill(state, c, name, "MOD(a * 7, 1000)", rows)) return false;
  if (!bench_ok(state, c.exec("COMMIT"), "commit")) return false;
  made[rows] = name;
  return true;
}

void BM_Build(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, server(), c)) return;
  c.set_timeout(1200);
  std::string t;
  if (!table_of(state, c, state.range(0), t)) return;
  for (auto _ : state) {
    if (!bench_ok(state, c.exec("CREATE INDEX " + t + "_i ON " + t + " (c, a)"), "create index")) return;
    state.PauseTiming();
    if (!bench_ok(state, c.exec("DROP INDEX " + t + "." + t + "_i"), "drop index")) return;
    state.ResumeTiming();
  }
  state.counters["rows/s"] =
      benchmark::Counter((double)state.range(0) * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Build)->Arg(1048575)->Arg(1048576)->Arg(2097152)->Iterations(2)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The same keys as a global index of four range partitions: the sources
// route, sort and spill each partition's keys, then each partition is
// merged from its files.
void BM_BuildGlobal(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, server(), c)) return;
  c.set_timeout(1200);
  std::string t;
  if (!table_of(state, c, state.range(0), t)) return;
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

}  // namespace
