// A test thread with its own Thd and transaction record running the steps
// a test posts, in order, and the check that a step is still blocked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/err.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "tests/storage/open_trans_end.h"

namespace txn_test {

// A thread with its own Thd and transaction record that runs posted steps
// in order. run() waits for a step; start() returns a future so the test can
// see whether the step is still blocked.
class TxWorker {
 public:
  TxWorker() : th_([this] { loop(); }) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return thd_ != nullptr; });
  }
  ~TxWorker() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    th_.join();
  }
  // The step goes through std::function<R()>, so the future machinery is
  // instantiated once per result type, not once per lambda of a test.
  template <class F>
  auto start(F f) -> std::future<decltype(f())> {
    return start_fn<decltype(f())>(std::move(f));
  }
  template <class F>
  auto run(F f) -> decltype(f()) {
    return start(std::move(f)).get();
  }
  Thd *thd() { return thd_; }
  TransCtl *trans() { return sto_thd(thd_)->own_trans; }
  // The worker's transaction ends as a commit does: a commit clock of its
  // own, then the record cleaned; its undo log stays for the caller.
  void commit() {
    run([this] {
      uint64_t c = 0;
      alloc_pesudo_clock(c, false);
      trans()->commit_clock = c;
      clean_trans(trans());
    });
  }

 private:
  template <class R>
  std::future<R> start_fn(std::function<R()> f) {
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto fut = task->get_future();
    {
      std::lock_guard<std::mutex> g(m_);
      steps_.push_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return fut;
  }

  void loop() {
    Thd self;
    memset((void *)&self, 0, sizeof self);
    thd_init(&self, 1, 64 * 1024);
    StoThd sto{};
    self.sto = &sto;
    thd_take_trans(&self, my_node_id);
    {
      std::lock_guard<std::mutex> g(m_);
      thd_ = &self;
    }
    cv_.notify_all();
    for (;;) {
      std::function<void()> step;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return stop_ || !steps_.empty(); });
        if (steps_.empty()) break;
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      step();
    }
    // A transaction a test leaves open ends before the record goes back.
    end_open_trans();
    thd_give_trans(&self);
    thd_release(&self);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> steps_;
  bool stop_ = false;
  Thd *thd_ = nullptr;
  std::thread th_;
};

// A future that has not completed within `ms`.
template <class T>
bool blocked(std::future<T> &f, int ms = 50) {
  return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::timeout;
}

}  // namespace txn_test
