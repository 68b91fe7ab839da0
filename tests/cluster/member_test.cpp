// Membership rules on a made-up node table in one process: the master's
// fault rule, gate upkeep with its port detections, answers on the gate a
// detection came in on, the senders that barrier and state messages are
// taken from, who tells a node held dead that it was written off, and
// when that notice ends a process.
// Control messages are captured before any socket.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/setup.h"
#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "cluster/pe/rmc_state.h"
#include "runtime/sys_state.h"
#include "tests/cluster/clu_env.h"
#include "tests/common/test_dir.h"

namespace {

struct Ctl {
  int gate;
  uint16_t node;
  uint8_t kind;
  int32_t stage;   // a shake ack's
};
std::mutex ctl_mu;
std::vector<Ctl> ctl_sent;

std::atomic<uint64_t> barr_token{0};

bool capture_ctl(int gate, uint16_t node, const uint8_t *msg, uint32_t len) {
  std::lock_guard<std::mutex> g(ctl_mu);
  int32_t stage = 0;
  if (msg[2] == MSG_SHAKE_ACK && len >= 28) memcpy(&stage, msg + 24, 4);
  ctl_sent.push_back({gate, node, msg[2], stage});
  if (msg[2] == MSG_BARR_IN && len >= 40) {
    uint64_t t;
    memcpy(&t, msg + 24, 8);
    barr_token = t;
  }
  return true;
}

uint64_t last_barr_token() { return barr_token.load(); }

class MemberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_msg_env();
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    saved_num_ = clu_node_num;
    saved_masters_ = masters;
    saved_grps_ = master_grp_num;
    saved_delay_ = node_dead_delay;
    node_dead_delay = 3;
    set_nodes(3);
    grp_ = {1, 2};
    masters = &grp_;
    master_grp_num = 1;
    set_udp_send_hook(capture_ctl);
    std::lock_guard<std::mutex> g(ctl_mu);
    ctl_sent.clear();
  }
  void TearDown() override {
    set_udp_send_hook(nullptr);
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    clu_node_num = saved_num_;
    masters = saved_masters_;
    master_grp_num = saved_grps_;
    node_dead_delay = saved_delay_;
    cluster_fault_level = 0;
  }
  void set_nodes(int n) {
    for (int i = 0; i < 3; ++i) {
      nodes_[i].id = i < n ? i + 1 : 0;
      nodes_[i].state = NODE_ALIVE;
      nodes_[i].flags = i < 2 ? NODE_MASTER | NODE_WORKER : NODE_WORKER;
      nodes_[i].hb_silence = 0;
      for (int g = 0; g < 2; ++g) {
        nodes_[i].gates[g].addr = htonl(0x7F000001);
        nodes_[i].gates[g].port = htons((uint16_t)(32000 + 100 * i + g));
        nodes_[i].gates[g].alive = 1;
        nodes_[i].gates[g].silence = 0;
      }
    }
    nodes_[1].flags |= NODE_STANDBY;
    clu_nodes = nodes_;
    max_node_num = n;
    clu_node_num = n;
  }
  static std::vector<Ctl> sent() {
    std::lock_guard<std::mutex> g(ctl_mu);
    return ctl_sent;
  }

  CluNode nodes_[3]{};
  MasterGrp grp_{};
  CluNode *saved_nodes_;
  MasterGrp *saved_masters_;
  int32_t saved_max_, saved_num_, saved_grps_, saved_delay_;
};

MsgBuff *msg_from(uint16_t src, uint8_t kind, uint32_t len, int carrying_gate = 0) {
  MsgBuff *b = make_msg(kind, len, carrying_gate);
  b->head.src = src;
  b->head.dst = (uint16_t)my_node_id;
  return b;
}

}  // namespace

TEST_F(MemberTest, MasterFaultRuleNeedsEveryOtherNodeLost) {
  struct Case {
    int entries;
    uint8_t state2, state3;
    int16_t silence2, silence3;
    int level;
  } cases[] = {
      {3, NODE_DEAD, NODE_DEAD, 0, 0, 1},
      {3, NODE_DEAD, NODE_ALIVE, 0, 0, 0},
      {3, NODE_ALIVE, NODE_ALIVE, 2, 2, 1},    // silence above node_dead_delay / 2
      {3, NODE_ALIVE, NODE_ALIVE, 1, 2, 0},
      {2, NODE_DEAD, NODE_DEAD, 0, 0, 0},      // two entries: never
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " entries, states " << (int)c.state2 << "/" << (int)c.state3);
    set_nodes(c.entries);
    cluster_fault_level = 0;
    nodes_[1].state = c.state2;
    nodes_[1].hb_silence = c.silence2;
    nodes_[2].state = c.state3;
    nodes_[2].hb_silence = c.silence3;
    ajust_master_fault_level();
    EXPECT_EQ(cluster_fault_level.load(), c.level);
  }
}

