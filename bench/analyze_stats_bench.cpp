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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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


// ---- Automatic and fast index analysis ----
//
// Table a8 of M rows (ZAMO_AUTO_ROWS, default 10,000,000) and eight columns,
// k INTEGER = 1..M, b INTEGER = k % 1000, c VARCHAR(40) = 'key ' and k,
// d BIGINT = 7k, e DOUBLE = k / 3, f DATE = 2000-01-01 + k % 3650,
// g DECIMAL(12,2) = (k % 100000) / 100, h SMALLINT = k % 30000; indexes on
// (k) and (b, c). Its own server, started with ZAMO_STATIS_SECS=1 so that
// the report and the checks run each second and an OPTI period of 30 counts
// 30 s; loaded, then restarted so that the registry's first report is the
// whole table.
//
// BM_AutoAnalyze: mode 2 (every column here), level 2; an UPDATE of 11 %
// of the rows with no policy set, reported, then IMME set: the time from
// the "AnaTab" start trace to "  analyze completed" (manual time), with
//   update_s      the UPDATE, sent to answered;
//   wait_s        from setting IMME to "  analyze completed" (the next
//                 report and check, then the analysis);
//   samp_interval the interval the analysis chose;
//   rows_sampled  M / samp_interval a second of the analysis;
//   peak_MB       the server's resident peak during it over its size at the
//                 start (VmRSS from /proc, read every 0.2 ms
//                 with the trace);
//   P_MB          its memory budget, system_sga_mem × 1 node × 0.5.
// BM_FastAnalyze: OPTI, optimisation mode 2, period 30; the time from the
// "AnaTabIdx" start trace to its "analyze completed" (both may be seen in
// one 0.2-ms poll, then the time is that of reading them), with the same
// figures but rows_sampled: mode 2 reads the blocks above the leaves.
// Beside them, PostgreSQL's ANALYZE of all eight columns and of the index
// key columns (k, b, c) of the same table.
//
// Figures (RelWithDebInfo, shared machine at load 22-40, one run), ms ours /
// PostgreSQL's:
//   2M rows: automatic 267 (interval 16: 469k rows sampled a second, peak
//     16 MB against P = 64 MB; 0.39 s from setting IMME to its end) / 154;
//     fast index 6.0 / 113 (ANALYZE a8 (k, b, c)).
//   10M rows: automatic 3,650 (interval 16: 171k rows sampled a second,
//     peak 45 MB against P = 64 MB; 4.6 s from setting IMME to its end;
//     the UPDATE of 1.1M rows 140 s); fast index 20.3. PostgreSQL's server
//     closed the connection while loading its 10M rows on that run.

int64_t auto_rows() { return bench_env_rows("ZAMO_AUTO_ROWS", 10000000); }

constexpr int64_t kSgaMb = 128;  // the setting's default, written out

BenchServer &auto_server() {
  // Static, so that its end removes its data home.
  static BenchServer s((setenv("ZAMO_STATIS_SECS", "1", 1), "zamo_auto_analyze_bench"),
                       std::string("max_trans_modify = 0;\r\nsystem_sga_mem = ") + num(kSgaMb) + ";\r\n" + kSmallFiles);
  static const bool unset = unsetenv("ZAMO_STATIS_SECS") == 0;  // the on-demand cases' server keeps the real periods
  (void)unset;
  return s;
}

std::string a8_values(const std::string &k) {
  return k + ", MOD(" + k + ", 1000), 'key ' || TO_CHAR(" + k + "), " + k + " * 7, " + k +
         " / 3.0, CAST('2000-01-01' AS DATE) + MOD(" + k + ", 3650), MOD(" + k + ", 100000) / 100.0, MOD(" + k +
         ", 30000)";
}

// The trace file's text from byte `from` on.
std::string trace_from(const std::string &path, size_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end <= (std::streamoff)from) return {};
  std::string out((size_t)(end - (std::streamoff)from), '\0');
  in.seekg((std::streamoff)from);
  in.read(out.data(), (std::streamsize)out.size());
  out.resize((size_t)in.gcount());
  return out;
}

size_t file_size_of(const std::string &path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : (size_t)n;
}

// The server's VmRSS in kB, 0 when unreadable.
int64_t rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return atoll(line.c_str() + 6);
  return 0;
}

std::string auto_trace() { return auto_server().dir() + "/ZMLOG/TRACE.LOG"; }

