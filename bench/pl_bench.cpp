// PL calls against a real server over TCP, beside PostgreSQL's PL/pgSQL
// in the same run: a small stored function called from SQL (SELECT
// SUM(f(i)) over 2^20 rows, calls per second) and from PL (a stored
// procedure making 1000 calls, compiled once; calls per second), and
// package-variable reads (a procedure making 1000 reads of a package's
// variable; reads per second) against PostgreSQL's nearest per-session
// state, a custom setting read by current_setting.
//
// Loops of one anonymous block (DO on PostgreSQL), nanoseconds per pass:
// integer arithmetic in a FOR loop (x := x + MOD(i, 7), and x := x + i * 7
// - i, over ZAMO_PL_LOOP_ITERS passes, default 10^7), a WHILE loop of
// compare-and-jumps (i := i + 1 while i < n), and appending one character
// to a text 10^5 and 2 * 10^5 times (a pass must cost the same at both
// sizes: growth linear, not quadratic). The server runs with
// g_max_loop_num 0. Figures (load average near 6, one run): MOD 219 ns a
// pass against PL/pgSQL's 56 (MOD is the SQL function, through NUMERIC:
// PL has no % operator), i * 7 - i 81 ns against 64, the WHILE loop 43
// against 77, an append 80 ns at both sizes against 3.2 and 9.2 us.
//
// SQL from PL, ZAMO_PL_LOOP_ITERS passes at most: a fetch loop summing a
// column (2^20 rows; FOR r IN SELECT on PostgreSQL) and the same rows by
// BULK COLLECT LIMIT 1000 into an index-by table, 10^5 static INSERTs
// in a procedure's loop (beside the same INSERTs sent one by one by the
// client), 10^4 EXECUTE IMMEDIATE of an INSERT with a bound value (EXECUTE
// ... USING), and 8 sessions calling one procedure of 100 INSERTs (each
// call its own committed transaction), whose plan they share. Figures
// (load average near 13, one run): the fetch loop 311 ns a row against
// 340 (another run 341 against 341, the bulk loop 412: its reads of the
// collection cost more than the FETCHes they replace); an INSERT 1.6 us against 2.6 (282 us from the client, a committed
// round trip each); an EXECUTE IMMEDIATE 5.0 us against 8.2; 8 sessions
// 890 calls a second against 3,800 (each call's commit waits for its own
// log flush here).
//
// One server for the whole run in a fresh directory under $TMPDIR; the
// table is filled by INSERT ... SELECT doubling. The call and read loops
// are written out on this side (1000 statements), FOR loops on
// PostgreSQL's.
//
// A reply with an error fails the run (exit status 1); PostgreSQL missing
// is a skip. The test command runs the loops small:
// ZAMO_PL_LOOP_ITERS=1000 with --benchmark_filter='Loop|Append'.
//
// BM_Pg_* run against a PostgreSQL server the run starts itself
// (bench_pg.h); without PostgreSQL or libpq they report themselves
// skipped. Wall time decides (UseRealTime): the client's CPU time is
// nothing. Figures (a shared machine, load average near 10; medians of
// three): from SQL 5.8 million calls per second (182 ms for 2^20 rows)
// against PostgreSQL 15's 3.0 million (350 ms); from PL 3.8 million
// (0.26 ms per 1000 calls, the CALL's round trip included) against 2.4
// million; package-variable reads 4.2 million per second (0.24 ms per
// 1000) against 3.4 million current_setting reads. Runs on this machine
// vary several times over with its load: compare figures of one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int kRowsLog2 = 20;
constexpr int kRows = 1 << kRowsLog2;
constexpr int kPlCalls = 1000;
constexpr int kVarReads = 1000;

BenchServer &server() {
  static BenchServer s("zamo_pl_bench", "max_trans_modify = 0;\r\ng_max_loop_num = 0;\r\n");
  return s;
}

int64_t loop_iters() {
  const char *e = getenv("ZAMO_PL_LOOP_ITERS");
  int64_t n = e && *e ? atoll(e) : 0;
  return n > 0 ? n : 10000000;
}

bool g_failed = false;

BenchPg &pg() {
  static BenchPg s("zamo_pl_pg");
  return s;
}

// A session to this server or to PostgreSQL with the table and the
// routines made once per process.
class PlSession {
 public:
  PlSession(bool on_pg, benchmark::State &state) : pg_(on_pg), state_(state) {}

  bool open() {
    if (pg_) {
      if (!pg().ready()) return skip(pg().why());
      if (!p_.open(pg(), "32MB")) return skip("PostgreSQL login: " + p_.error());
    } else {
      if (!server().ready()) return fail("the server did not start");
      z_.set_timeout(600);
      if (!z_.connect(server().port()) || !z_.login("SYSDBA", "SYSDBA")) return fail("login refused");
    }
    static bool made[2] = {false, false};
    if (made[pg_]) return true;
    made[pg_] = true;
    return pg_ ? make_pg() : make_zamo();
  }

