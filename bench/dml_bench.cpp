// Statements against a real server over loopback, as a client runs them:
// SELECT of a whole table (rows/s, MB/s of values received, and the time
// from sending the request to the first "R"), a one-row INSERT's round
// trip, an array INSERT of 1,000 parameter groups in one request
// (groups/s), and whole-table UPDATE and DELETE (rows/s). The client reads
// every reply in full; its own cost is part of the figures.
//
// Table t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40)) of N rows,
// N from ZAMO_DML_ROWS (default 50,000), filled once by doubling
// INSERT ... SELECT. One server for the run (max_trans_modify off, so a
// statement may change every row). A table holds at most one store's
// rows today (about 100,000 of these with the default 8 MB pieces), so the
// INSERT benchmarks start their table afresh now and then and DELETE
// deletes a fresh copy each pass (none of it timed).
//
// Last figures (a shared machine under load; the server at its defaults,
// commits synced), beside PostgreSQL 15.18 on the same machine right after:
// the same table and statements over loopback through pgbench (defaults,
// synchronous_commit on; 5 s each), the array INSERT as one INSERT of
// 1,000 VALUES rows, DELETE timed by psql on a fresh copy:
//
//   case                      ours                PostgreSQL
//   SELECT whole table        1.77M rows/s        3.22M rows/s (15.6 ms)
//   SELECT one row            79 us               89 us
//   INSERT one row            1,948 us            1,709 us
//   INSERT 1,000 groups       24.7k groups/s      47.0k rows/s
//   UPDATE whole table        709k rows/s         203k rows/s
//   DELETE whole table        522k rows/s         1.82M rows/s (27.5 ms)
//
// A statement reading its tables as it found them (its own changes left
// out) costs the whole-table UPDATE nothing measurable. Before and after
// that rule, the two servers run alternately on the same 4 cores
// (taskset), 6 runs of 8 repetitions each of 50,000 rows, a shared
// machine at load 8 to 40 (so slow outliers both ways): ms per statement,
// least / first quartile / median of the 48:
//
//   case                          before                 after
//   UPDATE whole table            56.9 / 84.8 / 120.0    56.7 / 65.7 / 103.5
//   UPDATE of own rows (OwnRows)  50.3 / 54.6 / 61.2     53.3 / 55.0 / 59.6
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t bench_rows() { return bench_env_rows("ZAMO_DML_ROWS", 50000); }

BenchServer &server() {
  static BenchServer s("zamo_dml_bench", "max_trans_modify = 0;\r\n");
  return s;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Drops `name` when it exists and makes it again from `cols`.
bool fresh_table(benchmark::State &state, ZmClient &c, const std::string &name, const std::string &cols) {
  c.exec("DROP TABLE IF EXISTS " + name);
  return bench_ok(state, c.exec("CREATE TABLE " + name + " " + cols), "create");
}

constexpr const char *kTwoInts = "(a INTEGER PRIMARY KEY, b INTEGER)";
constexpr int64_t kFreshEvery = 20000;  // rows inserted before a table is made afresh

// A logged-in session; the table is made and filled by the first one.
bool session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, server(), c)) return false;
  static bool filled = false;
  if (filled) return true;
  const int64_t n = bench_rows();
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 1, 'a row of the benchmark table, 38 bytes')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "t", "b, c", n)) return false;
  filled = true;
  return true;
}

