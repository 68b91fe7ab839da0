// Batched remote calls across processes: three clu_probe nodes on
// loopback (tests/server/cluster_harness.h); node 1 sends 10,000 small
// calls (24-byte arguments) dealt to nodes 2 and 3 in one batch, normal
// (4 buffers per node in flight) and strict (1), beside 10,000 single-node
// calls to node 2, one round trip each. Figures: calls per second.
// KeyInsert: a three-node `zamo` cluster whose node 1 is the only storage
// node; one INSERT ... SELECT of 1,000 rows into a table with one B-tree
// index, from a session on node 2 (every row and key goes to node 1) beside
// the same on node 1 (/1, /2). Figures: keys per second.
// InList: in the same cluster, a SELECT whose IN-list holds 1,000 keys of
// an indexed column, on node 1 and from node 2 (one code-12 pipe per run
// of one node's pieces), beside 1,000 point queries from node 2 (/1, /2,
// /3). Figures: keys per second. The split of a full tablet over pipe 26
// is measured in one process by clu_tablet_bench: in this cluster node 1
// holds every copy, so its splits stay in place.
//
// Run by hand: build/bench/clu_index_bench
// One run on a shared 15-core machine: a batch of 10,000 calls 5.2 ms
// (1.96 M calls/s), strict 5.4 ms (1.89 M/s); one rfc per call 21.8 k/s.
// KeyInsert (load 71): 96.3 k keys/s on node 1, 6.5 k keys/s from node 2.
// InList (load 18): 1.11 M keys/s on node 1, 364 k keys/s from node 2,
// 2.56 k keys/s by point queries from node 2.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int CALLS = 10000;

Cluster *trio() {
  static std::unique_ptr<Cluster> c;
  static bool failed = false;
  if (c || failed) return c.get();
  ClusterOpts o;
  o.nodes = 3;
  o.roles = {"MSW", "W", "W"};
  c = std::make_unique<Cluster>(o);
  c->start_all();
  for (int k = 1; k <= 3; ++k)
    if (!c->wait_for(k, "PROBE READY", 120000)) {
      failed = true;
      c.reset();
      return nullptr;
    }
  return c.get();
}

long field(const std::string &line, int at) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i < at; ++i) in >> w;
  long v = -1;
  in >> v;
  return v;
}

void batch(benchmark::State &state, int flags) {
  Cluster *c = trio();
  if (!c) {
    state.SkipWithError("cluster did not start");
    return;
  }
  int64_t calls = 0;
  double us = 0;
  for (auto _ : state) {
    std::string r = c->cmd(1, "rbc 6 " + std::to_string(CALLS) + " " + std::to_string(flags), "RBC");
    if (field(r, 1) != CALLS) {
      state.SkipWithError(("batch failed: " + r).c_str());
      return;
    }
    calls += CALLS;
    us += (double)field(r, 5);
  }
  state.counters["calls/s"] = us > 0 ? (double)calls / (us / 1e6) : 0;
}

void BM_BatchNormal(benchmark::State &s) { batch(s, 0); }
void BM_BatchStrict(benchmark::State &s) { batch(s, 1); }

// One rfc per call: "RFC k <right> <failed> <min> <median> <p99>".
void BM_RfcPerCall(benchmark::State &state) {
  Cluster *c = trio();
  if (!c) {
    state.SkipWithError("cluster did not start");
    return;
  }
  int64_t calls = 0;
  for (auto _ : state) {
    std::string r = c->cmd(1, "rfc 2 " + std::to_string(CALLS), "RFC");
    if (field(r, 2) != CALLS) {
      state.SkipWithError(("calls failed: " + r).c_str());
      return;
    }
    calls += CALLS;
  }
  state.SetItemsProcessed(calls);
}

constexpr int KEY_ROWS = 1000;

struct Zamo {
  std::unique_ptr<Cluster> c;
  std::map<int, std::unique_ptr<ZmClient>> cl;
};

bool run(ZmClient &cl, const std::string &sql) {
  ZmResult r = cl.exec(sql);
  if (!r.ok()) fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), r.error.c_str());
  return r.ok();
}

