// Failover and repair on a three-node `zamo` cluster (nodes 1 and 2
// masters, every node a storage node; tests/server/cluster_harness.h).
//
// KillActingMaster: node 3 inserts one row a statement while node 1, the
// acting master, is killed with SIGKILL: milliseconds from the kill to
// the first insert begun after it that succeeds, and to node 2's
// "On node(1) dead done.".
// RepairChunk/span: a table of one chunk (size_per_chunk 4, about 4 MB of
// rows) whose copy on node 3 falls out of step while node 3 is down; from
// node 3's restart to its copy agreeing with the major again (and to its
// "Listening at port"), with store_maint_span 0 and 100.
// MigrateChunk: the plain copy of a two-copy table of the same size moved
// once by ZM_DIAG.MIGRATE_STORE (the stream alone).
// MountGstores: ZAMO_MOUNT_GSTORES global stores of one copy
// (range-partitioned tables, 200 partitions each; 1,000 by default, chunks
// of 1 MB), all three nodes killed and started again: node 1's
// "Mount all gstore..." to its "ok.". Every store takes a chunk of its
// node's data space: 10,000 of them need some 10 GB of free disk, hence
// the smaller default.
// StatementsDuringMigration: weights 2:1:1 with migration on, 24 tables of
// two copies; node 3's one-row statements until the majors' shares are
// within 5 % of the weights (at most 600 s): p50 and p99 latency.
//
// Run by hand: build/bench/clu_failover_bench (one run each).
// One run on a shared 15-core machine (load average 45): the kill to
// node 2's "On node(1) dead done." 33.8 s and to the first write 33.8 s
// (the death delay dominates; writes wait for it). RepairChunk: node 3's
// copy (3.4 MB) was in step when it listened, at 2.87 s with span 0 and
// 3.39 s with span 100 (rebuilt within its start: the figure is the
// start's; MB/s over it 1.2 and 1.0). MigrateChunk: 3.4 MB moved in 45 ms,
// 76 MB/s. MountGstores: 1,077 gstores (create 14.3 s) mounted in 4.1 ms;
// another run (ZAMO_MOUNT_GSTORES=10000, load average 9 beside a test run):
// 10,077 gstores (create 117 s) mounted in 8.2 ms.
// StatementsDuringMigration: 306 k statements, none failed, p50 0.99 ms,
// p99 14.1 ms; the run went the full 600 s, its end then waiting for the
// stores' share as well (it now waits for the majors' alone).
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_server.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int FB_WAIT_MS = 180000;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::unique_ptr<Cluster> trio(const std::string &ini, const std::vector<int> &weights = {}) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  o.weights = weights;
  auto c = std::make_unique<Cluster>(o);
  for (int k = 1; k <= 3; ++k) std::ofstream(c->home(k) + "/SETUP/zamo.ini", std::ios::app) << ini;
  c->start_all();
  bool ok = c->wait_for(1, "Handshake ok,3 nodes detected", FB_WAIT_MS);
  for (int k = 1; k <= 3 && ok; ++k) ok = c->wait_for(k, "Listening at port", FB_WAIT_MS);
  if (!ok) c.reset();
  return c;
}

bool login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(300);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

bool run(benchmark::State &state, ZmClient &c, const std::string &sql) {
  return bench_ok(state, c.exec(sql), sql.c_str());
}

// Rows [from, from + n) of 400 bytes into t, 200 a statement.
bool fill(benchmark::State &state, ZmClient &c, const std::string &t, int from, int n) {
  const std::string pad(390, 'x');
  for (int at = from; at < from + n; at += 200) {
    std::string sql = "INSERT INTO " + t + " VALUES";
    for (int i = at; i < std::min(from + n, at + 200); ++i)
      sql += std::string(i > at ? "," : "") + "(" + std::to_string(i) + ",'" + pad + "')";
    if (!run(state, c, sql)) return false;
  }
  return true;
}

