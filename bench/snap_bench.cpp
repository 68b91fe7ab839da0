// Snapshot refreshes through a database link between two servers on
// 127.0.0.1: a full refresh (every row deleted and copied again) and an
// incremental one (only the rows the source changed since the last
// refresh), in rows/s of the rows the refresh carried. No statement
// refreshes a snapshot, so the refreshing server is the tests' node with
// the snapshot driver built in (tests/server/torture/snap_driver.h): each
// refresh is one command file it picks up within 10 ms.
//
// ZAMO_SNAP_ROWS sets the rows of the source table (default 100,000: an
// integer key, an integer and a 20-byte text); ZAMO_SNAP_CHANGED the rows
// the source changes before each incremental refresh (default 1,000).
// Both servers are started in fresh directories under $TMPDIR and removed
// at the end.
//
// Last figures (100,000 rows, 1,000 changed, a shared machine under load
// 40-55):
//
//   case                    time      rows/s
//   full refresh            245 ms    409k
//   incremental refresh     28.9 ms   34.6k (up to 10 ms of it the driver's
//                                      pick-up, a few the link's login)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

namespace fs = std::filesystem;

int64_t src_rows() { return bench_env_rows("ZAMO_SNAP_ROWS", 100000); }
int64_t changed_rows() { return bench_env_rows("ZAMO_SNAP_CHANGED", 1000); }

BenchServer &target() {
  static BenchServer s("zamo_snap_bench_b", "max_trans_modify = 0;\r\n");
  return s;
}
bool driver_env() {
  setenv("ZAMO_TORTURE_THREADS", "0", 1);
  setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
  setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
  setenv("ZAMO_SNAP_DRIVER", "1", 1);
  return true;
}
BenchServer &refresher() {
  static bool env = driver_env();
  static BenchServer s("zamo_snap_bench_a", "max_trans_modify = 0;\r\n", TORTURE_NODE_BIN);
  (void)env;
  return s;
}

// One driver command and its answer ("ok ..." or "err ...").
std::string cmd(const std::string &line) {
  const std::string home = refresher().dir() + "/";
  {
    std::ofstream out(home + "snap.cmd.tmp", std::ios::trunc);
    out << line;
  }
  fs::rename(home + "snap.cmd.tmp", home + "snap.cmd");
  for (int i = 0; i < 600000 && !fs::exists(home + "snap.out"); ++i) usleep(200);
  std::ifstream in(home + "snap.out");
  std::stringstream ss;
  ss << in.rdbuf();
  in.close();
  fs::remove(home + "snap.out");
  return ss.str();
}

bool ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  if (!r.ok()) fprintf(stderr, "%s: %s\n", sql.c_str(), r.error.c_str());
  return r.ok();
}

// The source table, the link and the two local tables, once.
bool prepared(ZmClient &a, ZmClient &b) {
  static bool done = [&] {
    if (!target().ready() || !refresher().ready()) return false;
    if (!b.connect(target().port()) || !b.login("SYSDBA", "SYSDBA")) return false;
    if (!a.connect(refresher().port()) || !a.login("SYSDBA", "SYSDBA")) return false;
    if (!ok(b, "CREATE TABLE SRC (ID INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(40))") ||
        !ok(b, "INSERT INTO SRC VALUES (1, 1, 'abcdefghijklmnopqrst')"))
      return false;
    const int64_t want = src_rows();
    for (int64_t have = 1; have < want; have *= 2) {
      int64_t add = want - have < have ? want - have : have;
      if (!ok(b, "INSERT INTO SRC SELECT ID + " + std::to_string(have) + ", V, S FROM SRC WHERE ID <= " +
                     std::to_string(add)))
        return false;
    }
    return ok(a, "CREATE DATABASE LINK LB CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(target().port()) +
                     "' USER SYSDBA IDENTIFIED BY 'SYSDBA'") &&
           ok(a, "CREATE TABLE FULLT (ID INTEGER, V INTEGER, S VARCHAR(40))") &&
           ok(a, "CREATE TABLE INCT (ID INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(40))");
  }();
  return done;
}

// Registers the one snapshot a benchmark refreshes (do_snapshot refreshes
// every snapshot of the database); dropped again at its end.
bool reg(benchmark::State &st, const char *name, const char *table, int mode) {
  std::string r = cmd(std::string("reg\t") + name + "\t" + table + "\t" + std::to_string(mode) + "\t60\t0");
  if (r.compare(0, 3, "ok ") != 0) {
    st.SkipWithError(("reg: " + r).c_str());
    return false;
  }
  r = cmd("src\t" + r.substr(3) + "\tLB\tSELECT ID, V, S FROM SRC");
  if (r != "ok ") {
    st.SkipWithError(("src: " + r).c_str());
    return false;
  }
  return true;
}

bool refresh(benchmark::State &st) {
  std::string r = cmd("refresh");
  if (r == "ok ") return true;
  st.SkipWithError(("refresh: " + r).c_str());
  return false;
}

void BM_FullRefresh(benchmark::State &st) {
  ZmClient a, b;
  if (!prepared(a, b)) {
    st.SkipWithError("servers not ready");
    return;
  }
  if (!reg(st, "SF", "FULLT", 0)) return;
  for (auto _ : st)
    if (!refresh(st)) break;
  cmd("drop\tSF");
  st.SetItemsProcessed(st.iterations() * src_rows());
}

void BM_IncrementalRefresh(benchmark::State &st) {
  ZmClient a, b;
  if (!prepared(a, b)) {
    st.SkipWithError("servers not ready");
    return;
  }
  if (!b.connected() && (!b.connect(target().port()) || !b.login("SYSDBA", "SYSDBA"))) {
    st.SkipWithError("login refused");
    return;
  }
  if (!reg(st, "SI", "INCT", 1) || !refresh(st)) return;  // the first copy is not measured
  const std::string change = "UPDATE SRC SET V = V + 1 WHERE ID <= " + std::to_string(changed_rows());
  for (auto _ : st) {
    st.PauseTiming();
    bool changed = ok(b, change);
    st.ResumeTiming();
    if (!changed || !refresh(st)) break;
  }
  cmd("drop\tSI");
  st.SetItemsProcessed(st.iterations() * changed_rows());
}

}  // namespace

BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_IncrementalRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
