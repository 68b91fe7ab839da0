// Gstore control-area changes on a three-node `zamo` cluster
// (tests/server/cluster_harness.h) from node 3's session: tables created
// per second (each a gstore made on the acting master, node 1) with a
// live mirror master (node 2) beside a cluster whose second node is no
// master, and gstores appended per second as a table grows.
//
// Run by hand: build/bench/clu_gstore_bench
// One run on a shared 15-core machine (load average 22): a CREATE TABLE
// and its commit from node 3 77 ms with a live mirror, 511 ms on the
// cluster whose second node is no master (not looked into); 100 rows of
// 900 bytes a commit 637 rows/s, the chain growing by 0.64 gstores/s.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_server.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

// Cluster 0: masters 1 and 2 (a live mirror); cluster 1: master 1 alone.
Cluster *trio(int kind) {
  static std::unique_ptr<Cluster> c[2];
  static bool failed[2] = {false, false};
  if (c[kind] || failed[kind]) return c[kind].get();
  // One cluster at a time: the machine is shared.
  c[1 - kind].reset();
  ClusterOpts o;
  o.zamo = true;
  o.roles = kind == 0 ? std::vector<std::string>{"MSQW", "MSQW", "SQW"} : std::vector<std::string>{"MSQW", "SQW", "SQW"};
  c[kind] = std::make_unique<Cluster>(o);
  c[kind]->start_all();
  bool ok = c[kind]->wait_for(1, "Handshake ok,3 nodes detected", 120000);
  for (int k = 1; k <= 3 && ok; ++k) ok = c[kind]->wait_for(k, "Listening at port", 120000);
  if (!ok) {
    failed[kind] = true;
    c[kind].reset();
  }
  return c[kind].get();
}

std::unique_ptr<ZmClient> session3(int kind) {
  Cluster *c = trio(kind);
  if (!c) return nullptr;
  auto cl = std::make_unique<ZmClient>();
  cl->set_timeout(120);
  if (!cl->connect(c->listen_port(3)) || !sysdba_login(*cl, c->home(3), "SYSTEM", "RESULT=CHAR")) return nullptr;
  return cl;
}

bool run(benchmark::State &state, ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  if (!r.ok()) state.SkipWithError((sql + ": " + r.error).c_str());
  return r.ok();
}

// arg 0: with a live mirror; 1: without.
void BM_CreateFromNode3(benchmark::State &state) {
  auto c = session3((int)state.range(0));
  if (!c) {
    state.SkipWithError("no session");
    return;
  }
  static int seq = 0;
  for (auto _ : state) {
    std::string t = "B_G" + std::to_string(state.range(0)) + "_" + std::to_string(++seq);
    if (!run(state, *c, "CREATE TABLE " + t + "(A INT)") || !run(state, *c, "COMMIT")) return;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateFromNode3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rows of about 900 bytes into one table from node 3, with a live mirror;
// the counter is the gstores the table's chain grew by.
void BM_AppendsFromNode3(benchmark::State &state) {
  auto c = session3(0);
  if (!c) {
    state.SkipWithError("no session");
    return;
  }
  static int seq = 0;
  std::string t = "B_A" + std::to_string(++seq);
  if (!run(state, *c, "CREATE TABLE " + t + "(A INT, B VARCHAR(1000))") || !run(state, *c, "COMMIT")) return;
  auto chain = [&]() -> int64_t {
    ZmResult r = c->exec("SELECT COUNT(*) FROM SYS_GSTORES");
    return r.ok() && !r.rows.empty() ? std::stoll(r.text(0, 0)) : 0;
  };
  int64_t before = chain(), n = 0;
  const std::string pad(900, 'p');
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i)
      if (!run(state, *c, "INSERT INTO " + t + " VALUES(" + std::to_string(n++) + ", '" + pad + "')")) return;
    if (!run(state, *c, "COMMIT")) return;
  }
  state.counters["gstores/s"] = benchmark::Counter((double)(chain() - before), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_AppendsFromNode3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
