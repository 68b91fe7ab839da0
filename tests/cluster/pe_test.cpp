// Processing elements and the multi-node operations on cluster state: the
// table's order from a made-up node table, handing out runs, the one-node
// table rebuilt through a multi-node call to this node, loads, session
// counts, the join notice, and senders that refuse dead targets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cluster/pe/clu_pe.h"
#include "cluster/pe/rmc_state.h"
#include "storage/store/store.h"
#include "tests/cluster/call_env.h"

void restore_msg_env();   // pipe_test.cpp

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
