// The thread manager: what a started thread has while its body runs, what
// is released when it ends, where the thread hooks run, the launchers and
// the processor binding plan. Storage's hooks (transaction slots) are
// tested in tests/storage/sto_thd_test.cpp.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "runtime/sys_state.h"
#include "runtime/thd_bind.h"
#include "tests/runtime/thd_env.h"
#include "runtime/setup_file.h"

namespace {

bool in_thd_list(const Thd *thd) {
  MutexLock g(thd_que_lock);
  bool found = false;
  for (Thd *t = thd_list.next; t != &thd_list; t = t->next) found |= t == thd;
  return found;
}

bool in_ended(const Thd *thd) {
  MutexLock g(thd_que_lock);
  bool found = false;
  for (Thd *t = thd_ended; t; t = t->ended_next) found |= t == thd;
  return found;
}

// What a body saw of its own thread; the body waits for `go` to return.
struct Seen {
  Thd *thd = nullptr;
  bool current = false;
  bool stacks = false;
  bool listed = false;
  MemCtx *mem = nullptr;
  uint32_t piece = 0;
  sem_t started, go;
};
Seen *seen;

void probe_body(Thd *thd) {
  Seen &s = *seen;
  s.thd = thd;
  s.current = curr_thd == thd;
  s.stacks = thd->pl_stacks[0] && thd->pl_stacks[1] && thd->pl_stacks[2];
  s.listed = in_thd_list(thd);
  s.mem = curr_mem();
  s.piece = thd->own_mem.piece_size;
  // As the executor makes its record at a thread's first statement.
  thd->exec = (ExecThd *)top_mem_alloc(64);
  sem_post(&s.started);
  while (sem_wait(&s.go) != 0) {
  }
}

class ThdMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_thd_mgr();
    sem_init(&seen_.started, 0, 0);
    sem_init(&seen_.go, 0, 0);
    seen = &seen_;
  }
  void TearDown() override {
    set_thd_body(THD_ANALYZE, nullptr);
    set_thd_body(THD_TCP_RECV, nullptr);
  }
  Seen seen_;
};

}  // namespace

// No thread hooks are registered here: the runtime runs on its own.
TEST_F(ThdMgrTest, Entry_ThreadSetUpWhileBodyRunsAndReleasedAfter) {
  set_thd_body(THD_ANALYZE, probe_body);
  int64_t started = sys_thd_num;
  int err = -1;
  ASSERT_NE(begin_thread(THD_ANALYZE, 5, &err), 0u);
  EXPECT_EQ(err, 0);
  while (sem_wait(&seen_.started) != 0) {
  }
  Thd *thd = seen_.thd;
  EXPECT_EQ(sys_thd_num, started + 1);
  EXPECT_TRUE(seen_.current);
  EXPECT_EQ(thd->marker, 1);
  EXPECT_EQ(thd->kind, THD_ANALYZE);
  EXPECT_EQ(thd->run_state, 1);
  EXPECT_EQ(thd->busy, 1);
  EXPECT_GT(thd->tid, 0);
  EXPECT_EQ(thd->sto, nullptr);
  EXPECT_TRUE(seen_.stacks);
  EXPECT_TRUE(seen_.listed);
  EXPECT_EQ(seen_.mem, &thd->own_mem);
  EXPECT_EQ(seen_.piece, 64u * 1024);

  sem_post(&seen_.go);
  ASSERT_TRUE(wait_until([&] { return !in_thd_list(thd); }));
  // The record is released but kept (other threads may hold its address).
  ASSERT_TRUE(wait_until([&] { return in_ended(thd); }));
  EXPECT_EQ(thd->marker, 0);
  EXPECT_EQ(thd->exec, nullptr) << "the executor's record goes with its thread";
}

// What each registered hook saw of the thread when it ran.
struct HookLog {
  std::atomic<int> starts{0}, ends{0}, fails{0};
  Thd *start_thd = nullptr, *end_thd = nullptr;
  bool start_current = false;    // curr_thd was the record
  bool start_listed = true;      // already in thd_list: must not be
  bool start_own_mem = false;    // its own context was made
  bool end_listed = false;       // still in thd_list: must be
  int end_marker = 0;            // not yet released: 1
  int body_saw_starts = -1;      // start hooks run before the body
};
HookLog *hook_log;

const ThdHooks counting_hooks = {
    [](Thd *thd) {
      HookLog &h = *hook_log;
      h.start_thd = thd;
      h.start_current = curr_thd == thd;
      h.start_listed = in_thd_list(thd);
      h.start_own_mem = thd->own_mem.piece_size == 64u * 1024 && thd->curr_mem == &thd->own_mem;
      ++h.starts;
    },
    [](Thd *thd) {
      HookLog &h = *hook_log;
      h.end_thd = thd;
      h.end_listed = in_thd_list(thd);
      h.end_marker = thd->marker;
      ++h.ends;
    },
    [](Thd *) { ++hook_log->fails; },
    nullptr,
};

