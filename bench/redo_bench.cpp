// Redo log: commits per second with 1, 8 and 32 committing threads, each
// commit a small change record followed by the end record with a wait for
// it to reach disk, with redo_write_through off (write + fdatasync per
// writer pass) and on (synchronous writes), against the raw rate of
// 512-byte write + fdatasync on the same disk in the same run.
//
// Group commit is the target: one writer pass serves every commit that
// arrived before it, so with 32 threads the commits per second should be
// at least four times the single-thread rate, and above the disk's raw
// sync rate. The log lives in a temporary
// directory under $TMPDIR (default /tmp), removed at exit; run it on the
// disk to measure.
//
// Last figures (a shared machine with crash soaks running beside it; its
// disk synced 666 times a second in the same run), beside PostgreSQL
// 15.18 on the same disk just before: pgbench over loopback, each
// transaction one autocommitted INSERT of a row, synchronous_commit on
// (its WAL writes grouped likewise):
//
//   threads   ours, write + fdatasync   ours, write-through   PostgreSQL
//   1         351/s                     244/s                 438/s
//   8         2.53k/s                   2.74k/s               705/s
//   32        3.93k/s                   3.06k/s               2.84k/s
//
// (the disk swings: a run a minute earlier gave 833 / 3.75k / 15.0k a
// second with the disk at 875 syncs a second)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"

namespace {

// One data home for the whole run: control file and a redo log of 64 MiB
// files, reopened when the write-through setting changes.
void setup_once() {
  static bool done = [] {
    bench_home_make({.name = "redo", .redo_mb = 64});
    return true;
  }();
  (void)done;
}

void use_write_through(bool on) {
  int flag = on ? 0x1000 : 0;
  if (g_redo_file_flag == flag) return;
  uint64_t pos = xlog_put_pos;
  close_redo_log();
  redo_write_through = on;
  g_redo_file_flag = flag;
  init_redo_mgr();
  open_redo_log(pos);
}

// A committing thread: `n` commits, each a 200-byte change record and the
// end record waited for.
void committer(int n, std::atomic<int> *ready, std::atomic<bool> *go) {
  Thd thd;
  memset((void *)&thd, 0, sizeof thd);
  thd_init(&thd, 1, 64 * 1024);
  StoThd sto{};
  thd.sto = &sto;
  thd_take_trans(&thd, 1);
  TransCtl *t = sto.own_trans;
  uint8_t change[200] = {18};
  ++*ready;
  while (!go->load()) std::this_thread::yield();
  for (int i = 0; i < n; ++i) {
    t->tid = (uint64_t)i + 1;
    change[0] = 18;
    reg_redo_item(change, sizeof change);
    xlog_reg_trans_commit(t, true);
  }
  thd_give_trans(&thd);
  thd_release(&thd);
}

void BM_RedoCommit(benchmark::State &state) {
  setup_once();
  const int threads = (int)state.range(0);
  use_write_through(state.range(1) != 0);
  const int per = threads == 1 ? 100 : 2000 / threads + 20;
  int64_t commits = 0;
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i) ts.emplace_back(committer, per, &ready, &go);
    while (ready.load() < threads) std::this_thread::yield();
    go = true;
    for (auto &t : ts) t.join();
    commits += (int64_t)threads * per;
  }
  state.counters["commits_per_s"] = benchmark::Counter((double)commits, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RedoCommit)
    ->ArgNames({"threads", "write_through"})
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The disk's own rate: 512-byte write at a rotating offset + fdatasync.
void BM_RawFdatasync(benchmark::State &state) {
  setup_once();
  int fd = open("XHOME/REDO/raw.dat", O_RDWR | O_CREAT, 0660);
  char buf[512];
  memset(buf, 7, sizeof buf);
  int64_t n = 0;
  for (auto _ : state) {
    if (pwrite(fd, buf, sizeof buf, (off_t)((n % 1024) * 512)) != (ssize_t)sizeof buf || fdatasync(fd) != 0)
      state.SkipWithError("write failed");
    ++n;
  }
  close(fd);
  unlink("XHOME/REDO/raw.dat");
  state.counters["syncs_per_s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawFdatasync)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