  bool must(const std::string &sql) {
    if (pg_) {
      PgRes r = p_.exec(sql);
      return r.ok() || fail("PostgreSQL: " + sql.substr(0, 80) + ": " + r.error());
    }
    ZmResult r = z_.exec(sql);
    return r.ok() || fail(sql.substr(0, 80) + ": " + r.error);
  }
  // One block: an anonymous block here, a DO block on PostgreSQL, from
  // the declarations and the statements.
  bool block(const std::string &decl, const std::string &body) {
    std::string text = "DECLARE " + decl + " BEGIN " + body + " END";
    return must(pg_ ? "DO $$ " + text + " $$" : text);
  }

 private:
  bool make_zamo() {
    if (!must("CREATE TABLE plb_t(i INT)") || !must("INSERT INTO plb_t VALUES (1)")) return false;
    for (int k = 0; k < kRowsLog2; ++k)
      if (!must("INSERT INTO plb_t SELECT i + " + std::to_string(1 << k) + " FROM plb_t")) return false;
    if (!must("CREATE FUNCTION plb_f(n INT) RETURN INT IS BEGIN RETURN n; END")) return false;
    std::string caller = "CREATE PROCEDURE plb_caller IS x INT; BEGIN ";
    for (int k = 0; k < kPlCalls; ++k) caller += "x := plb_f(1); ";
    if (!must(caller + "END")) return false;
    if (!must("CREATE PACKAGE plb_pk IS v INT := 1; END plb_pk")) return false;
    std::string reader = "CREATE PROCEDURE plb_reader IS x INT; BEGIN ";
    for (int k = 0; k < kVarReads; ++k) reader += "x := plb_pk.v; ";
    if (!must(reader + "END")) return false;
    return must("CREATE TABLE plb_ins(i INT)") &&
           must("CREATE PROCEDURE plb_inserts(n INT) IS BEGIN FOR k IN 1..n LOOP INSERT INTO plb_ins VALUES (k); END LOOP; "
                "END");
  }
  bool make_pg() {
    return must("CREATE TABLE plb_t AS SELECT generate_series(1, " + std::to_string(kRows) + ") AS i") &&
           must("CREATE FUNCTION plb_f(n int) RETURNS int AS $$ BEGIN RETURN n; END $$ LANGUAGE plpgsql") &&
           must("CREATE PROCEDURE plb_caller() AS $$ DECLARE x int; BEGIN FOR k IN 1.." + std::to_string(kPlCalls) +
                " LOOP x := plb_f(1); END LOOP; END $$ LANGUAGE plpgsql") &&
           must("CREATE PROCEDURE plb_reader() AS $$ DECLARE x int; BEGIN FOR k IN 1.." + std::to_string(kVarReads) +
                " LOOP x := current_setting('plb.v')::int; END LOOP; END $$ LANGUAGE plpgsql") &&
           must("CREATE TABLE plb_ins(i int)") &&
           must("CREATE PROCEDURE plb_inserts(n int) AS $$ BEGIN FOR k IN 1..n LOOP INSERT INTO plb_ins VALUES (k); "
                "END LOOP; END $$ LANGUAGE plpgsql");
  }
  bool skip(const std::string &why) {
    state_.SkipWithError(why.c_str());
    return false;
  }
  bool fail(const std::string &why) {
    g_failed = true;
    return skip(why);
  }

  bool pg_;
  benchmark::State &state_;
  ZmClient z_;
  PgConn p_;
};

void sql_calls(benchmark::State &state, bool on_pg) {
  PlSession s(on_pg, state);
  if (!s.open()) return;
  for (auto _ : state)
    if (!s.must("SELECT SUM(plb_f(i)) FROM plb_t")) return;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void pl_calls(benchmark::State &state, bool on_pg) {
  PlSession s(on_pg, state);
  if (!s.open()) return;
  const char *call = on_pg ? "CALL plb_caller()" : "CALL plb_caller";
  for (auto _ : state)
    if (!s.must(call)) return;
  state.SetItemsProcessed(state.iterations() * kPlCalls);
}

void var_reads(benchmark::State &state, bool on_pg) {
  PlSession s(on_pg, state);
  if (!s.open()) return;
  // The session's own state, made before the first timed read.
  if (on_pg && !s.must("SET plb.v = '1'")) return;
  const char *call = on_pg ? "CALL plb_reader()" : "CALL plb_reader";
  if (!s.must(call)) return;
  for (auto _ : state)
    if (!s.must(call)) return;
  state.SetItemsProcessed(state.iterations() * kVarReads);
}

// A block of `passes` passes, timed whole; ns per pass as a counter.
void loop_block(benchmark::State &state, bool on_pg, const std::string &decl, const std::string &body,
                int64_t passes) {
  PlSession s(on_pg, state);
  if (!s.open()) return;
  double ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!s.block(decl, body)) return;
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ns_per_pass"] = ns / ((double)state.iterations() * (double)passes);
  state.SetItemsProcessed(state.iterations() * passes);
}

