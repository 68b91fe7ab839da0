// Processing elements and the multi-node operations on cluster state: the
// table's order from a made-up node table, handing out runs, the one-node
// table rebuilt through a multi-node call to this node, loads, session
// counts, the join notice, and senders that refuse dead targets. The
// directory call: every alive node or one named node makes the directory,
// this node through its own receiver; the last error of the targets is
// raised; a dead or unknown node is refused before anything is sent; the
// receiver answers each failure of the creation with its number.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cluster/pe/clu_pe.h"
#include "cluster/pe/rmc_dir.h"
#include "cluster/pe/rmc_state.h"
#include "common/mount_home.h"
#include "storage/store/store.h"
#include "tests/cluster/call_env.h"

void restore_msg_env();   // pipe_test.cpp

namespace fs = std::filesystem;

namespace {

class PeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    restore_msg_env();
    static bool once = [] {
      init_clu_pe();
      return true;
    }();
    (void)once;
    init_rmc_state();   // again: other tests may have put receivers of their own on these codes
  }
  CallThdScope thd_;
};

std::vector<std::pair<int, int>> table() {
  int n = 0;
  PE *t = dump_pe_tab(&n);
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < n; ++i) v.emplace_back(t[i].node, t[i].lpu);
  return v;
}

using Tab = std::vector<std::pair<int, int>>;

}  // namespace

TEST_F(PeTest, Build_UnitMajorOrderOfAliveWorkers) {
  ThreeNodes net;
  uint8_t lpus[3] = {2, 1, 3};
  for (int i = 1; i <= 3; ++i) clu_node(i)->lpu = lpus[i - 1];
  build_pe_tab();
  EXPECT_EQ(table(), (Tab{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {3, 2}}));

  // A dead worker and a node without W contribute nothing.
  net.set_state(2, NODE_DEAD);
  clu_node(3)->flags = NODE_STORE;
  build_pe_tab();
  EXPECT_EQ(table(), (Tab{{1, 0}, {1, 1}}));
  clu_node(3)->flags = NODE_WORKER;
  net.set_state(2, NODE_ALIVE);
  build_pe_tab();

  PE out[8];
  EXPECT_EQ(alloc_work_pe(out, 8), 0);   // more than the table: from entry 0, wrapping
  Tab want = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {3, 2}, {1, 0}, {2, 0}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::make_pair((int)out[i].node, (int)out[i].lpu), want[(size_t)i]);
  bool wrapped = false;
  for (int k = 0; k < 200 && !wrapped; ++k) {
    int s = alloc_work_pe(out, 2);
    ASSERT_TRUE(s >= 0 && s < 6);
    EXPECT_EQ(std::make_pair((int)out[1].node, (int)out[1].lpu), want[(size_t)((s + 1) % 6)]);
    wrapped = s == 5;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(alloc_work_pe(out, 0), 0);
}