class ThdHooksTest : public ThdMgrTest {
 protected:
  void SetUp() override {
    ThdMgrTest::SetUp();
    hook_log = &log_;
    set_thd_hooks(&counting_hooks);
  }
  void TearDown() override {
    set_thd_hooks(nullptr);
    ThdMgrTest::TearDown();
  }
  HookLog log_;
};

TEST_F(ThdHooksTest, StartAndEnd_RunOnceAroundTheBody) {
  set_thd_body(THD_ANALYZE, [](Thd *thd) {
    hook_log->body_saw_starts = hook_log->starts;
    seen->thd = thd;
    sem_post(&seen->started);
    while (sem_wait(&seen->go) != 0) {
    }
  });
  ASSERT_NE(begin_thread(THD_ANALYZE, 0, nullptr), 0u);
  while (sem_wait(&seen_.started) != 0) {
  }
  Thd *thd = seen_.thd;
  EXPECT_EQ(log_.start_thd, thd);
  EXPECT_TRUE(log_.start_current) << "runs on the thread with its record current";
  EXPECT_TRUE(log_.start_own_mem) << "runs after the record and its context are made";
  EXPECT_FALSE(log_.start_listed) << "runs before the thread is listed";
  EXPECT_EQ(log_.body_saw_starts, 1);
  EXPECT_EQ(log_.ends, 0) << "not while the body runs";
  sem_post(&seen_.go);
  ASSERT_TRUE(wait_until([&] { return in_ended(thd); }));
  EXPECT_EQ(log_.starts, 1);
  EXPECT_EQ(log_.ends, 1);
  EXPECT_EQ(log_.end_thd, thd);
  EXPECT_TRUE(log_.end_listed) << "runs first in the release, before the thread leaves the list";
  EXPECT_EQ(log_.end_marker, 1) << "runs before the record is released";
  EXPECT_EQ(log_.fails, 0);
}

TEST_F(ThdHooksTest, RunHook_CallsRegisteredHookOnlyWhileRegistered) {
  ThdScope self;
  run_thd_start_hook(self.get());
  EXPECT_EQ(log_.start_thd, self.get());
  EXPECT_EQ(log_.starts, 1);
  set_thd_hooks(nullptr);
  run_thd_start_hook(self.get());
  run_thd_end_hook(self.get());
  run_task_fail_hook(self.get());
  EXPECT_EQ(log_.starts, 1) << "nothing runs once the hooks are taken away";
  EXPECT_EQ(log_.ends + log_.fails, 0);
}

TEST_F(ThdHooksTest, Launcher_KindWithoutBodyStartsNothing) {
  set_thd_body(THD_NODE_LOST, nullptr);
  int64_t before = sys_thd_num;
  make_node_lost_aux_thd();
  make_udp_recv_thd(3);
  usleep(20 * 1000);
  EXPECT_EQ(sys_thd_num, before);
  EXPECT_EQ(log_.starts, 0);
  // Started directly, a kind without a body ends right after its set-up,
  // with both hooks run.
  ASSERT_NE(begin_thread(0x15, 0, nullptr), 0u);
  EXPECT_TRUE(wait_until([&] { return sys_thd_num == before + 1 && log_.ends == 1; }));
  EXPECT_EQ(log_.starts, 1);
}

TEST_F(ThdMgrTest, NetworkThreads_NumberedFromZero) {
  static std::atomic<int> numbers[2];
  static std::atomic<int> seen_n{0};
  set_thd_body(THD_TCP_RECV, [](Thd *thd) { numbers[seen_n++] = thd->net_no; });
  start_tcp_recv_thd(2);
  ASSERT_TRUE(wait_until([] { return seen_n == 2; }));
  // The seed starts at -1, so the first network thread of the process is 0.
  static int first = 0;
  std::set<int> got = {numbers[0], numbers[1]};
  EXPECT_EQ(got, (std::set<int>{first, first + 1}));
  first += 2;
  seen_n = 0;
}

