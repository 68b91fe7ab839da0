// Multi-node remote calls: to this node through the local post and a
// worker, and to a made-up three-node table whose other two nodes are
// answered by the test through msg_handler1. One wake-up after the last
// slot closes, results at slot x stride, the last error wins, node death
// closes slots, duplicate and forged answers close nothing, a list with a
// node not alive sends nothing, codes without a receiver answer 3/245.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/cluster/call_env.h"

namespace {

constexpr int RMCT_VALUE = 3, RMCT_FAIL = 4;
std::atomic<int> value_runs{0};

// x (i4) -> x + 100 * this node
void recv_value(MsgRmc *req) {
  int32_t x = msg_get_i4(req);
  ++value_runs;
  int32_t v = x + 100 * my_node_id;
  rmc_answer(req, &v, 4);
}

void rmc_recv_fail(MsgRmc *req) { zm_raise(ERROR, msg_get_i4(req)); }

class RmcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    static bool once = [] {
      set_rmc_fn(RMCT_VALUE, recv_value);
      set_rmc_fn(RMCT_FAIL, rmc_recv_fail);
      return true;
    }();
    (void)once;
  }
  CallThdScope thd_;
};

constexpr int STRIDE = 12;

// rmc with code and one i4 argument to `nodes`; results (4 bytes) at slot x STRIDE.
void call_value(const uint16_t *nodes, int n, uint16_t code, int32_t x, uint8_t *answers) {
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes, n, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  msg_put_i4(&w, x);
  rmc_call(ctl, code, hold.release(), answers, 4, STRIDE);
}

int32_t at_slot(const uint8_t *answers, int slot) {
  int32_t v;
  memcpy(&v, answers + slot * STRIDE, 4);
  return v;
}

}  // namespace

TEST_F(RmcTest, ToSelf_NodeZeroIsThisNode) {
  uint16_t nodes[8];
  int n = rmc_nodes_one_or_all(0, nodes);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(nodes[0], my_node_id);
  uint8_t answers[STRIDE] = {};
  call_value(nodes, n, RMCT_VALUE, 5, answers);
  EXPECT_EQ(at_slot(answers, 0), 5 + 100 * my_node_id);
  EXPECT_EQ(CALL_ERR(rmc_nodes_one_or_all(2, nodes)), CallErr(3, 1125));
}

TEST_F(RmcTest, ToSelf_ReceiverErrorAndCodesWithoutReceiver) {
  uint16_t self = (uint16_t)my_node_id;
  uint8_t answers[STRIDE];
  EXPECT_EQ(CALL_ERR(call_value(&self, 1, RMCT_FAIL, 847, answers)), CallErr(3, 847));
  EXPECT_FALSE(set_rmc_fn(56, recv_value));
  for (int code : {10, 55, 56, 300})
    EXPECT_EQ(CALL_ERR(call_value(&self, 1, (uint16_t)code, 0, answers)), CallErr(3, 245)) << code;
}

