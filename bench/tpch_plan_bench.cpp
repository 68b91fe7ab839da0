// Planning time of TPC-H-shaped queries over stand-in records of the eight
// TPC-H tables at scale factor 1 (row counts, a unique B-tree index on each
// primary key's first column), with the time split between the path search
// (the optimizer's `path_one_qry` / `path_setop`, timed around the door
// calls, outermost call only) and the rest of `plan`: rights, operator
// trees, compiled expressions and the DML node. Each iteration analyses the
// statement afresh (planning rewrites the analysed tree in place) and times
// only the `plan` call; the counters give microseconds per plan.
//
// The statements keep the joins, filters, grouping, ordering and
// sub-queries of the TPC-H queries they are named after; dates are written
// as CAST('...' AS DATE) and interval arithmetic is folded into the dates.
//
// One run on a shared, loaded machine (RelWithDebInfo; read as rough),
// microseconds per plan, path search / the rest of planning:
//   Q1 0.9 / 2.9   Q2 26.5 / 7.7   Q3 4.5 / 3.2   Q5 106 / 6.6
//   Q6 10.3 / 1.4  Q10 14.8 / 5.8  Q18 7.0 / 4.4
#include <benchmark/benchmark.h>

#include <strings.h>

#include <chrono>
#include <cstring>
#include <initializer_list>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "sql/analyze/analyze.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_door.h"
#include "sql_bench_env.h"
#include "types/registry.h"