TEST_F(PeTest, OneNode_RebuildThroughSelfCallGivesTheLoadersTable) {
  clu_node(1)->lpu = 4;
  init_clu_pe();   // the loader's table of the one-node setup
  Tab loaded = table();
  EXPECT_EQ(loaded, (Tab{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  build_pe_tab();
  {
    // Emptied, then rebuilt by multi-node call code 0 to this node.
    ThreeNodes net;
    net.set_state(2, NODE_DEAD);
    net.set_state(3, NODE_DEAD);
    for (int i = 1; i <= 3; ++i) clu_node(i)->lpu = 0;
    build_pe_tab();
    EXPECT_EQ(pe_tab_num(), 0);
  }
  rebuild_pe_tab();
  EXPECT_EQ(table(), loaded);
}

TEST_F(PeTest, Counts_LoadsAndSessions) {
  ASSERT_EQ(CALL_ERR(get_nodes_load()), CallErr(0, 0));
  EXPECT_EQ(clu_node(1)->loads[1].load(), (int32_t)get_store_num());
  EXPECT_EQ(clu_node(1)->loads[2].load(), (int32_t)get_major_num());
  EXPECT_EQ(clu_node(1)->loads[0].load(), get_cpu_load());

  // No session layer: no sessions here.
  EXPECT_EQ(count_active_sessions(), 0);
  set_act_sess_if({[] { return 3; }, [](int db, int user) { return db == 5 && user == 0 ? 4 : -1; }});
  EXPECT_EQ(count_active_sessions(), 3);
  EXPECT_EQ(count_active_sessions(5, 0), 4);

  // Three nodes: answers land by the target's place in the list.
  {
    ThreeNodes net;
    uint16_t nodes[3] = {2, 1, 3};
    int counts[3] = {-7, -7, -7};
    std::thread t([&] {
      CallThdScope s;
      rmc_get_act_sess_num(nodes, 3, counts, 5, 0);
    });
    ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; }));
    for (int nid : {2, 3}) {
      MsgBuff *req = net.sent_to(nid);
      ASSERT_NE(req, nullptr);
      EXPECT_EQ(msg_get<int32_t>(req, MSG_CALL_HEAD_SIZE), 5);       // db
      EXPECT_EQ(msg_get<int32_t>(req, MSG_CALL_HEAD_SIZE + 4), 0);   // user
      int32_t c = nid * 10;
      answer_as(nid, req, MSG_RMC_RES, &c, 4);
    }
    t.join();
    EXPECT_EQ(counts[0], 20);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 30);

    // A listed node that is not alive: refused before anything is sent.
    net.set_state(2, NODE_DEAD);
    size_t before = net.sent_count();
    NodeLoad loads[3];
    uint16_t three[3] = {1, 2, 3};
    EXPECT_EQ(CALL_ERR(rmc_get_node_load(three, 3, loads)), CallErr(3, 1125));
    // The sync barrier and the redo flush pass the failure on.
    EXPECT_EQ(CALL_ERR(rmc_sync_barrier_nodes(three, 2)), CallErr(3, 1125));
    EXPECT_EQ(CALL_ERR(rmc_flush_xlog(three, 2)), CallErr(3, 1125));
    EXPECT_EQ(net.sent_count(), before);
    // No alive node has the client role: nothing to send.
    rmc_pause_modi_send();
    EXPECT_EQ(net.sent_count(), before);
  }
  set_act_sess_if({nullptr, nullptr});
}

// Mend: a node declared dead while the figures were asked (cut off, its
// death walk not yet run) failed the read of SYS_CLUSTERS on the surviving
// node with 1125. The live nodes are asked again; the lost one shows 0.
TEST_F(PeTest, LoadsOfALostNode_TheOthersAskedAgain) {
  ThreeNodes net;
  for (int i = 2; i <= 3; ++i)
    for (auto &l : clu_node(i)->loads) l.store(99);
  CallErr err{-1, -1};
  std::thread t([&] {
    CallThdScope s;
    err = CALL_ERR(get_nodes_load());
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; }));
  NodeLoad first{5, 6, 7};
  answer_as(2, net.sent_to(2), MSG_RMC_RES, &first, sizeof first);
  net.set_state(3, NODE_DEAD);
  bool again = wait_until([&] { return net.sent_count() == 3; });
  if (again) {
    NodeLoad second{8, 9, 10};
    MsgBuff *req;
    {
      std::lock_guard<std::mutex> g(net.mu);
      req = net.sent[2];
    }
    EXPECT_EQ(req->head.dst, 2);
    answer_as(2, req, MSG_RMC_RES, &second, sizeof second);
  } else {
    rmc_on_node_dead(3);
  }
  t.join();
  ASSERT_TRUE(again) << "the live node was not asked again";
  EXPECT_EQ(err, CallErr(0, 0));
  EXPECT_EQ(clu_node(2)->loads[0].load(), 8);
  EXPECT_EQ(clu_node(2)->loads[1].load(), 9);
  EXPECT_EQ(clu_node(2)->loads[2].load(), 10);
  for (auto &l : clu_node(3)->loads) EXPECT_EQ(l.load(), 0);
  EXPECT_EQ(clu_node(1)->loads[1].load(), (int32_t)get_store_num());
}

namespace {

// The request of node `src` telling this node that node 3 joined.
void post_join_of_3(uint16_t src) {
  MsgBuff *req = alloc_udp_lbuff(0);
  call_head_init(req, MSG_RMC_REQ);
  req->head.src = src;
  req->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(req, CALL_CODE_OFF, 2);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, 77);
  MsgBuff *w = req;
  msg_put_i2(&w, 3);
  msg_put_ui4(&w, NODE_STORE | NODE_WORKER);
  uint8_t repair = 1, lpu = 6;
  msg_put_any(&w, &repair, 1);
  msg_put_any(&w, &lpu, 1);
  msg_put_i4(&w, 0x107);
  call_buff_close(req);
  req->head.frag_cnt = 1;
  msg_handler1(req);
}

