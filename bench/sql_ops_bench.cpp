// The scan, lookup, sorting, joining, grouping, sub-query, window and
// hierarchy operators as a client meets them, beside PostgreSQL: the same
// statements over loopback to a real server of ours (`max_hash_mem` 32 and
// 4, one server each; at 4 the larger hash tables and sorts spill) and to a
// PostgreSQL server the benchmark starts itself (`work_mem` 32MB and 4MB,
// parallel workers and JIT off). Both hold the same generated rows; the
// client reads every reply in full. Times are wall-clock.
//
// Table t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40)) of N rows, N
// from ZAMO_OPS_ROWS (default 50,000: loading over SQL is slow here), with
// b = N - a (the sort has the whole order to turn) and c = 'key ' and the
// digits of b; u holds the first tenth of t; w (a INTEGER PRIMARY KEY, p
// INTEGER, indexed) is a binary tree over 1..N, p = a / 2, made only when
// a case that reads it runs. Every checked case's row count is compared
// with the right answer on both sides; an error or a wrong count fails the
// run (exit status 1), PostgreSQL missing does not.
//
// The test command's small run: ZAMO_OPS_ROWS=3000 with
// --benchmark_filter='OrderBy|HashJoin|GroupBy|Distinct|Union'
// --benchmark_min_time=0.001 (12 s on 2 cores with PostgreSQL).
//
// The PostgreSQL side (BM_Pg_*) reports itself skipped only when its
// programs are missing (see bench_pg.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench/bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t bench_rows() { return bench_env_rows("ZAMO_OPS_ROWS", 50000); }

std::string num(int64_t v) { return std::to_string(v); }

// Each server is started when a case first asks for it, so a run of the
// 32 MB cases alone holds one loaded data home, not two. The data home's
// files start at 128 MB (at the defaults a fresh home takes 3.4 GB before
// any row) and grow as the rows come.
const char kSmallFiles[] =
    "def_data_space_size = 128;\r\ndef_temp_space_size = 128;\r\ndef_undo_space_size = 128;\r\n"
    "def_redo_file_size = 128;\r\ndef_txlog_file_size = 64;\r\n";

BenchServer &server(int mb) {
  if (mb == 4) {
    static BenchServer s4("zamo_ops_bench4", std::string("max_trans_modify = 0;\r\nmax_hash_mem = 4;\r\n") + kSmallFiles);
    return s4;
  }
  static BenchServer s32("zamo_ops_bench32", std::string("max_trans_modify = 0;\r\nmax_hash_mem = 32;\r\n") + kSmallFiles);
  return s32;
}

// A case's failure: the benchmark reports it and the run exits non-zero
// (the small run of the test command relies on it). PostgreSQL missing is
// a skip, not a failure.
bool g_failed = false;

bool failed(benchmark::State &state, const std::string &why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
  return false;
}

bool ok(benchmark::State &state, const ZmResult &r, const char *what) {
  return r.ok() || failed(state, std::string(what) + ": " + r.error);
}

// t filled with keys 1..n in order: b = n - a, c = 'key ' and the digits of
// b, from a generator table of 0..999 crossed with itself, a million rows
// per statement (a fill by doubling and two updates took about three times
// as long).
bool fill_t(benchmark::State &state, ZmClient &c, int64_t n) {
  c.exec("DROP TABLE IF EXISTS k");
  if (!ok(state, c.exec("CREATE TABLE k (i INTEGER)"), "create k")) return false;
  if (!ok(state, c.exec("INSERT INTO k VALUES (0)"), "fill k")) return false;
  for (int64_t have = 1; have < 1000; have *= 2)
    if (!ok(state, c.exec("INSERT INTO k SELECT i + " + num(have) + " FROM k WHERE i < " + num(std::min<int64_t>(have, 1000 - have))),
            "fill k"))
      return false;
  for (int64_t base = 0; base < n; base += 1000000) {
    const int64_t cnt = std::min<int64_t>(1000000, n - base);
    const std::string a = "(" + num(base + 1) + " + y.i * 1000 + z.i)";
    const std::string sql = "INSERT INTO t SELECT " + a + ", " + num(n) + " - " + a + ", 'key ' || TO_CHAR(" + num(n) +
                            " - " + a + ") FROM k y, k z WHERE y.i <= " + num((cnt - 1) / 1000) + " AND y.i * 1000 + z.i < " +
                            num(cnt);
    if (!ok(state, c.exec(sql), "fill t")) return false;
  }
  return ok(state, c.exec("DROP TABLE k"), "drop k");
}