void BM_Select_WholeTable(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  int64_t rows = 0, bytes = 0, first_ns = 0;
  for (auto _ : state) {
    int64_t t0 = now_ns();
    ZmResult r = c.exec("SELECT a, b, c FROM t");
    if (!bench_ok(state, r, "select")) return;
    first_ns += r.first_row_ns - t0;
    rows += (int64_t)r.rows.size();
    for (const auto &row : r.rows)
      for (const auto &v : row) bytes += v ? (int64_t)v->size() : 0;
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["first row us"] = (double)first_ns / 1e3 / (double)state.iterations();
}
BENCHMARK(BM_Select_WholeTable)->UseRealTime()->Unit(benchmark::kMillisecond);

// Time to the first row of a one-row result (the request's floor).
void BM_Select_OneRow(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  for (auto _ : state)
    if (!bench_ok(state, c.exec("SELECT a, b, c FROM t WHERE a = 5"), "select")) return;
}
BENCHMARK(BM_Select_OneRow)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One auto-committed row per request.
void BM_Insert_RoundTrip(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  if (!fresh_table(state, c, "ins1", kTwoInts)) return;
  int64_t k = 0;
  for (auto _ : state) {
    if (++k > kFreshEvery) {
      state.PauseTiming();
      bool made = fresh_table(state, c, "ins1", kTwoInts);
      state.ResumeTiming();
      if (!made) return;
      k = 1;
    }
    if (!bench_ok(state, c.exec("INSERT INTO ins1 VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ")"),
            "insert"))
      return;
  }
  state.counters["rows/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Insert_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The parameter block of `groups` rows of two INTEGER values (k, k) from
// `first` on: the first row with its descriptions, the rest in one chunk.
std::string int_groups(int64_t first, int groups) {
  auto be16 = [](int v) { return std::string{(char)(v >> 8), (char)v}; };
  auto val = [](int64_t v) { return ZmClient::be32(4) + ZmClient::be32((uint32_t)v); };
  std::string p = ZmClient::be32((uint32_t)groups << 16 | 2);
  for (int i = 0; i < 2; ++i) p += be16(0) + be16(0) + be16(5) + val(first);
  std::string chunk;
  for (int g = 1; g < groups; ++g)
    for (int i = 0; i < 2; ++i) chunk += std::string(1, (char)5) + val(first + g);
  if (groups > 1) p += ZmClient::be32((uint32_t)chunk.size()) + chunk;
  return p;
}

void BM_ArrayInsert_Groups(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const int groups = (int)state.range(0);
  const std::string name = "ins" + std::to_string(groups);
  if (!fresh_table(state, c, name, kTwoInts)) return;
  const std::string sql = "INSERT INTO " + name + " VALUES (?, ?)";
  int64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    bool made = next + groups <= kFreshEvery || fresh_table(state, c, name, kTwoInts);
    if (next + groups > kFreshEvery) next = 1;
    std::string params = int_groups(next, groups);
    next += groups;
    state.ResumeTiming();
    if (!made) return;
    ZmResult r = c.exec(sql, params);
    if (!bench_ok(state, r, "array insert")) return;
    if (r.count != groups) return state.SkipWithError("wrong group count");
  }
  state.counters["groups/s"] =
      benchmark::Counter((double)state.iterations() * (double)groups, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArrayInsert_Groups)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Update_WholeTable(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  int64_t rows = 0;
  for (auto _ : state) {
    ZmResult r = c.exec("UPDATE t SET b = b + 1");
    if (!bench_ok(state, r, "update")) return;
    rows += r.count;
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Update_WholeTable)->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole-table UPDATE of rows its own transaction changed in the
// statement before (not timed, nor is the COMMIT): every row it reads is
// its transaction's own, so for each version the statement asks which
// command wrote it (an earlier one: seen; its own: the version before).
void BM_Update_WholeTable_OwnRows(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool ok = bench_ok(state, c.exec("BEGIN"), "begin") && bench_ok(state, c.exec("UPDATE t SET b = b + 1"), "update");
    state.ResumeTiming();
    if (!ok) return;
    ZmResult r = c.exec("UPDATE t SET b = b + 1");
    state.PauseTiming();
    ok = bench_ok(state, r, "update") && bench_ok(state, c.exec("COMMIT"), "commit");
    state.ResumeTiming();
    if (!ok) return;
    rows += r.count;
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Update_WholeTable_OwnRows)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each pass deletes a fresh copy of the table (the copy is not timed).
void BM_Delete_WholeTable(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool made = fresh_table(state, c, "del", "(a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40))");
    ZmResult copy = c.exec("INSERT INTO del SELECT a, b, c FROM t");
    state.ResumeTiming();
    if (!made) return;
    if (!bench_ok(state, copy, "copy")) return;
    ZmResult r = c.exec("DELETE FROM del WHERE a > 0");
    if (!bench_ok(state, r, "delete")) return;
    rows += r.count;
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Delete_WholeTable)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
