// The cluster transaction-clock check: a check over three nodes whose
// answers the test plays (the door records what is sent), the merge of
// answers, stale answers, a node that dies meanwhile, the advance of the
// clock-check id over commit-clock blocks, and the thread on a node that
// is not a master.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "storage/txn/pclock.h"
#include "storage/txn/trans_clock_chk.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

struct ChkNet {
  std::mutex mu;
  std::vector<std::pair<int, int32_t>> reqs;
  std::vector<std::pair<int, uint64_t>> nots;
  bool alive[4] = {false, true, true, true};
  bool check_node = true;
};
ChkNet *chk_net;

struct ChkEnv {
  TxEnv env;
  ChkNet net;
  int saved_nodes = max_node_num;
  int saved_me = my_node_id;
  ChkEnv() {
    max_node_num = 3;
    my_node_id = 1;
    chk_net = &net;
    init_trans_check_maint();
    TClockNetIf nif{};
    nif.is_check_node = [] { return chk_net->check_node; };
    nif.in_service = [] { return true; };
    nif.node_alive = [](int n) { return n >= 1 && n <= 3 && chk_net->alive[n]; };
    nif.send_req = [](int n, int32_t seq) {
      std::lock_guard<std::mutex> g(chk_net->mu);
      chk_net->reqs.push_back({n, seq});
    };
    nif.send_res = [](int, uint64_t, int32_t) {};
    nif.send_not = [](int n, uint64_t c) {
      std::lock_guard<std::mutex> g(chk_net->mu);
      chk_net->nots.push_back({n, c});
    };
    set_tclock_net_if(nif);
    for (int i = 0; i < 3; ++i) request_global_pesudo_clock();
  }
  ~ChkEnv() {
    set_tclock_net_if(TClockNetIf{});
    max_node_num = saved_nodes;
    my_node_id = saved_me;
    init_trans_check_maint();
    chk_net = nullptr;
  }
  std::vector<int> asked() {
    std::vector<int> v;
    for (auto &r : net.reqs) v.push_back(r.first);
    net.reqs.clear();
    return v;
  }
};

// Real clocks (above 2^32) below the global clock of ChkEnv's checks.
const uint64_t CLK_A = (0x1000000ull << 8) | 5, CLK_B = (0x1000000ull << 8) | 9;

}  // namespace

TEST(TransClockChk, Check_NoActiveTransAnywhere_ResultIsGlobalClock) {
  ChkEnv e;
  int phase = 0;
  trans_check_clock_step(phase);
  const int32_t seq = check_seq_number.load();
  const uint64_t candidate = current_global_pesudo_clock() << 8;
  trans_check_clock_step(phase);
  EXPECT_EQ(e.asked(), (std::vector<int>{2, 3}));
  EXPECT_EQ(trans_chk_clock(1), 1u) << "own none, once";
  on_trans_clock_response(2, 1, seq);
  on_trans_clock_response(3, 1, seq);
  // Everybody said "none" once: asked again, the own slot merged again.
  trans_check_clock_step(phase);
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(e.asked(), (std::vector<int>{2, 3}));
  EXPECT_EQ(trans_chk_clock(1), 2u);
  EXPECT_TRUE(e.net.nots.empty());
  on_trans_clock_response(2, 1, seq);
  trans_check_clock_step(phase);
  EXPECT_EQ(phase, 2) << "node 3 still owes its second answer";
  EXPECT_EQ(e.asked(), (std::vector<int>{3}));
  on_trans_clock_response(3, 1, seq);
  trans_check_clock_step(phase);
  EXPECT_EQ(phase, 0);
  EXPECT_EQ(get_min_active_clock(), candidate);
  EXPECT_EQ(e.net.nots, (std::vector<std::pair<int, uint64_t>>{{2, candidate}, {3, candidate}}));
}

