// DDL against a real server over TCP: CREATE TABLE with a primary key and
// a foreign key onto a parent (catalog rows, the key index's store, the
// constraint rows, the commit), beside the same table without keys; and
// CREATE INDEX on tables of 2^18 up to 2^21 rows, across the row count of
// 1,048,576 at which the builder may leave the serial road (this build
// always reads and inserts row by row on this node), in index rows per
// second (the DROP INDEX between runs is not timed).
//
// One server for the whole run in a fresh directory under $TMPDIR; the
// tables are filled by INSERT ... SELECT doubling.
//
// BM_Pg_* run the same statements on the same rows against a PostgreSQL
// server the run starts itself (bench_pg.h: loopback, fsync on, parallel
// workers off, its index build serial too); without PostgreSQL or
// libpq they report themselves skipped.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

BenchServer &server() {
  // The doubling inserts change more rows in one statement than the
  // default limit of a transaction allows.
  static BenchServer s("zamo_ddl_bench", "max_trans_modify = 0;\r\n");
  return s;
}

bool must(ZmClient &c, const std::string &sql, benchmark::State &state) {
  ZmResult r = c.exec(sql);
  if (r.ok()) return true;
  state.SkipWithError((sql + ": " + r.error).c_str());
  return false;
}

bool open_client(ZmClient &c, benchmark::State &state) {
  if (!server().ready()) {
    state.SkipWithError("the server did not start");
    return false;
  }
  c.set_timeout(600);
  if (c.connect(server().port()) && c.login("SYSDBA", "SYSDBA")) return true;
  state.SkipWithError("login refused");
  return false;
}

int g_table_no = 0;

// Argument 1: a primary key and a foreign key onto BPARENT; 0: no keys.
void BM_CreateTable(benchmark::State &state) {
  ZmClient c;
  if (!open_client(c, state)) return;
  bool keys = state.range(0) != 0;
  static bool parent = false;
  if (keys && !parent) {
    if (!must(c, "CREATE TABLE bparent (id INTEGER PRIMARY KEY, name VARCHAR(20))", state)) return;
    parent = true;
  }
  for (auto _ : state) {
    std::string name = "bt" + std::to_string(++g_table_no);
    std::string sql = keys ? "CREATE TABLE " + name +
                                 " (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES bparent (id), v VARCHAR(20))"
                           : "CREATE TABLE " + name + " (id INTEGER, pid INTEGER, v VARCHAR(20))";
    if (!must(c, sql, state)) return;
  }
  state.SetLabel(keys ? "PK + FK" : "no keys");
  state.counters["tables/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateTable)->Arg(0)->Arg(1)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: the row count, a power of two.
void BM_CreateIndex(benchmark::State &state) {
  ZmClient c;
  if (!open_client(c, state)) return;
  int64_t rows = state.range(0);
  std::string t = "bix" + std::to_string(rows);
  if (!must(c, "CREATE TABLE " + t + " (a INTEGER, b INTEGER)", state)) return;
  if (!must(c, "INSERT INTO " + t + " VALUES (0, 0)", state)) return;
  for (int64_t n = 1; n < rows; n *= 2)
    if (!must(c, "INSERT INTO " + t + " SELECT a + " + std::to_string(n) + ", b FROM " + t, state)) return;
  for (auto _ : state) {
    if (!must(c, "CREATE INDEX " + t + "_a ON " + t + " (a)", state)) return;
    state.PauseTiming();
    bool dropped = must(c, "DROP INDEX " + t + "." + t + "_a", state);
    state.ResumeTiming();
    if (!dropped) return;
  }
  must(c, "DROP TABLE " + t, state);
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CreateIndex)
    ->Arg(1 << 18)
    ->Arg(1 << 20)
    ->Arg(1 << 21)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BenchPg &pg() {
  static BenchPg s("zamo_ddl_pg");
  return s;
}

bool pg_must(PgConn &c, const std::string &sql, benchmark::State &state) {
  PgRes r = c.exec(sql);
  if (r.ok()) return true;
  state.SkipWithError(("PostgreSQL: " + sql + ": " + r.error()).c_str());
  return false;
}

bool pg_open(PgConn &c, benchmark::State &state) {
  if (!pg().ready()) {
    state.SkipWithError(pg().why().c_str());
    return false;
  }
  if (!c.open(pg(), "32MB")) {
    state.SkipWithError(("PostgreSQL login: " + c.error()).c_str());
    return false;
  }
  // Index builds may take workers of their own unless told not to.
  return pg_must(c, "SET max_parallel_maintenance_workers = 0", state);
}

void BM_Pg_CreateTable(benchmark::State &state) {
  PgConn c;
  if (!pg_open(c, state)) return;
  bool keys = state.range(0) != 0;
  static bool parent = false;
  if (keys && !parent) {
    if (!pg_must(c, "CREATE TABLE bparent (id INTEGER PRIMARY KEY, name VARCHAR(20))", state)) return;
    parent = true;
  }
  static int table_no = 0;
  for (auto _ : state) {
    std::string name = "bt" + std::to_string(++table_no);
    std::string sql = keys ? "CREATE TABLE " + name +
                                 " (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES bparent (id), v VARCHAR(20))"
                           : "CREATE TABLE " + name + " (id INTEGER, pid INTEGER, v VARCHAR(20))";
    if (!pg_must(c, sql, state)) return;
  }
  state.SetLabel(keys ? "PK + FK" : "no keys");
  state.counters["tables/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pg_CreateTable)->Arg(0)->Arg(1)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same rows as BM_CreateIndex, made by the same doubling.
void BM_Pg_CreateIndex(benchmark::State &state) {
  PgConn c;
  if (!pg_open(c, state)) return;
  int64_t rows = state.range(0);
  std::string t = "bix" + std::to_string(rows);
  if (!pg_must(c, "CREATE TABLE " + t + " (a INTEGER, b INTEGER)", state)) return;
  if (!pg_must(c, "INSERT INTO " + t + " VALUES (0, 0)", state)) return;
  for (int64_t n = 1; n < rows; n *= 2)
    if (!pg_must(c, "INSERT INTO " + t + " SELECT a + " + std::to_string(n) + ", b FROM " + t, state)) return;
  if (!pg_must(c, "VACUUM ANALYZE " + t, state)) return;
  for (auto _ : state) {
    if (!pg_must(c, "CREATE INDEX " + t + "_a ON " + t + " (a)", state)) return;
    state.PauseTiming();
    bool dropped = pg_must(c, "DROP INDEX " + t + "_a", state);
    state.ResumeTiming();
    if (!dropped) return;
  }
  pg_must(c, "DROP TABLE " + t, state);
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Pg_CreateIndex)
    ->Arg(1 << 18)
    ->Arg(1 << 20)
    ->Arg(1 << 21)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