// A logged-in session to the server of `mb`; its tables made once, the
// tree w only for a case that reads it.
bool session(benchmark::State &state, ZmClient &c, int mb, bool tree) {
  if (!server(mb).ready()) return failed(state, "the server did not start");
  if (!bench_connect(state, server(mb), c)) return failed(state, "login refused");
  // A slow statement is a figure to report, not a lost connection.
  c.set_timeout(1800);
  static bool filled[2] = {false, false}, treed[2] = {false, false};
  bool &done = filled[mb == 4];
  const int64_t n = bench_rows();
  if (!done) {
    c.exec("DROP TABLE IF EXISTS w");
    c.exec("DROP TABLE IF EXISTS u");
    c.exec("DROP TABLE IF EXISTS t");
    if (!ok(state, c.exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40))"), "create")) return false;
    if (!fill_t(state, c, n)) return false;
    if (!ok(state, c.exec("CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER)"), "create u")) return false;
    if (!ok(state, c.exec("INSERT INTO u SELECT a, b FROM t WHERE a <= " + num(n / 10)), "fill u")) return false;
    done = true;
  }
  if (tree && !treed[mb == 4]) {
    if (!ok(state, c.exec("CREATE TABLE w (a INTEGER PRIMARY KEY, p INTEGER)"), "create w")) return false;
    if (!ok(state, c.exec("INSERT INTO w SELECT a, TRUNC(a / 2) FROM t"), "fill w")) return false;
    if (!ok(state, c.exec("CREATE INDEX w_p ON w (p)"), "index w")) return false;
    treed[mb == 4] = true;
  }
  return true;
}

BenchPg &pg() {
  static BenchPg s("zamo_ops_pg");
  return s;
}

bool pg_run(benchmark::State &state, PgConn &c, const std::string &sql) {
  PgRes r = c.exec(sql);
  return r.ok() || failed(state, "PostgreSQL: " + r.error());
}

// A session to PostgreSQL with `work_mem` of `mb` megabytes; the same rows
// as ours loaded once (w, as ours, only for a case that reads it).
bool pg_session(benchmark::State &state, PgConn &c, int mb, bool tree) {
  if (!pg().ready()) {
    state.SkipWithError(pg().why().c_str());
    return false;
  }
  if (!c.open(pg(), num(mb) + "MB")) return failed(state, "PostgreSQL login: " + c.error());
  static bool done = false, treed = false;
  const std::string n = num(bench_rows());
  if (!done) {
    const std::string steps[] = {
        "CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40))",
        "CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER)",
        "INSERT INTO t SELECT g, " + n + " - g, 'key ' || (" + n + " - g) FROM generate_series(1, " + n + ") g",
        "INSERT INTO u SELECT a, b FROM t WHERE a <= " + num(bench_rows() / 10),
        "VACUUM ANALYZE",
    };
    for (const auto &s : steps)
      if (!pg_run(state, c, s)) return false;
    done = true;
  }
  if (tree && !treed) {
    for (const char *s : {"CREATE TABLE w (a INTEGER PRIMARY KEY, p INTEGER)", "INSERT INTO w SELECT a, a / 2 FROM t",
                          "CREATE INDEX w_p ON w (p)", "VACUUM ANALYZE w"})
      if (!pg_run(state, c, s)) return false;
    treed = true;
  }
  return true;
}