void int_loop_mod(benchmark::State &state, bool on_pg) {
  int64_t n = loop_iters();
  loop_block(state, on_pg, "x BIGINT := 0;", "FOR i IN 1.." + std::to_string(n) + " LOOP x := x + MOD(i, 7); END LOOP;",
             n);
}
void int_loop_arith(benchmark::State &state, bool on_pg) {
  int64_t n = loop_iters();
  loop_block(state, on_pg, "x BIGINT := 0;", "FOR i IN 1.." + std::to_string(n) + " LOOP x := x + i * 7 - i; END LOOP;",
             n);
}
void while_loop(benchmark::State &state, bool on_pg) {
  int64_t n = loop_iters();
  loop_block(state, on_pg, on_pg ? "i int := 0;" : "i INT := 0;",
             "WHILE i < " + std::to_string(n) + " LOOP i := i + 1; END LOOP;", n);
}
void appends(benchmark::State &state, bool on_pg) {
  int64_t n = state.range(0);
  loop_block(state, on_pg, on_pg ? "s text := '';" : "s VARCHAR := '';",
             "FOR i IN 1.." + std::to_string(n) + " LOOP s := s || 'x'; END LOOP;", n);
}

// SQL from PL, passes of ZAMO_PL_LOOP_ITERS at most: a cursor loop summing
// a column over the table's rows (2^20 at most), static INSERTs in a loop
// (10^5 at most; beside the same INSERTs sent one by one by the client),
// EXECUTE IMMEDIATE of an INSERT with a bound value (10^4 at most), and 8
// sessions calling one procedure of 100 INSERTs, whose plan they share.
int64_t sql_passes(int64_t cap) { return loop_iters() < cap ? loop_iters() : cap; }

void cursor_loop(benchmark::State &state, bool on_pg) {
  int64_t n = sql_passes(kRows);
  std::string q = "SELECT i FROM plb_t WHERE i <= " + std::to_string(n);
  if (on_pg)
    loop_block(state, true, "s bigint := 0; r record;", "FOR r IN " + q + " LOOP s := s + r.i; END LOOP;", n);
  else
    loop_block(state, false, "CURSOR cu IS " + q + "; s BIGINT := 0; x INT;",
               "OPEN cu; LOOP FETCH cu INTO x; EXIT WHEN cu%NOTFOUND; s := s + x; END LOOP; CLOSE cu;", n);
}

// The same rows 1000 at a time into an index-by table.
void bulk_fetch_loop(benchmark::State &state) {
  int64_t n = sql_passes(kRows);
  std::string q = "SELECT i FROM plb_t WHERE i <= " + std::to_string(n);
  loop_block(state, false,
             "TYPE it IS TABLE OF INT INDEX BY INT; v it; CURSOR cu IS " + q + "; s BIGINT := 0;",
             "OPEN cu; LOOP FETCH cu BULK COLLECT INTO v LIMIT 1000; FOR j IN 1..v.COUNT LOOP s := s + v(j); END LOOP; "
             "EXIT WHEN v.COUNT < 1000; END LOOP; CLOSE cu;",
             n);
}

// Inserts timed; the table emptied between the iterations.
void insert_runs(benchmark::State &state, bool on_pg, bool from_client) {
  PlSession s(on_pg, state);
  if (!s.open()) return;
  int64_t n = sql_passes(100000);
  double ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (from_client) {
      for (int64_t k = 1; k <= n; ++k)
        if (!s.must("INSERT INTO plb_ins VALUES (" + std::to_string(k) + ")")) return;
    } else if (!s.must(on_pg ? "CALL plb_inserts(" + std::to_string(n) + ")" : "EXECUTE plb_inserts(" + std::to_string(n) + ")")) {
      return;
    }
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    bool ok = s.must("DELETE FROM plb_ins");
    state.ResumeTiming();
    if (!ok) return;
  }
  state.counters["ns_per_insert"] = ns / ((double)state.iterations() * (double)n);
  state.SetItemsProcessed(state.iterations() * n);
}

