// Distributed stage streaming across processes: two clu_probe nodes on
// loopback (tests/server/cluster_harness.h). A producer stage on node 1
// sends numbered 200-byte rows to a filter stage on node 2, which passes
// them to the result sink on node 1 (every row crosses the network twice);
// beside it the same three stages all on node 1. EJE_WINDOW 1, 8 and 64,
// MSG_SIZE 8 K and 32 K. Rows/s and MB/s (row bytes through the filter)
// from the start signal to the sink's end; the sink checks every row and
// counts each once, and a short or damaged stream fails the run.
//
// Run by hand: build/bench/clu_stage_bench
// One run on a shared 15-core machine (load 27), rows/s two nodes / one
// node: MSG_SIZE 8 K window 1 169k / 1.28M, 8 276k / 2.12M, 64 468k /
// 2.31M; 32 K window 1 316k / 2.17M, 8 815k / 2.66M, 64 711k / 2.77M
// (163 MB/s at best across processes, 555 MB/s on one node).
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "server/cluster_harness.h"

namespace {

constexpr int ROWS = 200000;
constexpr int ROW_SIZE = 200;

struct Key {
  int window, msg_size;
  bool operator<(const Key &o) const { return std::tie(window, msg_size) < std::tie(o.window, o.msg_size); }
};

Cluster *pair_of(const Key &k) {
  static std::map<Key, std::unique_ptr<Cluster>> pairs;
  auto it = pairs.find(k);
  if (it != pairs.end()) return it->second.get();
  ClusterOpts o;
  o.nodes = 2;
  o.roles = {"MSW", "W"};
  o.gates = 2;
  o.window = 2046;
  o.msg_size = k.msg_size;
  o.eje_window = k.window;
  auto c = std::make_unique<Cluster>(o);
  c->start_all();
  if (!c->wait_for(1, "Handshake ok,2 nodes detected", 120000) || !c->wait_for(1, "PROBE READY", 120000) ||
      !c->wait_for(2, "PROBE READY", 120000))
    return nullptr;
  return (pairs[k] = std::move(c)).get();
}

// One query: producer (node 1, step 1) -> filter (node `filter_node`,
// step 2) -> sink (node 1, step 3). Seconds, or -1 when the rows did not
// all arrive once and whole.
double run_query(Cluster &c, int filter_node, int seq) {
  std::string q = std::to_string(seq), f = std::to_string(filter_node);
  size_t from = c.out_size(1);
  c.post(1, "esink " + q + " 3 1");
  if (c.cmd(filter_node, "efilter 1 " + q + " 2 3 1 1", "EFILTER") != "EFILTER " + q) return -1;
  if (c.cmd(1, "eprod 1 " + q + " 1 2 " + f + " " + std::to_string(ROWS) + " " + std::to_string(ROW_SIZE), "EPROD") !=
      "EPROD " + q)
    return -1;
  auto t0 = std::chrono::steady_clock::now();
  c.post(1, "efire " + q + " 1 1 " + f + " 2");
  std::string tag = "ESINK " + q + " ";
  if (!c.wait_for(1, tag, 120000, from)) return -1;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string out = c.out(1, from);
  std::istringstream in(out.substr(out.find(tag) + tag.size()));
  long rows = -1, distinct = -1, bad = -1;
  int level = -1, no = -1;
  in >> rows >> distinct >> bad >> level >> no;
  if (rows != ROWS || distinct != ROWS || bad != 0 || no != 0) return -1;
  return secs;
}

void BM_FilterStage(benchmark::State &st) {
  Key k{(int)st.range(0), (int)st.range(1)};
  int filter_node = (int)st.range(2);
  Cluster *c = pair_of(k);
  if (!c) {
    st.SkipWithError("the probes did not start");
    return;
  }
  static int seq = 0;
  for (auto _ : st) {
    double s = run_query(*c, filter_node, ++seq);
    if (s < 0) {
      st.SkipWithError("rows lost, doubled or damaged");
      return;
    }
    st.SetIterationTime(s);
  }
  st.counters["rows/s"] = benchmark::Counter((double)ROWS, benchmark::Counter::kIsIterationInvariantRate);
  st.counters["MB/s"] =
      benchmark::Counter((double)ROWS * ROW_SIZE / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  st.SetLabel(filter_node == 1 ? "one node" : "two nodes");
}

}  // namespace

// window, MSG_SIZE, node of the filter stage (1: all on one node).
BENCHMARK(BM_FilterStage)
    ->ArgsProduct({{1, 8, 64}, {8192, 32768}, {2, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
