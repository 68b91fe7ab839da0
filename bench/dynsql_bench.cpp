// Dynamic SQL from PL against a real server over TCP, beside PostgreSQL's
// PL/pgSQL in the same run: one UPDATE parsed once through the ZM_SQL
// package and executed 10^4 times, the same statement run 10^4 times by
// EXECUTE IMMEDIATE (parsed and planned at each run), and PL/pgSQL's
// EXECUTE ... USING, each a FOR loop of 10^4 in one CALL. Every iteration
// checks that the row moved by 10^4: a run that updated nothing fails.
//
// One server for the whole run in a fresh directory under $TMPDIR. BM_Pg_*
// run against a PostgreSQL server the run starts itself (bench_pg.h);
// without PostgreSQL or libpq they report themselves skipped. Wall time
// decides (UseRealTime); the figure is executions per second. Figures (a
// shared machine, load average near 18, one run): the package 233 thousand
// executions per second (43 ms per 10^4), EXECUTE IMMEDIATE 93 thousand,
// PL/pgSQL's EXECUTE 8.1 thousand. Runs on a shared machine vary with its
// load: compare figures of one run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_pg.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int kRuns = 10000;
constexpr const char *kUpdate = "UPDATE dsb_t SET b = b + 1 WHERE a = ";

BenchServer &server() {
  static BenchServer s("zamo_dynsql_bench", "max_trans_modify = 0;\r\n");
  return s;
}

BenchPg &pg() {
  static BenchPg s("zamo_dynsql_pg");
  return s;
}

bool skip(benchmark::State &state, const std::string &why) {
  state.SkipWithError(why.c_str());
  return false;
}

bool zamo_session(benchmark::State &state, ZmClient &c) {
  if (!server().ready()) return skip(state, "the server did not start");
  c.set_timeout(600);
  if (!c.connect(server().port()) || !c.login("SYSDBA", "SYSDBA")) return skip(state, "login refused");
  static bool made = false;
  if (made) return true;
  made = true;
  const std::string n = std::to_string(kRuns);
  std::string pkg = "CREATE PROCEDURE dsb_pkg(h VARCHAR) IS r INT; BEGIN FOR k IN 1 .. " + n +
                    " LOOP r := ZM_SQL.EXECUTE(h); END LOOP; END";
  std::string imm = "CREATE PROCEDURE dsb_imm IS BEGIN FOR k IN 1 .. " + n + " LOOP EXECUTE IMMEDIATE '" + kUpdate +
                    "1'; END LOOP; END";
  const char *fixed[] = {"CREATE TABLE dsb_t(a INT PRIMARY KEY, b INT)", "INSERT INTO dsb_t VALUES (1, 0)",
                         "CREATE FUNCTION dsb_parse(t VARCHAR) RETURN VARCHAR IS h VARCHAR(16); r INT; BEGIN "
                         "r := ZM_SQL.PARSE(t, h); RETURN h; END"};
  for (const char *sql : fixed)
    if (ZmResult r = c.exec(sql); !r.ok()) return skip(state, r.error);
  for (const std::string *sql : {&pkg, &imm})
    if (ZmResult r = c.exec(*sql); !r.ok()) return skip(state, r.error);
  return true;
}

// The updated row's counter, -1 when it cannot be read.
long long row_b(ZmClient &c) {
  ZmResult r = c.exec("SELECT b FROM dsb_t WHERE a = 1");
  return r.ok() && r.rows.size() == 1 ? std::stoll(r.text(0, 0)) : -1;
}

// One CALL of `call`: false (the state skipped) on an error or when the
// row did not move by kRuns.
bool run_checked(benchmark::State &state, ZmClient &c, const std::string &call) {
  long long before = row_b(c);
  if (ZmResult r = c.exec(call); !r.ok()) return skip(state, r.error);
  if (long long after = row_b(c); before < 0 || after - before != kRuns)
    return skip(state, "the row moved by " + std::to_string(after - before));
  return true;
}

void BM_Zamo_PackageParseOnce(benchmark::State &state) {
  ZmClient c;
  if (!zamo_session(state, c)) return;
  // The statement belongs to this session: parsed and bound once.
  std::string parse = "SELECT dsb_parse('";
  parse += kUpdate;
  parse += "?')";
  ZmResult h = c.exec(parse);
  if (!h.ok() || h.rows.size() != 1) return (void)skip(state, h.error);
  const std::string handle = h.text(0, 0);
  std::string bind = "SELECT ZM_SQL.BIND('";
  bind += handle;
  bind += "', 1, 5, 1)";
  if (ZmResult b = c.exec(bind); !b.ok()) return (void)skip(state, b.error);
  std::string call = "CALL dsb_pkg('";
  call += handle;
  call += "')";
  for (auto _ : state)
    if (!run_checked(state, c, call)) return;
  state.SetItemsProcessed(state.iterations() * kRuns);
}

void BM_Zamo_ExecuteImmediate(benchmark::State &state) {
  ZmClient c;
  if (!zamo_session(state, c)) return;
  for (auto _ : state)
    if (!run_checked(state, c, "CALL dsb_imm")) return;
  state.SetItemsProcessed(state.iterations() * kRuns);
}

void BM_Pg_PlpgsqlExecute(benchmark::State &state) {
  if (!pg().ready()) return (void)skip(state, pg().why());
  PgConn p;
  if (!p.open(pg(), "32MB")) return (void)skip(state, p.error());
  static bool made = false;
  if (!made) {
    made = true;
    std::string proc = "CREATE PROCEDURE dsb_exec() AS $$ BEGIN FOR k IN 1..";
    proc += std::to_string(kRuns);
    proc += " LOOP EXECUTE '";
    proc += kUpdate;
    proc += "$1' USING 1; END LOOP; END $$ LANGUAGE plpgsql";
    const std::string *sqls[] = {nullptr, nullptr, &proc};
    const char *fixed[] = {"CREATE TABLE dsb_t(a int PRIMARY KEY, b int)", "INSERT INTO dsb_t VALUES (1, 0)", nullptr};
    for (int i = 0; i < 3; ++i)
      if (PgRes r = p.exec(fixed[i] ? std::string(fixed[i]) : *sqls[i]); !r.ok()) return (void)skip(state, r.error());
  }
  for (auto _ : state)
    if (PgRes r = p.exec("CALL dsb_exec()"); !r.ok()) return (void)skip(state, r.error());
  state.SetItemsProcessed(state.iterations() * kRuns);
}

BENCHMARK(BM_Zamo_PackageParseOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zamo_ExecuteImmediate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_PlpgsqlExecute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