void exec_imm_loop(benchmark::State &state, bool on_pg) {
  int64_t n = sql_passes(10000);
  std::string stmt = on_pg ? "EXECUTE 'INSERT INTO plb_ins VALUES ($1)' USING k;"
                           : "EXECUTE IMMEDIATE 'INSERT INTO plb_ins VALUES (?)' USING k;";
  loop_block(state, on_pg, on_pg ? "k int := 0;" : "k INT := 0;",
             "FOR j IN 1.." + std::to_string(n) + " LOOP k := j; " + stmt + " END LOOP; DELETE FROM plb_ins;", n);
}

// 8 sessions, each calling the procedure of 100 INSERTs as fast as it can
// for the iteration; calls per second over all of them.
void shared_plan_loop(benchmark::State &state, bool on_pg) {
  constexpr int kSessions = 8;
  int64_t calls = sql_passes(100) > 10 ? 10 : 1;
  std::vector<std::unique_ptr<PlSession>> ss;
  for (int i = 0; i < kSessions; ++i) {
    ss.push_back(std::make_unique<PlSession>(on_pg, state));
    if (!ss.back()->open()) return;
  }
  const std::string call = on_pg ? "CALL plb_inserts(100)" : "EXECUTE plb_inserts(100)";
  for (auto _ : state) {
    std::vector<std::thread> th;
    std::atomic<bool> ok{true};
    for (auto &p : ss)
      th.emplace_back([&, sess = p.get()] {
        for (int64_t k = 0; k < calls; ++k)
          if (!sess->must(call)) ok = false;
      });
    for (auto &t : th) t.join();
    if (!ok) return;
    state.PauseTiming();
    bool del = ss[0]->must("DELETE FROM plb_ins");
    state.ResumeTiming();
    if (!del) return;
  }
  state.SetItemsProcessed(state.iterations() * kSessions * calls);
}

void BM_Zamo_CursorLoop(benchmark::State &state) { cursor_loop(state, false); }
void BM_Pg_CursorLoop(benchmark::State &state) { cursor_loop(state, true); }
void BM_Zamo_BulkFetchLoop(benchmark::State &state) { bulk_fetch_loop(state); }
void BM_Zamo_InsertLoop(benchmark::State &state) { insert_runs(state, false, false); }
void BM_Zamo_InsertLoopFromClient(benchmark::State &state) { insert_runs(state, false, true); }
void BM_Pg_InsertLoop(benchmark::State &state) { insert_runs(state, true, false); }
void BM_Zamo_ExecImmLoop(benchmark::State &state) { exec_imm_loop(state, false); }
void BM_Pg_ExecImmLoop(benchmark::State &state) { exec_imm_loop(state, true); }
void BM_Zamo_SharedPlanLoop(benchmark::State &state) { shared_plan_loop(state, false); }
void BM_Pg_SharedPlanLoop(benchmark::State &state) { shared_plan_loop(state, true); }
BENCHMARK(BM_Zamo_CursorLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_CursorLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_BulkFetchLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_InsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_InsertLoopFromClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_InsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_ExecImmLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_ExecImmLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_SharedPlanLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_SharedPlanLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Zamo_IntLoopMod(benchmark::State &state) { int_loop_mod(state, false); }
void BM_Pg_IntLoopMod(benchmark::State &state) { int_loop_mod(state, true); }
void BM_Zamo_IntLoopArith(benchmark::State &state) { int_loop_arith(state, false); }
void BM_Pg_IntLoopArith(benchmark::State &state) { int_loop_arith(state, true); }
void BM_Zamo_WhileLoop(benchmark::State &state) { while_loop(state, false); }
void BM_Pg_WhileLoop(benchmark::State &state) { while_loop(state, true); }
void BM_Zamo_Append(benchmark::State &state) { appends(state, false); }
void BM_Pg_Append(benchmark::State &state) { appends(state, true); }
BENCHMARK(BM_Zamo_IntLoopMod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_IntLoopMod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_IntLoopArith)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_IntLoopArith)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_WhileLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_WhileLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_Append)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_Append)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Zamo_FunctionFromSql(benchmark::State &state) { sql_calls(state, false); }
void BM_Pg_FunctionFromSql(benchmark::State &state) { sql_calls(state, true); }
void BM_Zamo_FunctionFromPl(benchmark::State &state) { pl_calls(state, false); }
void BM_Pg_FunctionFromPl(benchmark::State &state) { pl_calls(state, true); }
void BM_Zamo_PackageVarReads(benchmark::State &state) { var_reads(state, false); }
void BM_Pg_SessionSettingReads(benchmark::State &state) { var_reads(state, true); }
BENCHMARK(BM_Zamo_FunctionFromSql)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_FunctionFromSql)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_FunctionFromPl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_FunctionFromPl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_PackageVarReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_SessionSettingReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Google Benchmark's own main, but a failed case fails the run.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