Zamo *zamo_trio() {
  static Zamo z;
  static bool tried = false, ok = false;
  if (tried) return ok ? &z : nullptr;
  tried = true;
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  z.c = std::make_unique<Cluster>(o);
  z.c->start_all();
  for (int k = 1; k <= 3; ++k)
    if (!z.c->wait_for(k, "Listening at port", 120000)) {
      fprintf(stderr, "node %d did not start:\n%s\n", k, z.c->out(k).c_str());
      return nullptr;
    }
  for (int k : {1, 2}) {
    auto cl = std::make_unique<ZmClient>();
    cl->set_timeout(300);
    if (!cl->connect(z.c->listen_port(k)) || !sysdba_login(*cl, z.c->home(k), "SYSTEM", "RESULT=CHAR")) {
      fprintf(stderr, "no login on node %d\n", k);
      return nullptr;
    }
    z.cl[k] = std::move(cl);
  }
  ZmClient &one = *z.cl[1];
  if (!run(one, "CREATE TABLE T_KS(A INT)") || !run(one, "CREATE TABLE T_KI(A INT, B INT)") ||
      !run(one, "CREATE INDEX T_KI_B ON T_KI(B)") || !run(one, "INSERT INTO T_KS VALUES(0)"))
    return nullptr;
  // 1,024 seed rows by doubling; the inserts take the first 1,000.
  for (int i = 0; i < 10; ++i)
    if (!run(one, "INSERT INTO T_KS SELECT A + " + std::to_string(1 << i) + " FROM T_KS")) return nullptr;
  // The looked-up table: 1,024 rows, B = 3A, indexed.
  if (!run(one, "CREATE TABLE T_KL(A INT, B INT)") || !run(one, "CREATE INDEX T_KL_B ON T_KL(B)") ||
      !run(one, "INSERT INTO T_KL SELECT A, A * 3 FROM T_KS"))
    return nullptr;
  ok = true;
  return &z;
}

// Keys spread over the index rather than appended at its end.
void BM_KeyInsert(benchmark::State &state) {
  Zamo *z = zamo_trio();
  if (!z) {
    state.SkipWithError("cluster did not start");
    return;
  }
  const int node = (int)state.range(0);
  ZmClient &cl = *z->cl[node];
  int64_t keys = 0, round = 0;
  for (auto _ : state) {
    const std::string off = std::to_string(node * 100000000LL + ++round);
    ZmResult r = cl.exec("INSERT INTO T_KI SELECT A, MOD(A * 7919, " + std::to_string(KEY_ROWS) + ") * 100000 + " +
                         off + " FROM T_KS WHERE A < " + std::to_string(KEY_ROWS));
    if (!r.ok()) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    keys += KEY_ROWS;
  }
  state.counters["keys/s"] = benchmark::Counter((double)keys, benchmark::Counter::kIsRate);
}

constexpr int IN_KEYS = 1000;

// The 1,000 keys of T_KL, spread over its index: B = 3 * (7919 k mod 1,024).
std::string in_key(int k) { return std::to_string(3 * ((k * 7919) % 1024)); }

std::string in_list() {
  std::string s = "SELECT COUNT(*) FROM T_KL WHERE B IN (";
  for (int k = 0; k < IN_KEYS; ++k) s += (k ? "," : "") + in_key(k);
  return s + ")";
}

// One SELECT of the rows whose B is among 1,000 keys, on node 1 (/1,
// local pieces) and from node 2 (/2: the keys of each run of one node in
// one code-12 pipe); beside 1,000 point queries from node 2 (/3, a pipe
// per key and a statement each).
void BM_InList(benchmark::State &state) {
  Zamo *z = zamo_trio();
  if (!z) {
    state.SkipWithError("cluster did not start");
    return;
  }
  const int mode = (int)state.range(0);
  ZmClient &cl = *z->cl[mode == 1 ? 1 : 2];
  const std::string one = in_list();
  int64_t keys = 0;
  for (auto _ : state) {
    if (mode != 3) {
      ZmResult r = cl.exec(one);
      if (!r.ok() || r.rows.size() != 1 || r.text(0, 0) != std::to_string(IN_KEYS)) {
        state.SkipWithError(("IN-list: " + (r.ok() ? r.text(0, 0) : r.error)).c_str());
        return;
      }
    } else {
      for (int k = 0; k < IN_KEYS; ++k) {
        ZmResult r = cl.exec("SELECT A FROM T_KL WHERE B = " + in_key(k));
        if (!r.ok() || r.rows.size() != 1) {
          state.SkipWithError(("point query: " + r.error).c_str());
          return;
        }
      }
    }
    keys += IN_KEYS;
  }
  state.counters["keys/s"] = benchmark::Counter((double)keys, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_InList)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_KeyInsert)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_BatchNormal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchStrict)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RfcPerCall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
