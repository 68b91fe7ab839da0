// The worker task pool: direct hand-off, the global queue and its order,
// the pending list, growth of the pool, wait_tasks_done, the built-in
// ping-pong task, the worker's upkeep between tasks, a task continued on
// its own worker, and a lingering worker's wait ended by a queued task.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "tests/runtime/thd_env.h"

namespace {

class TaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_task_pool();
    use_fn_tasks();
    ASSERT_TRUE(wait_until(pool_idle)) << "workers not idle";
  }
};

bool run_and_wait(FnTask &t, int mode, uint32_t key) {
  add_task(TEST_TASK, &t, mode, key);
  return wait_until([&] { return t.done.load(); });
}

}  // namespace

TEST_F(TaskPoolTest, HandOff_IdleWorkerOfChosenGroupRunsWithoutQueue) {
  // Two groups, the first one the receive thread's: mode 1 picks key % 2,
  // other modes key % 1 + 1.
  struct Case {
    const char *id;
    int mode;
    uint32_t key;
    int group;
  } cases[] = {
      {"mode 1 key 0", 1, 0, 0}, {"mode 1 key 1", 1, 1, 1}, {"mode 1 key 6", 1, 6, 0},
      {"mode 0 key 0", 0, 0, 1}, {"mode 0 key 7", 0, 7, 1}, {"mode 3 key 2", 3, 2, 1},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(wait_until(pool_idle)) << c.id;
    int64_t peeked = task_peek_num;
    FnTask t;
    bool queued_seen = false;
    t.fn = [&] { queued_seen = task_queue_len != 0; };
    ASSERT_TRUE(run_and_wait(t, c.mode, c.key)) << c.id;
    EXPECT_EQ(t.ran_on->sched_grp, c.group) << c.id;
    EXPECT_EQ(t.ran_on->kind, THD_TASK) << c.id;
    EXPECT_EQ(task_peek_num, peeked) << c.id << ": went through the queue";
    EXPECT_FALSE(queued_seen) << c.id;
  }
}

TEST_F(TaskPoolTest, Queue_Mode2GoesToHeadAndRunsFirst) {
  Gate gate;
  gate.occupy(task_thds_num);
  std::vector<char> order;
  std::mutex m;
  FnTask a, b, c;
  for (auto [t, name] : {std::pair{&a, 'A'}, {&b, 'B'}, {&c, 'C'}})
    t->fn = [&, name = name] {
      std::lock_guard<std::mutex> g(m);
      order.push_back(name);
    };
  add_task(TEST_TASK, &a, 0, 0);
  add_task(TEST_TASK, &b, 1, 1);
  add_task(TEST_TASK, &c, 2, 0);
  EXPECT_EQ(task_queue_len, 3);
  // One worker is let go: it takes the queue from its head.
  gate.open(1);
  ASSERT_TRUE(wait_until([&] { return a.done && b.done && c.done; }));
  EXPECT_EQ(std::string(order.begin(), order.end()), "CAB");
  EXPECT_EQ(task_queue_len, 0);
}

// A task queued because its group is busy is taken by an idle worker of
// another group at once, not after the pool has grown.
TEST_F(TaskPoolTest, Queue_BusyGroupTaskWokenOnOtherGroup) {
  Gate gate;
  gate.occupy(task_group_workers(1), 1);
  ASSERT_EQ(task_idle_workers(1), 0);
  int64_t peeked = task_peek_num;
  FnTask t;
  t.fn = [] {};
  ASSERT_TRUE(run_and_wait(t, 1, 1));
  EXPECT_EQ(t.ran_on->sched_grp, 0);
  EXPECT_EQ(task_peek_num, peeked + 1);
}

TEST_F(TaskPoolTest, Pending_InvisibleUntilAddPending) {
  std::atomic<int> ran{0};
  FnTask t[3];
  for (FnTask &x : t) {
    x.fn = [&] { ++ran; };
    pending_task(TEST_TASK, &x);
  }
  usleep(50 * 1000);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(task_queue_len, 0);
  add_pending();
  // Each record is marked done after its body: wait for that, so that the
  // records outlive their tasks.
  EXPECT_TRUE(wait_until([&] { return t[0].done && t[1].done && t[2].done; }));
  EXPECT_EQ(ran, 3);
  add_pending();  // empty: nothing happens
  EXPECT_EQ(task_queue_len, 0);
}

