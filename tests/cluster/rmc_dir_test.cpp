// The directory call: every alive node or one named node makes the
// directory, this node through its own receiver; the targets' answers
// are waited for and the last error raised; a dead or unknown node is
// refused before anything is sent; the receiver answers each failure of
// the creation with its number.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "cluster/pe/rmc_dir.h"
#include "common/mount_home.h"
#include "tests/cluster/call_env.h"

void restore_msg_env();   // pipe_test.cpp

namespace fs = std::filesystem;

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
