// PL calls against a real server over TCP, beside PostgreSQL's PL/pgSQL
// in the same run: a small stored function called from SQL (SELECT
// SUM(f(i)) over 2^20 rows, calls per second) and from PL (a stored
// procedure making 1000 calls, compiled once; calls per second), and
// package-variable reads (a procedure making 1000 reads of a package's
// variable; reads per second) against PostgreSQL's nearest per-session
// state, a custom setting read by current_setting.
//
// One server for the whole run in a fresh directory under $TMPDIR; the
// table is filled by INSERT ... SELECT doubling. Loops in PL land with the
// flow instructions, so this side's caller is 1000 calls written out;
// PostgreSQL's is a FOR loop; so are the reads.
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

#include <string>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int kRowsLog2 = 20;
constexpr int kRows = 1 << kRowsLog2;
constexpr int kPlCalls = 1000;
constexpr int kVarReads = 1000;

BenchServer &server() {
  static BenchServer s("zamo_pl_bench", "max_trans_modify = 0;\r\n");
  return s;
}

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
      if (!server().ready()) return skip("the server did not start");
      z_.set_timeout(600);
      if (!z_.connect(server().port()) || !z_.login("SYSDBA", "SYSDBA")) return skip("login refused");
    }
    static bool made[2] = {false, false};
    if (made[pg_]) return true;
    made[pg_] = true;
    return pg_ ? make_pg() : make_zamo();
  }

  bool must(const std::string &sql) {
    if (pg_) {
      PgRes r = p_.exec(sql);
      return r.ok() || skip("PostgreSQL: " + sql.substr(0, 80) + ": " + r.error());
    }
    ZmResult r = z_.exec(sql);
    return r.ok() || skip(sql.substr(0, 80) + ": " + r.error);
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
    return must(reader + "END");
  }
  bool make_pg() {
    return must("CREATE TABLE plb_t AS SELECT generate_series(1, " + std::to_string(kRows) + ") AS i") &&
           must("CREATE FUNCTION plb_f(n int) RETURNS int AS $$ BEGIN RETURN n; END $$ LANGUAGE plpgsql") &&
           must("CREATE PROCEDURE plb_caller() AS $$ DECLARE x int; BEGIN FOR k IN 1.." + std::to_string(kPlCalls) +
                " LOOP x := plb_f(1); END LOOP; END $$ LANGUAGE plpgsql") &&
           must("CREATE PROCEDURE plb_reader() AS $$ DECLARE x int; BEGIN FOR k IN 1.." + std::to_string(kVarReads) +
                " LOOP x := current_setting('plb.v')::int; END LOOP; END $$ LANGUAGE plpgsql");
  }
  bool skip(const std::string &why) {
    state_.SkipWithError(why.c_str());
    return false;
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