TEST(TaskPoolGrowth, ExpandDue_FiveBusyChecksInARow) {
  struct Case {
    const char *checks;  // B: queue busy, E: queue empty
    int32_t creating;
    int grow_at;         // 1-based check that grows; 0 none
  } cases[] = {
      {"BBBBB", 0, 5},
      {"BBBB", 0, 0},
      {"BBBEBBB", 0, 7},  // an empty check lowers the count by one
      {"BBEEBBBB", 0, 0},
      {"EEEBBBBB", 0, 8},  // empty checks at zero change nothing
      {"BBBBBBB", 2, 0},   // workers still being created
      {"BBBBBBBBBB", 0, 5},
  };
  for (const Case &c : cases) {
    int32_t cnt = 0;
    int grew = 0;
    for (int i = 0; c.checks[i]; ++i)
      if (task_expand_due(c.checks[i] == 'B' ? 3 : 0, &cnt, c.creating) && !grew) grew = i + 1;
    EXPECT_EQ(grew, c.grow_at) << c.checks << " creating " << c.creating;
  }
}

TEST_F(TaskPoolTest, Growth_BusyQueueAddsTwoWorkersPerGroup) {
  Gate gate;
  gate.occupy(task_thds_num);
  FnTask t;
  t.fn = [] {};
  add_task(TEST_TASK, &t, 0, 0);
  ASSERT_EQ(task_queue_len, 1);
  int32_t before = task_thds_num;
  expand_cnt = 0;
  for (int i = 0; i < 4; ++i) check_task_handle_thds();
  EXPECT_EQ(task_thds_num, before);
  check_task_handle_thds();
  EXPECT_EQ(task_thds_num, before + 2 * POOL_GROUPS);
  EXPECT_EQ(expand_cnt, 0);
  // A new worker takes the waiting task while the old ones are still busy.
  EXPECT_TRUE(wait_until([&] { return t.done.load(); }));
  EXPECT_EQ(gate.started(), before);
  EXPECT_TRUE(wait_until([] { return creating_num == 0; }));
}

// A worker that is about to wait for a lock while tasks are queued and
// every other worker is busy: the pool grows at once, so the queued task
// (in the server, perhaps the lock holder's next request) runs while the
// worker still waits. Nothing grows without a queue, nor for a thread
// that is no worker.
TEST_F(TaskPoolTest, Growth_WorkerAboutToWaitWithTasksQueued) {
  int32_t before = task_thds_num;
  task_worker_blocking();
  EXPECT_EQ(task_thds_num, before) << "not a worker";
  Gate gate;
  gate.occupy(task_thds_num - 1);
  FnTask lone;
  lone.fn = [] { task_worker_blocking(); };
  ASSERT_TRUE(run_and_wait(lone, 0, 0));
  EXPECT_EQ(task_thds_num, before) << "nothing was queued";
  FnTask queued, waiter;
  queued.fn = [] {};
  std::atomic<bool> ran_while_waiting{false};
  waiter.fn = [&] {
    add_task(TEST_TASK, &queued, 0, 0);
    task_worker_blocking();
    ran_while_waiting = wait_until([&] { return queued.done.load(); });
  };
  add_task(TEST_TASK, &waiter, 0, 0);
  ASSERT_TRUE(wait_until([&] { return waiter.done.load(); }));
  EXPECT_TRUE(ran_while_waiting) << "the queued task waited for the check thread";
  EXPECT_EQ(task_thds_num, before + 2 * POOL_GROUPS);
  EXPECT_EQ(gate.started(), before - 1);
  EXPECT_TRUE(wait_until([] { return creating_num == 0; }));
}

// A task's continuation runs on the same worker right after it, without
// the queue, and counts as a task until it has run.
TEST_F(TaskPoolTest, Continue_RunsNextOnSameWorkerWithoutQueue) {
  FnTask first, next;
  std::atomic<bool> counted{false};
  next.fn = [] {};
  first.fn = [&] {
    task_continue(TEST_TASK, &next);
    counted = !tasks_all_done();
  };
  int64_t peeked = task_peek_num;
  add_task(TEST_TASK, &first, 1, 0);
  ASSERT_TRUE(wait_until([&] { return next.done.load(); }));
  EXPECT_EQ(next.ran_on, first.ran_on);
  EXPECT_EQ(task_peek_num, peeked) << "went through the queue";
  EXPECT_TRUE(counted);
  EXPECT_TRUE(wait_until(pool_idle));
}

