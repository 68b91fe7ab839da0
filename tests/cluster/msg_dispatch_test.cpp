// Dispatch of messages posted to this node itself: the local branch of
// udp_post_msg, the inline and worker routes, kinds without a handler,
// messages that do not fit their buffer, and posts to nodes not alive.
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "tests/cluster/clu_env.h"

namespace {

struct Seen {
  std::atomic<int> calls{0};
  std::atomic<Thd *> thd{nullptr};
  std::atomic<uint32_t> seq{99};
  std::atomic<int> frag_cnt{-1};
};
Seen seen_inline, seen_task;

void record(Seen &s, MsgBuff *b) {
  s.thd = curr_thd;
  s.seq = b->head.seq;
  s.frag_cnt = b->head.frag_cnt;
  ++s.calls;
}

class MsgDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_msg_env();
    seen_inline.calls = 0;
    seen_task.calls = 0;
  }
  static bool settled() { return task_queue_len == 0 && pool_idle(); }
};

}  // namespace

TEST_F(MsgDispatchTest, StateNotice_DeadInlineOtherOnWorker) {
  set_msg_on_fn(MSG_STAT_NOT, [](MsgBuff *b) { record(seen_inline, b); });
  set_msg_task_fn(MSG_STAT_NOT, [](MsgBuff *b) { record(seen_task, b); });
  ThdScope me;
  MsgBuff *b = make_msg(MSG_STAT_NOT, 32);
  b->head.seq = 5;
  msg_set<uint32_t>(b, 28, 3);
  udp_post_msg((uint16_t)my_node_id, b);
  EXPECT_EQ(seen_inline.calls, 1) << "state 3: on the posting thread, before the post returns";
  EXPECT_EQ(seen_inline.thd.load(), curr_thd);
  EXPECT_EQ(seen_inline.seq, 0u) << "a local post carries sequence number 0";
  EXPECT_EQ(seen_inline.frag_cnt, 1);

  b = make_msg(MSG_STAT_NOT, 32);
  msg_set<uint32_t>(b, 28, 4);
  udp_post_msg((uint16_t)my_node_id, b);
  ASSERT_TRUE(wait_until([] { return seen_task.calls == 1; }));
  EXPECT_EQ(seen_inline.calls, 1);
  EXPECT_EQ(seen_task.thd.load()->kind, THD_TASK) << "state 4: on a task worker";
  set_msg_on_fn(MSG_STAT_NOT, nullptr);
  set_msg_task_fn(MSG_STAT_NOT, nullptr);
}

TEST_F(MsgDispatchTest, KindsWithoutHandler_PrintMsgErr) {
  // 40 has no meaning, 67 is never sent, 70 is beyond the table; a
  // handler offered for them is not taken.
  for (int kind : {40, 67, 70}) set_msg_task_fn(kind, [](MsgBuff *b) { record(seen_task, b); });
  testing::internal::CaptureStdout();
  for (int kind : {40, 67, 70}) udp_post_msg((uint16_t)my_node_id, make_msg(kind, 24));
  bool done = wait_until([] {
    return settled();
  });
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  for (int kind : {40, 67, 70})
    EXPECT_NE(out.find("MsgErr(" + std::to_string(kind) + ") \r\n"), std::string::npos) << out;
  EXPECT_EQ(seen_task.calls, 0);
}

TEST_F(MsgDispatchTest, Release_WithoutReceiverOrBadLengthOrDeadNode) {
  // Each of these must come back to the pool without any handler running.
  // The call and pipe services, which tests run earlier in this process
  // may have registered, are taken away for the while.
  set_msg_req_handler(TASK_RFC, nullptr);
  set_msg_deliver_fn(MSG_RPC_DATA, nullptr);
  set_msg_on_fn(MSG_STAT_NOT, [](MsgBuff *b) { record(seen_inline, b); });
  set_msg_task_fn(MSG_STAT_NOT, [](MsgBuff *b) { record(seen_task, b); });
  std::thread([] {
    struct Case {
      const char *id;
      int kind;
      uint32_t len;
      uint16_t dst;
    } cases[] = {
        {"call request, no call service registered", MSG_RFC_REQ, 64, (uint16_t)my_node_id},
        {"pipe data, no pipe system registered", MSG_RPC_DATA, 64, (uint16_t)my_node_id},
        {"length above the buffer", MSG_STAT_NOT, ENV_MSG_SIZE + 1, (uint16_t)my_node_id},
        {"state field beyond the message", MSG_STAT_NOT, 28, (uint16_t)my_node_id},
        {"length below the header", MSG_STAT_NOT, 10, (uint16_t)my_node_id},
        {"node 2 not alive", MSG_RFC_REQ, 64, 2},
        {"node 0", MSG_RFC_REQ, 64, 0},
        {"control kind, no network", MSG_LIVE_NOT, 24, 2},
    };
    for (const Case &c : cases) {
      MsgBuff *b = make_msg(MSG_STAT_NOT, 32);
      msg_set<uint32_t>(b, 28, 3);
      b->head.kind = (uint8_t)c.kind;
      b->head.len = c.len;
      int cached = msg_thd_cache_count();
      udp_post_msg(c.dst, b);
      EXPECT_EQ(msg_thd_cache_count(), cached + 1) << c.id << ": released at once";
      if (msg_thd_cache_count() == 4) {
        // Keep room in the cache so the next release shows there.
        free_udp_buff(alloc_udp_lbuff(0));
        while (msg_thd_cache_count() > 0) alloc_udp_lbuff(0)->type = MSGB_LARGE;
      }
    }
  }).join();
  EXPECT_EQ(seen_inline.calls, 0);
  EXPECT_EQ(seen_task.calls, 0);
  set_msg_on_fn(MSG_STAT_NOT, nullptr);
  set_msg_task_fn(MSG_STAT_NOT, nullptr);
  init_rfc_system();
  init_rpc_system(2047);
}

TEST_F(MsgDispatchTest, Chain_NumberedOnLocalPostAndJoinedForBatchAnswers) {
  static std::atomic<uint32_t> joined_len{0};
  static std::atomic<bool> had_frags{true};
  set_msg_task_fn(MSG_RBC_RES, [](MsgBuff *b) {
    joined_len = b->head.len;
    had_frags = b->next_frag != nullptr;
  });
  MsgBuff *a = make_msg(MSG_RBC_RES, 48 + 10), *c = make_msg(MSG_RBC_RES, 48 + 20);
  a->next_frag = c;
  udp_post_msg((uint16_t)my_node_id, a);
  ASSERT_TRUE(wait_until([] { return joined_len != 0; }));
  EXPECT_EQ(joined_len, 48u + 30u);
  EXPECT_FALSE(had_frags);
  set_msg_task_fn(MSG_RBC_RES, nullptr);
}
