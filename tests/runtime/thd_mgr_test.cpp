// The thread manager: what a started thread has while its body runs, what
// is released when it ends, the transaction-slot pool, bind_trans, the
// launchers and the processor binding plan.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "runtime/sys_state.h"
#include "runtime/thd_bind.h"
#include "runtime/trans_pool.h"
#include "tests/runtime/thd_env.h"

namespace {

bool in_thd_list(const Thd *thd) {
  pthread_mutex_lock(&thd_que_lock);
  bool found = false;
  for (Thd *t = thd_list.next; t != &thd_list; t = t->next) found |= t == thd;
  pthread_mutex_unlock(&thd_que_lock);
  return found;
}

bool in_ended(const Thd *thd) {
  pthread_mutex_lock(&thd_que_lock);
  bool found = false;
  for (Thd *t = thd_ended; t; t = t->ended_next) found |= t == thd;
  pthread_mutex_unlock(&thd_que_lock);
  return found;
}

bool in_slot(const TransCtl *slot, const Thd *thd) {
  pthread_mutex_lock(&trans_op_lock[slot->pool_no & 0xFF]);
  bool found = false;
  for (Thd *t = slot->thd_list; t; t = t->tr_next) found |= t == thd;
  pthread_mutex_unlock(&trans_op_lock[slot->pool_no & 0xFF]);
  return found;
}

// What a body saw of its own thread; the body waits for `go` to return.
struct Seen {
  Thd *thd = nullptr;
  bool current = false;
  uint32_t slot_id = 0;
  bool ok_slot = false;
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
  s.slot_id = thd->own_trans ? thd->own_trans->pool_no : 0;
  s.ok_slot = thd->own_trans && thd->curr_trans == thd->own_trans && in_slot(thd->own_trans, thd) &&
              thd->own_trans->root_node == my_node_id;
  s.stacks = thd->pl_stacks[0] && thd->pl_stacks[1] && thd->pl_stacks[2];
  s.listed = in_thd_list(thd);
  s.mem = curr_mem();
  s.piece = thd->own_mem.piece_size;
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
  EXPECT_TRUE(seen_.ok_slot);
  EXPECT_TRUE(seen_.stacks);
  EXPECT_TRUE(seen_.listed);
  EXPECT_EQ(seen_.mem, &thd->own_mem);
  EXPECT_EQ(seen_.piece, 64u * 1024);

  int32_t free_before = free_ctl_num;
  sem_post(&seen_.go);
  ASSERT_TRUE(wait_until([&] { return !in_thd_list(thd); }));
  ASSERT_TRUE(wait_until([&] { return free_ctl_num == free_before + 1; }));
  EXPECT_EQ(free_trans_list->pool_no, seen_.slot_id) << "given back at the head";
  // The record is released but kept (other threads may hold its address).
  ASSERT_TRUE(wait_until([&] { return in_ended(thd); }));
  EXPECT_EQ(thd->marker, 0);

  // The next thread takes a free slot again instead of making one.
  uint32_t made = trans_lock_id;
  ASSERT_NE(begin_thread(THD_ANALYZE, 0, nullptr), 0u);
  while (sem_wait(&seen_.started) != 0) {
  }
  EXPECT_EQ(trans_lock_id, made);
  EXPECT_TRUE(seen_.ok_slot);
  sem_post(&seen_.go);
  ASSERT_TRUE(wait_until([&] { return !in_thd_list(seen_.thd); }));
}

TEST_F(ThdMgrTest, End_LocksLeftOnSlotTracedAndPausedBeforeSlotReturns) {
  // A thread that ends with lock owners on its own slot has them traced
  // and pauses 2 s before the slot goes back to the pool.
  static TransCtl *traced;
  static bool leave_owner;
  static char fake_owner;
  set_trans_end_fn([](TransCtl *rec) { traced = rec; });
  set_thd_body(THD_ANALYZE, [](Thd *thd) {
    if (leave_owner) thd->own_trans->owner_list.first = (LockOwner *)&fake_owner;
    seen->thd = thd;
    seen->slot_id = thd->own_trans->pool_no;
    sem_post(&seen->started);
  });
  struct Case {
    const char *id;
    bool owner;
    bool paused;
  } cases[] = {{"owner left", true, true}, {"no owner", false, false}};
  for (const Case &c : cases) {
    traced = nullptr;
    leave_owner = c.owner;
    ASSERT_NE(begin_thread(THD_ANALYZE, 0, nullptr), 0u) << c.id;
    while (sem_wait(&seen_.started) != 0) {
    }
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return !in_thd_list(seen_.thd); })) << c.id;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (c.paused) {
      ASSERT_NE(traced, nullptr) << c.id;
      EXPECT_EQ(traced->pool_no, seen_.slot_id) << c.id;
      EXPECT_GE(ms, 1900) << c.id;
      // Left on the pooled slot for its next taker; the test clears it.
      pthread_mutex_lock(&trans_pool_spin);
      EXPECT_EQ(traced->owner_list.first, (LockOwner *)&fake_owner) << c.id;
      traced->owner_list.first = nullptr;
      pthread_mutex_unlock(&trans_pool_spin);
    } else {
      EXPECT_EQ(traced, nullptr) << c.id;
      EXPECT_LT(ms, 1500) << c.id;
    }
  }
  set_trans_end_fn(nullptr);
}

TEST_F(ThdMgrTest, Launcher_KindWithoutBodyStartsNothing) {
  set_thd_body(THD_NODE_LOST, nullptr);
  int64_t before = sys_thd_num;
  make_node_lost_aux_thd();
  make_udp_recv_thd(3);
  usleep(20 * 1000);
  EXPECT_EQ(sys_thd_num, before);
  // Started directly, a kind without a body ends right after its set-up.
  auto slots_out = [] {
    pthread_mutex_lock(&trans_pool_spin);
    int64_t out = (int64_t)trans_lock_id - free_ctl_num;
    pthread_mutex_unlock(&trans_pool_spin);
    return out;
  };
  int64_t out_before = slots_out();
  ASSERT_NE(begin_thread(0x15, 0, nullptr), 0u);
  EXPECT_TRUE(wait_until([&] { return sys_thd_num == before + 1 && slots_out() == out_before; }));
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

TEST_F(ThdMgrTest, BindTrans_MovesThreadBetweenSlotLists) {
  ThdScope self;
  thd_take_trans(self.get(), 1);
  ThdScope other;  // made current last; switch back below
  thd_take_trans(other.get(), 1);
  curr_thd = self.get();
  TransCtl *own = self->own_trans, *theirs = other->own_trans;

  EXPECT_EQ(bind_trans(own), -8);
  EXPECT_TRUE(in_slot(own, self.get()));
  EXPECT_EQ(bind_trans(theirs), 0);
  EXPECT_EQ(self->curr_trans, theirs);
  EXPECT_FALSE(in_slot(own, self.get()));
  EXPECT_TRUE(in_slot(theirs, self.get()));
  EXPECT_TRUE(in_slot(theirs, other.get()));
  EXPECT_EQ(bind_trans(theirs), -8);
  EXPECT_EQ(bind_trans(own), 0);
  EXPECT_TRUE(in_slot(own, self.get()));
  EXPECT_FALSE(in_slot(theirs, self.get()));
  EXPECT_TRUE(in_slot(theirs, other.get()));

  curr_thd = other.get();
  thd_give_trans(other.get());
  curr_thd = self.get();
  thd_give_trans(self.get());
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