// A worker lingering beside the queue: a task that an idle worker takes
// leaves its wait alone; one queued with every other worker busy ends it,
// and the lingerer's worker then runs it; its next wait starts drained. No
// wait begins off the pool's workers or while a task is queued.
TEST_F(TaskPoolTest, Linger_EndedOnlyByTaskNoIdleWorkerTook) {
  EXPECT_EQ(task_linger_begin(), -1) << "not a worker";
  std::atomic<int> fd{-2};
  std::atomic<bool> woke{false};
  FnTask ling;
  ling.fn = [&] {
    int f = task_linger_begin();
    fd = f;
    if (f < 0) return;
    pollfd p{f, POLLIN, 0};
    woke = poll(&p, 1, 20000) > 0;
    task_linger_end();
  };
  add_task(TEST_TASK, &ling, 1, 0);
  ASSERT_TRUE(wait_until([&] { return fd.load() != -2; }));
  ASSERT_GE(fd.load(), 0);
  EXPECT_EQ(task_linger_workers(), 1);
  FnTask other;
  other.fn = [] {};
  ASSERT_TRUE(run_and_wait(other, 1, 0));
  usleep(50 * 1000);
  EXPECT_FALSE(ling.done.load()) << "a task an idle worker took ended the wait";

  Gate gate;
  gate.occupy(task_thds_num - 1);
  FnTask queued;
  queued.fn = [] {};
  add_task(TEST_TASK, &queued, 1, 0);
  ASSERT_TRUE(wait_until([&] { return queued.done.load(); }));
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(queued.ran_on, ling.ran_on);
  EXPECT_EQ(task_linger_workers(), 0);

  // The post that ended the wait is drained before that worker's next
  // wait (the only free worker runs the next task), which it would end
  // at once.
  std::atomic<int> next_fd{-2};
  std::atomic<bool> stale{true};
  FnTask again;
  again.fn = [&] {
    int f = task_linger_begin();
    next_fd = f;
    if (f < 0) return;
    pollfd p{f, POLLIN, 0};
    stale = poll(&p, 1, 0) > 0;
    task_linger_end();
  };
  ASSERT_TRUE(run_and_wait(again, 1, 0));
  EXPECT_EQ(again.ran_on, ling.ran_on);
  EXPECT_GE(next_fd.load(), 0);
  EXPECT_FALSE(stale.load()) << "the next wait began with the old post";

  // With a task queued no wait begins.
  std::atomic<int> busy_fd{-2};
  FnTask late, blocked;
  blocked.fn = [] {};
  late.fn = [&] {
    add_task(TEST_TASK, &blocked, 1, 0);
    busy_fd = task_linger_begin();
    if (busy_fd >= 0) task_linger_end();
  };
  add_task(TEST_TASK, &late, 1, 0);
  ASSERT_TRUE(wait_until([&] { return blocked.done.load(); }));
  EXPECT_EQ(busy_fd.load(), -1);
  gate.open(100000);
}

TEST_F(TaskPoolTest, WaitTasksDone_WaitsForRunningTask) {
  // Mend: a running task (not only a queued one) keeps shutdown waiting.
  Gate gate;
  gate.occupy(1);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    wait_tasks_done();
    returned = true;
  });
  usleep(300 * 1000);
  EXPECT_FALSE(returned) << "returned while a task ran";
  gate.open(1);
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST_F(TaskPoolTest, WaitTasksDone_FromInsideATaskDoesNotWaitForItself) {
  FnTask t;
  t.fn = [] { wait_tasks_done(); };
  EXPECT_TRUE(run_and_wait(t, 1, 0));
}

TEST_F(TaskPoolTest, PingPong_Type22HandsBackAndForth) {
  SchedPingPong pp;
  sem_init(&pp.first, 0, 0);
  sem_init(&pp.second, 0, 0);
  pp.n = 2000;
  add_task(TASK_SCHED_TEST, &pp, 1, 0);
  for (int i = 0; i < pp.n; ++i) {
    sem_post(&pp.first);
    while (sem_wait(&pp.second) != 0 && errno == EINTR) {
    }
  }
  EXPECT_TRUE(wait_until(pool_idle));
  sem_destroy(&pp.first);
  sem_destroy(&pp.second);
}