TEST(TransClockChk, Answers_MergedByRuleStaleIgnoredDeadNotWaited) {
  ChkEnv e;
  int phase = 0;
  trans_check_clock_step(phase);
  trans_check_clock_step(phase);
  const int32_t seq = check_seq_number.load();
  // A clock lowers only; a "none" after a clock (its transaction ended)
  // takes its place and is asked again; an answer to another check is
  // dropped.
  on_trans_clock_response(2, CLK_B, seq);
  on_trans_clock_response(2, CLK_A, seq);
  on_trans_clock_response(2, CLK_B, seq);
  EXPECT_EQ(trans_chk_clock(2), CLK_A);
  on_trans_clock_response(2, 1, seq);
  EXPECT_EQ(trans_chk_clock(2), 1u);
  on_trans_clock_response(2, CLK_A, seq);
  EXPECT_EQ(trans_chk_clock(2), CLK_A);
  on_trans_clock_response(3, (0x1500000ull << 8), seq - 1);
  EXPECT_EQ(trans_chk_clock(3), 0u) << "stale sequence number";
  // Node 3 dies before it answers: the check ends without it.
  e.net.alive[3] = false;
  trans_check_clock_step(phase);   // own slot to 2
  trans_check_clock_step(phase);
  EXPECT_EQ(phase, 0);
  EXPECT_EQ(get_min_active_clock(), CLK_A);
  EXPECT_EQ(e.net.nots, (std::vector<std::pair<int, uint64_t>>{{2, CLK_A}}));
  // A new check starts with empty slots and a new number.
  trans_check_clock_step(phase);
  trans_check_clock_step(phase);
  EXPECT_EQ(check_seq_number.load(), seq + 1);
  EXPECT_EQ(trans_chk_clock(2), 0u);
}

TEST(TransClockChk, OwnOldestRootTrans_BoundsTheResult) {
  ChkEnv e;
  TransCtl *t = take_trans_ctl(my_node_id);
  bind_trans(t);
  init_trans(t, true);
  const uint64_t begin = t->begin_clock.load();
  // The global clock moves on after it began: the begin clock is older.
  for (int i = 0; i < 3; ++i) request_global_pesudo_clock();
  int phase = 0;
  trans_check_clock_step(phase);
  ASSERT_GT(current_global_pesudo_clock() << 8, begin);
  trans_check_clock_step(phase);
  EXPECT_EQ(trans_chk_clock(1), begin);
  const int32_t seq = check_seq_number.load();
  on_trans_clock_response(2, ~0ull - 1, seq);
  on_trans_clock_response(3, ~0ull - 1, seq);
  trans_check_clock_step(phase);
  EXPECT_EQ(phase, 0);
  EXPECT_EQ(get_min_active_clock(), begin);
  clean_trans(t);
  bind_trans(sto_thd(curr_thd)->own_trans);
  give_trans_ctl(t);
}

// Blocks 0 and 1 hold commits with largest clocks 100 and 300; block 2
// holds none (neither cached nor in the file).
TEST(TransClockChk, CheckTid_AdvancesPastBlocksOlderThanActive) {
  ChkEnv e;
  reg_trans_commit(3, 50);
  reg_trans_commit(499, 100);
  reg_trans_commit(500, 300);
  min_act_trans_id = 2000;   // limit: block 4
  struct Case {
    uint64_t active, want;
  } cases[] = {
      {100, 0},      // block 0's largest is not below it
      {101, 500},    // past block 0, stops at block 1
      {300, 500},
      {301, 2000},   // blocks 1, 2 (empty) and 3 (empty), up to the limit
      {~0ull, 2000},
  };
  init_global_clock_check_tid(0);
  for (const Case &c : cases) {
    modify_clock_check_tid(c.active);
    EXPECT_EQ(global_clock_check_tid.load(), c.want) << c.active;
  }
  // An unreadable block stops the advance where it is.
  init_global_clock_check_tid(500);
  int fd = txlog_hfile;
  txlog_hfile = -1;
  modify_clock_check_tid(~0ull);
  EXPECT_EQ(global_clock_check_tid.load(), 1000u) << "block 1 is cached; block 2 unreadable";
  txlog_hfile = fd;
  // A notice does the same on every node.
  on_trans_clock_notify(~0ull);
  EXPECT_EQ(global_clock_check_tid.load(), 2000u);
  min_act_trans_id = 0;
  init_global_clock_check_tid(0);
}

TEST(TransClockChk, Thread_EndsAtOnceOffTheMasters) {
  ChkEnv e;
  e.net.check_node = false;
  trans_check_clock_maint_daem();   // returns: nothing to wait for
  EXPECT_TRUE(e.net.reqs.empty());
  set_tclock_net_if(TClockNetIf{});
  trans_check_clock_maint_daem();
  stop_trans_check_clock_thd();     // nothing running: returns
}
