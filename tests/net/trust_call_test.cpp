// Connection-rule changes on other nodes: a change for one node runs
// there (this node through the local delivery), a change for every node
// runs here and reaches the others with its values in order, a node out
// of service fails before anything changes, and a message whose names do
// not fit it is refused without a change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "net/trust.h"
#include "net/trust_call.h"
#include "net_env.h"
#include "tests/cluster/call_env.h"

namespace {

constexpr uint32_t TC_IP = 0x0A000005u;   // 10.0.0.5

class TrustCallTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_net();
    ensure_call_env();
    static bool reg = (init_trust_calls(), true);
    (void)reg;
    write_file(path_, " trust everydb everyone from anywhere\r\n");
    std::string why;
    ASSERT_TRUE(load_trust_file(path_, &why)) << why;
  }
  TempDir dir_{false};
  CallThdScope thd_;
  std::string path_ = dir_ / "trust.ini";
};

// A raw code-55 request to this node: the two numbers, then `body`.
CallErr send_raw_to_self(const std::string &body) {
  return CALL_ERR({
    uint16_t self = (uint16_t)my_node_id;
    RmcCtl *ctl;
    MsgBuff *req = rmc_new_req(&self, 1, &ctl);
    MsgHold hold(req);
    MsgBuff *w = req;
    msg_put_ui4(&w, TC_IP);
    msg_put_ui4(&w, TC_IP);
    msg_put_any(&w, body.data(), (uint32_t)body.size());
    rmc_call(ctl, RMC_ALTER_CONN_POLICY, hold.release(), nullptr, 0, 0);
  });
}

std::string i4(int32_t v) { return std::string((const char *)&v, 4); }

}  // namespace

TEST_F(TrustCallTest, OneNode_RunsThereThroughTheCall) {
  ASSERT_TRUE(check_trust("DB1", "U", TC_IP));
  rmc_alter_conn_policy(TC_IP, TC_IP, "U", "DB1", 1, 2, false, (uint16_t)my_node_id);
  EXPECT_FALSE(check_trust("DB1", "U", TC_IP));
  EXPECT_NE(read_file(path_).find(" untrust DB1 U from 10.0.0.5\r\n"), std::string::npos) << read_file(path_);
  // Absent names with the ignore flag: the drop-all form of the untrust list.
  rmc_alter_conn_policy(0, 0, nullptr, nullptr, 2, 2, true, (uint16_t)my_node_id);
  EXPECT_TRUE(check_trust("DB1", "U", TC_IP));
  EXPECT_EQ(read_file(path_).find(" untrust DB1"), std::string::npos);
  // The receiver's own refusal comes back as the caller's error.
  EXPECT_EQ(CALL_ERR(rmc_alter_conn_policy(TC_IP, TC_IP, "a b", "DB1", 1, 2, false, (uint16_t)my_node_id)),
            CallErr(3, 1039));
}

TEST_F(TrustCallTest, EveryNode_ValuesInOrder_LastErrorRaised) {
  ThreeNodes net;
  CallErr err;
  std::thread caller([&] {
    CallThdScope t;
    err = CALL_ERR(rmc_alter_conn_policy(TC_IP, TC_IP + 4, "U", "DB1", 1, 2, false, 0));
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; }));
  for (int nid : {2, 3}) {
    MsgBuff *req = net.sent_to(nid);
    ASSERT_NE(req, nullptr) << nid;
    EXPECT_EQ(call_code(req), RMC_ALTER_CONN_POLICY);
    set_call_cursor(req, 0);
    EXPECT_EQ(msg_get_ui4(req), TC_IP);
    EXPECT_EQ(msg_get_ui4(req), TC_IP + 4);
    for (const char *name : {"U", "DB1"}) {
      int32_t n = msg_get_i4(req);
      ASSERT_EQ(n, (int32_t)strlen(name) + 1);
      std::string got((size_t)n, '?');
      msg_get_any(req, got.data(), (uint32_t)n);
      EXPECT_EQ(got, std::string(name, (size_t)n));
    }
    EXPECT_EQ(msg_get_i4(req), 1);
    EXPECT_EQ(msg_get_i4(req), 2);
    EXPECT_FALSE(msg_get_bool(req));
    EXPECT_EQ(req->head.len, MSG_CALL_HEAD_SIZE + (uint32_t)call_cursor(req)) << "nothing after the flag";
  }
  ASSERT_TRUE(wait_until([&] { return !check_trust("DB1", "U", TC_IP + 2); })) << "this node applies it too";
  answer_as(2, net.sent_to(2), MSG_RMC_RES);
  answer_as(3, net.sent_to(3), MSG_RMC_ERR, nullptr, 0, 3, 1039);
  caller.join();
  EXPECT_EQ(err, CallErr(3, 1039));
}

TEST_F(TrustCallTest, NodeOutOfService_FailsBeforeAnyChange) {
  ThreeNodes net;
  net.set_state(2, 0);
  std::string before = read_file(path_);
  for (uint16_t node : {2, 9})
    EXPECT_EQ(CALL_ERR(rmc_alter_conn_policy(TC_IP, TC_IP, "U", "DB1", 1, 2, false, node)), CallErr(3, 1125))
        << node;
  EXPECT_EQ(net.sent_count(), 0u);
  EXPECT_EQ(read_file(path_), before);
  EXPECT_TRUE(check_trust("DB1", "U", TC_IP));
}

TEST_F(TrustCallTest, NamesThatDoNotFitTheMessage_Refused) {
  std::string tail = i4(1) + i4(2) + std::string(1, '\0');
  struct {
    const char *what;
    std::string body;
    int err;
  } cases[] = {
      {"well formed", i4(2) + std::string("U\0", 2) + i4(4) + std::string("DB1\0", 4) + tail, 0},
      {"count past the message", i4(2) + std::string("U\0", 2) + i4(400) + std::string("DB1\0", 4) + tail, 570},
      {"negative count", i4(-3) + std::string("U\0", 2) + tail, 570},
      {"no zero byte", i4(2) + std::string("UV", 2) + i4(4) + std::string("DB1\0", 4) + tail, 570},
      {"zero inside", i4(3) + std::string("U\0V", 3) + i4(4) + std::string("DB1\0", 4) + tail, 570},
      {"cut before the flag", i4(2) + std::string("U\0", 2) + i4(4) + std::string("DB1\0", 4) + i4(1), 570},
  };
  for (auto &c : cases) {
    EXPECT_EQ(send_raw_to_self(c.body), CallErr(c.err ? 3 : 0, c.err)) << c.what;
    EXPECT_EQ(check_trust("DB1", "U", TC_IP), c.err != 0) << c.what;
    rmc_alter_conn_policy(0, 0, nullptr, nullptr, 2, 2, true, (uint16_t)my_node_id);
  }
}
