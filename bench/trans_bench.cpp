// Transaction lifecycle: transactions per second for begin + commit of a
// reading transaction and of a writing one with one logged change (a
// 200-byte redo record; the commit writes its end record without waiting
// for the disk, as a session with STRICT_COMMIT=OFF does), with 1 and 8
// threads; and the time to roll back a transaction of 10,000 changes (a
// test undo kind whose undo does nothing, so the figure is the walk back
// through the undo kept in the redo log). The data home is made once in a
// temporary directory (removed at exit).
//
// Last figures (a shared machine under load), beside PostgreSQL 15.18 on
// the same machine right after through pgbench over loopback, each
// transaction a client's round trips (so PostgreSQL's include the network
// and its parsing; ours are in process):
//
//   case                        ours            PostgreSQL
//   reading, 1 thread           2.11M/s         17.0k/s (BEGIN; COMMIT)
//   reading, 8 threads          1.12M/s         142k/s
//   one logged change, 1        9.47k/s         16.2k/s (INSERT, synchronous_commit off)
//   one logged change, 8        42.3k/s         109k/s
//   rollback of 10,000 changes  0.98 ms         -
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/undo/undo.h"

namespace {

// No data blocks: locks, transactions and a redo log of 64 MiB files that
// keeps the undo.
void setup_once() {
  static bool done = [] {
    bench_home_make({.name = "trans", .groups = 16, .trans = true, .redo_mb = 64,
                     .use_undo_space = false, .log_only_chkpt = true});
    set_undo_handler(UK_OPEN_OBJ, [](const uint8_t *, uint32_t) -> int64_t { return 0; });
    return true;
  }();
  (void)done;
}

void one_trans(bool write) {
  begin_trans(!write);
  if (write) {
    uint8_t change[200] = {18};
    reg_redo_item(change, sizeof change);
  }
  commit_trans();
}

void worker(int n, bool write, std::atomic<int> *ready, std::atomic<bool> *go) {
  Thd thd;
  memset((void *)&thd, 0, sizeof thd);
  thd_init(&thd, 1, 64 * 1024);
  StoThd sto{};
  thd.sto = &sto;
  thd_take_trans(&thd, my_node_id);
  ++*ready;
  while (!go->load()) std::this_thread::yield();
  for (int i = 0; i < n; ++i) one_trans(write);
  thd_give_trans(&thd);
  thd_release(&thd);
}

void BM_BeginCommit(benchmark::State &state) {
  setup_once();
  const int threads = (int)state.range(0);
  const bool write = state.range(1) != 0;
  const int per = 4000 / threads;
  int64_t n = 0;
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i) ts.emplace_back(worker, per, write, &ready, &go);
    while (ready.load() < threads) std::this_thread::yield();
    go = true;
    for (auto &t : ts) t.join();
    n += (int64_t)threads * per;
  }
  state.counters["trans_per_s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BeginCommit)
    ->ArgNames({"threads", "logged_change"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Rollback10k(benchmark::State &state) {
  setup_once();
  for (auto _ : state) {
    state.PauseTiming();
    begin_trans(false);
    TransCtl *t = sto_thd(curr_thd)->curr_trans;
    uint8_t it[UNDO_HEAD_LEN];
    for (int i = 0; i < 10000; ++i) {
      init_undo_head(it, UK_OPEN_OBJ, t->tid, 0);
      reg_undo_item(t, it, UNDO_HEAD_LEN);
    }
    flush_redo_log(0);
    state.ResumeTiming();
    rollback_trans();
    state.PauseTiming();
    commit_trans();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Rollback10k)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