TEST_F(RmcTest, NodeZero_WakesOnceAfterLastAnswer_ResultsAtSlotTimesStride) {
  ThreeNodes net;
  uint8_t answers[3 * STRIDE];
  memset(answers, 0xEE, sizeof answers);
  std::atomic<bool> done{false};
  CallErr err;
  std::thread caller([&] {
    CallThdScope t;
    uint16_t nodes[3];
    int n = rmc_nodes_one_or_all(0, nodes);
    EXPECT_EQ(n, 3);
    err = CALL_ERR(call_value(nodes, n, RMCT_VALUE, 7, answers));
    int posts = -1;
    sem_getvalue(&t.get()->sem, &posts);
    EXPECT_EQ(posts, 0) << "one wake-up only";
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; }));
  MsgBuff *to2 = net.sent_to(2), *to3 = net.sent_to(3);
  ASSERT_TRUE(to2 && to3);
  EXPECT_EQ(call_slot(to2), 1);
  EXPECT_EQ(call_slot(to3), 2);
  EXPECT_EQ(call_code(to3), RMCT_VALUE);
  int32_t v2 = 702, v3 = 703, bad = -1;
  answer_as(2, to2, MSG_RMC_RES, &v2, 4);
  // A second answer for slot 1, one from the wrong node for slot 2 and
  // one with a forged token: none of them closes slot 2.
  answer_as(2, to2, MSG_RMC_RES, &bad, 4);
  answer_as(2, to3, MSG_RMC_RES, &bad, 4);
  MsgBuff *forged = alloc_udp_lbuff(0);
  memcpy(forged->msg(), to3->msg(), MSG_CALL_HEAD_SIZE);
  msg_set<uint64_t>(forged, CALL_TOKEN_OFF, call_token(to3) + (1ull << 32));
  answer_as(3, forged, MSG_RMC_RES, &bad, 4);
  free_udp_buff(forged);
  ASSERT_TRUE(wait_until([&] { return value_runs > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done) << "woken before the last answer";
  answer_as(3, to3, MSG_RMC_RES, &v3, 4);
  caller.join();
  EXPECT_EQ(err, CallErr(0, 0));
  EXPECT_EQ(at_slot(answers, 0), 7 + 100 * my_node_id);
  EXPECT_EQ(at_slot(answers, 1), 702);
  EXPECT_EQ(at_slot(answers, 2), 703);
  EXPECT_EQ(answers[4], 0xEE) << "only answer-size bytes are copied";
}

TEST_F(RmcTest, LastErrorWins_NodeDeathClosesItsSlot) {
  struct Case {
    const char *id;
    int second;               // node 2: 0 answers, else error number
    int third;                // node 3: 0 answers, -1 dies, -2 marked dead only, else error number
    CallErr want;
  } cases[] = {
      {"two errors", 391, 392, {3, 392}},
      {"one error", 0, 494, {3, 494}},
      {"node 3 dies after two answers", 0, -1, {3, 1125}},
      // The death pass reaches the calls only late and may wait for a lock
      // the caller holds: the caller sees the state itself.
      {"node 3 marked dead, no death pass", 0, -2, {3, 1125}},
  };
  for (const Case &c : cases) {
    ThreeNodes net;
    uint8_t answers[3 * STRIDE] = {};
    CallErr err;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      CallThdScope t;
      uint16_t nodes[3] = {1, 2, 3};
      err = CALL_ERR(call_value(nodes, 3, RMCT_VALUE, 1, answers));
      done = true;
    });
    ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; })) << c.id;
    int32_t v = 2;
    if (c.second) answer_as(2, net.sent_to(2), MSG_RMC_ERR, nullptr, 0, 3, c.second);
    else answer_as(2, net.sent_to(2), MSG_RMC_RES, &v, 4);
    if (c.third > 0) {
      answer_as(3, net.sent_to(3), MSG_RMC_ERR, nullptr, 0, 3, c.third);
    } else if (c.third == -2) {
      net.set_state(3, NODE_DEAD);
      if (!wait_until([&] { return done.load(); })) {
        ADD_FAILURE() << c.id << ": still waiting for the dead node";
        rmc_on_node_dead(3);
      }
    } else {
      rmc_on_node_dead(3);
    }
    caller.join();
    EXPECT_EQ(err, c.want) << c.id;
    EXPECT_EQ(at_slot(answers, 0), 1 + 100 * my_node_id) << c.id << ": this node's result stays";
    if (!c.second) {
      EXPECT_EQ(at_slot(answers, 1), 2) << c.id;
    }
  }
}

// A target declared dead before its death's walk ran: the caller closes
// its slot on its own, keeps the others' answers, and a late answer from
// it closes nothing of the next call.
TEST_F(RmcTest, TargetDeclaredDead_CallerEndsWithoutTheWalk) {
  ThreeNodes net;
  uint8_t answers[3 * STRIDE] = {};
  CallErr err;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    CallThdScope t;
    uint16_t nodes[3] = {1, 2, 3};
    err = CALL_ERR(call_value(nodes, 3, RMCT_VALUE, 1, answers));
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; }));
  MsgBuff *to3 = net.sent_to(3);
  int32_t v = 2;
  answer_as(2, net.sent_to(2), MSG_RMC_RES, &v, 4);
  net.set_state(3, NODE_DEAD);
  bool ended = wait_until([&] { return done.load(); });
  if (!ended) rmc_on_node_dead(3);
  caller.join();
  ASSERT_TRUE(ended) << "still waiting on a dead node";
  EXPECT_EQ(err, CallErr(3, 1125));
  EXPECT_EQ(at_slot(answers, 0), 1 + 100 * my_node_id);
  EXPECT_EQ(at_slot(answers, 1), 2);
  net.set_state(3, NODE_ALIVE);
  uint8_t again[3 * STRIDE] = {};
  uint16_t two[2] = {1, 2};
  std::thread next([&] {
    CallThdScope t;
    err = CALL_ERR(call_value(two, 2, RMCT_VALUE, 5, again));
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 3; }));
  int32_t late = 99;
  answer_as(3, to3, MSG_RMC_RES, &late, 4);
  int32_t w = 7;
  answer_as(2, net.sent[2], MSG_RMC_RES, &w, 4);
  next.join();
  EXPECT_EQ(err, CallErr());
  EXPECT_EQ(at_slot(again, 1), 7);
}

TEST_F(RmcTest, ListWithNodeNotAlive_NothingSent) {
  ThreeNodes net;
  net.set_state(3, NODE_DEAD);
  int runs = value_runs;
  uint16_t nodes[3] = {1, 2, 3};
  uint8_t answers[3 * STRIDE];
  EXPECT_EQ(CALL_ERR(call_value(nodes, 3, RMCT_VALUE, 1, answers)), CallErr(3, 1125));
  EXPECT_EQ(net.sent_count(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(value_runs.load(), runs);
}
