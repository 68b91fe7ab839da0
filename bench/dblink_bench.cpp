// SELECT * FROM t@lb through a database link between two servers on
// 127.0.0.1, beside the same SELECT by a direct client on the link's
// target (the protocol's floor), plain and "~ssl~": rows/s and MB/s of the
// rows' value bytes. A link always logs in with "~ssl~", so its figure
// compares with the direct "~ssl~" one; the difference is the work of the
// first server (the link client's reading and the result sent on).
//
// ZAMO_DBLINK_ROWS sets the rows of the table (default 1,000,000: an
// integer key, a BIGINT, a NUMERIC and a 20-byte text); the table is made
// once on the target by doubling inserts. Both servers are started in
// fresh directories under $TMPDIR and removed at the end.
//
// Last figures (1,000,000 rows, a shared machine under load):
//
//   case                        time      rows/s    MB/s
//   through the link            1.07 s    933k      37
//   direct, plain               0.64 s    1.58M     63
//   direct, "~ssl~"             0.73 s    1.38M     55
//
// Snapshot refreshes through a link: snap_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t table_rows() {
  const char *v = getenv("ZAMO_DBLINK_ROWS");
  long long n = v ? atoll(v) : 1000000;
  return n > 0 ? n : 1000000;
}

BenchServer &target() {
  static BenchServer s("zamo_dblink_bench_b", "max_trans_modify = 0;\r\n");
  return s;
}
BenchServer &source() {
  static BenchServer s("zamo_dblink_bench_a");
  return s;
}

bool ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  if (!r.ok()) fprintf(stderr, "%s: %s\n", sql.c_str(), r.error.c_str());
  return r.ok();
}

// The target's table and the source's link, once.
bool prepared() {
  static bool done = [] {
    if (!target().ready() || !source().ready()) return false;
    ZmClient b, a;
    if (!b.connect(target().port()) || !b.login("SYSDBA", "SYSDBA")) return false;
    if (!ok(b, "CREATE TABLE BT (ID INTEGER, BIG BIGINT, NUM NUMERIC(18,2), S VARCHAR(40))") ||
        !ok(b, "INSERT INTO BT VALUES (1, 10000000001, 12345.67, 'abcdefghijklmnopqrst')"))
      return false;
    const int64_t want = table_rows();
    for (int64_t have = 1; have < want; have *= 2) {
      int64_t add = want - have < have ? want - have : have;
      if (!ok(b, "INSERT INTO BT SELECT ID + " + std::to_string(have) + ", BIG, NUM, S FROM BT WHERE ID <= " +
                     std::to_string(add)))
        return false;
    }
    if (!a.connect(source().port()) || !a.login("SYSDBA", "SYSDBA")) return false;
    return ok(a, "CREATE DATABASE LINK LB CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(target().port()) +
                     "' USER SYSDBA IDENTIFIED BY 'SYSDBA'");
  }();
  return done;
}

void run_select(benchmark::State &st, int port, bool ssl, const char *sql) {
  if (!prepared()) {
    st.SkipWithError("servers not ready");
    return;
  }
  ZmClient c;
  if (!c.connect(port) || !(ssl ? c.login_ssl("SYSDBA", "SYSDBA") : c.login("SYSDBA", "SYSDBA"))) {
    st.SkipWithError("login failed");
    return;
  }
  int64_t rows = 0, bytes = 0;
  for (auto _ : st) {
    ZmResult r = c.exec(sql);
    if (!r.ok() || (int64_t)r.rows.size() != table_rows()) {
      st.SkipWithError(("wrong reply: " + r.error).c_str());
      return;
    }
    rows += (int64_t)r.rows.size();
    for (const auto &row : r.rows)
      for (const auto &v : row) bytes += v ? (int64_t)v->size() : 0;
  }
  st.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
  st.counters["MB/s"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_LinkSelect(benchmark::State &st) { run_select(st, source().port(), false, "SELECT * FROM BT@LB"); }
void BM_DirectSelectPlain(benchmark::State &st) { run_select(st, target().port(), false, "SELECT * FROM BT"); }
void BM_DirectSelectSsl(benchmark::State &st) { run_select(st, target().port(), true, "SELECT * FROM BT"); }

BENCHMARK(BM_LinkSelect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DirectSelectPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DirectSelectSsl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
