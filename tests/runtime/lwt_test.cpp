// Light-weight thread bookkeeping: counting semaphores with their wait
// lists, the timer queue, passing control and ending an Lwt. No stack is
// switched: the tests make Lwts current on the test thread and look at the
// queues.
#include <gtest/gtest.h>

#include "runtime/lwt.h"
#include "runtime/sys_state.h"
#include "tests/runtime/thd_env.h"

namespace {

class LwtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_thd_mgr();
    clear_lwt_keys();
    idle_ = alloc_lwt();
    pthread_setspecific(lwt_idle_key, idle_);
    pthread_setspecific(lwt_cur_key, idle_);
    saved_us_ = sys_time_us;
    sys_time_us = 1000000000;
  }
  void TearDown() override {
    clear_lwt_keys();
    sys_time_us = saved_us_;
  }
  // Makes l current through the ready queue.
  void run(Lwt *l) {
    ready_lwt(l);
    lwt_switch();
    ASSERT_EQ(curr_lwt(), l);
  }
  Lwt *idle_;
  int64_t saved_us_;
};

}  // namespace

TEST_F(LwtTest, Sema_CountTakenWithoutWaiting) {
  LSema s;
  init_lsema(&s, 2);
  Lwt *a = alloc_lwt();
  run(a);
  EXPECT_EQ(dec_lsema(&s), 0);
  EXPECT_EQ(dec_lsema(&s, 10), 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(curr_lwt(), a) << "no control passed";
  inc_lsema(&s);
  EXPECT_EQ(s.count, 1);
}

TEST_F(LwtTest, Sema_WaitersWokenFirstInFirstOut) {
  LSema s;
  init_lsema(&s, 0);
  Lwt *a = alloc_lwt(), *b = alloc_lwt();
  run(a);
  dec_lsema(&s);
  EXPECT_EQ(a->state, 1);
  EXPECT_EQ(curr_lwt(), idle_) << "nothing ready: the idle Lwt";
  EXPECT_EQ(pthread_getspecific(lwt_last_key), a);
  run(b);
  dec_lsema(&s);
  EXPECT_EQ(s.head, a);
  EXPECT_EQ(s.tail, b);

  inc_lsema(&s);
  EXPECT_EQ(s.count, 0) << "a waiter took it";
  EXPECT_EQ(s.head, b);
  EXPECT_EQ(a->wait_result, 0);
  lwt_switch();
  EXPECT_EQ(curr_lwt(), a);
  inc_lsema(&s);
  lwt_switch();
  EXPECT_EQ(curr_lwt(), b);
  EXPECT_EQ(s.head, nullptr);
}

TEST_F(LwtTest, Timer_TimeoutWakesWithResult1AndLeavesSemaphore) {
  LSema s;
  init_lsema(&s, 0);
  Lwt *a = alloc_lwt(), *b = alloc_lwt(), *c = alloc_lwt();
  run(a);
  dec_lsema(&s, 50);
  run(b);
  lwt_sleep(20);
  run(c);
  dec_lsema(&s, 100);
  wakeup_expire_lwts();
  lwt_switch();
  EXPECT_EQ(curr_lwt(), idle_) << "nothing due yet";

  sys_time_us = sys_time_us + 60 * 1000;
  wakeup_expire_lwts();  // b (20 ms) then a (50 ms) are due
  EXPECT_EQ(a->wait_result, 1);
  EXPECT_EQ(s.head, c) << "a left the wait list";
  lwt_switch();
  EXPECT_EQ(curr_lwt(), b);
  lwt_switch();
  EXPECT_EQ(curr_lwt(), a);

  // c is woken by the semaphore before its time: it leaves the timer.
  inc_lsema(&s);
  EXPECT_EQ(c->wait_result, 0);
  sys_time_us = sys_time_us + 200 * 1000;
  wakeup_expire_lwts();
  lwt_switch();
  EXPECT_EQ(curr_lwt(), c);
  lwt_switch();
  EXPECT_EQ(curr_lwt(), idle_) << "c was queued once";
}

TEST_F(LwtTest, End_CurrentPassesControl) {
  Lwt *a = alloc_lwt(), *b = alloc_lwt();
  run(a);
  ready_lwt(b);
  end_lwt();
  EXPECT_EQ(curr_lwt(), b);
  EXPECT_EQ(pthread_getspecific(lwt_last_key), a);
}

// The worker threads never end and share the ready queue: a process of
// their own.
TEST(LwtSystemDeathTest, Workers_TakeReadyLwts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ensure_thd_mgr();
        init_lwt_system(2);
        Lwt *l[4];
        for (Lwt *&x : l) {
          x = alloc_lwt();
          ready_lwt(x);
        }
        bool taken = wait_until([&] {
          for (Lwt *x : l)
            if (x->queued) return false;
          return true;
        });
        _exit(taken ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