bool auto_session(benchmark::State &state, ZmClient &c) {
  static bool filled = false;
  if (!filled) {
    if (!bench_connect(state, auto_server(), c)) return failed(state, "the automatic bench's server");
    c.set_timeout(3600);
    c.exec("DROP TABLE IF EXISTS a8");
    if (!ok(state,
            c.exec("CREATE TABLE a8 (k INTEGER, b INTEGER, c VARCHAR(40), d BIGINT, e DOUBLE, f DATE, g DECIMAL(12,2), "
                   "h SMALLINT)"),
            "create a8"))
      return false;
    c.exec("DROP TABLE IF EXISTS g");
    if (!ok(state, c.exec("CREATE TABLE g (i INTEGER)"), "create g")) return false;
    if (!ok(state, c.exec("INSERT INTO g VALUES (0)"), "fill g")) return false;
    for (int64_t have = 1; have < 1000; have *= 2)
      if (!ok(state,
              c.exec("INSERT INTO g SELECT i + " + num(have) + " FROM g WHERE i < " +
                     num(std::min<int64_t>(have, 1000 - have))),
              "fill g"))
        return false;
    const int64_t n = auto_rows();
    for (int64_t base = 0; base < n; base += 1000000) {
      const int64_t cnt = std::min<int64_t>(1000000, n - base);
      const std::string k = "(" + num(base + 1) + " + y.i * 1000 + z.i)";
      if (!ok(state,
              c.exec("INSERT INTO a8 SELECT " + a8_values(k) + " FROM g y, g z WHERE y.i <= " + num((cnt - 1) / 1000) +
                     " AND y.i * 1000 + z.i < " + num(cnt)),
              "fill a8"))
        return false;
    }
    for (const char *sql :
         {"DROP TABLE g", "CREATE INDEX a8_k ON a8 (k)", "CREATE INDEX a8_bc ON a8 (b, c)",
          "CREATE PROCEDURE scheme(t VARCHAR, l VARCHAR, s INTEGER) IS LANGUAGE C NAME BLDIN_SET_ANALYZE_SCHEME",
          "CREATE PROCEDURE param(t VARCHAR, m INTEGER, th INTEGER, lv INTEGER) IS LANGUAGE C NAME "
          "BLDIN_SET_ANALYZE_PARAM",
          "CREATE PROCEDURE optim(t VARCHAR, p INTEGER, m INTEGER) IS LANGUAGE C NAME BLDIN_SET_ANALYZE_OPTIMIZE",
          "CALL param('SYSDBA.A8', 2, 10, 2)", "CALL optim('SYSDBA.A8', 30, 2)"})
      if (!ok(state, c.exec(sql), sql)) return false;
    c.close();
    setenv("ZAMO_STATIS_SECS", "1", 1);
    const bool up = auto_server().restart();
    unsetenv("ZAMO_STATIS_SECS");
    if (!up) return failed(state, "the automatic bench's server did not restart");
    filled = true;
  }
  if (!bench_connect(state, auto_server(), c)) return failed(state, "the automatic bench's server");
  c.set_timeout(3600);
  return true;
}

// The figures of one analysis, watched from its trace lines.
struct AnaRun {
  double secs = 0, wait_s = 0;
  int64_t interval = 0, peak_kb = 0;
  std::string error;  // empty: seen to its end
};

