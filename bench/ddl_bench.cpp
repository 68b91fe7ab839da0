// DDL against a real server over TCP: CREATE TABLE with a primary key and
// a foreign key onto a parent (catalog rows, the key index's store, the
// constraint rows, the commit), beside the same table without keys; and
// CREATE INDEX on a table of 2^8 rows and on tables of 2^18 up to 2^21
// rows, across the row count of 1,048,576 at which the builder may leave
// the serial road (this build always reads and inserts row by row on this
// node), in index rows per second (the DROP INDEX between runs is not
// timed).
//
// One server for the whole run in a fresh directory under $TMPDIR; the
// tables are filled by INSERT ... SELECT doubling.
//
// BM_Pg_* run the same statements on the same rows against a PostgreSQL
// server the run starts itself (bench_pg.h: loopback, fsync on, parallel
// workers off, its index build serial too); without PostgreSQL or libpq
// they report themselves skipped. Last figures (a shared machine, load
// average near 40), ms per table: 4.2 / 5.1 (no keys / PK + FK) against
// PostgreSQL's 2.4 / 9.8 in the same run (on a quieter disk earlier, before
// the global store's entries were left to the write-back: 2.0 / 3.7
// against 1.4 / 2.5); CREATE INDEX over 2^8 rows 4.1 against 4.2 (102
// against 4.8 while the statement still ended with a full checkpoint: a
// small B-tree build on a node alone now leaves it to the checkpoint
// thread). The earlier 45 / 52 ms went to a new store's chunk written out
// as zeros when its data file grew, its records and its global store's
// entries written through, and two 10 ms pauses per new table for split
// notices no other node could send. CREATE INDEX over 2^18 rows was not
// run again: 626 against 97 before.
//
// BM_NextVal / BM_Pg_NextVal: one NEXTVAL per auto-committed statement of
// a sequence with blocks of one value ("SELECT bseq1.NEXTVAL FROM DUAL",
// "SELECT nextval('bseq1')"), values/s. Last figures, the two runs of
// each beside PostgreSQL in the same round: 790 / 761 against 4,758 /
// 6,850 while every block of one value waited for a log sync of its own;
// 2,835 / 6,198 against 4,371 / 6,556 since small blocks are logged 32
// values ahead. CREATE TABLE in the same session of runs (the disk shared
// and noisy): no keys 0.99 / 6.0 / 1.55 ms against 1.31 / 3.54 ms, PK +
// FK 5.9 / 4.8 / 2.5 ms against 2.1 / 21.4 ms; CREATE INDEX over 2^8 rows
// 1.03 / 4.7 ms against 1.26 / 6.8 ms; about two data syncs per table
// (strace: 377 fdatasync for 200 tables and the server's start).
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

BenchPg &pg() {
  static BenchPg s("zamo_ddl_pg");
  return s;
}

// A session to this server or to PostgreSQL; each statement that fails
// ends the benchmark with its text.
class DdlSession {
 public:
  DdlSession(bool on_pg, benchmark::State &state) : pg_(on_pg), state_(state) {}

  bool open() {
    if (pg_) {
      if (!pg().ready()) return skip(pg().why());
      if (!p_.open(pg(), "32MB")) return skip("PostgreSQL login: " + p_.error());
      // Index builds may take workers of their own unless told not to.
      return must("SET max_parallel_maintenance_workers = 0");
    }
    if (!server().ready()) return skip("the server did not start");
    z_.set_timeout(600);
    if (z_.connect(server().port()) && z_.login("SYSDBA", "SYSDBA")) return true;
    return skip("login refused");
  }

  bool must(const std::string &sql) {
    if (pg_) {
      PgRes r = p_.exec(sql);
      return r.ok() || skip("PostgreSQL: " + sql + ": " + r.error());
    }
    ZmResult r = z_.exec(sql);
    return r.ok() || skip(sql + ": " + r.error);
  }

  // The DROP INDEX text of each server.
  std::string drop_index(const std::string &t, const std::string &i) const {
    return pg_ ? "DROP INDEX " + i : "DROP INDEX " + t + "." + i;
  }

 private:
  bool skip(const std::string &why) {
    state_.SkipWithError(why.c_str());
    return false;
  }

