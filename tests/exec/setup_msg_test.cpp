// The settings message between nodes: its 96 bytes, the broadcast to the
// alive peers only, and what each token does on the receiving node; also
// the analysis schedule on a fixed clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "exec/settings/setup_msg.h"
#include "exec/settings/sys_setting.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/svc_if.h"
#include "common/test_dir.h"
#include "tests/cluster/call_env.h"
#include "types/dt_setup_hooks.h"

namespace {

std::string bytes(const MsgBuff *b, int n) { return std::string((const char *)b->msg(), (size_t)n); }

class SetupMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_num_ = clu_node_num;
    clu_node_num = 3;
  }
  void TearDown() override { clu_node_num = saved_num_; }
  // A settings message from node `src` with the given token and block.
  MsgBuff *from(uint16_t src, int32_t token, const SetupVal &v) {
    MsgBuff *b = alloc_udp_lbuff(0);
    setup_msg_fill(b, 1, token, v);
    b->head.src = src;
    return b;
  }
  void apply(uint16_t src, int32_t token, const SetupVal &v) {
    MsgBuff *b = from(src, token, v);
    on_msg_setup(b);
    free_udp_buff(b);
  }
  bool env_ = (ensure_msg_env(), true);   // before the node table
  ThreeNodes nodes_;
  ThdScope thd_;
  int32_t saved_num_ = 0;
};

