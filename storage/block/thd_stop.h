// Stopping the storage base's service threads (write-back, buffer
// maintenance, checkpoints): a stop flag each thread reads between its
// steps, a condition its naps end on when the stop is asked for, and a
// count of the threads inside their loops that the stopper sleeps on
// (std::atomic wait/notify) until it reaches zero.
//
//   body:     ThdStop::Inside in(st); while (!st.stopping()) { ...; st.nap(ms); }
//   stopper:  st.request(); (post what else the threads sleep on) st.wait_none();
//
// A thread that has not entered yet when the stopper waits is not waited
// for; it sees the flag at its first step and leaves at once.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "base/mutex.h"
#include "runtime/thd_wait.h"

struct ThdStop {
  // Set by the stopper (release, under nap_lock so that no nap misses
  // it), read by the threads between steps (acquire): what the stopper
  // did before asking is visible to them.
  std::atomic<bool> stop{false};
  // Threads inside their loops. A leaving thread's decrement releases
  // everything it did; the stopper's loads acquire it.
  std::atomic<int> running{0};
  Mutex nap_lock = {PTHREAD_MUTEX_INITIALIZER};
  pthread_cond_t nap_cond = PTHREAD_COND_INITIALIZER;

  void enter() {
    running.fetch_add(1, std::memory_order_acq_rel);
    running.notify_all();
  }
  void leave() {
    running.fetch_sub(1, std::memory_order_release);
    running.notify_all();
  }
  bool stopping() const { return stop.load(std::memory_order_acquire); }
  void request() {
    {
      MutexLock lk(nap_lock);
      stop.store(true, std::memory_order_release);
    }
    pthread_cond_broadcast(&nap_cond);
  }
  // Sleeps `ms` milliseconds, less when a stop is asked for; true when
  // stopping.
  bool nap(int ms) {
    const struct timespec ts = thd_deadline_ms(ms);
    MutexLock lk(nap_lock);
    while (!stopping())
      if (pthread_cond_clockwait(&nap_cond, nap_lock.native(), CLOCK_MONOTONIC, &ts) == ETIMEDOUT) break;
    return stopping();
  }
  // Returns once no thread is inside its loop.
  void wait_none() {
    for (int n; (n = running.load(std::memory_order_acquire)) > 0;) running.wait(n, std::memory_order_acquire);
  }
  // Ready for threads started anew (none may be running).
  void reset() { stop.store(false, std::memory_order_release); }
  int count() const { return running.load(std::memory_order_acquire); }

  // A thread inside its loop for the scope's life: left also when the body
  // ends by a raise, so that a stopper never waits for it in vain.
  class Inside {
   public:
    explicit Inside(ThdStop &st) : st_(st) { st_.enter(); }
    ~Inside() { st_.leave(); }
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;

   private:
    ThdStop &st_;
  };
};