TEST(ThdBindTest, Plan_ByModeKindAndLayout) {
  CpuInfo one = {};
  one.node_num = 1;
  one.node_cpus[0] = 4;
  for (int i = 0; i < 4; ++i) one.node_cpu_ids[0][i] = i;
  CpuInfo two = {};
  two.node_num = 2;
  two.node_cpus[0] = two.node_cpus[1] = 4;
  for (int i = 0; i < 4; ++i) {
    two.node_cpu_ids[0][i] = i;
    two.node_cpu_ids[1][i] = 4 + i;
  }
  struct Case {
    const char *id;
    const CpuInfo *ci;
    int mode, kind, grp, tid, net_no, gates, tcp;
    BindPlan plan;
    int node;
    const char *cpus;  // allowed processors
    int cpu;
  } cases[] = {
      {"mode 0", &two, 0, THD_TASK, 1, 0, -1, 1, 1, BIND_NONE, 0, "", -1},
      {"one node", &one, 1, THD_TASK, 1, 0, -1, 1, 1, BIND_NONE, 0, "", -1},
      {"other kind", &two, 1, THD_CLOCK, 0, 0, -1, 1, 1, BIND_NONE, 0, "", -1},
      {"unknown mode", &two, 3, THD_TASK, 1, 0, -1, 1, 1, BIND_NONE, 0, "", -1},
      {"worker mode 1 group 3", &two, 1, THD_TASK, 3, 10, -1, 1, 1, BIND_SET, 1, "4567", -1},
      {"worker mode 1 group 2", &two, 1, THD_TASK, 2, 11, -1, 1, 1, BIND_SET, 0, "0123", -1},
      {"data sync by thread id", &two, 1, THD_DATA_SYNC, 0, 7, -1, 1, 1, BIND_SET, 1, "4567", -1},
      {"remote trans by thread id", &two, 1, THD_RTRANS, 0, 8, -1, 1, 1, BIND_SET, 0, "0123", -1},
      // k = ceil((gates + tcp_thd_num) / nodes) processors left to network
      {"worker mode 2 k=1", &two, 2, THD_TASK, 0, 0, -1, 1, 1, BIND_SET, 0, "012", -1},
      {"worker mode 2 k=2", &two, 2, THD_TASK, 1, 0, -1, 2, 2, BIND_SET, 1, "45", -1},
      {"worker mode 2 no cpu left", &two, 2, THD_TASK, 1, 0, -1, 4, 4, BIND_FAIL, 1, "", -1},
      {"net mode 1", &two, 1, THD_TCP_RECV, 0, 0, 1, 1, 1, BIND_SET, 1, "4567", -1},
      {"net mode 2 first", &two, 2, THD_TCP_RECV, 0, 0, 0, 1, 1, BIND_SET, 0, "3", 3},
      {"net mode 2 second", &two, 2, THD_UDP_RECV, 0, 0, 1, 1, 1, BIND_SET, 1, "7", 7},
      {"net mode 2 third", &two, 2, THD_TCP_RECV, 0, 0, 2, 1, 1, BIND_SET, 0, "2", 2},
      {"net mode 2 out of cpus", &two, 2, THD_TCP_RECV, 0, 0, 9, 1, 1, BIND_FAIL, 1, "", -1},
  };
  for (const Case &c : cases) {
    ThdBind b;
    BindPlan plan = thd_bind_plan(c.kind, c.grp, c.tid, c.net_no, *c.ci, c.mode, c.gates, c.tcp, &b);
    ASSERT_EQ(plan, c.plan) << c.id;
    if (plan != BIND_SET) continue;
    std::string cpus;
    for (int i = 0; i < 64; ++i)
      if (CPU_ISSET(i, &b.set)) cpus += std::to_string(i);
    EXPECT_EQ(b.node, c.node) << c.id;
    EXPECT_EQ(cpus, c.cpus) << c.id;
    EXPECT_EQ(b.cpu, c.cpu) << c.id;
  }
}

// The layout as lscpu prints it, read through the same parser as at
// start-up, binds a worker to its node's processors.
TEST_F(ThdMgrTest, Bind_InjectedLayoutBindsWorkerThread) {
  CpuInfo saved = cpu_info;
  int32_t saved_mode = thd_bind_mode;
  testing::internal::CaptureStdout();
  get_cpu_info_from("CPU NODE\n0 0\n1 1\n");
  testing::internal::GetCapturedStdout();
  thd_bind_mode = 1;
  static int node_seen;
  static cpu_set_t set_seen;
  node_seen = -1;
  set_thd_body(THD_RTRANS, [](Thd *thd) {
    pthread_getaffinity_np(pthread_self(), sizeof set_seen, &set_seen);
    node_seen = thd->numa_node;
    sem_post(&seen->started);
  });
  make_rtrans_thd(1);
  while (sem_wait(&seen_.started) != 0) {
  }
  set_thd_body(THD_RTRANS, nullptr);
  cpu_info = saved;
  thd_bind_mode = saved_mode;
  ASSERT_TRUE(node_seen == 0 || node_seen == 1);
  if (CPU_COUNT(&set_seen) == 1) {
    EXPECT_TRUE(CPU_ISSET(node_seen, &set_seen));
  }
}