namespace {

struct Col {
  const char *name;
  TType **type;
  int32_t prec;
};

struct TabDef {
  const char *name;
  int64_t rows;
  std::initializer_list<Col> cols;
};

constexpr int32_t MONEY = 15 << 16 | 2;

const TabDef kTables[] = {
    {"REGION", 5, {{"R_REGIONKEY", &SysTypeI4, -1}, {"R_NAME", &SysTypeChar, 25}, {"R_COMMENT", &SysTypeChar, 152}}},
    {"NATION",
     25,
     {{"N_NATIONKEY", &SysTypeI4, -1},
      {"N_NAME", &SysTypeChar, 25},
      {"N_REGIONKEY", &SysTypeI4, -1},
      {"N_COMMENT", &SysTypeChar, 152}}},
    {"SUPPLIER",
     10000,
     {{"S_SUPPKEY", &SysTypeI4, -1},
      {"S_NAME", &SysTypeChar, 25},
      {"S_ADDRESS", &SysTypeChar, 40},
      {"S_NATIONKEY", &SysTypeI4, -1},
      {"S_PHONE", &SysTypeChar, 15},
      {"S_ACCTBAL", &SysTypeNum, MONEY},
      {"S_COMMENT", &SysTypeChar, 101}}},
    {"CUSTOMER",
     150000,
     {{"C_CUSTKEY", &SysTypeI4, -1},
      {"C_NAME", &SysTypeChar, 25},
      {"C_ADDRESS", &SysTypeChar, 40},
      {"C_NATIONKEY", &SysTypeI4, -1},
      {"C_PHONE", &SysTypeChar, 15},
      {"C_ACCTBAL", &SysTypeNum, MONEY},
      {"C_MKTSEGMENT", &SysTypeChar, 10},
      {"C_COMMENT", &SysTypeChar, 117}}},
    {"PART",
     200000,
     {{"P_PARTKEY", &SysTypeI4, -1},
      {"P_NAME", &SysTypeChar, 55},
      {"P_MFGR", &SysTypeChar, 25},
      {"P_BRAND", &SysTypeChar, 10},
      {"P_TYPE", &SysTypeChar, 25},
      {"P_SIZE", &SysTypeI4, -1},
      {"P_CONTAINER", &SysTypeChar, 10},
      {"P_RETAILPRICE", &SysTypeNum, MONEY},
      {"P_COMMENT", &SysTypeChar, 23}}},
    {"PARTSUPP",
     800000,
     {{"PS_PARTKEY", &SysTypeI4, -1},
      {"PS_SUPPKEY", &SysTypeI4, -1},
      {"PS_AVAILQTY", &SysTypeI4, -1},
      {"PS_SUPPLYCOST", &SysTypeNum, MONEY},
      {"PS_COMMENT", &SysTypeChar, 199}}},
    {"ORDERS",
     1500000,
     {{"O_ORDERKEY", &SysTypeI8, -1},
      {"O_CUSTKEY", &SysTypeI4, -1},
      {"O_ORDERSTATUS", &SysTypeChar, 1},
      {"O_TOTALPRICE", &SysTypeNum, MONEY},
      {"O_ORDERDATE", &SysTypeDate, -1},
      {"O_ORDERPRIORITY", &SysTypeChar, 15},
      {"O_CLERK", &SysTypeChar, 15},
      {"O_SHIPPRIORITY", &SysTypeI4, -1},
      {"O_COMMENT", &SysTypeChar, 79}}},
    {"LINEITEM",
     6000000,
     {{"L_ORDERKEY", &SysTypeI8, -1},
      {"L_PARTKEY", &SysTypeI4, -1},
      {"L_SUPPKEY", &SysTypeI4, -1},
      {"L_LINENUMBER", &SysTypeI4, -1},
      {"L_QUANTITY", &SysTypeNum, MONEY},
      {"L_EXTENDEDPRICE", &SysTypeNum, MONEY},
      {"L_DISCOUNT", &SysTypeNum, MONEY},
      {"L_TAX", &SysTypeNum, MONEY},
      {"L_RETURNFLAG", &SysTypeChar, 1},
      {"L_LINESTATUS", &SysTypeChar, 1},
      {"L_SHIPDATE", &SysTypeDate, -1},
      {"L_COMMITDATE", &SysTypeDate, -1},
      {"L_RECEIPTDATE", &SysTypeDate, -1},
      {"L_SHIPINSTRUCT", &SysTypeChar, 25},
      {"L_SHIPMODE", &SysTypeChar, 10},
      {"L_COMMENT", &SysTypeChar, 44}}},
};
constexpr int kTableNum = sizeof kTables / sizeof kTables[0];

// The catalog's view of one table and the table record the optimizer reads
// (row count, column types, the key index with a distinct first column).
CataTable *make_table(const TabDef &d, int32_t id) {
  int n = (int)d.cols.size();
  auto *rec = (Table *)mc_alloc0(g_mem, sizeof(Table));
  rec->db_id = 1;
  rec->obj_id = id;
  rec->row_num = d.rows;
  rec->field_num = n;
  rec->fields = (FieldInfo *)mc_alloc0(g_mem, (uint32_t)(sizeof(FieldInfo) * (size_t)n));
  auto *tab = (CataTable *)mc_alloc0(g_mem, sizeof(CataTable));
  tab->name = d.name;
  tab->obj_id = id;
  tab->db_id = 1;
  tab->schema_id = 1;
  tab->rows = d.rows;
  tab->col_num = n;
  tab->cols = (CataCol *)mc_alloc0(g_mem, (uint32_t)(sizeof(CataCol) * (size_t)n));
  int i = 0;
  for (const Col &c : d.cols) {
    rec->fields[i].name = c.name;
    rec->fields[i].type = *c.type;
    rec->fields[i].type_id = (*c.type)->type_id;
    rec->fields[i].len = c.prec;
    rec->fields[i].repet_rate = i == 0 ? 1.0 / (double)d.rows : 0.01;
    rec->fields[i].dispersion = 1.0;
    tab->cols[i].name = c.name;
    tab->cols[i].type = *c.type;
    tab->cols[i].prec = c.prec;
    tab->cols[i].auto_mark = 'n';
    ++i;
  }
  auto *ix = (Index *)mc_alloc0(g_mem, sizeof(Index));
  ix->index_id = 1000 + id;
  ix->index_type = IDX_BTREE;
  ix->index_name = (char *)d.name;
  ix->table = rec;
  ix->key_num = 1;
  ix->key_cols = (int32_t *)mc_alloc0(g_mem, sizeof(int32_t));
  ix->key_types = (uint8_t *)mc_alloc0(g_mem, 1);
  ix->key_types[0] = (uint8_t)rec->fields[0].type_id;
  ix->usable = 1;
  ix->is_unique = 1;
  rec->indexes = (Index **)mc_alloc0(g_mem, sizeof(Index *));
  rec->indexes[0] = ix;
  rec->idx_num = 1;
  tab->handle = rec;
  return tab;
}

CataTable **tables() {
  static CataTable **all = [] {
    auto **t = (CataTable **)mc_alloc0(g_mem, sizeof(CataTable *) * kTableNum);
    for (int i = 0; i < kTableNum; ++i) t[i] = make_table(kTables[i], 201 + i);
    return t;
  }();
  return all;
}

CataTable *first_table() { return tables()[0]; }

// Time spent in the outermost path-search call of the current plan.
double path_seconds = 0;
int path_depth = 0;
void *(*orig_path_one)(Query *) = nullptr;
void *(*orig_path_setop)(Query *) = nullptr;

template <void *(**F)(Query *)>
void *timed_path(Query *q) {
  if (path_depth++ > 0) {
    void *p = (*F)(q);
    --path_depth;
    return p;
  }
  auto t0 = std::chrono::steady_clock::now();
  void *p = nullptr;
  try {
    p = (*F)(q);
  } catch (...) {
    --path_depth;
    throw;
  }
  path_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  --path_depth;
  return p;
}

struct TpchEnv : SqlBenchEnv {
  ExecThd ex{};
  TpchEnv() : SqlBenchEnv(first_table) {
    static bool once = [] {
      orig_path_one = g_plan_door.path_one_qry;
      orig_path_setop = g_plan_door.path_setop;
      g_plan_door.path_one_qry = timed_path<&orig_path_one>;
      g_plan_door.path_setop = timed_path<&orig_path_setop>;
      return true;
    }();
    (void)once;
    g_cata_door.open_table = [](int32_t, const char *name, int, int32_t) -> CataTable * {
      for (int i = 0; i < kTableNum; ++i)
        if (strcasecmp(name, kTables[i].name) == 0) return tables()[i];
      return nullptr;
    };
    thd.db_id = thd.schema_id = thd.user_id = 1;
    thd.exec = &ex;
  }
  ~TpchEnv() { thd.exec = nullptr; }
};

void run_plan(benchmark::State &state, const char *text) {
  TpchEnv env;
  double total = 0, path = 0;
  int64_t plans = 0;
  for (auto _ : state) {
    DMLNode *n = nullptr;
    try {
      List *stmts = env.parse(text);
      if (!stmts) return state.SkipWithError("syntax error");
      Query *q = parse_select(nullptr, (Node *)stmts->data.ptr, 0, nullptr);
      path_seconds = 0;
      auto t0 = std::chrono::steady_clock::now();
      n = plan(&env.stmt, q);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      state.SetIterationTime(s);
      total += s;
      path += path_seconds;
      ++plans;
    } catch (ZMEx &e) {
      return state.SkipWithError(curr_thd->err_msg[0] ? curr_thd->err_msg : "planning failed");
    }
    if (!n) return state.SkipWithError("no plan");
    benchmark::DoNotOptimize(n);
    env.stmt.reset(&env.stmt);
  }
  if (plans) {
    state.counters["path_us"] = path * 1e6 / (double)plans;
    state.counters["build_us"] = (total - path) * 1e6 / (double)plans;
  }
}

// Pricing summary: one table, a date filter, eight aggregates over two keys.
void BM_Tpch_Q1(benchmark::State &s) {
  run_plan(s,
           "SELECT l_returnflag, l_linestatus, SUM(l_quantity), SUM(l_extendedprice), "
           "SUM(l_extendedprice * (1 - l_discount)), SUM(l_extendedprice * (1 - l_discount) * (1 + l_tax)), "
           "AVG(l_quantity), AVG(l_extendedprice), AVG(l_discount), COUNT(*) FROM lineitem "
           "WHERE l_shipdate <= CAST('1998-09-02' AS DATE) GROUP BY l_returnflag, l_linestatus "
           "ORDER BY l_returnflag, l_linestatus");
}
// Shipping priority: three tables, grouping, ORDER BY on an aggregate, LIMIT.
void BM_Tpch_Q3(benchmark::State &s) {
  run_plan(s,
           "SELECT l_orderkey, SUM(l_extendedprice * (1 - l_discount)) AS revenue, o_orderdate, o_shippriority "
           "FROM customer, orders, lineitem WHERE c_mktsegment = 'BUILDING' AND c_custkey = o_custkey "
           "AND l_orderkey = o_orderkey AND o_orderdate < CAST('1995-03-15' AS DATE) "
           "AND l_shipdate > CAST('1995-03-15' AS DATE) GROUP BY l_orderkey, o_orderdate, o_shippriority "
           "ORDER BY revenue DESC, o_orderdate LIMIT 10");
}
// Local supplier volume: six tables in a cycle of equalities.
void BM_Tpch_Q5(benchmark::State &s) {
  run_plan(s,
           "SELECT n_name, SUM(l_extendedprice * (1 - l_discount)) AS revenue "
           "FROM customer, orders, lineitem, supplier, nation, region "
           "WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey AND l_suppkey = s_suppkey "
           "AND c_nationkey = s_nationkey AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey "
           "AND r_name = 'ASIA' AND o_orderdate >= CAST('1994-01-01' AS DATE) "
           "AND o_orderdate < CAST('1995-01-01' AS DATE) GROUP BY n_name ORDER BY revenue DESC");
}
// Forecasting revenue change: one table, a range filter, one aggregate.
void BM_Tpch_Q6(benchmark::State &s) {
  run_plan(s,
           "SELECT SUM(l_extendedprice * l_discount) AS revenue FROM lineitem "
           "WHERE l_shipdate >= CAST('1994-01-01' AS DATE) AND l_shipdate < CAST('1995-01-01' AS DATE) "
           "AND l_discount BETWEEN 0.05 AND 0.07 AND l_quantity < 24");
}
// Returned items: four tables, a seven-key grouping, LIMIT.
void BM_Tpch_Q10(benchmark::State &s) {
  run_plan(s,
           "SELECT c_custkey, c_name, SUM(l_extendedprice * (1 - l_discount)) AS revenue, c_acctbal, n_name, "
           "c_address, c_phone, c_comment FROM customer, orders, lineitem, nation "
           "WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey "
           "AND o_orderdate >= CAST('1993-10-01' AS DATE) AND o_orderdate < CAST('1994-01-01' AS DATE) "
           "AND l_returnflag = 'R' AND c_nationkey = n_nationkey "
           "GROUP BY c_custkey, c_name, c_acctbal, c_phone, n_name, c_address, c_comment "
           "ORDER BY revenue DESC LIMIT 20");
}
// Large volume customer: an IN over a grouped sub-query with HAVING.
void BM_Tpch_Q18(benchmark::State &s) {
  run_plan(s,
           "SELECT c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice, SUM(l_quantity) "
           "FROM customer, orders, lineitem WHERE o_orderkey IN (SELECT l_orderkey FROM lineitem "
           "GROUP BY l_orderkey HAVING SUM(l_quantity) > 300) AND c_custkey = o_custkey "
           "AND o_orderkey = l_orderkey GROUP BY c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice "
           "ORDER BY o_totalprice DESC, o_orderdate LIMIT 100");
}
// Minimum cost supplier: a correlated scalar sub-query over four tables.
void BM_Tpch_Q2(benchmark::State &s) {
  run_plan(s,
           "SELECT s_acctbal, s_name, n_name, p_partkey, p_mfgr, s_address, s_phone, s_comment "
           "FROM part, supplier, partsupp, nation, region WHERE p_partkey = ps_partkey "
           "AND s_suppkey = ps_suppkey AND p_size = 15 AND p_type LIKE '%BRASS' "
           "AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey AND r_name = 'EUROPE' "
           "AND ps_supplycost = (SELECT MIN(ps_supplycost) FROM partsupp, supplier, nation, region "
           "WHERE p_partkey = ps_partkey AND s_suppkey = ps_suppkey AND s_nationkey = n_nationkey "
           "AND n_regionkey = r_regionkey AND r_name = 'EUROPE') "
           "ORDER BY s_acctbal DESC, n_name, s_name, p_partkey LIMIT 100");
}

}  // namespace

BENCHMARK(BM_Tpch_Q1)->UseManualTime();
BENCHMARK(BM_Tpch_Q2)->UseManualTime();
BENCHMARK(BM_Tpch_Q3)->UseManualTime();
BENCHMARK(BM_Tpch_Q5)->UseManualTime();
BENCHMARK(BM_Tpch_Q6)->UseManualTime();
BENCHMARK(BM_Tpch_Q10)->UseManualTime();
BENCHMARK(BM_Tpch_Q18)->UseManualTime();
