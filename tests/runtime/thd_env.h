// Test set-up shared by the thread-manager, task-pool, fault and event
// tests: the process-wide managers made once, a task pool of a known shape,
// and small helpers to wait for a condition and to gate tasks.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/test_dir.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"

// Memory, light-weight thread keys and the thread manager, once.
inline void ensure_thd_mgr() {
  static bool done = [] {
    if (!g_mem->alloc) init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    return true;
  }();
  (void)done;
}

inline bool wait_until(const std::function<bool()> &cond, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The pool of these tests: 2 groups (group 0 the receive thread's, group 1
// the inner one), 4 workers each, all idle on return.
inline constexpr int POOL_GROUPS = 2;
inline constexpr int POOL_WORKERS = 8;

inline bool pool_idle() {
  int idle = 0;
  for (int g = 0; g < task_grp_num; ++g) idle += task_idle_workers(g);
  return idle == task_thds_num && creating_num == 0;
}

inline void ensure_task_pool() {
  ensure_thd_mgr();
  static bool done = [] {
    task_sched_grp = POOL_GROUPS;
    tcp_thd_num = 1;
    task_thd_num = POOL_WORKERS;
    init_task_pool();
    return true;
  }();
  (void)done;
  wait_until(pool_idle);
}

// A task body given as a std::function, run as task type TEST_TASK.
inline constexpr int TEST_TASK = 16;

struct FnTask {
  std::function<void()> fn;
  Thd *ran_on = nullptr;
  std::atomic<bool> done{false};
};

inline void run_fn_task(void *data) {
  FnTask *t = (FnTask *)data;
  t->ran_on = curr_thd;
  t->fn();
  t->done = true;
}

inline void use_fn_tasks() { set_task_handler(TEST_TASK, run_fn_task); }

// Occupies `n` workers with tasks that wait until open() is called.
class Gate {
 public:
  Gate() {
    sem_init(&open_, 0, 0);
  }
  ~Gate() {
    open(100000);
    // A task marks itself done after its body returns: wait for that too
    // before the records go.
    wait_until([&] {
      for (const auto &t : tasks_)
        if (!t->done) return false;
      return true;
    });
    sem_destroy(&open_);
  }
  // Queues n blocking tasks with mode 1 and the given key; returns when
  // they all run.
  void occupy(int n, uint32_t key = 0, int mode = 1) {
    for (int i = 0; i < n; ++i) {
      tasks_.emplace_back(new FnTask);
      FnTask *t = tasks_.back().get();
      t->fn = [this] {
        ++started_;
        while (sem_wait(&open_) != 0) {
        }
        ++finished_;
      };
      ++started_total_;
      add_task(TEST_TASK, t, mode, key);
    }
    wait_until([&] { return started_ == started_total_; });
  }
  void open(int n) {
    for (int i = 0; i < n && posted_ < started_total_; ++i, ++posted_) sem_post(&open_);
  }
  int started() const { return started_; }

 private:
  sem_t open_;
  std::vector<std::unique_ptr<FnTask>> tasks_;
  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
  int started_total_ = 0;
  int posted_ = 0;
};
