// Column statistics on demand, as a client meets them, beside PostgreSQL:
// the analysis of a table of N rows by the number of columns analysed
// (CALL BLDIN_ANALYZE_TABLE at sample interval 10 against PostgreSQL's
// ANALYZE of the same columns), items being rows × columns; then the
// 1,000-key range query on the indexed key after the analysis, which
// without column bounds was rated a tenth of the table and read it whole.
//
// Table t (k INTEGER, b INTEGER, c VARCHAR(40)) of N rows (ZAMO_ANALYZE_ROWS,
// default 1,000,000), k = 1..N in order and indexed, b = k % 1000, c =
// 'key ' and the digits of k; the same rows on both sides. A range answer
// other than 1,000 rows, or an error, fails the run.
//
// BLDIN_ANALYZE_TABLE is called through a LANGUAGE C procedure.
//
// Figures: before the statistics, the range ran 131 ms against
// PostgreSQL's 0.49 ms (a full scan, sql_ops_bench, 1M rows). After them
// (RelWithDebInfo, shared machine at load 15, ms ours / PostgreSQL):
//   1M rows, median of 3: analysis of 1 / 2 / 3 columns 66.8 / 138 / 196
//     against 227 / 123 / 245 (15.0M / 14.5M / 15.3M rows × columns a
//     second here); the range 0.71 against 0.81 (BtIdxScan).
//   10M rows, one run: 1,131 / 1,534 / 2,541 against 195 / 311 / 268; the
//     range 0.70 against 1.33.
// Ours reads every row and sorts each tenth, so it grows with the table;
// PostgreSQL samples a fixed 30,000 rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t bench_rows() { return bench_env_rows("ZAMO_ANALYZE_ROWS", 1000000); }

std::string num(int64_t v) { return std::to_string(v); }

const char kSmallFiles[] =
    "def_data_space_size = 128;\r\ndef_temp_space_size = 128;\r\ndef_undo_space_size = 128;\r\n"
    "def_redo_file_size = 128;\r\ndef_txlog_file_size = 64;\r\n";

BenchServer &server() {
  static BenchServer s("zamo_analyze_bench", std::string("max_trans_modify = 0;\r\n") + kSmallFiles);
  return s;
}

BenchPg &pg() {
  static BenchPg s("zamo_analyze_pg");
  return s;
}

bool g_failed = false;

bool failed(benchmark::State &state, const std::string &why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
  return false;
}

bool ok(benchmark::State &state, const ZmResult &r, const char *what) {
  return r.ok() || failed(state, std::string(what) + ": " + r.error);
}

const char *const kColumnLists[] = {"", "K", "K,B", "K,B,C"};

// t filled by a million rows a statement from a 0..999 generator crossed
// with itself.
bool fill_t(benchmark::State &state, ZmClient &c, int64_t n) {
  c.exec("DROP TABLE IF EXISTS g");
  if (!ok(state, c.exec("CREATE TABLE g (i INTEGER)"), "create g")) return false;
  if (!ok(state, c.exec("INSERT INTO g VALUES (0)"), "fill g")) return false;
  for (int64_t have = 1; have < 1000; have *= 2)
    if (!ok(state, c.exec("INSERT INTO g SELECT i + " + num(have) + " FROM g WHERE i < " + num(std::min<int64_t>(have, 1000 - have))),
            "fill g"))
      return false;
  for (int64_t base = 0; base < n; base += 1000000) {
    const int64_t cnt = std::min<int64_t>(1000000, n - base);
    const std::string k = "(" + num(base + 1) + " + y.i * 1000 + z.i)";
    const std::string sql = "INSERT INTO t SELECT " + k + ", MOD(" + k + ", 1000), 'key ' || TO_CHAR(" + k +
                            ") FROM g y, g z WHERE y.i <= " + num((cnt - 1) / 1000) + " AND y.i * 1000 + z.i < " + num(cnt);
    if (!ok(state, c.exec(sql), "fill t")) return false;
  }
  return ok(state, c.exec("DROP TABLE g"), "drop g");
}