// Group 0's masters while in scope.
struct Group0 {
  explicit Group0(MasterGrp g) : saved(masters[0]) { masters[0] = g; }
  ~Group0() { masters[0] = saved; }
  MasterGrp saved;
};

}  // namespace

TEST_F(PeTest, JoinNotice_FromTheActingMasterMarksTheEntry) {
  ThreeNodes net;
  Group0 grp({2, 0});
  net.set_state(3, NODE_DEAD);
  post_join_of_3(2);

  ASSERT_TRUE(wait_until([&] { return net.sent_to(2) != nullptr; }));
  MsgBuff *ans = net.sent_to(2);
  EXPECT_EQ(ans->head.kind, MSG_RMC_RES);
  EXPECT_EQ(msg_get<uint64_t>(ans, CALL_TOKEN_OFF), 77u);
  CluNode *n3 = clu_node(3);
  EXPECT_EQ(n3->state.load(), NODE_ALIVE);
  EXPECT_EQ(n3->flags.load(), NODE_STORE | NODE_WORKER);
  EXPECT_EQ(n3->lpu, 6);
  EXPECT_EQ(n3->weight, 7);
  EXPECT_EQ(n3->repair.load(), 1);
  EXPECT_GT(n3->join_time.load(), 0);
}

TEST_F(PeTest, JoinNotice_FromAnyOtherSenderChangesNothing) {
  // Group 0 mastered by node 2 unless the case says otherwise; node 3 dead.
  struct Case {
    const char *what;
    uint16_t src;
    MasterGrp grp;
    uint8_t src_state;
    int answer_to;   // node that gets an error answer; 0 none (dropped unread)
  } cases[] = {
      {"alive, not the master", 2, {1, 0}, NODE_ALIVE, 2},
      {"the standby master", 2, {1, 2}, NODE_ALIVE, 2},
      {"source 0", 0, {2, 0}, NODE_ALIVE, 0},
      {"not in the node table", 9, {2, 0}, NODE_ALIVE, 0},
      {"the master, dead", 2, {2, 0}, NODE_DEAD, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ThreeNodes net;
    Group0 grp(c.grp);
    net.set_state(3, NODE_DEAD);
    net.set_state(2, c.src_state);
    clu_node(3)->flags = NODE_WORKER;
    post_join_of_3(c.src);
    if (c.answer_to) {
      ASSERT_TRUE(wait_until([&] { return net.sent_to(c.answer_to) != nullptr; }));
      EXPECT_EQ(net.sent_to(c.answer_to)->head.kind, MSG_RMC_ERR);
    } else {
      // Served, it would be answered by a task worker within this time.
      EXPECT_FALSE(wait_until([&] { return net.sent_count() != 0; }, 200));
    }
    EXPECT_EQ(clu_node(3)->state.load(), NODE_DEAD);
    EXPECT_EQ(clu_node(3)->flags.load(), (uint32_t)NODE_WORKER);
  }
}

namespace {

class RmcDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    restore_msg_env();
    init_rmc_dir();
  }
  CallThdScope thd_;
  MountHome home_;
};

// The path a kept request carries.
std::string req_path(MsgBuff *req) {
  uint16_t n = msg_get<uint16_t>(req, MSG_CALL_HEAD_SIZE);
  return std::string((const char *)req->msg() + MSG_CALL_HEAD_SIZE + 2, n ? n - 1 : 0);
}

// A request of node `src` to make `path` on this node.
void post_cre_dir(uint16_t src, const char *path) {
  MsgBuff *req = alloc_udp_lbuff(0);
  call_head_init(req, MSG_RMC_REQ);
  req->head.src = src;
  req->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(req, CALL_CODE_OFF, 28);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, 91);
  MsgBuff *w = req;
  msg_put_text(&w, path);
  call_buff_close(req);
  req->head.frag_cnt = 1;
  msg_handler1(req);
}

}  // namespace