// Waits until the polled text appears in node k's output past `from`;
// milliseconds since t0 when it did, -1 on time-out.
double seen_at(Cluster &c, int k, const std::string &text, size_t from, Clock::time_point t0) {
  const auto end = Clock::now() + std::chrono::milliseconds(FB_WAIT_MS);
  while (Clock::now() < end) {
    if (c.out(k, from).find(text) != std::string::npos) return ms_since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

void BM_KillActingMaster(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto c = trio("");
    ZmClient w;
    if (!c || !login(*c, 3, w) || !run(state, w, "CREATE TABLE F_K(A INT PRIMARY KEY, B VARCHAR(400))")) {
      state.SkipWithError("cluster not started");
      return;
    }
    std::atomic<bool> stop{false};
    std::atomic<int64_t> kill_ns{0}, first_ok_ns{0};
    std::thread writer([&] {
      for (int i = 0; !stop.load(); ++i) {
        const int64_t began = Clock::now().time_since_epoch().count();
        ZmResult r = w.exec("INSERT INTO F_K VALUES(" + std::to_string(i) + ",'r')");
        const int64_t k = kill_ns.load();
        if (r.ok() && k != 0 && began > k) {
          first_ok_ns = Clock::now().time_since_epoch().count();
          return;
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t from = c->out_size(2);
    const auto t0 = Clock::now();
    kill_ns = t0.time_since_epoch().count();
    c->kill9(1);
    const double dead_ms = seen_at(*c, 2, "On node(1) dead done.", from, t0);
    for (int i = 0; i < FB_WAIT_MS / 10 && first_ok_ns.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    writer.join();
    const int64_t ok = first_ok_ns.load();
    state.counters["dead_done_ms"] = dead_ms;
    state.counters["first_write_ms"] = ok ? (double)(ok - kill_ns.load()) / 1e6 : -1;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KillActingMaster)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The table's copy on node 3 in step with node 1's: rows and change
// number of the store of gsto there, as each node lists it.
std::string copy_state(ZmClient &cl, const std::string &g) {
  ZmResult r = cl.exec("SELECT ROW_NUM, LSN FROM SYS_STORES WHERE GSTO_NO = " + g +
                       " AND STORE_STA IN (1, 2) AND DELAY_DROP = 0");
  return r.ok() ? r.lines() : "?";
}

void BM_RepairChunk(benchmark::State &state) {
  const int span = (int)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto c = trio("size_per_chunk = 4;\r\nstore_maint_span = " + std::to_string(span) + ";\r\n");
    ZmClient one, three;
    if (!c || !login(*c, 1, one) || !login(*c, 3, three)) {
      state.SkipWithError("cluster not started");
      return;
    }
    ZmResult before = one.exec("SELECT GSTO_NO FROM SYS_GSTORES");
    if (!run(state, one, "CREATE TABLE F_R(A INT, B VARCHAR(400))")) return;
    ZmResult after = one.exec("SELECT GSTO_NO FROM SYS_GSTORES");
    std::string g;
    for (size_t i = 0; i < after.rows.size() && g.empty(); ++i) {
      bool old = false;
      for (size_t j = 0; j < before.rows.size(); ++j) old |= before.text(j, 0) == after.text(i, 0);
      if (!old) g = after.text(i, 0);
    }
    // About 90 % of a 4 MB chunk: one store.
    constexpr int ROWS = 9000;
    if (g.empty() || !fill(state, one, "F_R", 0, ROWS)) return;
    const double mb = ROWS * 400.0 / 1048576;
    c->kill9(3);
    if (!c->wait_for(1, "On node(3) dead done.", FB_WAIT_MS)) {
      state.SkipWithError("node 3's death not taken");
      return;
    }
    if (!fill(state, one, "F_R", ROWS, 200)) return;
    const std::string want = copy_state(one, g);
    // The copy may be brought in step within the start-up already.
    const auto t0 = Clock::now();
    c->start(3);
    if (!c->wait_for(3, "Listening at port", FB_WAIT_MS)) {
      state.SkipWithError("node 3 not back");
      return;
    }
    state.counters["listening_ms"] = ms_since(t0);
    three.close();
    if (!login(*c, 3, three)) return;
    double repaired = -1;
    while (ms_since(t0) < FB_WAIT_MS) {
      if (copy_state(three, g) == want) {
        repaired = ms_since(t0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.counters["repair_ms"] = repaired;
    state.counters["repair_MBps"] = repaired > 0 ? mb / (repaired / 1000) : 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RepairChunk)->Arg(0)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stream alone: the plain copy of a two-copy table of one chunk moved
// by ZM_DIAG.MIGRATE_STORE to the node without a copy.
void BM_MigrateChunk(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto c = trio("size_per_chunk = 4;\r\n");
    ZmClient one;
    if (!c || !login(*c, 1, one)) {
      state.SkipWithError("cluster not started");
      return;
    }
    ZmResult before = one.exec("SELECT GSTO_NO FROM SYS_GSTORES");
    if (!run(state, one, "CREATE TABLE F_M(A INT, B VARCHAR(400)) COPY NUMBER 2")) return;
    ZmResult after = one.exec("SELECT GSTO_NO, NODE_ID1, NODE_ID2, STORE_STA FROM SYS_GSTORES");
    std::string g;
    int n1 = 0, n2 = 0, major = 0;
    for (size_t i = 0; i < after.rows.size() && g.empty(); ++i) {
      bool old = false;
      for (size_t j = 0; j < before.rows.size(); ++j) old |= before.text(j, 0) == after.text(i, 0);
      if (old) continue;
      g = after.text(i, 0);
      n1 = std::stoi(after.text(i, 1));
      n2 = std::stoi(after.text(i, 2));
      major = (std::stoll(after.text(i, 3)) & 3) == 1 ? 0 : 1;
    }
    constexpr int ROWS = 9000;
    if (g.empty() || !fill(state, one, "F_M", 0, ROWS)) return;
    const int plain = 1 - major, free_node = 6 - n1 - n2;
    const std::string sql = "SELECT ZM_DIAG.MIGRATE_STORE(" + g + ", " + std::to_string(plain) + ", " +
                            std::to_string(free_node) + ") FROM DUAL";
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ZmResult r = one.exec(sql);
    const double ms = ms_since(t0);
    state.PauseTiming();
    if (!r.ok() || r.text(0, 0).rfind("Migrate store", 0) != 0) {
      state.SkipWithError(("migrate: " + r.error + (r.ok() ? r.text(0, 0) : "")).c_str());
      return;
    }
    state.counters["move_ms"] = ms;
    state.counters["move_MBps"] = ROWS * 400.0 / 1048576 / (ms / 1000);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MigrateChunk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MountGstores(benchmark::State &state) {
  const int64_t want = bench_env_rows("ZAMO_MOUNT_GSTORES", 1000);
  constexpr int PARTS = 200;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = trio("size_per_chunk = 1;\r\n");
    ZmClient cl[4];
    for (int k = 1; k <= 3; ++k)
      if (!c || !login(*c, k, cl[k])) {
        state.SkipWithError("cluster not started");
        return;
      }
    std::string parts;
    for (int p = 1; p <= PARTS; ++p)
      parts += std::string(p > 1 ? ", " : "") + "P" + std::to_string(p) + " VALUES LESS THAN (" +
               std::to_string(p * 10) + ")";
    const int tables = (int)((want + PARTS - 1) / PARTS);
    std::atomic<int> next{0};
    std::string failed[4];
    const auto made0 = Clock::now();
    {
      std::vector<std::jthread> ts;
      for (int k = 1; k <= 3; ++k)
        ts.emplace_back([&, k] {
          for (int t; (t = next.fetch_add(1)) < tables;) {
            ZmResult r = cl[k].exec("CREATE TABLE F_G" + std::to_string(t) +
                                    "(K INT) PARTITION BY RANGE (K) PARTITIONS (" + parts + ") COPY NUMBER 1");
            if (!r.ok()) {
              failed[k] = r.error;
              return;
            }
          }
        });
    }
    for (int k = 1; k <= 3; ++k)
      if (!failed[k].empty()) {
        state.SkipWithError(("create: " + failed[k]).c_str());
        return;
      }
    state.counters["create_s"] = ms_since(made0) / 1000;
    ZmResult n = cl[1].exec("SELECT COUNT(*) FROM SYS_GSTORES");
    state.counters["gstores"] = n.ok() ? std::stod(n.text(0, 0)) : -1;
    for (int k = 1; k <= 3; ++k) cl[k].close();
    for (int k = 1; k <= 3; ++k) c->kill9(k);
    const auto t0 = Clock::now();
    for (int k = 1; k <= 3; ++k) c->start(k);
    const double begun = seen_at(*c, 1, "Mount all gstore...", 0, t0);
    size_t at = c->out(1).find("Mount all gstore...");
    const double done = at == std::string::npos ? -1 : seen_at(*c, 1, "ok.", at, t0);
    state.counters["mount_ms"] = begun >= 0 && done >= 0 ? done - begun : -1;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MountGstores)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatementsDuringMigration(benchmark::State &state) {
  constexpr int TABLES = 24;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = trio("enable_store_migrate = TRUE;\r\n", {2, 1, 1});
    ZmClient one, three;
    if (!c || !login(*c, 1, one) || !login(*c, 3, three)) {
      state.SkipWithError("cluster not started");
      return;
    }
    for (int t = 0; t < TABLES; ++t)
      if (!run(state, one, "CREATE TABLE F_W" + std::to_string(t) + "(A INT, B VARCHAR(40)) COPY NUMBER 2")) return;
    auto balanced = [&] {
      // Majors only: the stores' share cannot reach the weights (every node
      // holds a copy of each three-copy system store).
      ZmResult r = one.exec("SELECT NODE_ID, MAJOR_NUM FROM SYS_CLUSTERS");
      if (!r.ok() || r.rows.size() < 3) return false;
      const double w[4] = {0, 2, 1, 1};
      double total = 0;
      for (size_t i = 0; i < r.rows.size(); ++i) total += std::stod(r.text(i, 1));
      for (size_t i = 0; i < r.rows.size(); ++i) {
        const int k = std::stoi(r.text(i, 0));
        if (k < 1 || k > 3) continue;
        const double share = total * w[k] / 4;
        if (20 * std::abs(std::stod(r.text(i, 1)) - share) > share) return false;
      }
      return true;
    };
    std::vector<double> lat;
    int failed = 0;
    const auto t0 = Clock::now();
    auto last_check = t0;
    for (int i = 0; ms_since(t0) < 600000; ++i) {
      const std::string t = "F_W" + std::to_string(i % TABLES);
      const auto s0 = Clock::now();
      ZmResult r = three.exec(i % 2 ? "SELECT COUNT(*) FROM " + t : "INSERT INTO " + t + " VALUES(" +
                                                                         std::to_string(i) + ",'r')");
      lat.push_back(ms_since(s0));
      failed += r.ok() ? 0 : 1;
      if (std::chrono::duration<double>(Clock::now() - last_check).count() >= 1) {
        last_check = Clock::now();
        if (balanced()) break;
      }
    }
    std::sort(lat.begin(), lat.end());
    state.counters["secs"] = ms_since(t0) / 1000;
    state.counters["statements"] = (double)lat.size();
    state.counters["failed"] = failed;
    state.counters["balanced"] = balanced() ? 1 : 0;
    state.counters["p50_ms"] = lat.empty() ? -1 : lat[lat.size() / 2];
    state.counters["p99_ms"] = lat.empty() ? -1 : lat[lat.size() * 99 / 100];
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StatementsDuringMigration)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