TEST_F(TaskPoolTest, Worker_MemoryResetEverySecondTask) {
  // Two tasks on the same worker: the second finds its context reset.
  Gate gate;
  gate.occupy(task_thds_num - 1);
  FnTask first, second;
  void *p1 = nullptr;
  uint64_t held_after_first = 0;
  first.fn = [&] {
    p1 = mc_alloc(curr_mem(), 300000);
    held_after_first = curr_thd->own_mem.held;
  };
  uint64_t held_in_second = 0;
  second.fn = [&] { held_in_second = curr_thd->own_mem.held; };
  ASSERT_TRUE(run_and_wait(first, 1, 0));
  ASSERT_TRUE(run_and_wait(second, 1, 0));
  ASSERT_EQ(first.ran_on, second.ran_on);
  Thd *w = first.ran_on;
  if (w->loops % 2 == 1) {
    // The first task was an even one: reset after it already.
    EXPECT_LT(held_in_second, held_after_first);
  } else {
    EXPECT_EQ(held_in_second, held_after_first);
    // The worker's context is its own until it is idle again (its idle bit
    // is published after the reset); the gate holds every other worker.
    ASSERT_TRUE(wait_until([] {
      int idle = 0;
      for (int g = 0; g < task_grp_num; ++g) idle += task_idle_workers(g);
      return idle == 1;
    }));
    EXPECT_LT(w->own_mem.held, held_after_first);
  }
  EXPECT_NE(p1, nullptr);
}

TEST_F(TaskPoolTest, Worker_TaskHooks_StartBeforeEachFailAfterAFailedOne) {
  // The fail hook is where storage binds the worker back to its own slot,
  // the start hook where it clears what an earlier task left on the worker.
  static std::atomic<Thd *> failed_on{nullptr}, started_on{nullptr};
  static std::atomic<int> calls{0}, starts{0};
  static const ThdHooks hooks = {nullptr, nullptr,
                                 [](Thd *thd) {
                                   failed_on = thd;
                                   ++calls;
                                 },
                                 [](Thd *thd) {
                                   started_on = thd;
                                   ++starts;
                                 }};
  calls = starts = 0;
  set_thd_hooks(&hooks);
  FnTask ok, bad;
  static std::atomic<bool> start_ran_first{false};
  ok.fn = [] { start_ran_first = starts == 1 && started_on == curr_thd; };
  bad.fn = [] { throw std::runtime_error("task failed"); };
  ASSERT_TRUE(run_and_wait(ok, 1, 0));
  EXPECT_TRUE(start_ran_first) << "the start hook runs on the task's worker before its handler";
  EXPECT_EQ(calls, 0) << "not after a task that succeeded";
  add_task(TEST_TASK, &bad, 1, 0);
  EXPECT_TRUE(wait_until([] { return calls == 1; }));
  EXPECT_EQ(failed_on.load(), bad.ran_on);
  EXPECT_EQ(starts, 2) << "once per task";
  EXPECT_FALSE(bad.done);
  set_thd_hooks(nullptr);
  EXPECT_TRUE(wait_until(pool_idle));
}

// A worker whose slot would be above 255 has no group: it is never handed
// a task and serves the queue by polling. One group of 257 workers, in a
// process of its own.
TEST(TaskPoolDeathTest, NoGroupWorker_PollsTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ensure_thd_mgr();
        use_fn_tasks();
        task_sched_grp = 1;
        tcp_thd_num = 1;
        task_thd_num = 257;
        init_task_pool();
        if (!wait_until([] { return task_idle_workers(0) == 256 && creating_num == 0; })) _exit(2);
        Gate gate;
        gate.occupy(256);
        FnTask t;
        t.fn = [] {};
        add_task(TEST_TASK, &t, 1, 0);
        if (!wait_until([&] { return t.done.load(); })) _exit(3);
        if (t.ran_on->sched_grp != -1 || t.ran_on->grp_slot != 256) _exit(4);
        gate.open(256);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
