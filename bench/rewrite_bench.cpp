// ALTER TABLE changes that rewrite every row, over loopback: ADD COLUMN
// with a default, a type change (INTEGER to BIGINT) and DROP COLUMN on a
// table of INTEGER, BIGINT, VARCHAR(40) and INTEGER columns with a primary
// key, beside PostgreSQL's ALTER TABLE ... ALTER COLUMN TYPE and ADD COLUMN
// with a volatile default (both rewrite the table there) in the same run
// (skipped without libpq or a PostgreSQL installation). Each iteration
// rewrites a freshly loaded table (loading not timed) and checks its row
// count. Figures: seconds per rewrite and rows/s.
//
//   build/bench/rewrite_bench                               (1,000,000 rows)
//   ZAMO_REWRITE_BENCH_ROWS=10000000 build/bench/rewrite_bench
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_pg.h"
#include "bench/bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t rows() {
  const char *e = getenv("ZAMO_REWRITE_BENCH_ROWS");
  return e && *e ? atoll(e) : 1000000;
}

const std::vector<std::string> &lines() {
  static std::vector<std::string> l = [] {
    std::vector<std::string> out;
    int64_t n = rows();
    out.reserve((size_t)n);
    for (int64_t i = 0; i < n; ++i)
      out.push_back(std::to_string(i) + "," + std::to_string(i * 7) + ",name" + std::to_string(i % 10007) + "," +
                    std::to_string(i % 97) + ",");
    return out;
  }();
  return l;
}

BenchServer &server() {
  // 0 lifts the rebuild limit for the 10M case whatever the user.
  static BenchServer srv("zamo_rewrite_bench", "enable_stream_import = TRUE;\r\ntab_rebuild_limit = 0;\r\n");
  return srv;
}

const char *const kAlters[] = {
    "ALTER TABLE rw ADD COLUMN e INTEGER DEFAULT 7",
    "ALTER TABLE rw ALTER COLUMN c BIGINT",
    "ALTER TABLE rw DROP COLUMN v",
};
const char *const kNames[] = {"add_default", "type_change", "drop_column"};

void report(benchmark::State &state, int64_t n) {
  state.counters["rows/s"] = benchmark::Counter((double)state.iterations() * (double)n, benchmark::Counter::kIsRate);
}

// range(0): the change (kAlters).
void BM_ZamoRewrite(benchmark::State &state) {
  if (!server().ready()) return state.SkipWithError("server did not start");
  ZmClient c;
  c.set_timeout(7200);
  if (!c.connect(server().port()) || !c.login("SYSDBA", "SYSDBA")) return state.SkipWithError("no session");
  state.SetLabel(kNames[state.range(0)]);
  const int64_t n = rows();
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE rw");
    bool made = c.exec("CREATE TABLE rw (a INTEGER PRIMARY KEY, b BIGINT, v VARCHAR(40), c INTEGER)").ok();
    ZmStream st = c.stream_import("IMPORT TABLE rw FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','",
                                  0, lines());
    state.ResumeTiming();
    if (!made || !st.result.ok()) return state.SkipWithError("load failed");
    ZmResult r = c.exec(kAlters[state.range(0)]);
    if (!r.ok()) return state.SkipWithError(("ALTER failed: " + r.error).c_str());
    state.PauseTiming();
    ZmResult k = c.exec("SELECT COUNT(*) FROM rw");
    state.ResumeTiming();
    if (!k.ok() || k.rows.empty() || k.text(0, 0) != std::to_string(n)) return state.SkipWithError("wrong row count");
  }
  report(state, n);
}
BENCHMARK(BM_ZamoRewrite)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// range(0): 0 ADD COLUMN with a volatile default, 1 ALTER COLUMN TYPE.
void BM_PgRewrite(benchmark::State &state) {
  static BenchPg pg("zamo_rewrite_pg");
  if (!pg.ready()) return state.SkipWithError(pg.why().c_str());
  PgConn c;
  if (!c.open(pg, "256MB")) return state.SkipWithError(c.error().c_str());
  const char *const alters[] = {"ALTER TABLE rw ADD COLUMN e INTEGER DEFAULT (random() * 0 + 7)::int",
                                "ALTER TABLE rw ALTER COLUMN c TYPE BIGINT"};
  state.SetLabel(state.range(0) == 0 ? "add_volatile_default" : "type_change");
  const int64_t n = rows();
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE IF EXISTS rw");
    bool made = c.exec("CREATE TABLE rw (a INTEGER PRIMARY KEY, b BIGINT, v VARCHAR(40), c INTEGER)").ok() &&
                c.exec("INSERT INTO rw SELECT i, i * 7, 'name' || (i % 10007), i % 97 FROM generate_series(0, " +
                       std::to_string(n - 1) + ") i")
                    .ok();
    state.ResumeTiming();
    if (!made) return state.SkipWithError("load failed");
    if (!c.exec(alters[state.range(0)]).ok()) return state.SkipWithError("ALTER failed");
  }
  report(state, n);
}
BENCHMARK(BM_PgRewrite)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
