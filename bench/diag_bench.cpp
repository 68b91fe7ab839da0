// The PL debugger's cost to sessions it does not trace, and the transport
// diagnostics of ZM_DIAG on two nodes over loopback.
//
// Loops: a WHILE loop of ZAMO_PL_LOOP_ITERS passes (default 10^7, i := i +
// 1) in a session of its own, (a) with no debugger anywhere, (b) while a
// third session holds a tracer bound to a fourth, idle session (the
// running session pays its one pointer test per instruction), (c) run by
// the tracing session itself (its tracer is not bound to it: the hook
// returns after one more test). Figures: ns per pass.
//
// Transport: a two-node zamo cluster (tests/server/cluster_harness.h);
// node 1 runs ZM_DIAG.TEST_PING_PONG3 (1000 pings of 104 bytes, answered
// through worker tasks, and in the receive threads) and reports the mean
// round trip in microseconds, and TEST_MSG_SEND1/2 (10^5 messages of 256
// bytes, unsequenced and windowed) as messages per second.
//
// Run by hand: build/bench/diag_bench
// One run (shared 15-core machine, load average near 11): (a) 42.5 ns,
// (b) 42.1 ns, (c) 55.0 ns a pass (the tracing session's own PL calls the
// hook at every instruction); ping round trip 39 us through tasks, 28 us
// in the receive threads; 137 k unsequenced and 93 k windowed messages of
// 256 bytes per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

int64_t loop_iters() {
  const char *e = getenv("ZAMO_PL_LOOP_ITERS");
  int64_t n = e && *e ? atoll(e) : 0;
  return n > 0 ? n : 10000000;
}

BenchServer &server() {
  static BenchServer s("zamo_diag_bench", "g_max_loop_num = 0;\r\n");
  return s;
}

bool login(ZmClient &c) {
  c.set_timeout(600);
  return server().ready() && c.connect(server().port()) && c.login("SYSDBA", "SYSDBA");
}

std::set<std::string> sessions(ZmClient &c) {
  ZmResult r = c.exec("SELECT session_id FROM SYS_SESSIONS");
  std::set<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0));
  return out;
}

enum class Tracing { None, Other, Self };

void while_loop(benchmark::State &state, Tracing mode) {
  ZmClient runner, tracer, idle;
  if (!login(runner) || !login(tracer)) return state.SkipWithError("login refused");
  ZmClient &run = mode == Tracing::Self ? tracer : runner;
  if (mode != Tracing::None) {
    std::set<std::string> before = sessions(tracer);
    if (!login(idle)) return state.SkipWithError("login refused");
    std::string id;
    for (const std::string &s : sessions(tracer))
      if (!before.count(s)) id = s;
    if (id.empty() || !tracer.exec("TRACE BEGIN").ok() || !tracer.exec("TRACE SESSION " + id).ok())
      return state.SkipWithError("no tracer bound");
  }
  int64_t n = loop_iters();
  std::string block = "DECLARE i INT := 0; BEGIN WHILE i < " + std::to_string(n) + " LOOP i := i + 1; END LOOP; END";
  double ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ZmResult r = run.exec(block);
    if (!r.ok()) return state.SkipWithError(r.error.c_str());
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ns_per_pass"] = ns / ((double)state.iterations() * (double)n);
  if (mode != Tracing::None) tracer.exec("TRACE END");
}

void BM_Loop_NoDebugger(benchmark::State &s) { while_loop(s, Tracing::None); }
void BM_Loop_TracerOnOtherSession(benchmark::State &s) { while_loop(s, Tracing::Other); }
void BM_Loop_InTracingSession(benchmark::State &s) { while_loop(s, Tracing::Self); }

// ---- two nodes ----

struct Pair {
  std::unique_ptr<Cluster> c;
  ZmClient one;
};

Pair *pair() {
  static std::unique_ptr<Pair> p;
  static bool failed = false;
  if (p || failed) return p.get();
  auto q = std::make_unique<Pair>();
  ClusterOpts o;
  o.zamo = true;
  o.nodes = 2;
  o.roles = {"MSQW", "MW"};
  q->c = std::make_unique<Cluster>(o);
  q->c->start_all();
  for (int k = 1; k <= 2; ++k)
    if (!q->c->wait_for(k, "All service started.", 180000)) failed = true;
  if (!failed && !q->c->wait_for(1, "Listening at port", 180000)) failed = true;
  q->one.set_timeout(600);
  if (!failed && (!q->one.connect(q->c->listen_port(1)) || !sysdba_login(q->one, q->c->home(1)))) failed = true;
  if (failed) return nullptr;
  p = std::move(q);
  return p.get();
}

// " rtt = a (min,avg,max) ...": the average round trip.
long rtt_avg(const std::string &text) {
  size_t at = text.find('(');
  if (at == std::string::npos) return -1;
  std::istringstream in(text.substr(at + 1));
  long mn = -1, avg = -1;
  char comma;
  in >> mn >> comma >> avg;
  return avg;
}

void ping(benchmark::State &state, int mode) {
  Pair *p = pair();
  if (!p) return state.SkipWithError("cluster did not start");
  double sum = 0;
  for (auto _ : state) {
    ZmResult r = p->one.exec("SELECT ZM_DIAG.TEST_PING_PONG3(2, 104, 1000, " + std::to_string(mode) +
                             ", FALSE, 0) FROM DUAL");
    if (!r.ok() || r.rows.size() != 1) return state.SkipWithError(r.error.c_str());
    long avg = rtt_avg(r.text(0, 0));
    if (avg < 0) return state.SkipWithError(r.text(0, 0).c_str());
    sum += (double)avg;
  }
  state.counters["rtt_us"] = sum / (double)state.iterations();
}

void sends(benchmark::State &state, int which) {
  Pair *p = pair();
  if (!p) return state.SkipWithError("cluster did not start");
  constexpr int kMsgs = 100000;
  double ms = 0;
  for (auto _ : state) {
    ZmResult r = p->one.exec("SELECT ZM_DIAG.TEST_MSG_SEND" + std::to_string(which) + "(2, 256, " +
                             std::to_string(kMsgs) + ") FROM DUAL");
    if (!r.ok() || r.rows.size() != 1) return state.SkipWithError(r.error.c_str());
    ms += (double)std::stoll(r.text(0, 0));
  }
  state.counters["msgs_per_s"] = ms > 0 ? (double)kMsgs * (double)state.iterations() / (ms / 1000.0) : 0;
}

void BM_Ping_ThroughTasks(benchmark::State &s) { ping(s, 0); }
void BM_Ping_Inline(benchmark::State &s) { ping(s, 3); }
void BM_MsgSend_Unsequenced(benchmark::State &s) { sends(s, 1); }
void BM_MsgSend_Windowed(benchmark::State &s) { sends(s, 2); }

}  // namespace

BENCHMARK(BM_Loop_NoDebugger)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Loop_TracerOnOtherSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Loop_InTracingSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ping_ThroughTasks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Ping_Inline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MsgSend_Unsequenced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MsgSend_Windowed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