bool session(benchmark::State &state, ZmClient &c) {
  if (!server().ready()) return failed(state, "the server did not start");
  if (!bench_connect(state, server(), c)) return failed(state, "login refused");
  c.set_timeout(1800);
  static bool filled = false;
  if (!filled) {
    c.exec("DROP TABLE IF EXISTS t");
    if (!ok(state, c.exec("CREATE TABLE t (k INTEGER, b INTEGER, c VARCHAR(40))"), "create")) return false;
    if (!fill_t(state, c, bench_rows())) return false;
    if (!ok(state, c.exec("CREATE INDEX t_k ON t (k)"), "index")) return false;
    // The built-in is reached as a procedure of the external language C.
    c.exec("DROP PROCEDURE ana");
    if (!ok(state,
            c.exec("CREATE PROCEDURE ana(t VARCHAR, cols VARCHAR, i INTEGER, x INTEGER) IS LANGUAGE C NAME "
                   "BLDIN_ANALYZE_TABLE"),
            "create ana"))
      return false;
    filled = true;
  }
  return true;
}

bool pg_run(benchmark::State &state, PgConn &c, const std::string &sql) {
  PgRes r = c.exec(sql);
  return r.ok() || failed(state, "PostgreSQL: " + r.error());
}

bool pg_session(benchmark::State &state, PgConn &c) {
  if (!pg().ready()) {
    state.SkipWithError(pg().why().c_str());
    return false;
  }
  if (!c.open(pg(), "32MB")) return failed(state, "PostgreSQL login: " + c.error());
  static bool done = false;
  if (!done) {
    const std::string n = num(bench_rows());
    for (const std::string &s : {std::string("CREATE TABLE t (k INTEGER, b INTEGER, c VARCHAR(40))"),
                                 "INSERT INTO t SELECT g, g % 1000, 'key ' || g FROM generate_series(1, " + n + ") g",
                                 std::string("CREATE INDEX t_k ON t (k)"), std::string("VACUUM t")})
      if (!pg_run(state, c, s)) return false;
    done = true;
  }
  return true;
}

std::string analyze_call(int cols) {
  return std::string("CALL ana('SYSDBA.T', '") + kColumnLists[cols] + "', 10, NULL)";
}

void BM_Analyze(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const int cols = (int)state.range(0);
  for (auto _ : state)
    if (!ok(state, c.exec(analyze_call(cols)), "analyze")) return;
  state.SetItemsProcessed(state.iterations() * bench_rows() * cols);
}

void BM_Pg_Analyze(benchmark::State &state) {
  PgConn c;
  if (!pg_session(state, c)) return;
  std::string cols = kColumnLists[state.range(0)];
  for (char &ch : cols) ch = (char)tolower(ch);
  for (auto _ : state)
    if (!pg_run(state, c, "ANALYZE t (" + cols + ")")) return;
  state.SetItemsProcessed(state.iterations() * bench_rows() * state.range(0));
}

std::string range_sql(int64_t i) {
  int64_t lo = 1000 + (i * 7919) % std::max<int64_t>(1, bench_rows() - 1000);
  return "SELECT k, b FROM t WHERE k BETWEEN " + num(lo) + " AND " + num(lo + 999);
}

// After the key column's analysis.
void BM_RangeAfterAnalyze(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  if (!ok(state, c.exec(analyze_call(1)), "analyze")) return;
  int64_t i = 0;
  for (auto _ : state) {
    ZmResult r = c.exec(range_sql(i++));
    if (!ok(state, r, "range")) return;
    if (r.rows.size() != 1000) {
      failed(state, "range: " + num((int64_t)r.rows.size()) + " rows");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Pg_RangeAfterAnalyze(benchmark::State &state) {
  PgConn c;
  if (!pg_session(state, c)) return;
  if (!pg_run(state, c, "ANALYZE t (k)")) return;
  int64_t i = 0;
  for (auto _ : state) {
    PgRes r = c.exec(range_sql(i++));
    if (!r.ok() || r.rows() != 1000) {
      failed(state, "PostgreSQL range: " + (r.ok() ? num(r.rows()) + " rows" : r.error()));
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_Analyze)->DenseRange(1, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Analyze)->DenseRange(1, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeAfterAnalyze)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_RangeAfterAnalyze)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
