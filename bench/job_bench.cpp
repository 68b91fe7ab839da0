// The job scheduler in process: how late a run starts after its due second
// (min, median, p99 in microseconds) with 1, 100 and 1,000 jobs queued on
// a one-second rule, beside a timerfd loop on the same machine; and the
// cost of adding and removing a job while 10,000 others are queued.
//
// The scheduler thread and a 5-ms clock thread (as the server's) run for
// the whole process. Due times are whole seconds of the server clock, so a
// run's lateness is its start's microseconds within the second (runs are
// far less than a second late). The one-job case takes 20 runs (20 s)
// rather than 1,000; the others 1,000 runs.
#include <sys/timerfd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/job/job_queue.h"
#include "runtime/sys_state.h"
#include "runtime/thd_init.h"
#include "sql/parser/keywords.h"
#include "sql/parser/sched_lex.h"
#include "storage/sto_thd.h"

namespace {

std::mutex g_mu;
std::vector<int64_t> g_late;  // microseconds, under g_mu
std::atomic<size_t> g_want{0};

void record_run(void *) {
  int64_t us = local_time_us();
  std::lock_guard<std::mutex> g(g_mu);
  if (g_late.size() < g_want.load()) g_late.push_back(us % 1000000);
}

void run_thd(void (*body)()) {
  std::thread([body] {
    Thd thd;
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    StoThd sto{};
    thd.sto = &sto;
    body();
  }).detach();
}

void ensure_env() {
  static bool done = [] {
    if (!g_mem->alloc) init_mem_mgr();
    init_lexer_keyword();
    install_sched_lexer();
    init_job_scheduler();
    set_sys_clock();
    sys_state.store(1);
    run_thd([] {
      for (;;) {
        set_sys_clock();
        usleep(5000);
      }
    });
    run_thd(job_sched_daem);
    return true;
  }();
  (void)done;
}

struct BenchThd {
  BenchThd() {
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    thd.sto = &sto;
  }
  Thd thd;
  StoThd sto{};
};

void bind_thd() {
  static thread_local BenchThd *t = new BenchThd();
  curr_thd = &t->thd;
}

void report(benchmark::State &st, std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  st.counters["min_us"] = (double)v.front();
  st.counters["median_us"] = (double)v[v.size() / 2];
  st.counters["p99_us"] = (double)v[std::min(v.size() - 1, v.size() * 99 / 100)];
  st.counters["runs"] = (double)v.size();
}

void BM_SchedulerLateness(benchmark::State &st) {
  ensure_env();
  bind_thd();
  const int jobs = (int)st.range(0);
  const size_t runs = jobs == 1 ? 20 : 1000;
  for (auto _ : st) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_late.clear();
      g_want.store(runs);
    }
    const int64_t now = sys_time_us.load();
    for (int i = 0; i < jobs; ++i)
      sched_queue_add_job(0, 0, record_run, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=1;", false, false, false);
    for (;;) {
      usleep(20000);
      std::lock_guard<std::mutex> g(g_mu);
      if (g_late.size() >= runs) break;
    }
    unreg_db_jobs(0);
    std::vector<int64_t> got;
    {
      std::lock_guard<std::mutex> g(g_mu);
      got = g_late;
    }
    report(st, got);
  }
}
BENCHMARK(BM_SchedulerLateness)->Arg(1)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// The floor: a timerfd with a 10-ms period, 1,000 expirations.
void BM_TimerfdLateness(benchmark::State &st) {
  for (auto _ : st) {
    int fd = timerfd_create(CLOCK_MONOTONIC, 0);
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    constexpr int64_t kPeriodNs = 10000000;
    struct itimerspec its{};
    its.it_interval.tv_nsec = kPeriodNs;
    its.it_value.tv_nsec = kPeriodNs;
    timerfd_settime(fd, 0, &its, nullptr);
    std::vector<int64_t> late;
    int64_t expected = (int64_t)t0.tv_sec * 1000000000 + t0.tv_nsec;
    while (late.size() < 1000) {
      uint64_t n = 0;
      if (read(fd, &n, sizeof n) != (ssize_t)sizeof n) break;
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      expected += (int64_t)n * kPeriodNs;
      late.push_back(((int64_t)now.tv_sec * 1000000000 + now.tv_nsec - expected) / 1000);
    }
    close(fd);
    report(st, late);
  }
}
BENCHMARK(BM_TimerfdLateness)->Iterations(1)->Unit(benchmark::kSecond);

// One job added (its rule parsed, the queue walked to its place) and taken
// off again, 10,000 jobs queued far in the future.
void BM_QueueInsertAt10000(benchmark::State &st) {
  ensure_env();
  bind_thd();
  const int64_t far = (sys_time.load() + 86400 * 365) * 1000000;
  for (int i = 1; i <= 10000; ++i)
    sched_queue_add_job(1, i, nullptr, nullptr, far + (int64_t)i * 1000000, -1, "FREQ=DAILY;", false, false, false);
  const int64_t mid = far + 5000LL * 1000000;
  for (auto _ : st) {
    sched_queue_add_job(1, 20000, nullptr, nullptr, mid, -1, "FREQ=DAILY;", false, false, false);
    sched_queue_remove_job(1, 20000);
  }
  unreg_db_jobs(1);
}
BENCHMARK(BM_QueueInsertAt10000);

}  // namespace