TEST_F(SetupMsgTest, GoldenBytes) {
  MsgBuff *b = alloc_udp_lbuff(0);
  SetupVal v;
  ASSERT_TRUE(setup_val_named(&v, "def_timefmt", "HH:MI"));
  setup_msg_fill(b, 2, 0, v);
  std::string want(96, '\0');
  want[2] = 23;                       // kind
  want[6] = 1;                        // source node
  want[8] = 2;                        // destination
  want[16] = 96;                      // length, little-endian
  memcpy(&want[32], "def_timefmt\0HH:MI", 17);
  EXPECT_EQ(bytes(b, 96), want);

  setup_msg_fill(b, 3, 45, setup_val_i64(-5));
  want.assign(96, '\0');
  want[2] = 23, want[6] = 1, want[8] = 3, want[16] = 96, want[24] = 45;
  memcpy(&want[32], "\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  EXPECT_EQ(bytes(b, 96), want);

  setup_msg_fill(b, 2, 42, setup_val_i32(-17));
  EXPECT_EQ(bytes(b, 36).substr(24), std::string("\x2A\0\0\0\0\0\0\0\xEF\xFF\xFF\xFF", 12));
  free_udp_buff(b);

  // A name and value over the block (with their NULs) are refused whole.
  std::string name(40, 'n'), value(23, 'v');
  EXPECT_FALSE(setup_val_named(&v, name.c_str(), value.c_str()));
  value.pop_back();
  EXPECT_TRUE(setup_val_named(&v, name.c_str(), value.c_str()));   // 40 + 1 + 22 + 1 = 64
  EXPECT_EQ(setup_val_text(std::string(100, 't').c_str()).b[63], 0) << "a text keeps its NUL";
}

TEST_F(SetupMsgTest, BroadcastReachesAliveOthersOnly) {
  nodes_.set_state(3, NODE_DEAD);
  broadcast_setup(38, setup_val_byte(1));
  ASSERT_EQ(nodes_.sent_count(), 1u);
  MsgBuff *b = nodes_.sent_to(2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->head.kind, MSG_SETUP);
  EXPECT_EQ(msg_get<int32_t>(b, 24), 38);
  EXPECT_EQ(b->msg()[32], 1);
}

TEST_F(SetupMsgTest, ApplyPerToken) {
  apply(2, 38, setup_val_byte(1));
  EXPECT_TRUE(g_debug_print.load());
  apply(2, 38, setup_val_byte(0));
  EXPECT_FALSE(g_debug_print.load());

  uint8_t audit = enable_audit.load();
  apply(2, 29, setup_val_byte(1));
  EXPECT_EQ(enable_audit.load(), 1);
  enable_audit.store(audit);

  apply(2, 42, setup_val_i32(17));
  apply(2, 42, setup_val_i32(1279));
  EXPECT_TRUE(err_log_excluded(17) && err_log_excluded(1279));
  apply(2, 42, setup_val_i32(-17));
  EXPECT_FALSE(err_log_excluded(17));
  EXPECT_TRUE(err_log_excluded(1279));
  apply(2, 42, setup_val_i32(0));
  EXPECT_FALSE(err_log_excluded(1279));

  int64_t trace = g_trace_print.load();
  apply(2, 45, setup_val_i64(-5));
  EXPECT_EQ(g_trace_print.load(), -5);
  g_trace_print.store(trace);

  int32_t timeout = msg_timeout.load();
  apply(2, 52, setup_val_i32(7));   // no lower bound on the receiving side
  EXPECT_EQ(msg_timeout.load(), 7);
  msg_timeout.store(timeout);

  int32_t secs = g_analyze_secs.load();
  int64_t now = sys_time.load();
  sys_time.store(20000 * 86400LL + 3600);   // 01:00
  apply(2, 46, setup_val_text("02:00:00"));
  EXPECT_EQ(g_analyze_secs.load(), 7200);
  EXPECT_EQ(g_schedule_time.load(), 19999 * 86400LL + 7200) << "yesterday's 02:00";
  apply(2, 46, setup_val_text("25:99"));     // refused: nothing changes
  EXPECT_EQ(g_analyze_secs.load(), 7200);
  sys_time.store(now);
  g_analyze_secs.store(secs);

  // A settings key by name; a value the key refuses leaves it unchanged.
  int32_t len = min_pass_len.load();
  SetupVal v;
  ASSERT_TRUE(setup_val_named(&v, "MIN_PASS_LEN", "11"));
  apply(2, 0, v);
  EXPECT_EQ(min_pass_len.load(), 11);
  ASSERT_TRUE(setup_val_named(&v, "enable_audit", "maybe"));
  apply(2, 0, v);
  EXPECT_EQ(enable_audit.load(), audit);
  min_pass_len.store(len);
}

TEST_F(SetupMsgTest, OnlyAlivePeersAreHeard) {
  g_debug_print.store(false);
  nodes_.set_state(3, NODE_DEAD);
  apply(3, 38, setup_val_byte(1));            // a node not alive
  apply((uint16_t)my_node_id, 38, setup_val_byte(1));   // this node itself
  apply(9, 38, setup_val_byte(1));            // outside the node table
  EXPECT_FALSE(g_debug_print.load());
  MsgBuff *b = from(2, 38, setup_val_byte(1));
  b->head.len = 64;                           // short of the block
  on_msg_setup(b);
  free_udp_buff(b);
  EXPECT_FALSE(g_debug_print.load());
}

TEST(AnalyzeSchedule, MostRecentMomentOfTheTime) {
  const int64_t day = 86400, d0 = 20000 * day;   // a midnight
  struct Case {
    int32_t secs;
    int64_t now, want;
  } cases[] = {
      {2 * 3600, d0 + 3600, d0 - day + 2 * 3600},   // 02:00 at 01:00: yesterday's
      {2 * 3600, d0 + 2 * 3600, d0 + 2 * 3600},     // exactly now
      {2 * 3600, d0 + 5 * 3600, d0 + 2 * 3600},
      {0, d0, d0},
  };
  for (const Case &c : cases) EXPECT_EQ(analyze_schedule(c.secs, c.now), c.want) << c.now - d0;
}

TEST(XdbugCmd, AtMost31Characters) {
  set_xdbug_cmd("dump locks");
  char out[XDBUG_CMD_LEN];
  set_xdbug_cmd(std::string(32, 'x').c_str());   // ignored
  get_xdbug_cmd(out);
  EXPECT_STREQ(out, "dump locks");
  set_xdbug_cmd(std::string(31, 'y').c_str());
  get_xdbug_cmd(out);
  EXPECT_EQ(std::string(out), std::string(31, 'y'));
}

}  // namespace
