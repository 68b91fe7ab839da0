// The sorting, joining and grouping operators as a client meets them: a
// real server over loopback answers ORDER BY on an INTEGER and on a VARCHAR
// key, a hash join, GROUP BY with a few and with N groups, SELECT DISTINCT and
// UNION, with `max_hash_mem` 32 and 4 (one server each; at 4 the larger
// hash tables and sorts spill). The client reads every reply in full.
//
// Table t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40)) of N rows, N
// from ZAMO_OPS_ROWS (default 50,000; a table holds about 100,000 such rows
// today, one store's worth, so the 10M rows wait for that limit to
// go), b = N - a (the sort has the whole order to turn) and c its text
// ('key ' and the digits: a few lengths, the few groups); u holds the first
// tenth of t. PostgreSQL is not installed on this machine: the
// comparison side reports itself skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t bench_rows() {
  const char *e = getenv("ZAMO_OPS_ROWS");
  int64_t n = e ? atoll(e) : 50000;
  return n > 0 ? n : 50000;
}

BenchServer &server(int mb) {
  static BenchServer s32("zamo_ops_bench32", "max_trans_modify = 0;\r\nmax_hash_mem = 32;\r\n");
  static BenchServer s4("zamo_ops_bench4", "max_trans_modify = 0;\r\nmax_hash_mem = 4;\r\n");
  return mb == 4 ? s4 : s32;
}

// A logged-in session to the server of `mb`; its tables made once.
bool session(benchmark::State &state, ZmClient &c, int mb) {
  if (!bench_connect(state, server(mb), c)) return false;
  static bool filled[2] = {false, false};
  bool &done = filled[mb == 4];
  if (done) return true;
  const int64_t n = bench_rows();
  c.exec("DROP TABLE IF EXISTS u");
  c.exec("DROP TABLE IF EXISTS t");
  if (!bench_ok(state, c.exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO t VALUES (1, 0, '')"), "insert")) return false;
  if (!bench_double_fill(state, c, "t", "b, c", n)) return false;
  if (!bench_ok(state, c.exec("UPDATE t SET b = " + std::to_string(n) + " - a"), "reverse")) return false;
  if (!bench_ok(state, c.exec("UPDATE t SET c = 'key ' || TO_CHAR(b)"), "text")) return false;
  if (!bench_ok(state, c.exec("CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER)"), "create u")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO u SELECT a, b FROM t WHERE a <= " + std::to_string(n / 10)), "fill u"))
    return false;
  done = true;
  return true;
}

// Arg 0: max_hash_mem of the server asked.
void run_query(benchmark::State &state, const char *sql) {
  ZmClient c;
  if (!session(state, c, (int)state.range(0))) return;
  int64_t rows = 0;
  for (auto _ : state) {
    ZmResult r = c.exec(sql);
    if (!bench_ok(state, r, "query")) return;
    rows = (int64_t)r.rows.size();
  }
  state.counters["rows_out"] = (double)rows;
  state.SetItemsProcessed(state.iterations() * bench_rows());
}

void BM_OrderBy_IntKey(benchmark::State &s) { run_query(s, "SELECT a, b FROM t ORDER BY b"); }
void BM_OrderBy_TextKey(benchmark::State &s) { run_query(s, "SELECT a, c FROM t ORDER BY c"); }
void BM_HashJoin(benchmark::State &s) {
  run_query(s, "SELECT /*+ USE_HASH(x, y) */ x.a, y.a FROM t x, u y WHERE x.b = y.b");
}
void BM_GroupBy_Few(benchmark::State &s) {
  run_query(s, "SELECT LENGTH(c), COUNT(*), MAX(a) FROM t GROUP BY LENGTH(c)");
}
void BM_GroupBy_N(benchmark::State &s) { run_query(s, "SELECT b, COUNT(*), MAX(a) FROM t GROUP BY b"); }
void BM_Distinct(benchmark::State &s) { run_query(s, "SELECT DISTINCT c FROM t"); }
void BM_Union(benchmark::State &s) { run_query(s, "SELECT b FROM t UNION SELECT b FROM u"); }

BENCHMARK(BM_OrderBy_IntKey)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_TextKey)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashJoin)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy_Few)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupBy_N)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distinct)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Arg(32)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PostgreSQL(benchmark::State &state) {
  state.SkipWithError("PostgreSQL 15 is not installed here: the comparison is skipped");
}
BENCHMARK(BM_PostgreSQL);

}  // namespace

// Figures of one run here (50,000 rows, wall time per query, the machine
// loaded by other builds; max_hash_mem 32 / 4): ORDER BY INTEGER 29 / 24 ms,
// ORDER BY VARCHAR 45 / 56 ms, hash join 7 / 8 ms, GROUP BY few 9 / 8 ms,
// GROUP BY N 83 / 83 ms, DISTINCT 63 / 56 ms, UNION 15 / 15 ms.
