// Call 18 on a made-up three-node cluster: the sender hands back the
// status the major's node answered and its value only with status 0, the
// number of a raised error in place of a status; the receiver refuses a
// store it does not hold with 847 at level 7.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "catalog/seq/seq.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/gcapture_env.h"
#include "tests/cluster/gchain_env.h"

namespace {

// The members are built before the constructor body runs, so the thread scope and the three nodes
// already exist when the calls are registered.
struct SeqCallEnv {
  SeqCallEnv() { init_seq_calls(); }
  CallThdScope thd;
  ThreeNodes net;
};

// What node 2 is made to answer. The struct is not sent as it lies in memory, since the compiler
// may pad between the two fields.
struct Reply {
  int32_t status;
  int64_t value;
};

TEST(SeqRfcTest, TheSenderReturnsTheStatusAndTheValueOnlyWhenReserved) {
  SeqCallEnv env;
  auto fn = seq_remote_if_now().rfc_alloc_seq_cache;
  ASSERT_NE(fn, nullptr);
  struct Case {
    const char *what;
    int kind;
    Reply reply;
    int level, no;
    int want;
    int64_t want_value;
  } cases[] = {
      {"reserved", MSG_RFC_RES, {0, 4001}, 0, 0, 0, 4001},
      {"not the major", MSG_RFC_RES, {1132, 99}, 0, 0, 1132, -1},
      {"past the bound", MSG_RFC_RES, {1204, 99}, 0, 0, 1204, -1},
      {"node died", MSG_RFC_ERR, {}, 3, 1125, 1125, -1},
      {"no such store", MSG_RFC_ERR, {}, 7, 847, 847, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Requests of earlier cases stay in the list, so a new one is recognised by the count rising
    // above this.
    size_t before = env.net.sent_count();
    int got = 0;
    int64_t first = -1;
    // The call waits for its answer, so it runs on a thread of its own, with its own call scope,
    // while this thread plays node 2.
    std::thread th([&] {
      CallThdScope s;
      got = fn(2, 77, 3, 4, &first);
    });
    for (int i = 0; i < 5000 && env.net.sent_count() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MsgBuff *req = nullptr;
    {
      std::lock_guard<std::mutex> g(env.net.mu);
      if (env.net.sent.size() > before) req = env.net.sent.back();
    }
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(call_code(req), 18);
    // The arguments follow the call head packed: the store number in four bytes, then two 16-bit
    // numbers at offsets 4 and 6.
    EXPECT_EQ(msg_get<uint32_t>(req, MSG_CALL_HEAD_SIZE), 77u);
    EXPECT_EQ(msg_get<int16_t>(req, MSG_CALL_HEAD_SIZE + 4), 3);
    EXPECT_EQ(msg_get<int16_t>(req, MSG_CALL_HEAD_SIZE + 6), 4);
    // The answer is packed by hand: status in bytes 0 to 3, value in bytes 4 to 11.
    uint8_t pay[12];
    memcpy(pay, &c.reply.status, 4);
    memcpy(pay + 4, &c.reply.value, 8);
    answer_as(2, req, c.kind, pay, sizeof pay, c.level, c.no);
    th.join();
    EXPECT_EQ(got, c.want);
    // The refused cases carry 99 in the value bytes. It must not reach the caller, who sees -1.
    EXPECT_EQ(first, c.want_value);
  }
}

TEST(SeqRfcTest, AStoreTheReceiverDoesNotHoldIsRefused) {
  GcEnv t{1, 3, {1}};
  Captured cap;
  init_seq_calls();
  // Writes the arguments in the layout the sender test reads back: a store number, then two 16-bit
  // numbers.
  post_req_from(2, 18, [](MsgBuff **w) {
    msg_put_ui4(w, 0xFFFFFF0u);
    msg_put_i2(w, 0);
    msg_put_i2(w, 1);
  });
  MsgBuff *ans = cap.next();
  ASSERT_NE(ans, nullptr);
  EXPECT_EQ(ans->head.kind, MSG_RFC_ERR);
  EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_LEVEL_OFF), 7);
  EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), 847);
}

}  // namespace
