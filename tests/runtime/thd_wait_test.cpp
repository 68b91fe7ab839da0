// Semaphore waits, deadlines and the waiter list (runtime/thd_wait.h):
// deadline waits never end before their time on the steady clock, signals
// do not end a wait, posts end it at once, and the list keeps its order
// and clears the links of every thread it lets go.
#include "runtime/thd_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Sem {
  sem_t s;
  Sem() { sem_init(&s, 0, 0); }
  ~Sem() { sem_destroy(&s); }
  int value() {
    int v = 0;
    sem_getvalue(&s, &v);
    return v;
  }
};

// Test records linked through the thread-list links of the record.
struct TestLink {
  static Thd *&next(Thd *t) { return t->next; }
  static Thd *&prev(Thd *t) { return t->prev; }
};

struct Thds {
  std::vector<std::unique_ptr<Thd>> v;
  explicit Thds(int n) {
    for (int i = 0; i < n; ++i) {
      v.push_back(std::make_unique<Thd>());
      sem_init(&v.back()->sem, 0, 0);
    }
  }
  ~Thds() {
    for (auto &t : v) sem_destroy(&t->sem);
  }
  Thd *operator[](int i) { return v[(size_t)i].get(); }
};

std::vector<Thd *> order(const ThdWaitList<TestLink> &l) {
  std::vector<Thd *> out;
  Thd *prev = nullptr;
  for (Thd *t = l.first; t; prev = t, t = t->next) {
    EXPECT_EQ(t->prev, prev) << "back link";
    out.push_back(t);
  }
  EXPECT_EQ(l.last, prev) << "last";
  return out;
}

std::atomic<int> signals_seen{0};
void on_usr1(int) { signals_seen.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

TEST(ThdWaitTest, DeadlineWait_NeverEndsBeforeItsTime) {
  for (int ms : {0, 1, 7, 30}) {
    Sem s;
    auto t0 = Clock::now();
    EXPECT_FALSE(thd_sem_wait_until(&s.s, thd_deadline_ms(ms))) << ms;
    EXPECT_GE(ms_since(t0), (double)ms) << ms;
    EXPECT_TRUE(thd_deadline_passed(thd_deadline_ms(0)));
  }
  EXPECT_FALSE(thd_deadline_passed(thd_deadline_ms(60000)));
}

TEST(ThdWaitTest, Post_EndsWaitsAtOnce) {
  Sem s;
  sem_post(&s.s);
  EXPECT_TRUE(thd_sem_wait_until(&s.s, thd_deadline_ms(5000))) << "posted before";
  EXPECT_EQ(s.value(), 0) << "the post was taken";
  auto t0 = Clock::now();
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sem_post(&s.s);
  });
  EXPECT_TRUE(thd_sem_wait_until(&s.s, thd_deadline_ms(5000)));
  EXPECT_LT(ms_since(t0), 4000.0);
  poster.join();
  sem_post(&s.s);
  sem_post(&s.s);
  thd_sem_drain(&s.s);
  EXPECT_EQ(s.value(), 0);
}

// Signals interrupt the semaphore calls (EINTR); neither wait may end
// for that.
TEST(ThdWaitTest, Signals_DoNotEndAWait) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_usr1;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  signals_seen = 0;
  Sem timed, plain;
  std::atomic<pthread_t> waiter{};
  std::atomic<bool> in_wait{false}, posted{false};
  double waited = 0;
  bool timed_result = true;
  std::thread t([&] {
    waiter = pthread_self();
    in_wait = true;
    auto t0 = Clock::now();
    timed_result = thd_sem_wait_until(&timed.s, thd_deadline_ms(150));
    waited = ms_since(t0);
    thd_sem_wait(&plain.s);
    EXPECT_TRUE(posted.load()) << "the plain wait ended without its post";
  });
  while (!in_wait) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_kill(waiter.load(), SIGUSR1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 3; ++i) {
    pthread_kill(waiter.load(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  posted = true;
  sem_post(&plain.s);
  t.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(timed_result);
  EXPECT_GE(waited, 150.0);
  EXPECT_GT(signals_seen.load(), 0);
}

TEST(ThdWaitTest, WaitList_KeepsOrderAndClearsLinks) {
  Thds t(4);
  ThdWaitList<TestLink> l{};
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.pop_first(), nullptr);
  l.push_back(t[0]);
  l.push_back(t[1]);
  l.push_front(t[2]);   // ahead of the others
  l.push_back(t[3]);
  EXPECT_EQ(order(l), (std::vector<Thd *>{t[2], t[0], t[1], t[3]}));
  l.unlink(t[0]);       // from the middle
  EXPECT_EQ(t[0]->next, nullptr);
  EXPECT_EQ(t[0]->prev, nullptr);
  l.unlink(t[3]);       // the last
  EXPECT_EQ(order(l), (std::vector<Thd *>{t[2], t[1]}));
  EXPECT_EQ(l.pop_first(), t[2]);
  EXPECT_EQ(t[2]->next, nullptr);
  EXPECT_EQ(order(l), (std::vector<Thd *>{t[1]}));
  l.unlink(t[1]);       // the only one
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.last, nullptr);
  l.push_front(t[3]);   // into an empty list
  EXPECT_EQ(order(l), (std::vector<Thd *>{t[3]}));
  EXPECT_EQ(l.take_all(), t[3]);
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.last, nullptr);
}

// A woken thread may queue itself again at once: its links are cleared
// before the fields the waker sets and before the post.
TEST(ThdWaitTest, WakeAll_ClearsLinksThenPostsEachOnce) {
  Thds t(3);
  ThdWaitList<TestLink> l{};
  for (int i = 0; i < 3; ++i) l.push_back(t[i]);
  std::vector<Thd *> seen;
  thd_wake_all(l, [&](Thd *w) {
    EXPECT_EQ(w->next, nullptr);
    EXPECT_EQ(w->prev, nullptr);
    int v = -1;
    sem_getvalue(&w->sem, &v);
    EXPECT_EQ(v, 0) << "posted before its fields were set";
    seen.push_back(w);
  });
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(seen, (std::vector<Thd *>{t[0], t[1], t[2]}));
  for (int i = 0; i < 3; ++i) {
    int v = -1;
    sem_getvalue(&t[i]->sem, &v);
    EXPECT_EQ(v, 1) << i;
  }
}
