// Compile throughput of the procedural compiler: lines per second of a
// generated 5,000-line routine. The routine has parameters, an autonomous
// pragma and exceptions, transaction statements with their savepoint
// items, 50 nested procedures of ten lines each, each called by the body
// before it is compiled (back-patched), an exception section, and
// variables with initial values that assignments of arithmetic and
// concatenation store into (the nested procedures reach them in their
// parent's frame); the mixture widens as more statement kinds compile. Each iteration parses
// the text with the clock stopped (compiling consumes the tree's
// declarations) and times the compilation alone, into a statement context
// reset after each.
//
// BM_CompileEmbeddedSql times a 5,000-line procedure of embedded SQL
// (UPDATE, INSERT, DELETE and SELECT ... INTO over a stand-in table, each
// naming the routine's variables), where the statements' analysis
// dominates.
//
// Figures are per line of source: `lines/s`, and `line_time`.
//
// Packages against a real server over TCP (one server for the run, in a
// fresh directory under $TMPDIR): a 5,000-line package body of 500
// members of ten lines each compiled by CREATE OR REPLACE PACKAGE BODY,
// and by the first DISASSEMBLE after a kill -9 restart (the open reads
// both texts and compiles them again; the restart is not timed). The lines
// are short: the two texts are kept in the package's row, which holds at
// most 60,000 bytes until large objects leave the row. BM_Pg_Functions
// creates the same 500 routines as PL/pgSQL functions on a PostgreSQL
// server the run starts itself (bench_pg.h) and calls each once, which is
// when PostgreSQL compiles them; without PostgreSQL or libpq it reports
// itself skipped. Figures in one run (a shared machine, wall time): CREATE
// OR REPLACE PACKAGE BODY 8.1 ms, the first open after a restart 25.6 ms,
// PostgreSQL's 500 CREATE FUNCTION and first calls 464 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_pg.h"
#include "bench_server.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_stmts.h"
#include "pl/compiler/compiler.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/cata_door.h"
#include "runtime/thd_init.h"
#include "sql/parser/keywords.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "tests/sql/absent_catalog.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

constexpr int kLines = 5000;
constexpr int kNested = 50;
constexpr int kNestedLines = 10;

// One body line; `i` picks the statement.
std::string body_line(int i) {
  switch (i % 9) {
    case 6: return "  x := x + 1;\n";
    case 7: return "  n := n * 2.5 - x;\n";
    case 8: return "  s := 'v' || x;\n";
    case 0: return "  SAVEPOINT s" + std::to_string(i) + ";\n";
    case 1: return "  NULL;\n";
    case 2: return "  ROLLBACK TO s" + std::to_string(i - 2) + ";\n";
    case 3: return "  COMMIT;\n";
    case 4: return "  BEGIN WORK;\n";
    default: return "  ROLLBACK;\n";
  }
}

// The routine and its line count (kLines).
std::string make_routine() {
  std::string s =
      "CREATE PROCEDURE bench_p(a INTEGER, b VARCHAR(20), c IN OUT BIGINT) IS\n"
      "  PRAGMA AUTONOMOUS_TRANSACTION;\n"
      "  e1 EXCEPTION;\n"
      "  e2 EXCEPTION 60001;\n"
      "  x INTEGER := 0;\n"
      "  n NUMERIC(18,4) := 1.5;\n"
      "  s VARCHAR(200) := 'start';\n"
      "BEGIN\n";
  int lines = 8;
  for (int k = 0; k < kNested; ++k, ++lines) s += "  q" + std::to_string(k) + ";\n";
  // Nested procedures: header, BEGIN, body lines, END.
  int nested_body = kNestedLines - 3;
  for (int k = 0; k < kNested; ++k) {
    s += "  PROCEDURE q" + std::to_string(k) + " IS\n  BEGIN\n";
    for (int i = 0; i < nested_body; ++i) s += body_line(i);
    s += "  END;\n";
    lines += kNestedLines;
  }
  const int tail = 5;  // EXCEPTION, three handlers and END
  for (int i = 0; lines < kLines - tail; ++i, ++lines) s += body_line(i);
  s += "EXCEPTION\n  WHEN e1 THEN COMMIT;\n  WHEN ERR_ABORT THEN ROLLBACK;\n"
       "  WHEN OTHERS THEN NULL;\nEND\n";
  return s;
}