// One measured statement: its text for N rows and the iteration `i` (the
// lookups walk their keys), the rows it reads (for items/s), and the
// PostgreSQL text where it differs (a hint, a recursive query).
struct OpCase {
  const char *name;
  std::string (*sql)(int64_t n, int64_t i);
  int64_t (*items)(int64_t n);
  std::string (*pg_sql)(int64_t n, int64_t i) = nullptr;
  const char *pg_setup = nullptr;  // a session setting that picks the comparable plan
  bool spills = false;              // also run at the small memory size
  int64_t (*expect)(int64_t n) = nullptr;  // the rows of a right answer, when checked
  bool tree = false;                // reads w
};

int64_t all_rows(int64_t n) { return n; }
int64_t one_row(int64_t) { return 1; }
int64_t tenth(int64_t n) { return n / 10; }

// A key of 1..n spread by iteration so the lookups do not hit one block.
int64_t key_at(int64_t n, int64_t i) { return (i * 7919) % n + 1; }

std::string probe_list(int64_t n, int64_t i, int64_t k) {
  std::string s = "SELECT a, b FROM t WHERE a IN (";
  for (int64_t j = 0; j < k; ++j) s += (j ? ", " : "") + num(key_at(n, i * k + j));
  return s + ")";
}

const OpCase kCases[] = {
    // Scans through a filter passing 1, 50 and 100 % of the rows.
    {"Scan_Pass1", [](int64_t n, int64_t) { return "SELECT a, b, c FROM t WHERE b < " + num(n / 100); }, all_rows,
     nullptr, nullptr, false, [](int64_t n) { return n / 100; }},
    {"Scan_Pass50", [](int64_t n, int64_t) { return "SELECT a, b, c FROM t WHERE b < " + num(n / 2); }, all_rows,
     nullptr, nullptr, false, [](int64_t n) { return n / 2; }},
    {"Scan_Pass100", [](int64_t n, int64_t) { return "SELECT a, b, c FROM t WHERE b < " + num(n + 1); }, all_rows,
     nullptr, nullptr, false, all_rows},
    // Index lookups: one key, a range of 1,000 keys, probe batches.
    {"Lookup_Point", [](int64_t n, int64_t i) { return "SELECT b, c FROM t WHERE a = " + num(key_at(n, i)); },
     [](int64_t) -> int64_t { return 1; }},
    {"Lookup_Range1000",
     [](int64_t n, int64_t i) {
       int64_t k = key_at(n > 1000 ? n - 1000 : 1, i);
       return "SELECT a, b FROM t WHERE a BETWEEN " + num(k) + " AND " + num(k + 999);
     },
     [](int64_t) -> int64_t { return 1000; }},
    {"Lookup_Probe1", [](int64_t n, int64_t i) { return probe_list(n, i, 1); }, [](int64_t) -> int64_t { return 1; }},
    {"Lookup_Probe100", [](int64_t n, int64_t i) { return probe_list(n, i, 100); },
     [](int64_t) -> int64_t { return 100; }},
    {"Lookup_Probe10000", [](int64_t n, int64_t i) { return probe_list(n, i, 10000); },
     [](int64_t) -> int64_t { return 10000; }},
    // Sorts and a hash join.
    {"OrderBy_IntKey", [](int64_t, int64_t) -> std::string { return "SELECT a, b FROM t ORDER BY b"; }, all_rows,
     nullptr, nullptr, true, all_rows},
    {"OrderBy_TextKey", [](int64_t, int64_t) -> std::string { return "SELECT a, c FROM t ORDER BY c"; }, all_rows,
     nullptr, nullptr, true, all_rows},
    {"HashJoin",
     [](int64_t, int64_t) -> std::string {
       return "SELECT /*+ USE_HASH(x, y) */ x.a, y.a FROM t x, u y WHERE x.b = y.b";
     },
     all_rows, [](int64_t, int64_t) -> std::string { return "SELECT x.a, y.a FROM t x, u y WHERE x.b = y.b"; },
     "SET enable_mergejoin = off; SET enable_nestloop = off", true, tenth},
    // Grouping and duplicate removal.
    {"GroupBy_10",
     [](int64_t, int64_t) -> std::string { return "SELECT MOD(a, 10), COUNT(*), MAX(b) FROM t GROUP BY MOD(a, 10)"; },
     all_rows, nullptr, nullptr, true, [](int64_t n) { return std::min<int64_t>(n, 10); }},
    {"GroupBy_N", [](int64_t, int64_t) -> std::string { return "SELECT b, COUNT(*), MAX(a) FROM t GROUP BY b"; },
     all_rows, nullptr, nullptr, true, all_rows},
    // 1M groups whatever N (at 1M rows the same as GroupBy_N).
    {"GroupBy_1M",
     [](int64_t, int64_t) -> std::string {
       return "SELECT MOD(a, 1000000), COUNT(*), MAX(b) FROM t GROUP BY MOD(a, 1000000)";
     },
     all_rows, nullptr, nullptr, true, [](int64_t n) { return std::min<int64_t>(n, 1000000); }},
    {"Distinct", [](int64_t, int64_t) -> std::string { return "SELECT DISTINCT c FROM t"; }, all_rows, nullptr,
     nullptr, true, all_rows},
    {"Union", [](int64_t, int64_t) -> std::string { return "SELECT b FROM t UNION SELECT b FROM u"; }, all_rows,
     nullptr, nullptr, true, all_rows},
    // IN and NOT IN over a sub-query of all N rows.
    {"In_SubQuery",
     [](int64_t, int64_t) -> std::string { return "SELECT COUNT(*) FROM u WHERE b IN (SELECT b FROM t)"; }, all_rows,
     nullptr, nullptr, false, one_row},
    {"NotIn_SubQuery",
     [](int64_t n, int64_t) {
       return "SELECT COUNT(*) FROM u WHERE b NOT IN (SELECT b FROM t WHERE a > " + num(n / 2) + ")";
     },
     all_rows},
    // The other sub-query strategies as the row counts pick them: the
    // sub-query hashed under a large outer input (HashLink); the index of
    // the sub-query's table probed with a few outer rows' keys, and the
    // outer table's index probed with a few sub-query keys (IndexLink,
    // both directions). In_SubQuery above hashes the outer rows (swap).
    {"In_HashSub",
     [](int64_t, int64_t) -> std::string { return "SELECT COUNT(*) FROM t WHERE b IN (SELECT b FROM u)"; }, all_rows,
     nullptr, nullptr, false, one_row},
    {"In_IndexLink_Sub",
     [](int64_t n, int64_t i) {
       return "SELECT COUNT(*) FROM u WHERE b = " + num(n - key_at(n / 10, i)) + " AND a IN (SELECT a FROM t)";
     },
     [](int64_t) -> int64_t { return 1; }},
    {"In_IndexLink_Outer",
     [](int64_t n, int64_t i) {
       return "SELECT COUNT(*) FROM t WHERE a IN (SELECT a FROM u WHERE b = " + num(n - key_at(n / 10, i)) + ")";
     },
     [](int64_t) -> int64_t { return 1; }},
    // Moving frames of ten rows and of ten key values.
    {"Window_Rows",
     [](int64_t, int64_t) -> std::string {
       return "SELECT a, SUM(b) OVER (ORDER BY a ROWS BETWEEN 9 PRECEDING AND CURRENT ROW) FROM t";
     },
     all_rows},
    {"Window_Range",
     [](int64_t, int64_t) -> std::string {
       return "SELECT a, SUM(b) OVER (ORDER BY a RANGE BETWEEN 9 PRECEDING AND CURRENT ROW) FROM t";
     },
     all_rows},
    // The whole tree under its root; PostgreSQL walks it with a recursive query.
    {"ConnectBy",
     [](int64_t, int64_t) -> std::string { return "SELECT a, LEVEL FROM w START WITH a = 1 CONNECT BY PRIOR a = p"; },
     all_rows,
     [](int64_t, int64_t) -> std::string {
       return "WITH RECURSIVE r (a, lvl) AS (SELECT a, 1 FROM w WHERE a = 1 UNION ALL "
              "SELECT w.a, r.lvl + 1 FROM w JOIN r ON w.p = r.a) SELECT a, lvl FROM r";
     },
     nullptr, false, all_rows, true},
};

