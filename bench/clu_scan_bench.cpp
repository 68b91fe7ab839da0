// Table scans through stages on one node against the serial scan, over
// the wire to a real server.
//
// BM_Scan/degree: a filter that keeps no row, so the figure is the scan's
// own (rows read per second: the table's rows per pass); degree 1 is the
// serial plan, 2 and 4 the collector over SeqScanEj stages
// (para_eje_seqscan_num 2: one stage per store, the table having one).
// BM_FirstRow/degree: the time to the first row of the whole table.
// Rows: ZAMO_SCAN_ROWS (default 200,000). One run on a loaded machine
// (load average above 300): scan 15.0M rows/s serial, 23.2M at degree 2,
// 23.9M at degree 4 (one store, so one stage: the gain is the scan leaving
// the statement's thread); first row 0.85 ms serial, 1.04 / 0.58 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t bench_rows() { return bench_env_rows("ZAMO_SCAN_ROWS", 200000); }

BenchServer &server() {
  static BenchServer s("zamo_clu_scan_bench", "max_trans_modify = 0;\r\n");
  return s;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, server(), c)) return false;
  static bool filled = false;
  if (filled) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "b, c", bench_rows())) return false;
  filled = true;
  return true;
}

std::string with_degree(const std::string &sql, int64_t degree) {
  return degree > 1 ? sql + " PARALLEL " + std::to_string(degree) : sql;
}

void BM_Scan(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const std::string sql = with_degree("SELECT a FROM t WHERE b < 0", state.range(0));
  for (auto _ : state)
    if (!bench_ok(state, c.exec(sql), "select")) return;
  state.counters["rows/s"] =
      benchmark::Counter((double)bench_rows() * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FirstRow(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const std::string sql = with_degree("SELECT a, b, c FROM t", state.range(0));
  int64_t first_ns = 0;
  for (auto _ : state) {
    int64_t t0 = now_ns();
    ZmResult r = c.exec(sql);
    if (!bench_ok(state, r, "select")) return;
    first_ns += r.first_row_ns - t0;
  }
  state.counters["first row us"] = (double)first_ns / 1e3 / (double)state.iterations();
}
BENCHMARK(BM_FirstRow)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
