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
// /3). Figures: keys per second.
// Split: clusters of 1 MiB chunks with one storage node (/1, a full piece
// split in place on node 1) or three (/3, a copy of every piece on each
// node: the halves stream over pipe 26 to the other nodes); node 1 inserts
// batches of 400 keys, and the batch in which a piece split is timed
// beside the mean of the others (base_ms). In one process:
// clu_tablet_bench.
//
// Run by hand: build/bench/clu_index_bench
// One run on a shared 15-core machine: a batch of 10,000 calls 5.2 ms
// (1.96 M calls/s), strict 5.4 ms (1.89 M/s); one rfc per call 21.8 k/s.
// KeyInsert (load 71): 96.3 k keys/s on node 1, 6.5 k keys/s from node 2.
// InList (load 18): 1.11 M keys/s on node 1, 364 k keys/s from node 2,
// 2.56 k keys/s by point queries from node 2.
// Split (load 13): /1 13.1 ms (base 3.9 ms), /3 141 ms (base 96 ms).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// Splits: a `zamo` cluster of small chunks (1 MiB) with one storage node
// (/1: node 1 holds every copy, a full piece is split in place) or three
// (/3: roles MSQW, MSQW, SQW, each piece with a copy on every node: the
// halves stream over pipe 26 to the other nodes' new copies). Node 1
// inserts batches of keys spread over the index; the batch in which a
// piece split is timed (manual time), beside the mean of the batches
// that split nothing (counter base_ms).
constexpr int SPLIT_PER = 400;

struct SplitZamo {
  int storage = 0;
  std::unique_ptr<Cluster> c;
  std::unique_ptr<ZmClient> cl;
  int64_t next = 0;
};

SplitZamo *split_cluster(int storage) {
  static SplitZamo z;
  static int failed = 0;
  if (z.storage == storage) return z.c ? &z : nullptr;
  if (failed == storage) return nullptr;
  z = SplitZamo{};
  z.storage = storage;
  ClusterOpts o;
  o.zamo = true;
  o.roles = storage == 3 ? std::vector<std::string>{"MSQW", "MSQW", "SQW"}
                         : std::vector<std::string>{"MSQW", "QW", "QW"};
  auto c = std::make_unique<Cluster>(o);
  for (int k = 1; k <= 3; ++k) std::ofstream(c->home(k) + "/SETUP/zamo.ini", std::ios::app) << "size_per_chunk = 1;\r\n";
  c->start_all();
  auto cl = std::make_unique<ZmClient>();
  cl->set_timeout(300);
  if (!cluster_serving(*c, 120000) || !cluster_login(*c, 1, *cl) || !run(*cl, "CREATE TABLE T_SP(A INT, B INT)") ||
      !run(*cl, "CREATE INDEX T_SP_B ON T_SP(B)")) {
    fprintf(stderr, "split cluster (%d storage nodes) not ready:\n%s\n", storage, c->outs().c_str());
    failed = storage;
    return nullptr;
  }
  z.c = std::move(c);
  z.cl = std::move(cl);
  return &z;
}

// Changes with every split: a split raises its piece's split number (a
// heap store appended to its chain starts at 0).
std::string split_mark(ZmClient &cl) {
  ZmResult r = cl.exec("SELECT SUM(SPLIT_NUM) FROM SYS_GSTORES");
  return r.ok() ? r.text(0, 0) : "";
}

void BM_Split(benchmark::State &state) {
  SplitZamo *z = split_cluster((int)state.range(0));
  if (!z) {
    state.SkipWithError("cluster did not start");
    return;
  }
  ZmClient &cl = *z->cl;
  double base_s = 0;
  int64_t base_n = 0;
  for (auto _ : state) {
    const std::string before = split_mark(cl);
    double took = -1;
    for (int b = 0; b < 2000 && took < 0; ++b) {
      std::string sql = "INSERT INTO T_SP VALUES";
      for (int i = 0; i < SPLIT_PER; ++i, ++z->next) {
        const int64_t key = z->next * 7919 % 2000003;
        sql += std::string(i ? "," : "") + "(" + std::to_string(z->next) + "," + std::to_string(key) + ")";
      }
      auto t0 = std::chrono::steady_clock::now();
      ZmResult r = cl.exec(sql);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!r.ok()) {
        state.SkipWithError(("insert: " + r.error).c_str());
        return;
      }
      if (split_mark(cl) != before) {
        took = s;
      } else {
        base_s += s;
        ++base_n;
      }
    }
    if (took < 0) {
      state.SkipWithError("no split after 2,000 batches");
      return;
    }
    state.SetIterationTime(took);
  }
  state.counters["base_ms"] = base_n ? 1000 * base_s / (double)base_n : 0;
}

}  // namespace

BENCHMARK(BM_Split)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_InList)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_KeyInsert)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_BatchNormal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchStrict)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RfcPerCall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
