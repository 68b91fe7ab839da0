// Planning time (`plan` alone: rights, path search, operator tree, compiled
// expressions, the DML node) of the statements a client sends most: a
// point SELECT, INSERT of one VALUES row, UPDATE and DELETE by key, over a
// stand-in catalog table t(a INT, b INT, c CHAR(10), d INT) of 10,000 rows
// with a unique B-tree index on a (the optimizer tests' table record), so
// "by key" goes through the index path search and the index scan's plan.
// Each iteration parses and analyses the statement afresh (planning
// rewrites the analysed tree in place) and times only the `plan` call.
//
// Beside PostgreSQL 15 (Debian 15.18, a fresh cluster, the same table with
// a PRIMARY KEY on a, 10,000 rows, ANALYZE run; "Planning Time" of EXPLAIN
// (SUMMARY) run from PL/pgSQL, median of 2,000 runs after 200 warm-up runs;
// it prints whole microseconds), one run on a shared, loaded machine
// (read as rough), microseconds:
//                     here (plan, RelWithDebInfo)   PostgreSQL (planning)
//   point SELECT               1.9 - 2.2                    7
//   INSERT VALUES              0.8 - 0.9                    3
//   UPDATE by key              1.8 - 2.0                    7
//   DELETE by key              1.3 - 1.4                    6
// The CPU column of a run is parse, analysis and planning together.
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/opt.h"
#include "sql/opt_stats_table.h"
#include "sql/plan/plan.h"
#include "sql_bench_env.h"
#include "types/registry.h"

namespace {

constexpr int64_t ROWS = 10000;

CataTable *stand_in_table() {
  static CataTable *t = [] {
    auto *tab = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
    tab->name = "T";
    tab->obj_id = 101;
    tab->db_id = 1;
    tab->schema_id = 1;
    tab->rows = ROWS;
    tab->col_num = 4;
    tab->cols = (CataCol *)mc_alloc0(g_mem, 4 * sizeof(CataCol));
    Table *rec = opt_stats_table(g_mem, ROWS, 1.0 / ROWS, 1.0);
    rec->db_id = 1;
    rec->obj_id = 101;
    opt_stats_index(g_mem, rec, "T_A", 0, true);
    tab->handle = rec;
    const char *names[4] = {"A", "B", "C", "D"};
    TType *types[4] = {SysTypeI4, SysTypeI4, SysTypeChar, SysTypeI4};
    for (int i = 0; i < 4; ++i) {
      tab->cols[i].name = names[i];
      tab->cols[i].type = types[i];
      tab->cols[i].prec = i == 2 ? 10 : -1;
      tab->cols[i].auto_mark = 'n';
    }
    return tab;
  }();
  return t;
}

// The statement thread as the planner finds it: the executor's thread
// state, database, schema and user 1.
struct PlanEnv : SqlBenchEnv {
  ExecThd ex{};
  PlanEnv() : SqlBenchEnv(stand_in_table) {
    thd.db_id = thd.schema_id = thd.user_id = 1;
    thd.exec = &ex;
  }
  ~PlanEnv() { thd.exec = nullptr; }

  Query *analyse(const char *text) {
    List *stmts = parse(text);
    if (!stmts) return nullptr;
    auto *s = (Node *)stmts->data.ptr;
    switch ((int)s->tag) {
      case T_SelectStmt: return parse_select(nullptr, s, 0, nullptr);
      case T_InsertStmt: return parse_insert(s, 0, nullptr);
      case T_UpdateStmt: return parse_update(s, 0, nullptr);
      case T_DeleteStmt: return parse_delete(s, 0, nullptr);
      default: return nullptr;
    }
  }
};

void run_plan(benchmark::State &state, const char *text) {
  PlanEnv env;
  for (auto _ : state) {
    DMLNode *n = nullptr;
    try {
      Query *q = env.analyse(text);
      if (!q) return state.SkipWithError("analysis failed");
      auto t0 = std::chrono::steady_clock::now();
      n = plan(&env.stmt, q);
      auto t1 = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    } catch (ZMEx &e) {
      return state.SkipWithError(curr_thd->err_msg[0] ? curr_thd->err_msg : "planning failed");
    }
    if (!n) return state.SkipWithError("no plan");
    benchmark::DoNotOptimize(n);
    env.stmt.reset(&env.stmt);
  }
}

void BM_Plan_PointSelect(benchmark::State &s) { run_plan(s, "SELECT a, b, c, d FROM t WHERE a = 7"); }
void BM_Plan_InsertValues(benchmark::State &s) { run_plan(s, "INSERT INTO t VALUES (7, 8, 'x', 9)"); }
void BM_Plan_UpdateByKey(benchmark::State &s) { run_plan(s, "UPDATE t SET b = b + 1 WHERE a = 7"); }
void BM_Plan_DeleteByKey(benchmark::State &s) { run_plan(s, "DELETE FROM t WHERE a = 7"); }

}  // namespace

BENCHMARK(BM_Plan_PointSelect)->UseManualTime();
BENCHMARK(BM_Plan_InsertValues)->UseManualTime();
BENCHMARK(BM_Plan_UpdateByKey)->UseManualTime();
BENCHMARK(BM_Plan_DeleteByKey)->UseManualTime();
