// Bulk import and column analysis on a three-node `zamo` cluster
// (tests/server/cluster_harness.h), from node 2's session: IMPORT ... FROM
// STREAM rows per second into a table whose stores have three copies (one
// on every node, each copy fed by its own import pipe) beside one whose
// stores have one copy (a single storage node); and ANALYZE of one column
// of 60,000 rows in six partitions, spread over three nodes beside held
// by one.
//
// Run by hand: build/bench/clu_import_bench (ZAMO_IMPORT_ROWS rows an
// import, 20,000 by default).
// One run on a shared 15-core machine (load average 23): 20,000 rows an
// import 73 k rows/s into three copies, 78 k rows/s into one; ANALYZE of
// 60,000 rows 9.7 ms over three nodes, 17.3 ms on one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_server.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

// Cluster 0: three storage nodes (three copies); cluster 1: node 1 alone
// stores (one copy).
Cluster *trio(int kind) {
  static std::unique_ptr<Cluster> c[2];
  static bool failed[2] = {false, false};
  if (c[kind] || failed[kind]) return c[kind].get();
  c[1 - kind].reset();   // one cluster at a time: the machine is shared
  ClusterOpts o;
  o.zamo = true;
  o.roles = kind == 0 ? std::vector<std::string>{"MSQW", "SQW", "SQW"} : std::vector<std::string>{"MSQW", "QW", "QW"};
  c[kind] = std::make_unique<Cluster>(o);
  for (int k = 1; k <= 3; ++k) {
    FILE *f = fopen((c[kind]->home(k) + "/SETUP/zamo.ini").c_str(), "a");
    if (f) {
      fputs("enable_stream_import = TRUE;\r\n", f);
      fclose(f);
    }
  }
  c[kind]->start_all();
  bool ok = c[kind]->wait_for(1, "Handshake ok,3 nodes detected", 120000);
  for (int k = 1; k <= 3 && ok; ++k) ok = c[kind]->wait_for(k, "Listening at port", 120000);
  if (!ok) {
    failed[kind] = true;
    c[kind].reset();
  }
  return c[kind].get();
}

std::unique_ptr<ZmClient> session2(int kind) {
  Cluster *c = trio(kind);
  if (!c) return nullptr;
  auto cl = std::make_unique<ZmClient>();
  cl->set_timeout(300);
  if (!cl->connect(c->listen_port(2)) || !sysdba_login(*cl, c->home(2), "SYSTEM", "RESULT=CHAR")) return nullptr;
  return cl;
}

bool run(benchmark::State &state, ZmClient &c, const std::string &sql) {
  return bench_ok(state, c.exec(sql), sql.c_str());
}

// arg 0: three copies; 1: one copy.
void BM_ImportRows(benchmark::State &state) {
  auto c = session2((int)state.range(0));
  if (!c) {
    state.SkipWithError("no session");
    return;
  }
  const int64_t rows = bench_env_rows("ZAMO_IMPORT_ROWS", 20000);
  std::vector<std::string> lines;
  for (int64_t i = 1; i <= rows; ++i) lines.push_back(std::to_string(i) + ",row of the import " + std::to_string(i));
  static int seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string t = "B_IMP" + std::to_string(state.range(0)) + "_" + std::to_string(++seq);
    if (!run(state, *c, "CREATE TABLE " + t + "(A INT, B VARCHAR(60))") || !run(state, *c, "COMMIT")) return;
    state.ResumeTiming();
    ZmStream st = c->stream_import("IMPORT TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','",
                                   0, lines);
    if (!bench_ok(state, st.result, "IMPORT")) return;
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ImportRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// arg 0: the rows on three nodes; 1: on node 1.
void BM_AnalyzeColumn(benchmark::State &state) {
  auto c = session2((int)state.range(0));
  if (!c) {
    state.SkipWithError("no session");
    return;
  }
  static bool made[2] = {false, false};
  if (!made[state.range(0)]) {
    std::string parts;
    for (int p = 1; p <= 6; ++p)
      parts += std::string(p > 1 ? ", " : "") + "P" + std::to_string(p) + " VALUES LESS THAN (" +
               std::to_string(p * 10000 + 1) + ")";
    if (!run(state, *c, "CREATE TABLE B_G(I INTEGER)") || !run(state, *c, "INSERT INTO B_G VALUES (0)")) return;
    for (int have = 1; have < 10000; have *= 2)
      if (!run(state, *c, "INSERT INTO B_G SELECT I + " + std::to_string(have) + " FROM B_G WHERE I < " +
                              std::to_string(std::min(have, 10000 - have))))
        return;
    if (!run(state, *c, "CREATE TABLE B_T(K INTEGER) PARTITION BY RANGE (K) PARTITIONS (" + parts + ")")) return;
    for (int p = 0; p < 6; ++p)
      if (!run(state, *c, "INSERT INTO B_T SELECT I + 1 + " + std::to_string(p * 10000) + " FROM B_G") ||
          !run(state, *c, "COMMIT"))
        return;
    if (!run(state, *c, "CREATE PROCEDURE B_ANA(T VARCHAR, COLS VARCHAR, I INTEGER, X INTEGER) IS LANGUAGE C NAME "
                        "BLDIN_ANALYZE_TABLE") ||
        !run(state, *c, "COMMIT"))
      return;
    made[state.range(0)] = true;
  }
  for (auto _ : state)
    if (!run(state, *c, "CALL B_ANA('SYSDBA.B_T', 'K', 1, NULL)")) return;
}
BENCHMARK(BM_AnalyzeColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
