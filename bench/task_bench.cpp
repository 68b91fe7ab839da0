// Task pool: submit-to-run latency and tasks per second, through direct
// hand-off to an idle worker and through the global queue, with one and
// with eight producers.
//
// The pool has 2 groups of 4 workers (as a single node with one receive
// thread). Latency runs submit one task and wait for it to finish before
// the next, so the worker is idle again: median and 99th percentile of the
// time from add_task to the handler's first instruction are reported in
// microseconds, with the share of tasks that went through the queue.
// "Queue" runs keep the four workers of group 1 busy and submit to group
// 1, so every task is queued and an idle worker of group 0 is woken to
// take it. Throughput runs submit without waiting and count tasks/s until
// all have run.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"

namespace {

constexpr int BENCH_TASK = 16;
constexpr int BLOCK_TASK = 17;

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// One producer's task: the submit time in, the run time out.
struct Probe {
  int64_t submitted;
  int64_t started;
  sem_t done;
};

std::atomic<int64_t> counted{0};

// Latency runs pass a Probe; throughput runs pass nothing and are counted.
void bench_task(void *data) {
  if (!data) {
    counted.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Probe *p = (Probe *)data;
  p->started = now_ns();
  sem_post(&p->done);
}

sem_t block_sem;
std::atomic<int> blocked{0};
void block_task(void *) {
  ++blocked;
  thd_sem_wait(&block_sem);
  --blocked;
}

void ensure_pool() {
  static bool done = [] {
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    task_sched_grp = 2;
    tcp_thd_num = 1;
    task_thd_num = 8;
    init_task_pool();
    set_task_handler(BENCH_TASK, bench_task);
    set_task_handler(BLOCK_TASK, block_task);
    sem_init(&block_sem, 0, 0);
    while (task_idle_workers(0) + task_idle_workers(1) < 8) {
      struct timespec ts = {0, 1000000};
      nanosleep(&ts, nullptr);
    }
    return true;
  }();
  (void)done;
}

// Keeps every worker of group 1 busy until unblock_group1.
void block_group1() {
  int n = task_group_workers(1);
  for (int i = 0; i < n; ++i) add_task(BLOCK_TASK, nullptr, 1, 1);
  while (blocked < n) {
    struct timespec ts = {0, 100000};
    nanosleep(&ts, nullptr);
  }
}

void unblock_group1() {
  int n = blocked;
  for (int i = 0; i < n; ++i) sem_post(&block_sem);
  while (blocked > 0) {
    struct timespec ts = {0, 100000};
    nanosleep(&ts, nullptr);
  }
}

void latency(benchmark::State &state, bool through_queue) {
  ensure_pool();
  if (through_queue && state.thread_index() == 0) block_group1();
  int64_t peeked = task_peek_num;
  // Hand-off: each producer keeps to a group of its own where it can;
  // queue: everything to the busy group 1.
  uint32_t key = through_queue ? 1 : (uint32_t)state.thread_index();
  Probe p;
  sem_init(&p.done, 0, 0);
  std::vector<int64_t> lat;
  lat.reserve(1 << 16);
  for (auto _ : state) {
    p.submitted = now_ns();
    add_task(BENCH_TASK, &p, 1, key);
    thd_sem_wait(&p.done);
    lat.push_back(p.started - p.submitted);
  }
  sem_destroy(&p.done);
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    state.counters["median_us"] =
        benchmark::Counter(lat[lat.size() / 2] / 1000.0, benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] =
        benchmark::Counter(lat[lat.size() * 99 / 100] / 1000.0, benchmark::Counter::kAvgThreads);
  }
  if (state.thread_index() == 0) {
    state.counters["queued"] = benchmark::Counter(
        (double)(task_peek_num - peeked) / (double)(state.iterations() * state.threads()));
    if (through_queue) unblock_group1();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HandOffLatency(benchmark::State &state) { latency(state, false); }
void BM_QueueLatency(benchmark::State &state) { latency(state, true); }

void throughput(benchmark::State &state, bool through_queue) {
  ensure_pool();
  if (state.thread_index() == 0) {
    if (through_queue) block_group1();
    counted = 0;
  }
  uint32_t key = through_queue ? 1 : (uint32_t)state.thread_index();
  int64_t added = 0;
  // Every thread runs the same number of iterations; the last one waits,
  // inside the timed loop, until the tasks of all producers have run.
  int64_t total = (int64_t)state.max_iterations * state.threads();
  for (auto _ : state) {
    add_task(BENCH_TASK, nullptr, 1, key);
    if (++added == (int64_t)state.max_iterations)
      while (counted.load() < total) sched_yield();
  }
  if (state.thread_index() == 0 && through_queue) unblock_group1();
  state.SetItemsProcessed(added);
}

void BM_Throughput(benchmark::State &state) { throughput(state, false); }
void BM_QueueThroughput(benchmark::State &state) { throughput(state, true); }

}  // namespace

BENCHMARK(BM_HandOffLatency)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_QueueLatency)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Throughput)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_QueueThroughput)->Threads(1)->Threads(8)->UseRealTime();