// A silent gate is asked about from its second silent second on and is
// no longer alive once its silence reaches node_dead_delay.
TEST_F(MemberTest, GateUpkeepAsksSilentGatesAndDropsThem) {
  nodes_[1].gates[1].silence = 0;
  for (int round = 1; round <= 3; ++round) {
    size_t before = sent().size();
    maint_udp_gates();
    std::vector<Ctl> s = sent();
    int asked = 0;
    for (size_t i = before; i < s.size(); ++i)
      if (s[i].kind == MSG_PORT_DET && s[i].node == 2 && s[i].gate == 1) ++asked;
    EXPECT_EQ(asked, round > 1 ? 1 : 0) << "round " << round;
    EXPECT_EQ(nodes_[1].gates[1].alive.load(), round < 3 ? 1 : 0) << "round " << round;
  }
  // A port answer on that gate brings it back.
  on_msg_port_res(msg_from(2, MSG_PORT_RES, 24, 1));
  EXPECT_EQ(nodes_[1].gates[1].alive.load(), 1);
  EXPECT_EQ(nodes_[1].gates[1].silence.load(), 0);
}

TEST_F(MemberTest, PortDetectionAnsweredOnItsGate) {
  nodes_[2].gates[1].alive = 0;
  nodes_[2].gates[1].silence = 5;
  MsgBuff *b = msg_from(3, MSG_PORT_DET, 24, 1);
  on_msg_port_detect(b);
  free_udp_buff(b);
  std::vector<Ctl> s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].kind, MSG_PORT_RES);
  EXPECT_EQ(s[0].node, 3);
  EXPECT_EQ(s[0].gate, 1);
  EXPECT_EQ(nodes_[2].gates[1].alive.load(), 1);
  EXPECT_EQ(nodes_[2].gates[1].silence.load(), 0);
}

// Node-state notices count only from group 0's masters: a notice of node
// 3's death from node 3 itself (a worker) changes nothing, from master 2
// it marks node 3 dead.
TEST_F(MemberTest, StateNoticeOnlyFromGroupZeroMasters) {
  struct Case {
    uint16_t src;
    uint8_t after;
  } cases[] = {{3, NODE_ALIVE}, {2, NODE_DEAD}};
  for (const Case &c : cases) {
    set_nodes(3);
    MsgBuff *b = msg_from(c.src, MSG_STAT_NOT, 48);
    msg_set<uint32_t>(b, 24, 3);
    msg_set<uint32_t>(b, 28, NODE_DEAD);
    int64_t deading = deading_num.load();
    on_msg_stat_notify(b);
    free_udp_buff(b);
    EXPECT_EQ(nodes_[2].state.load(), c.after) << "from node " << c.src;
    EXPECT_EQ(deading_num.load(), deading + (c.after == NODE_DEAD ? 1 : 0));
    deading_num.store(deading);
  }
}