struct CompileEnv {
  Thd thd;
  BinMem stmt;
  CompileEnv() {
    init_mem_mgr();
    init_lexer_keyword();
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_converts_map();
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    thd.client_cs = thd.db_cs = &zm_charset_utf8_general_ci;
    init_bin_mem(&stmt, 64 * 1024, false, nullptr);
    thd.curr_mem = &stmt;
  }
  ~CompileEnv() {
    thd.curr_mem = &thd.own_mem;
    stmt.clear(&stmt);
    thd_release(&thd);
  }
  ProcDef *parse(const char *text) {
    clear_error();
    LexInfo lex;
    lex_start(&lex, text, &zm_charset_utf8_general_ci);
    List *stmts = nullptr;
    if (psql_yyparse(&stmts, &lex) != 0 || !stmts || thd.parse_errors) return nullptr;
    return (ProcDef *)((CreProcedureStmt *)stmts->data.ptr)->proc;
  }
};

void BM_CompileRoutine(benchmark::State &state) {
  CompileEnv env;
  std::string text = make_routine();
  int32_t words = 0;
  for (auto _ : state) {
    state.PauseTiming();
    env.stmt.reset(&env.stmt);
    ProcDef *def = env.parse(text.c_str());
    state.ResumeTiming();
    if (!def) {
      state.SkipWithError("the routine does not parse");
      return;
    }
    Compiler c = compile(nullptr, def, text.c_str());
    if (env.thd.parse_errors) {
      state.SkipWithError(env.thd.parse_errors->text);
      return;
    }
    words = c.code_count;
    benchmark::DoNotOptimize(c.code);
  }
  double n = (double)state.iterations() * kLines;
  state.counters["lines/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["line_time"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["code_words"] = words;
}
BENCHMARK(BM_CompileRoutine)->Unit(benchmark::kMillisecond);

// One embedded statement a line; `i` picks it.
std::string sql_line(int i) {
  switch (i % 4) {
    case 0: return "  UPDATE t SET a = x WHERE b = y;\n";
    case 1: return "  INSERT INTO t (a, b) VALUES (x, y + 1);\n";
    case 2: return "  SELECT a, b INTO x, y FROM t WHERE a = x;\n";
    default: return "  DELETE FROM t WHERE b = y;\n";
  }
}

std::string make_sql_routine() {
  std::string s = "CREATE PROCEDURE bench_sql(p INTEGER) IS\n  x INTEGER := 0;\n  y INTEGER := p;\nBEGIN\n";
  for (int lines = 4; lines < kLines - 1; ++lines) s += sql_line(lines);
  return s + "END\n";
}

// The stand-in table t(a INTEGER, b INTEGER) that every table name opens,
// every right held.
CataTable *sql_bench_table() {
  static CataTable *t = [] {
    auto *tab = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
    tab->name = "T";
    tab->obj_id = 101;
    tab->col_num = 2;
    tab->cols = (CataCol *)mc_alloc0(g_mem, 2 * sizeof(CataCol));
    tab->cols[0].name = "A";
    tab->cols[1].name = "B";
    for (int i = 0; i < 2; ++i) tab->cols[i].prec = -1;
    return tab;
  }();
  return t;
}

void BM_CompileEmbeddedSql(benchmark::State &state) {
  CompileEnv env;
  // Each environment makes the type table anew: the columns take its records.
  for (int i = 0; i < 2; ++i) sql_bench_table()->cols[i].type = SysTypeI4;
  g_cata_door.open_table = [](int32_t, const char *, int, int32_t) { return sql_bench_table(); };
  g_cata_door.check_auth = [](int32_t, int32_t, int32_t, int32_t, int32_t, int, int) { return true; };
  g_cata_door.get_schema_id = [](int32_t, const char *) -> int32_t { return 1; };
  stand_in_absent_catalog();
  g_an_door.parse_plsql_param = parse_plsql_param;
  g_an_door.compile_state = compile_state;
  std::string text = make_sql_routine();
  int32_t words = 0;
  for (auto _ : state) {
    state.PauseTiming();
    env.stmt.reset(&env.stmt);
    ProcDef *def = env.parse(text.c_str());
    state.ResumeTiming();
    if (!def) {
      state.SkipWithError("the routine does not parse");
      return;
    }
    Compiler c = compile(nullptr, def, text.c_str());
    if (env.thd.parse_errors) {
      state.SkipWithError(env.thd.parse_errors->text);
      return;
    }
    words = c.code_count;
    benchmark::DoNotOptimize(c.code);
  }
  double n = (double)state.iterations() * kLines;
  state.counters["lines/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["line_time"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["code_words"] = words;
}
BENCHMARK(BM_CompileEmbeddedSql)->Unit(benchmark::kMillisecond);

constexpr int kMembers = 500;
constexpr int kMemberLines = 10;

// One member: header, a local, BEGIN, six statements, END.
std::string pack_member(int k) {
  return "PROCEDURE m" + std::to_string(k) +
         " IS\nx INT;\nBEGIN\nx:=1;\nx:=x*2;\nx:=x-1;\nn:=n+x;\nIF x>9 THEN x:=0;END IF;\nx:=n;\nEND;\n";
}

std::string pack_spec() {
  std::string s = "CREATE OR REPLACE PACKAGE bpk IS n INT:=0;";
  for (int k = 0; k < kMembers; ++k) s += "PROCEDURE m" + std::to_string(k) + ";";
  return s + "END";
}

std::string pack_body() {
  std::string s = "CREATE OR REPLACE PACKAGE BODY bpk IS\n";
  for (int k = 0; k < kMembers; ++k) s += pack_member(k);
  return s + "END\n";
}

BenchServer &pack_server() {
  static BenchServer s("zamo_pack_bench");
  return s;
}

bool pack_session(benchmark::State &state, ZmClient &c) {
  if (!pack_server().ready()) {
    state.SkipWithError("the server did not start");
    return false;
  }
  c.set_timeout(600);
  if (c.connect(pack_server().port()) && c.login("SYSDBA", "SYSDBA")) return true;
  state.SkipWithError("login refused");
  return false;
}

bool pack_must(benchmark::State &state, ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  if (r.ok()) return true;
  state.SkipWithError((sql.substr(0, 60) + ": " + r.error).c_str());
  return false;
}

// The package exists once, with a body, for both server benchmarks.
bool pack_made(benchmark::State &state, ZmClient &c) {
  static bool made = false;
  if (made) return true;
  made = pack_must(state, c, pack_spec()) && pack_must(state, c, pack_body());
  return made;
}

void pack_counters(benchmark::State &state) {
  double n = (double)state.iterations() * kMembers * kMemberLines;
  state.counters["lines/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["members"] = kMembers;
}

void BM_PackBodyCreate(benchmark::State &state) {
  ZmClient c;
  if (!pack_session(state, c) || !pack_made(state, c)) return;
  const std::string body = pack_body();
  for (auto _ : state)
    if (!pack_must(state, c, body)) return;
  pack_counters(state);
}
BENCHMARK(BM_PackBodyCreate)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_PackFirstOpenAfterRestart(benchmark::State &state) {
  {
    ZmClient c;
    if (!pack_session(state, c) || !pack_made(state, c)) return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    ZmClient c;
    bool up = pack_server().restart() && pack_session(state, c);
    state.ResumeTiming();
    if (!up) return;
    if (!pack_must(state, c, "DISASSEMBLE bpk")) return;
  }
  pack_counters(state);
}
BENCHMARK(BM_PackFirstOpenAfterRestart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BenchPg &pack_pg() {
  static BenchPg s("zamo_pack_pg");
  return s;
}

std::string pg_function(int k, int round) {
  std::string m = "m" + std::to_string(round) + "_" + std::to_string(k);
  return "CREATE FUNCTION " + m + "() RETURNS void AS $$\nDECLARE x INT; n INT:=0;\nBEGIN\nx:=1;\nx:=x*2;\nx:=x-1;\n"
         "n:=n+x;\nIF x>9 THEN x:=0;END IF;\nx:=n;\nEND;\n$$ LANGUAGE plpgsql";
}

void BM_Pg_Functions(benchmark::State &state) {
  if (!pack_pg().ready()) {
    state.SkipWithError(pack_pg().why().c_str());
    return;
  }
  PgConn c;
  if (!c.open(pack_pg(), "32MB")) {
    state.SkipWithError(("PostgreSQL login: " + c.error()).c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int k = 0; k < kMembers; ++k) {
      PgRes r = c.exec(pg_function(k, round));
      if (!r.ok()) {
        state.SkipWithError(("PostgreSQL: " + r.error()).c_str());
        return;
      }
    }
    for (int k = 0; k < kMembers; ++k) {
      PgRes r = c.exec("SELECT m" + std::to_string(round) + "_" + std::to_string(k) + "()");
      if (!r.ok()) {
        state.SkipWithError(("PostgreSQL: " + r.error()).c_str());
        return;
      }
    }
  }
  pack_counters(state);
}
BENCHMARK(BM_Pg_Functions)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