// A reply's row count against the case's expectation.
bool rows_right(benchmark::State &state, const OpCase &k, int64_t rows, const char *side) {
  if (!k.expect || rows == k.expect(bench_rows())) return true;
  return failed(state, std::string(side) + " returned " + num(rows) + " rows, not " + num(k.expect(bench_rows())));
}

// Arg 0: max_hash_mem of our server asked.
void run_ours(benchmark::State &state, const OpCase &k) {
  ZmClient c;
  if (!session(state, c, (int)state.range(0), k.tree)) return;
  const int64_t n = bench_rows();
  int64_t rows = 0, i = 0;
  for (auto _ : state) {
    ZmResult r = c.exec(k.sql(n, i++));
    if (!ok(state, r, "query")) return;
    rows = (int64_t)r.rows.size();
    if (!rows_right(state, k, rows, "the server")) return;
  }
  state.counters["rows_out"] = (double)rows;
  state.SetItemsProcessed(state.iterations() * k.items(n));
}

// Arg 0: work_mem in megabytes.
void run_pg(benchmark::State &state, const OpCase &k) {
  PgConn c;
  if (!pg_session(state, c, (int)state.range(0), k.tree)) return;
  if (k.pg_setup && !pg_run(state, c, k.pg_setup)) return;
  const int64_t n = bench_rows();
  int64_t rows = 0, i = 0;
  for (auto _ : state) {
    PgRes r = c.exec(k.pg_sql ? k.pg_sql(n, i) : k.sql(n, i));
    ++i;
    if (!r.ok()) {
      failed(state, "PostgreSQL: " + r.error());
      return;
    }
    rows = r.rows();
    if (!rows_right(state, k, rows, "PostgreSQL")) return;
  }
  state.counters["rows_out"] = (double)rows;
  state.SetItemsProcessed(state.iterations() * k.items(n));
}