// Barrier releases count only from the acting master and only with a token
// this node handed out.
TEST_F(MemberTest, BarrierReleaseNeedsActingMasterAndKnownToken) {
  my_node_id = 3;
  barr_token = 0;
  init_clu_barr();
  install_udp_net();
  std::atomic<bool> passed{false};
  std::thread t([&] {
    ThdScope me;
    cluster_barrier(0);
    passed = true;
  });
  // The arrival (kind 21) goes to node 1 through the window; its token is
  // taken from the datagram before the socket.
  uint64_t token = 0;
  for (int i = 0; i < 2000 && !token; ++i) {
    token = last_barr_token();
    if (!token) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(token, 0u);
  struct Case {
    uint16_t src;
    uint64_t token;
    bool releases;
  } cases[] = {{2, token, false}, {1, token + 1, false}, {1, token, true}};
  for (const Case &c : cases) {
    MsgBuff *b = msg_from(c.src, MSG_BARR_OUT, 40);
    msg_set<uint64_t>(b, 24, c.token);
    on_msg_barr_out(b);
    free_udp_buff(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(passed.load(), c.releases) << "from " << c.src;
  }
  t.join();
  set_udp_net_if({nullptr, nullptr, nullptr});
  udp_wins_reset_all();
  my_node_id = 1;
}

// Arrivals (kind 21) count only at the acting master: one taken while this
// node was not it would release a later barrier early. Halt orders (kind
// 20) are taken only from the acting master (the order itself: the probes'
// HaltEndsEveryNode).
TEST_F(MemberTest, ArrivalsAtAndHaltOrdersFromTheActingMasterOnly) {
  init_clu_barr();
  install_udp_net();
  auto arrival = [](uint16_t src, uint64_t token) {
    MsgBuff *b = msg_from(src, MSG_BARR_IN, 40);
    msg_set<uint64_t>(b, 24, token);
    msg_set<int32_t>(b, 32, 2);
    on_msg_barr_in(b);
    free_udp_buff(b);
  };
  my_node_id = 3;
  arrival(2, 77);   // not the acting master: ignored
  my_node_id = 1;
  std::atomic<bool> passed{false};
  std::thread t([&] {
    ThdScope me;
    cluster_barrier(2);
    passed = true;
  });
  arrival(3, 78);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(passed.load()) << "released with node 2's arrival taken by another node";
  arrival(2, 79);
  for (int i = 0; i < 2000 && !passed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(passed.load());
  t.join();

  int exit0 = exit_signal.load();
  MsgBuff *h = msg_from(2, MSG_HALT_ORD, 28);
  on_msg_halt_notify(h);
  free_udp_buff(h);
  EXPECT_EQ(exit_signal.load(), exit0) << "halted by a node that is not the acting master";
  set_udp_net_if({nullptr, nullptr, nullptr});
  udp_wins_reset_all();
}

// Traffic from a node the master holds dead (under recovery or recovered)
// is answered with the written-off notice: heartbeats by every joined
// master that watches the node, port detections and answers (all a node
// still joining sends) by group 0's acting master only. Traffic from a
// node alive or never seen, or taken by a node that is no master or has
// not joined, is not answered.
TEST_F(MemberTest, TrafficOfANodeHeldDeadAnsweredWrittenOff) {
  install_udp_net();
  const int32_t stage0 = my_proc_stage.load();
  struct Case {
    int me;
    int32_t joined;
    uint16_t src;
    uint8_t state;
    uint8_t kind;
    bool told;
  } cases[] = {
      {1, 1, 3, NODE_DEAD, MSG_LIVE_NOT, true},     {1, 1, 3, NODE_INVALID, MSG_LIVE_NOT, true},
      {2, 1, 3, NODE_DEAD, MSG_LIVE_NOT, true},     // standby of group 0
      {1, 1, 3, NODE_ALIVE, MSG_LIVE_NOT, false},   {1, 1, 3, NODE_UNSEEN, MSG_LIVE_NOT, false},
      {1, 0, 3, NODE_DEAD, MSG_LIVE_NOT, false},    {3, 1, 2, NODE_DEAD, MSG_LIVE_NOT, false},   // a worker
      {1, 1, 3, NODE_DEAD, MSG_PORT_DET, true},     {1, 1, 3, NODE_INVALID, MSG_PORT_RES, true},
      {1, 1, 2, NODE_DEAD, MSG_PORT_RES, true},     // the acting master's mirror
      {2, 1, 3, NODE_DEAD, MSG_PORT_DET, false},    // the standby: no admission of its own
      {1, 0, 3, NODE_DEAD, MSG_PORT_DET, false},    {1, 1, 3, NODE_ALIVE, MSG_PORT_DET, false},
      {1, 1, 3, NODE_UNSEEN, MSG_PORT_RES, false},  {3, 1, 2, NODE_DEAD, MSG_PORT_DET, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.me << " joined " << c.joined << ", kind " << (int)c.kind
                                    << " from node " << c.src << " in state " << (int)c.state);
    set_nodes(3);
    my_node_id = c.me;
    my_proc_stage = c.joined;
    nodes_[c.src - 1].state = c.state;
    nodes_[c.src - 1].hb_silence = 4;
    {
      std::lock_guard<std::mutex> g(ctl_mu);
      ctl_sent.clear();
    }
    MsgBuff *b = msg_from(c.src, c.kind, 24);
    if (c.kind == MSG_LIVE_NOT)
      on_msg_heart_beat(b);
    else if (c.kind == MSG_PORT_DET)
      on_msg_port_detect(b);
    else
      on_msg_port_res(b);
    free_udp_buff(b);
    if (c.kind == MSG_LIVE_NOT) {
      EXPECT_EQ(nodes_[c.src - 1].hb_silence.load(), 0);
    }
    std::vector<Ctl> acks;
    for (const Ctl &x : sent())
      if (x.kind == MSG_SHAKE_ACK) acks.push_back(x);
    if (!c.told) {
      EXPECT_TRUE(acks.empty());
      continue;
    }
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].node, c.src);
    EXPECT_EQ(acks[0].stage, SHAKE_WRITTEN_OFF);
  }
  my_node_id = 1;
  my_proc_stage = stage0;
  set_udp_net_if({nullptr, nullptr, nullptr});
  udp_wins_reset_all();
}

// A written-off notice ends this process only from a master that watches
// it, and only once the process was admitted node_dead_delay seconds ago
// or more: a younger one may be the answer to its traffic before the
// handshake, while the master still held its previous run dead. A shake
// ack with a stage admits; the notice leaves the stage a handshake waits
// for alone.
TEST_F(MemberTest, WrittenOffNoticeCountsOnlyForAnAdmittedProcess) {
  const int64_t since0 = member_since_ms.load();
  const int64_t now = member_now_ms();
  struct Case {
    int me;
    uint16_t src;
    int64_t admitted_ago_ms;   // -1 never
    bool ends;
  } cases[] = {
      {3, 1, 4000, true},  {3, 2, 4000, true},   // group 0's masters watch every node
      {3, 1, 3000, true},  {3, 1, 2000, false}, {3, 1, -1, false},
      {2, 3, 4000, false},                       // a worker
      {1, 2, 4000, true},                        // the mirror
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.me << " from node " << c.src << ", admitted "
                                    << c.admitted_ago_ms << " ms ago");
    set_nodes(3);
    my_node_id = c.me;
    member_since_ms = c.admitted_ago_ms < 0 ? 0 : now - c.admitted_ago_ms;
    EXPECT_EQ(written_off_by(c.src), c.ends);
  }

  set_nodes(3);
  my_node_id = 3;
  member_since_ms = 0;
  tmp_clu_stage = 0;
  auto ack = [](uint16_t src, int32_t stage) {
    MsgBuff *a = msg_from(src, MSG_SHAKE_ACK, 28);
    msg_set<int32_t>(a, 24, stage);
    on_msg_shake_ack(a);
    free_udp_buff(a);
  };
  ack(3, SHAKE_WRITTEN_OFF);   // from a worker: dropped
  EXPECT_EQ(tmp_clu_stage.load(), 0);
  EXPECT_EQ(member_since_ms.load(), 0);
  ack(1, 2);
  EXPECT_EQ(tmp_clu_stage.load(), 2);
  const int64_t admitted = member_since_ms.load();
  EXPECT_GE(admitted, now);
  ack(1, 2);   // a later ack keeps the first admission
  EXPECT_EQ(member_since_ms.load(), admitted);
  ack(1, SHAKE_WRITTEN_OFF);   // too young to count, and the stage stays
  EXPECT_EQ(tmp_clu_stage.load(), 2);
  tmp_clu_stage = 0;
  member_since_ms = since0;
  my_node_id = 1;
}

// Who watches whom, with two master groups {1, 2} and {3, 4}: group 0's
// masters every node, group 1's their own pair and the ordinary nodes of
// group 1 ((id - 1) mod 2 = 1).
TEST(MemberRoles, MastersWatchTheirGroupAndGroupZeroAll) {
  MasterGrp grps[2] = {{1, 2}, {3, 4}};
  MasterGrp *saved = masters;
  const int32_t saved_num = master_grp_num;
  masters = grps;
  master_grp_num = 2;
  struct Case {
    uint16_t master, node;
    bool watches;
  } cases[] = {{1, 6, true},  {2, 3, true},  {3, 6, true},  {4, 3, true},
               {3, 5, false}, {3, 1, false}, {4, 2, false}, {0, 6, false}};
  for (const Case &c : cases) EXPECT_EQ(watches_node(c.master, c.node), c.watches) << c.master << " over " << c.node;
  masters = saved;
  master_grp_num = saved_num;
}