  bool pg_;
  benchmark::State &state_;
  ZmClient z_;
  PgConn p_;
};

// Argument 1: a primary key and a foreign key onto BPARENT; 0: no keys.
void create_tables(benchmark::State &state, bool on_pg) {
  DdlSession c(on_pg, state);
  if (!c.open()) return;
  bool keys = state.range(0) != 0;
  static bool parent[2] = {false, false};
  if (keys && !parent[on_pg]) {
    if (!c.must("CREATE TABLE bparent (id INTEGER PRIMARY KEY, name VARCHAR(20))")) return;
    parent[on_pg] = true;
  }
  static int table_no[2] = {0, 0};
  for (auto _ : state) {
    std::string name = "bt" + std::to_string(++table_no[on_pg]);
    std::string sql = keys ? "CREATE TABLE " + name +
                                 " (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES bparent (id), v VARCHAR(20))"
                           : "CREATE TABLE " + name + " (id INTEGER, pid INTEGER, v VARCHAR(20))";
    if (!c.must(sql)) return;
  }
  state.SetLabel(keys ? "PK + FK" : "no keys");
  state.counters["tables/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Argument: the row count, a power of two.
void create_index(benchmark::State &state, bool on_pg) {
  DdlSession c(on_pg, state);
  if (!c.open()) return;
  int64_t rows = state.range(0);
  std::string t = "bix" + std::to_string(rows);
  if (!c.must("CREATE TABLE " + t + " (a INTEGER, b INTEGER)")) return;
  if (!c.must("INSERT INTO " + t + " VALUES (0, 0)")) return;
  for (int64_t n = 1; n < rows; n *= 2)
    if (!c.must("INSERT INTO " + t + " SELECT a + " + std::to_string(n) + ", b FROM " + t)) return;
  if (on_pg && !c.must("VACUUM ANALYZE " + t)) return;
  for (auto _ : state) {
    if (!c.must("CREATE INDEX " + t + "_a ON " + t + " (a)")) return;
    state.PauseTiming();
    bool dropped = c.must(c.drop_index(t, t + "_a"));
    state.ResumeTiming();
    if (!dropped) return;
  }
  c.must("DROP TABLE " + t);
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsIterationInvariantRate);
}

// One NEXTVAL per auto-committed statement of a sequence with blocks of
// one value, as a client numbering rows one by one would ask.
void next_vals(benchmark::State &state, bool on_pg) {
  DdlSession c(on_pg, state);
  if (!c.open()) return;
  static bool made[2] = {false, false};
  if (!made[on_pg] && !c.must("CREATE SEQUENCE bseq1 CACHE 1")) return;
  made[on_pg] = true;
  const std::string sql = on_pg ? "SELECT nextval('bseq1')" : "SELECT bseq1.NEXTVAL FROM DUAL";
  for (auto _ : state)
    if (!c.must(sql)) return;
  state.counters["values/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CreateTable(benchmark::State &state) { create_tables(state, false); }
void BM_Pg_CreateTable(benchmark::State &state) { create_tables(state, true); }
void BM_CreateIndex(benchmark::State &state) { create_index(state, false); }
void BM_Pg_CreateIndex(benchmark::State &state) { create_index(state, true); }
void BM_NextVal(benchmark::State &state) { next_vals(state, false); }
void BM_Pg_NextVal(benchmark::State &state) { next_vals(state, true); }

void table_runs(benchmark::internal::Benchmark *b) {
  b->Arg(0)->Arg(1)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void index_runs(benchmark::internal::Benchmark *b) {
  b->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 21)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}
// A small table: the creation's own costs (catalog rows, the new store,
// the commit) rather than the build.
void small_index_runs(benchmark::internal::Benchmark *b) {
  b->Arg(1 << 8)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_CreateTable)->Apply(table_runs);
BENCHMARK(BM_Pg_CreateTable)->Apply(table_runs);
BENCHMARK(BM_CreateIndex)->Apply(small_index_runs);
BENCHMARK(BM_Pg_CreateIndex)->Apply(small_index_runs);
BENCHMARK(BM_NextVal)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pg_NextVal)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateIndex)->Apply(index_runs);
BENCHMARK(BM_Pg_CreateIndex)->Apply(index_runs);

}  // namespace
