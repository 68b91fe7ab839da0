// Query analysis cost beside parsing the same text, and its growth with
// size: a select list of n distinct targets (b + 1, b + 2, ...), a WHERE
// clause of n AND-ed comparisons, and a CASE of n branches, each over one
// table of a stand-in catalog. The shared-expression list is searched
// linearly before each new node, so analysis grows faster than parsing;
// the ratio of the two rows at n and 2n shows by how much.
//
// Then typical statements through their analysers, each beside parsing
// alone: a point SELECT, INSERT of 1 and 1,000 rows, UPDATE by key, a
// three-way join and IN over 10,000 constants.
#include <benchmark/benchmark.h>

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/analyze/analyze.h"
#include "sql_bench_env.h"

namespace {

CataTable *bench_table() {
  static CataTable *t = [] {
    auto *tab = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
    tab->name = "T";
    tab->obj_id = 101;
    tab->col_num = 2;
    tab->cols = (CataCol *)mc_alloc0(g_mem, 2 * sizeof(CataCol));
    tab->cols[0].name = "A";
    tab->cols[0].type = SysTypeI4;
    tab->cols[0].prec = -1;
    tab->cols[1].name = "B";
    tab->cols[1].type = SysTypeI4;
    tab->cols[1].prec = -1;
    return tab;
  }();
  return t;
}

struct AnalyzeEnv : SqlBenchEnv {
  AnalyzeEnv() : SqlBenchEnv(bench_table) {}

  // A whole statement through its analyser, as the dispatcher runs it.
  bool analyse_stmt(const char *text) {
    List *stmts = parse(text);
    if (!stmts) return false;
    auto *s = (Node *)stmts->data.ptr;
    try {
      switch ((int)s->tag) {
        case T_SelectStmt: parse_select(nullptr, s, 0, nullptr); break;
        case T_InsertStmt: parse_insert(s, 0, nullptr); break;
        case T_UpdateStmt: parse_update(s, 0, nullptr); break;
        default: return false;
      }
    } catch (ZMEx &) {
      return false;
    }
    return true;
  }

  // FROM, targets and WHERE, as the SELECT analyser runs them.
  bool analyse(const char *text) {
    List *stmts = parse(text);
    if (!stmts) return false;
    auto *s = (SelectStmt *)stmts->data.ptr;
    try {
      Query *q = make_query(QK_SELECT, nullptr, 0);
      q->level = q;
      q->read_only = 1;
      parse_from_clause(q, s->from, 0);
      q->phase = PH_TARGETS;
      for (List *c = s->targets; c; c = c->next)
        q->targets = lappend(q->targets, parse_expr(q, ((TargetItem *)c->data.ptr)->val));
      q->phase = PH_WHERE;
      if (s->where) q->where = parse_expr(q, s->where);
    } catch (ZMEx &) {
      return false;
    }
    return true;
  }
};

std::string wide_targets(int n) {
  std::string s = "SELECT ";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ", b + " : "b + ") + std::to_string(i);
  return s + " FROM t";
}

std::string long_and(int n) {
  std::string s = "SELECT a FROM t WHERE ";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? " AND b <> " : "b <> ") + std::to_string(i);
  return s;
}

std::string big_case(int n) {
  std::string s = "SELECT CASE";
  for (int i = 1; i <= n; ++i) s += " WHEN b = " + std::to_string(i) + " THEN " + std::to_string(i);
  return s + " ELSE 0 END FROM t";
}

template <std::string (*Make)(int), bool Analyse>
void BM_Shape(benchmark::State &state) {
  AnalyzeEnv env;
  std::string text = Make((int)state.range(0));
  for (auto _ : state) {
    bool ok = Analyse ? env.analyse(text.c_str()) : env.parse(text.c_str()) != nullptr;
    if (!ok) {
      state.SkipWithError("analysis failed");
      break;
    }
    env.stmt.reset(&env.stmt);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * text.size()));
}

BENCHMARK(BM_Shape<wide_targets, false>)->Name("Parse/targets")->Arg(500)->Arg(1000);
BENCHMARK(BM_Shape<wide_targets, true>)->Name("Analyse/targets")->Arg(500)->Arg(1000);
BENCHMARK(BM_Shape<long_and, false>)->Name("Parse/and")->Arg(1000)->Arg(2000);
BENCHMARK(BM_Shape<long_and, true>)->Name("Analyse/and")->Arg(1000)->Arg(2000);
BENCHMARK(BM_Shape<big_case, false>)->Name("Parse/case")->Arg(250)->Arg(500);
BENCHMARK(BM_Shape<big_case, true>)->Name("Analyse/case")->Arg(250)->Arg(500);


// Typical statements, each parsed alone and parsed and analysed.
std::string point_select(int) { return "SELECT a, b FROM t WHERE a = 7"; }
std::string insert_rows(int n) {
  std::string s = "INSERT INTO t VALUES ";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i + 1) + ")";
  return s;
}
std::string update_by_key(int) { return "UPDATE t SET b = b + 1 WHERE a = 7"; }
std::string three_way_join(int) {
  return "SELECT x.a, y.b, z.a FROM t x, t y, t z WHERE x.a = y.a AND y.b = z.b AND z.a > 5";
}
std::string in_list(int n) {
  std::string s = "SELECT a FROM t WHERE b IN (";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ", " : "") + std::to_string(i);
  return s + ")";
}

template <std::string (*Make)(int), bool Analyse>
void BM_Stmt(benchmark::State &state) {
  AnalyzeEnv env;
  std::string text = Make((int)state.range(0));
  for (auto _ : state) {
    bool ok = Analyse ? env.analyse_stmt(text.c_str()) : env.parse(text.c_str()) != nullptr;
    if (!ok) {
      state.SkipWithError("analysis failed");
      break;
    }
    env.stmt.reset(&env.stmt);
  }
}

}  // namespace

BENCHMARK(BM_Stmt<point_select, false>)->Name("Parse/point_select")->Arg(1);
BENCHMARK(BM_Stmt<point_select, true>)->Name("Analyse/point_select")->Arg(1);
BENCHMARK(BM_Stmt<insert_rows, false>)->Name("Parse/insert")->Arg(1)->Arg(1000);
BENCHMARK(BM_Stmt<insert_rows, true>)->Name("Analyse/insert")->Arg(1)->Arg(1000);
BENCHMARK(BM_Stmt<update_by_key, false>)->Name("Parse/update_by_key")->Arg(1);
BENCHMARK(BM_Stmt<update_by_key, true>)->Name("Analyse/update_by_key")->Arg(1);
BENCHMARK(BM_Stmt<three_way_join, false>)->Name("Parse/join3")->Arg(1);
BENCHMARK(BM_Stmt<three_way_join, true>)->Name("Analyse/join3")->Arg(1);
BENCHMARK(BM_Stmt<in_list, false>)->Name("Parse/in_list")->Arg(10000);
BENCHMARK(BM_Stmt<in_list, true>)->Name("Analyse/in_list")->Arg(10000);