// Watches the trace written after byte `from` for a line holding `start`,
// then one holding `done` (and `tag`), sampling the server's VmRSS between
// them; `since`: the change that should start it. Runs beside the change,
// which may still be answering when the analysis runs.
AnaRun watch_analysis(size_t from, const char *tag, const char *start, const char *done,
                      std::chrono::steady_clock::time_point since) {
  using clock = std::chrono::steady_clock;
  const pid_t pid = auto_server().pid();
  const std::string path = auto_trace();
  AnaRun out;
  clock::time_point t0{};
  int64_t base_kb = 0, peak_kb = 0;
  // The next report and check start it within seconds; the analysis
  // itself may take long.
  const auto start_limit = clock::now() + std::chrono::minutes(2);
  const auto limit = clock::now() + std::chrono::minutes(60);
  while (clock::now() < limit && (t0 != clock::time_point{} || clock::now() < start_limit)) {
    std::string text = trace_from(path, from);
    if (text.find("ANALYZE_ERR") != std::string::npos) {
      out.error = "ANALYZE_ERR: " + text;
      return out;
    }
    size_t at = text.find(start);
    if (at != std::string::npos && t0 == clock::time_point{}) {
      t0 = clock::now();
      base_kb = peak_kb = rss_kb(pid);
      out.interval = atoll(text.c_str() + at + strlen(start));
    }
    if (t0 != clock::time_point{}) {
      peak_kb = std::max(peak_kb, rss_kb(pid));
      size_t d = text.find(done, at);
      if (d != std::string::npos && text.rfind(tag, d) != std::string::npos) {
        const auto t1 = clock::now();
        out.secs = std::chrono::duration<double>(t1 - t0).count();
        out.wait_s = std::chrono::duration<double>(t1 - since).count();
        out.peak_kb = peak_kb - base_kb;
        return out;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  out.error = t0 == clock::time_point{} ? std::string("no \"") + start + "\" within two minutes"
                                        : std::string("no \"") + done + "\" within an hour";
  return out;
}

void set_ana_counters(benchmark::State &state, const AnaRun &r, bool by_rows) {
  state.counters["wait_s"] = r.wait_s;
  state.counters["samp_interval"] = (double)r.interval;
  if (by_rows)
    state.counters["rows_sampled"] =
        benchmark::Counter(r.interval > 0 ? (double)auto_rows() / (double)r.interval / r.secs : 0);
  state.counters["peak_MB"] = (double)r.peak_kb / 1024.0;
  state.counters["P_MB"] = (double)kSgaMb * 0.5;
}

void BM_AutoAnalyze(benchmark::State &state) {
  ZmClient c;
  if (!auto_session(state, c)) return;
  const int64_t n = auto_rows();
  for (auto _ : state) {
    // The change made and reported with the policy off, so that the
    // analysis runs alone: 11 % of the rows, a different b each round.
    if (!ok(state, c.exec("CALL scheme('SYSDBA.A8', 'ALL', 0)"), "scheme")) return;
    // Open now: reported before the change, so that its count is the base.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto u0 = std::chrono::steady_clock::now();
    if (!ok(state, c.exec("UPDATE a8 SET b = b + 1 WHERE k <= " + num(n / 10 + n / 100)), "update")) return;
    state.counters["update_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const size_t from = file_size_of(auto_trace());
    const auto since = std::chrono::steady_clock::now();
    AnaRun r;
    std::thread watch([&] { r = watch_analysis(from, "AnaTab", "samp_interval:", "  analyze completed", since); });
    ZmResult on = c.exec("CALL scheme('SYSDBA.A8', 'IMME', 1)");
    watch.join();
    if (!ok(state, on, "scheme")) return;
    if (!r.error.empty()) return (void)failed(state, r.error);
    state.SetIterationTime(r.secs);
    set_ana_counters(state, r, true);
  }
  c.exec("CALL scheme('SYSDBA.A8', 'IMME', 0)");
}

void BM_FastAnalyze(benchmark::State &state) {
  ZmClient c;
  if (!auto_session(state, c)) return;
  if (!ok(state, c.exec("CALL scheme('SYSDBA.A8', 'IMME', 0)"), "scheme")) return;
  for (auto _ : state) {
    const size_t from = file_size_of(auto_trace());
    const auto since = std::chrono::steady_clock::now();
    // Queued by the first check more than the period after the table's
    // last analysis (or its first report).
    if (!ok(state, c.exec("CALL scheme('SYSDBA.A8', 'OPTI', 1)"), "scheme")) return;
    AnaRun r = watch_analysis(from, "AnaTabIdx", "samp_inter:", "analyze completed", since);
    if (!r.error.empty()) return (void)failed(state, r.error);
    if (!ok(state, c.exec("CALL scheme('SYSDBA.A8', 'OPTI', 0)"), "scheme")) return;
    state.SetIterationTime(r.secs);
    set_ana_counters(state, r, false);
  }
}

bool pg_a8(benchmark::State &state, PgConn &c) {
  if (!pg().ready()) {
    state.SkipWithError(pg().why().c_str());
    return false;
  }
  if (!c.open(pg(), "32MB")) return failed(state, "PostgreSQL login: " + c.error());
  static bool done = false;
  if (!done) {
    const std::string n = num(auto_rows());
    for (const std::string &s :
         {std::string("DROP TABLE IF EXISTS a8"),
          std::string("CREATE TABLE a8 (k INTEGER, b INTEGER, c VARCHAR(40), d BIGINT, e DOUBLE PRECISION, f DATE, "
                      "g DECIMAL(12,2), h SMALLINT)"),
          "INSERT INTO a8 SELECT g, g % 1000, 'key ' || g, g * 7::BIGINT, g / 3.0, DATE '2000-01-01' + g % 3650, "
          "(g % 100000) / 100.0, g % 30000 FROM generate_series(1, " + n + ") g",
          std::string("CREATE INDEX a8_k ON a8 (k)"), std::string("CREATE INDEX a8_bc ON a8 (b, c)"),
          std::string("VACUUM a8")})
      if (!pg_run(state, c, s)) return false;
    done = true;
  }
  return true;
}

void BM_Pg_AutoAnalyze(benchmark::State &state) {
  PgConn c;
  if (!pg_a8(state, c)) return;
  for (auto _ : state)
    if (!pg_run(state, c, "ANALYZE a8")) return;
}

void BM_Pg_FastAnalyze(benchmark::State &state) {
  PgConn c;
  if (!pg_a8(state, c)) return;
  for (auto _ : state)
    if (!pg_run(state, c, "ANALYZE a8 (k, b, c)")) return;
}

BENCHMARK(BM_Analyze)->DenseRange(1, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_Analyze)->DenseRange(1, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeAfterAnalyze)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_RangeAfterAnalyze)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoAnalyze)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_AutoAnalyze)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastAnalyze)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pg_FastAnalyze)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
