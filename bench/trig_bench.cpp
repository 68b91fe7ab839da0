// Row triggers against a real server over TCP, beside PostgreSQL 15's
// PL/pgSQL row triggers in the same run: INSERT ... SELECT of 10^5 rows
// into a table with 0, 1 and 5 AFTER ROW triggers, and with one trigger
// whose WHEN lets half the rows through (rows per second).
//
// The bodies do one assignment to a local variable on both servers: what
// the firing itself costs (matching, the argument cells, entering and
// leaving the body). Bodies that insert a log row wait for SQL statements
// in PL code; the figures then change by the cost of the inserts.
//
// One server for the whole run in a fresh directory under $TMPDIR; the
// source table is filled by INSERT ... SELECT doubling; each pass first
// empties the target outside the timing. A reply with an error fails the
// run (exit status 1); PostgreSQL or libpq missing is a skip. Wall time
// decides (UseRealTime).
//
// Figures (load average near 6, one pass each): 0 triggers 117 ms for 10^5
// rows against PostgreSQL 15's 97; 1 trigger 128 against 138; 5 triggers
// 173 against 431; the WHEN that passes half 194 against 132 (the
// condition is evaluated through the constraint layer's evaluator, a frame
// per row).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int kRowsLog2 = 17;
constexpr int kRows = 100000;

bool g_failed = false;

BenchServer &server() {
  static BenchServer s("zamo_trig_bench", "max_trans_modify = 0;\r\n");
  return s;
}

BenchPg &pg() {
  static BenchPg s("zamo_trig_pg");
  return s;
}

// The cases: trigger count and whether the one trigger has a WHEN.
struct TrigCase {
  const char *table;
  int triggers;
  bool when;
};
constexpr TrigCase kCases[] = {{"trb_0", 0, false}, {"trb_1", 1, false}, {"trb_5", 5, false}, {"trb_w", 1, true}};

class TrigSession {
 public:
  TrigSession(bool on_pg, benchmark::State &state) : pg_(on_pg), state_(state) {}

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

 private:
  bool make_zamo() {
    if (!must("CREATE TABLE trb_src(a INT)") || !must("INSERT INTO trb_src VALUES (1)")) return false;
    for (int k = 0; k < kRowsLog2; ++k)
      if (!must("INSERT INTO trb_src SELECT a + " + std::to_string(1 << k) + " FROM trb_src")) return false;
    if (!must("DELETE FROM trb_src WHERE a > " + std::to_string(kRows))) return false;
    for (const TrigCase &c : kCases) {
      if (!must(std::string("CREATE TABLE ") + c.table + "(a INT)")) return false;
      for (int k = 0; k < c.triggers; ++k) {
        std::string name = std::string(c.table) + "_t" + std::to_string(k);
        std::string when = c.when ? " WHEN (MOD(NEW.a, 2) = 0)" : "";
        if (!must("CREATE TRIGGER " + name + " AFTER INSERT ON " + c.table + " FOR EACH ROW" + when +
                  " DECLARE x INTEGER; BEGIN x := 1; END"))
          return false;
      }
    }
    return true;
  }
  bool make_pg() {
    if (!must("CREATE TABLE trb_src AS SELECT generate_series(1, " + std::to_string(kRows) + ") AS a") ||
        !must("CREATE FUNCTION trb_f() RETURNS trigger AS $$ DECLARE x int; BEGIN x := 1; RETURN NULL; END $$ "
              "LANGUAGE plpgsql"))
      return false;
    for (const TrigCase &c : kCases) {
      if (!must(std::string("CREATE TABLE ") + c.table + "(a int)")) return false;
      for (int k = 0; k < c.triggers; ++k) {
        std::string name = std::string(c.table) + "_t" + std::to_string(k);
        std::string when = c.when ? " WHEN (NEW.a % 2 = 0)" : "";
        if (!must("CREATE TRIGGER " + name + " AFTER INSERT ON " + c.table + " FOR EACH ROW" + when +
                  " EXECUTE FUNCTION trb_f()"))
          return false;
      }
    }
    return true;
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

void insert_rows(benchmark::State &state, bool on_pg) {
  const TrigCase &c = kCases[state.range(0)];
  TrigSession s(on_pg, state);
  if (!s.open()) return;
  const std::string empty = std::string("DELETE FROM ") + c.table;
  const std::string fill = std::string("INSERT INTO ") + c.table + " SELECT a FROM trb_src";
  for (auto _ : state) {
    state.PauseTiming();
    bool ok = s.must(empty);
    state.ResumeTiming();
    if (!ok || !s.must(fill)) return;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(std::to_string(c.triggers) + (c.when ? " trigger, WHEN half" : " triggers"));
}

void BM_Zamo_InsertRowTriggers(benchmark::State &state) { insert_rows(state, false); }
void BM_Pg_InsertRowTriggers(benchmark::State &state) { insert_rows(state, true); }
BENCHMARK(BM_Zamo_InsertRowTriggers)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_InsertRowTriggers)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Google Benchmark's own main, but a failed case fails the run.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