// Each case on our servers, then on PostgreSQL at the same sizes: 32 MB,
// and 4 MB for the cases whose hash tables and sorts spill there.
const bool kRegistered = [] {
  for (const char *side : {"BM_", "BM_Pg_"}) {
    for (const OpCase &k : kCases) {
      const bool pg = side[3] == 'P';
      auto *b = benchmark::RegisterBenchmark((side + std::string(k.name)).c_str(), [&k, pg](benchmark::State &s) {
        pg ? run_pg(s, k) : run_ours(s, k);
      });
      b->Arg(32);
      if (k.spills) b->Arg(4);
      b->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

// Google Benchmark's own main, but a failed case fails the run.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}

// One run here at 1,000,000 rows (machine shared with other builds), ours
// against PostgreSQL, ms: scans passing 1 / 50 / 100 % 115 / 291 / 534
// against 69 / 195 / 321; ORDER BY INTEGER 661 against 526, VARCHAR 1,128 against 1,047;
// hash join 154 against 367; GROUP BY 10 groups 183 against 173; UNION 308
// against 1,097; IN 171 against 386; ROWS frame 1,007 against 661, RANGE
// frame 2,055 against 1,042; CONNECT BY 1,308 against 1,902 (recursive
// query); GROUP BY with N groups and DISTINCT 532 s and 338 s at
// max_hash_mem 32, 11.2 s and 5.0 s at 4, against 1.3 s and 1.4 s, while
// their hash tables kept the first bucket count. Growing with the groups
// (median of 3, machine loaded): GROUP BY N 589 / 690 ms, DISTINCT 951 /
// 527, UNION 371 / 1,065, GROUP BY 10 285 / 201 at 32 / 4, against
// PostgreSQL's 3,464 / 6,551, 1,695 / 2,747, 6,032 / 746, 260 / 1,767 ms
// (its own times varied 2-4x between runs). At 10M rows (about 15 minutes
// to load a server of ours), 32 MB: GROUP BY 10 2,020 against 1,249 ms,
// GROUP BY 1M groups 6,186 against 8,768, DISTINCT 9,112 against 16,294,
// UNION 6,388 against 4,183; at 4 MB the 1M groups (1040) and the 10M
// distinct rows (64) leave partitions too large for one level.
// With the row counts kept current (medians of three, ms): a point lookup
// 0.062 against 0.076, probe batches of 1, 100 and 10,000 keys 0.074 /
// 0.93 / 67 against 0.075 / 0.86 / 47; a 1,000-key range 131 against 0.49
// (a full scan: without column statistics a range is rated a tenth of the
// table); IN with the outer rows hashed 145 against 412, the sub-query
// hashed 106 against 315, NOT IN 121 against 295, the index link probing
// the sub-query's index 7.6 against 6.5 and the outer table's 7.0
// against 6.2.
// At 10M rows (median of 3, on a machine shared with other builds and
// tests, load average 40-90; loading a server of ours takes 9 to 40
// minutes, each heap block appended being synced), ms, ours at 32 / 4
// against PostgreSQL at 32MB / 4MB: ORDER BY INTEGER 12,074 / 8,897
// against 4,975 / 4,889 (2.4x / 1.8x), ORDER BY VARCHAR 17,368 / 13,721
// against 7,148 / 8,089 (2.4x / 1.7x), hash join of 1M x 10M rows 1,735 /
// 4,085 against 5,908 / 4,254. The sort's runs and passes (the same items
// sorted directly, sort_join_bench BM_Sort_SqlRows): INTEGER 5 runs and 3
// passes at 32, 39 runs and 6 passes at 4; VARCHAR 8 / 3 and 58 / 6. At
// 32 the server spent 39 % of its time in the in-memory quicksort, 27 % of
// it decoding both items' field tables per comparison; the first key is
// now decoded once per item (sort_join_bench: 15-20 % less sort CPU at
// 10M); our client alone takes 2.5 s of CPU to read the 10M rows against
// libpq's 0.9 s, and scanning and sending the rows is most of the rest.
// After it, at 1M rows (median of 3, loaded): ORDER BY INTEGER 736 / 879
// against 588 / 661, VARCHAR 1,590 / 1,582 against 1,000 / 956.
// Grouping at 10M: GROUP BY 10 groups 2,364 / 2,986 against 1,427 /
// 1,445, 1M groups 6,795 at 32 against 7,746 / 7,556, DISTINCT 8,889
// against 18,255 / 12,688, UNION 5,726 against 4,934 / 5,244; at 4 the 1M
// groups (1040) and the 10M distinct values of DISTINCT and UNION (64)
// leave partitions too large for one level.
// Now a partition too large for its table keeps what it holds and sorts
// the rest. At 10M rows, 4 MB (median of 3, load average 12-35, loading
// our server took about 5 minutes): GROUP BY 1M groups 11,914 against
// PostgreSQL's 7,101 ms (1.7x), DISTINCT 9,482 against 9,664, UNION 7,041
// against 4,601 (1.5x). Run as ZAMO_OPS_ROWS=10000000
// --benchmark_filter='BM_(Pg_)?(GroupBy_1M|Distinct|Union)/4/'
// --benchmark_repetitions=3 --benchmark_min_time=0.001.
// ORDER BY after the sort's key words (an integer key as a sign-flipped
// word, a text key by its first printable-ASCII collation weights, the
// collation deciding only on equal words) and the client's one allocation
// per row. At 1M rows, before / after on the same machine minutes apart
// (median of 3, load average 9-12), ms at 32 / 4: INTEGER 403 / 476 ->
// 292 / 327, VARCHAR 896 / 905 -> 484 / 547; the client's CPU 172 -> 132
// ms. At 10M rows (median of 3, load average 10-25), ours at 32 / 4
// against PostgreSQL at 32MB / 4MB: ORDER BY INTEGER 5,360 / 4,278
// against 3,472 / 3,749 (1.54x / 1.14x, before 2.4x / 1.8x), ORDER BY
// VARCHAR 5,713 / 7,370 against 5,731 / 5,772 (1.00x / 1.28x, before
// 2.4x / 1.7x); the client's CPU for 10M rows 1.4-1.9 s (2.5 s before).