TEST_F(RmcDirTest, AllNodes_EveryTargetAnswersAndTheLastErrorIsRaised) {
  ThreeNodes net;
  CallErr err;
  std::thread t([&] {
    CallThdScope s;
    err = CALL_ERR(rmc_cre_dir(0, "/M/all"));
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; }));
  for (int nid : {2, 3}) {
    MsgBuff *req = net.sent_to(nid);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(call_code(req), 28);
    EXPECT_EQ(req_path(req), "/M/all");
  }
  // This node made its own through the receiver; node 2 made it, node 3
  // had it already.
  ASSERT_TRUE(wait_until([&] { return fs::is_directory(home_.m() + "/all"); }));
  answer_as(2, net.sent_to(2), MSG_RMC_RES);
  answer_as(3, net.sent_to(3), MSG_RMC_ERR, nullptr, 0, ERROR, 496);
  t.join();
  EXPECT_EQ(err, CallErr(3, 496));

  // A target that dies during the call: 1125 once the others answered.
  size_t before = net.sent_count();
  std::thread t2([&] {
    CallThdScope s;
    err = CALL_ERR(rmc_cre_dir(0, "/M/all2"));
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == before + 2; }));
  MsgBuff *to3 = nullptr;
  {
    std::lock_guard<std::mutex> g(net.mu);
    for (size_t i = before; i < net.sent.size(); ++i)
      if (net.sent[i]->head.dst == 3) to3 = net.sent[i];
  }
  ASSERT_NE(to3, nullptr);
  answer_as(3, to3, MSG_RMC_RES);
  net.set_state(2, NODE_DEAD);
  rmc_on_node_dead(2);
  t2.join();
  EXPECT_EQ(err, CallErr(3, 1125));
  EXPECT_TRUE(fs::is_directory(home_.m() + "/all2"));
}

TEST_F(RmcDirTest, OneNode_OnlyThatNodeAndRefusals) {
  ThreeNodes net;
  CallErr err;
  std::thread t([&] {
    CallThdScope s;
    err = CALL_ERR(rmc_cre_dir(3, "/M/one"));
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 1; }));
  ASSERT_NE(net.sent_to(3), nullptr);
  EXPECT_EQ(req_path(net.sent_to(3)), "/M/one");
  answer_as(3, net.sent_to(3), MSG_RMC_RES);
  t.join();
  EXPECT_EQ(err, CallErr(0, 0));
  EXPECT_FALSE(fs::exists(home_.m() + "/one")) << "not made on this node";

  // This node named: its own receiver makes it.
  EXPECT_EQ(CALL_ERR(rmc_cre_dir(1, "/M/here")), CallErr(0, 0));
  EXPECT_TRUE(fs::is_directory(home_.m() + "/here"));
  EXPECT_EQ(CALL_ERR(rmc_cre_dir(1, "/M/here")), CallErr(3, 496));
  EXPECT_EQ(CALL_ERR(rmc_cre_dir(1, "/M/no/here")), CallErr(3, 494));
  EXPECT_EQ(CALL_ERR(rmc_cre_dir(1, "/NONE/here")), CallErr(3, 336));

  // A dead node and one outside the node table: nothing sent.
  net.set_state(2, NODE_DEAD);
  size_t before = net.sent_count();
  EXPECT_EQ(CALL_ERR(rmc_cre_dir(2, "/M/dead")), CallErr(3, 1125));
  EXPECT_EQ(CALL_ERR(rmc_cre_dir(9, "/M/dead")), CallErr(3, 1125));
  EXPECT_EQ(net.sent_count(), before);
}

TEST_F(RmcDirTest, Receiver_AnswersEachFailureWithItsNumber) {
  struct Case {
    const char *path;
    int kind;
    int no;
  } cases[] = {
      {"/M/r", MSG_RMC_RES, 0},
      {"/M/r", MSG_RMC_ERR, 496},
      {"/M/x/r", MSG_RMC_ERR, 494},
      {"/NONE/r", MSG_RMC_ERR, 336},
      {"/M/../r", MSG_RMC_ERR, 336},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ThreeNodes net;
    post_cre_dir(2, c.path);
    ASSERT_TRUE(wait_until([&] { return net.sent_to(2) != nullptr; }));
    MsgBuff *ans = net.sent_to(2);
    EXPECT_EQ(ans->head.kind, c.kind);
    EXPECT_EQ(msg_get<uint64_t>(ans, CALL_TOKEN_OFF), 91u);
    if (c.no) {
      EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_LEVEL_OFF), ERROR);
      EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), c.no);
    }
  }
  EXPECT_TRUE(fs::is_directory(home_.m() + "/r"));
  EXPECT_FALSE(fs::exists(fs::path(home_.m()).parent_path() / "r"));
}
