// Batched remote calls across processes: three clu_probe nodes on
// loopback (tests/server/cluster_harness.h); node 1 sends 10,000 small
// calls (24-byte arguments) dealt to nodes 2 and 3 in one batch, normal
// (4 buffers per node in flight) and strict (1), beside 10,000 single-node
// calls to node 2, one round trip each. Figures: calls per second.
//
// Run by hand: build/bench/clu_index_bench
// One run on a shared 15-core machine: a batch of 10,000 calls 5.2 ms
// (1.96 M calls/s), strict 5.4 ms (1.89 M/s); one rfc per call 21.8 k/s.
#include <map>
#include <memory>
#include <sstream>

#include <benchmark/benchmark.h>

#include "server/cluster_harness.h"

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

}  // namespace

BENCHMARK(BM_BatchNormal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchStrict)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RfcPerCall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
