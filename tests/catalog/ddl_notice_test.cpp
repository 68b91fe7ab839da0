// Catalog change notices: the AuthNot bytes, the notice's wire form (the
// value's address never travels, lengths are checked on receipt), the
// forwarding on the master that leaves out the sender, nothing sent when
// nobody else listens, 1125 repeated and other errors passed on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cata_env.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listener.h"
#include "runtime/sys_state.h"

using namespace cata_test;

namespace {

std::vector<std::vector<uint16_t>> sent_to;
std::vector<std::vector<uint8_t>> sent_msgs;
int fail_times = 0;
int fail_no = 0;

void fake_rmc(const std::vector<uint16_t> &nodes, const uint8_t *msg, int len) {
  if (fail_times > 0) {
    --fail_times;
    zm_raise(ERROR, fail_no);
  }
  sent_to.push_back(nodes);
  sent_msgs.emplace_back(msg, msg + len);
}

struct NoticeScope {
  int saved_node = my_node_id;
  NoticeScope() {
    my_node_id = 1;
    init_listener_mgr(1024);
    sent_to.clear();
    sent_msgs.clear();
    fail_times = 0;
    g_notice_retry_ms = 1;
    NoticeIf nif{};
    nif.rmc_ddl_notify = fake_rmc;
    set_notice_if(nif);
  }
  ~NoticeScope() {
    reset_notice_if();
    my_node_id = saved_node;
  }
};

}  // namespace

TEST(DdlNoticeTest, AuthNotBytes) {
  std::vector<uint8_t> b = pack_auth_not(5, 7, 101, 1048600, 3, 0x0102030405060708ull, nullptr);
  ASSERT_EQ(b.size(), 24u);
  const uint8_t want[24] = {7, 0, 0, 0, 101, 0, 0, 0, 0x18, 0, 0x10, 0, 3, 0, 5, 0,
                            8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(memcmp(b.data(), want, 24), 0);
  std::vector<uint8_t> n = pack_auth_not(1, 7, 0, 55, 0, 0, "abc");
  ASSERT_EQ(n.size(), 28u);
  EXPECT_EQ(std::string((const char *)n.data() + 24, 4), std::string("abc\0", 4));
}

TEST(DdlNoticeTest, WireForm) {
  CataEnv env;
  struct Case {
    const char *name;
    bool has;
    std::string value;  // empty with has: a NULL value
  } cases[] = {{"no value", false, ""}, {"short", true, "abc"}, {"long", true, std::string(300, 'v')},
               {"null", true, ""}};
  for (const Case &c : cases) {
    ZMVar v{};
    if (c.has && !c.value.empty()) SetData(&v, c.value.data(), (uint32_t)c.value.size());
    std::vector<uint8_t> m = pack_ddl_notice(3, 1048577, 18, 9, c.has ? &v : nullptr);
    DdlNotice d{};
    ASSERT_TRUE(unpack_ddl_notice(m.data(), (int)m.size(), d)) << c.name;
    EXPECT_EQ(d.db_id, 3);
    EXPECT_EQ(d.obj_id, 1048577);
    EXPECT_EQ(d.action, 18);
    EXPECT_EQ(d.arg, 9);
    EXPECT_EQ(d.has_value, c.has);
    if (c.has) {
      EXPECT_EQ(std::string(var_ptr(&d.value), var_len(&d.value)), c.value) << c.name;
    }
    // The cell image carries no address of the sender.
    uint64_t word;
    memcpy(&word, m.data() + 22 + 8, 8);
    if (v.len & VF_OUT_OF_LINE) {
      EXPECT_EQ(word, 0u) << c.name;
    }
    uint64_t buf;
    memcpy(&buf, m.data() + 22 + 16, 8);
    EXPECT_EQ(buf, 0u) << c.name;
    // Cut or padded messages are refused.
    EXPECT_FALSE(unpack_ddl_notice(m.data(), (int)m.size() - 1, d)) << c.name;
    m.push_back(0);
    EXPECT_FALSE(unpack_ddl_notice(m.data(), (int)m.size(), d)) << c.name;
    var_release(&v);
  }
  // A cell whose length disagrees with the bytes sent.
  ZMVar v{};
  SetData(&v, "abcd", 4);
  std::vector<uint8_t> m = pack_ddl_notice(1, 2, 18, 0, &v);
  uint32_t bad = VF_NOT_NULL | VF_OUT_OF_LINE | 4000;
  memcpy(m.data() + 22, &bad, 4);
  DdlNotice d{};
  EXPECT_FALSE(unpack_ddl_notice(m.data(), (int)m.size(), d));
  var_release(&v);
}

TEST(DdlNoticeTest, ForwardingLeavesOutTheSender) {
  CataEnv env;
  NoticeScope scope;
  // Alone: nothing to send.
  ddl_notify(3, 1048577, 18, 0, nullptr);
  EXPECT_TRUE(sent_to.empty());
  // This node and a second one listen; the second node's own notice is
  // forwarded to this node only, and this node's to the second only.
  sys_reg_listener(1, 3, 1048577);
  sys_reg_listener(2, 3, 1048577);
  sys_ddl_notify(2, 3, 1048577, 18, 0, nullptr);
  ddl_notify(3, 1048577, 18, 0, nullptr);
  ASSERT_EQ(sent_to.size(), 2u);
  EXPECT_EQ(sent_to[0], std::vector<uint16_t>{1});
  EXPECT_EQ(sent_to[1], std::vector<uint16_t>{2});

  // After 1125 the notice is sent again; the same master losing it twice
  // with no death being handled raises it. Any other error reaches the
  // caller at once.
  sent_to.clear();
  fail_times = 1;
  fail_no = 1125;
  ddl_notify(3, 1048577, 18, 0, nullptr);
  EXPECT_EQ(sent_to.size(), 1u);
  fail_times = 2;
  EXPECT_EQ(CATA_ERR(ddl_notify(3, 1048577, 18, 0, nullptr)), 1125);
  fail_times = 0;
  fail_times = 1;
  fail_no = 874;
  EXPECT_EQ(CATA_ERR(ddl_notify(3, 1048577, 18, 0, nullptr)), 874);

  // auth_notify: action 49 on (db, 0) with the AuthNot bytes as its value.
  sys_reg_listener(2, 3, 0);
  sent_msgs.clear();
  auth_notify(3, 3, 101, 0, 0, 0, "abc");
  ASSERT_EQ(sent_msgs.size(), 1u);
  DdlNotice d{};
  ASSERT_TRUE(unpack_ddl_notice(sent_msgs[0].data(), (int)sent_msgs[0].size(), d));
  EXPECT_EQ(d.action, DDL_ACT_AUTH);
  EXPECT_EQ(d.obj_id, 0);
  EXPECT_EQ(var_len(&d.value), 28u);
  reset_cata_if();
}
