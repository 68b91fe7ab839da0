// Rows of another node over the wire: a three-node `zamo` cluster on
// loopback whose node 1 is the only storage node (tests/server/
// cluster_harness.h). Each figure is measured from a session on node 2,
// where every row is on node 1, beside the same on node 1 itself (the /1
// and /2 runs):
//   Insert, Update, Delete, PointRead  one single-row statement each,
//     committed (autocommit), on a table without indexes of 1,000 rows
//     and those the insert runs add (5,000 by the update run), so each
//     update, delete and read finds its row by a scan;
//   SeqScan  every row of a 131,072-row table (about 120 bytes a row)
//     read through pipe 18 on node 2, in place on node 1: rows/s, MB/s;
//   Commit  the COMMIT alone of a transaction that inserted one row: a
//     two-phase commit with node 1 as the participant, beside a local one.
//
// Run by hand: build/bench/clu_row_bench
// One run on a shared 15-core machine (load 16): insert 399 us on node 1,
// 1,144 us from node 2; update 762 / 2,102 us; point read 441 / 915 us;
// delete 960 / 3,018 us; scan 2.85 M rows/s (326 MB/s) / 1.17 M rows/s
// (134 MB/s); commit 543 us locally, 1,381 us two-phase.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int POINT_ROWS = 1000;
constexpr int SCAN_ROWS = 131072;
constexpr int SEED_DOUBLINGS = 13;
constexpr int SCAN_ROW_BYTES = 120;

struct Bench {
  std::unique_ptr<Cluster> c;
  std::map<int, std::unique_ptr<ZmClient>> auto_cl, tx_cl;
  bool ok = false;
};

bool run(ZmClient &cl, const std::string &sql) {
  ZmResult r = cl.exec(sql);
  if (!r.ok()) fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), r.error.c_str());
  return r.ok();
}

std::unique_ptr<ZmClient> session(Cluster &c, int node, const char *opts) {
  auto cl = std::make_unique<ZmClient>();
  cl->set_timeout(300);
  if (!cl->connect(c.listen_port(node)) || !sysdba_login(*cl, c.home(node), "SYSTEM", opts)) return nullptr;
  return cl;
}

Bench *bench() {
  static Bench b;
  static bool tried = false;
  if (tried) return b.ok ? &b : nullptr;
  tried = true;
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  b.c = std::make_unique<Cluster>(o);
  b.c->start_all();
  for (int k = 1; k <= 3; ++k)
    if (!b.c->wait_for(k, "Listening at port", 120000)) {
      fprintf(stderr, "node %d did not start:\n%s\n", k, b.c->out(k).c_str());
      return nullptr;
    }
  for (int k : {1, 2}) {
    b.auto_cl[k] = session(*b.c, k, "RESULT=CHAR");
    b.tx_cl[k] = session(*b.c, k, "RESULT=CHAR AUTO_COMMIT=OFF");
    if (!b.auto_cl[k] || !b.tx_cl[k]) {
      fprintf(stderr, "no login on node %d\n", k);
      return nullptr;
    }
  }
  ZmClient &one = *b.auto_cl[1];
  const std::string pad(SCAN_ROW_BYTES - 8, 'p');
  if (!run(one, "CREATE TABLE T_PT(A INT, B VARCHAR(100))") || !run(one, "CREATE TABLE T_SC(A INT, B VARCHAR(200))") ||
      !run(one, "CREATE TABLE T_SEED(A INT, B VARCHAR(200))") || !run(one, "CREATE TABLE T_CM(A INT)") ||
      !run(one, "INSERT INTO T_SEED VALUES(0, '" + pad + "')"))
    return nullptr;
  for (int i = 0; i < POINT_ROWS; ++i)
    if (!run(one, "INSERT INTO T_PT VALUES(" + std::to_string(i) + ", 'row')")) return nullptr;
  // A statement changes at most 10,000 rows: a seed of 8,192 rows, copied.
  for (int i = 0; i < SEED_DOUBLINGS; ++i)
    if (!run(one, "INSERT INTO T_SEED SELECT A + 1, B FROM T_SEED")) return nullptr;
  for (int i = 0; i < SCAN_ROWS >> SEED_DOUBLINGS; ++i)
    if (!run(one, "INSERT INTO T_SC SELECT A, B FROM T_SEED")) return nullptr;
  b.ok = true;
  return &b;
}

// One statement per iteration from node state.range(0).
template <class Sql>
void statements(benchmark::State &state, Sql sql) {
  Bench *b = bench();
  if (!b) {
    state.SkipWithError("cluster did not start");
    return;
  }
  ZmClient &cl = *b->auto_cl[(int)state.range(0)];
  int64_t i = 0;
  for (auto _ : state) {
    ZmResult r = cl.exec(sql(i++));
    if (!r.ok()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
  }
  state.SetItemsProcessed(i);
}

// Rows inserted by the insert run of a node are what its delete run takes.
std::string key(int node, int64_t i) { return std::to_string(100000 * (node + 1) + i); }

void BM_Insert(benchmark::State &s) {
  const int node = (int)s.range(0);
  statements(s, [&](int64_t i) { return "INSERT INTO T_PT VALUES(" + key(node, i) + ", 'new')"; });
}
void BM_Update(benchmark::State &s) {
  statements(s, [](int64_t i) { return "UPDATE T_PT SET B = 'upd' WHERE A = " + std::to_string(i % POINT_ROWS); });
}
void BM_Delete(benchmark::State &s) {
  const int node = (int)s.range(0);
  statements(s, [&](int64_t i) { return "DELETE FROM T_PT WHERE A = " + key(node, i); });
}
void BM_PointRead(benchmark::State &s) {
  statements(s, [](int64_t i) { return "SELECT B FROM T_PT WHERE A = " + std::to_string(i % POINT_ROWS); });
}

void BM_SeqScan(benchmark::State &state) {
  Bench *b = bench();
  if (!b) {
    state.SkipWithError("cluster did not start");
    return;
  }
  ZmClient &cl = *b->auto_cl[(int)state.range(0)];
  const int64_t rows = SCAN_ROWS;
  for (auto _ : state) {
    ZmResult r = cl.exec("SELECT SUM(LENGTH(B)) FROM T_SC");
    if (!r.ok() || r.rows.size() != 1) {
      state.SkipWithError(r.error.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * rows * SCAN_ROW_BYTES);
}

void BM_Commit(benchmark::State &state) {
  Bench *b = bench();
  if (!b) {
    state.SkipWithError("cluster did not start");
    return;
  }
  ZmClient &cl = *b->tx_cl[(int)state.range(0)];
  int64_t i = 0;
  for (auto _ : state) {
    if (!run(cl, "INSERT INTO T_CM VALUES(" + std::to_string(i++) + ")")) {
      state.SkipWithError("insert failed");
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    ZmResult r = cl.exec("COMMIT");
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}

}  // namespace

BENCHMARK(BM_Insert)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_Update)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();
BENCHMARK(BM_PointRead)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();
BENCHMARK(BM_Delete)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();
BENCHMARK(BM_SeqScan)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Commit)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->Iterations(1000)->UseManualTime();
BENCHMARK_MAIN();
