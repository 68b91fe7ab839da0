// Message buffers: the thread cache and the gate lists, buffers beyond the
// pool, fragment numbering of a chain, joining a chain and refusing one
// that does not hold together.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "cluster/msg/msg_buff.h"
#include "tests/cluster/clu_env.h"

namespace {

class MsgBuffTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_msg_env(); }
};

// Counts every pooled large buffer: the gates' lists and this thread's cache.
int32_t pooled() { return free_lms_buff_count(0) + free_lms_buff_count(1) + msg_thd_cache_count(); }

}  // namespace

TEST_F(MsgBuffTest, Chain_FragmentBytesAndRelease) {
  int32_t before = pooled();
  MsgBuff *a = make_msg(MSG_RFC_REQ, 100, 1), *b = make_msg(MSG_RFC_REQ, 60, 1), *c = make_msg(MSG_RFC_REQ, 70, 1);
  a->next_frag = b;
  b->next_frag = c;
  a->head.seq = 77;
  a->head.dst = 3;
  msg_number_frags(a);
  const MsgBuff *frags[] = {a, b, c};
  const uint8_t want[3][2] = {{3, 0}, {0, 1}, {0, 2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frags[i]->head.frag_cnt, want[i][0]) << i;
    EXPECT_EQ(frags[i]->head.frag_no, want[i][1]) << i;
    EXPECT_EQ(frags[i]->head.seq, 77u) << i;
    EXPECT_EQ(frags[i]->head.dst, 3) << i;
  }
  MsgBuff *single = make_msg(MSG_RFC_REQ, 48);
  msg_number_frags(single);
  uint16_t whole;
  memcpy(&whole, single->msg() + 12, 2);
  EXPECT_EQ(whole, 1) << "bytes 12-13 read 1 for a message complete by itself";
  free_udp_buff(single);
  free_udp_buff(a);
  EXPECT_EQ(pooled(), before) << "all three buffers of the chain came back";
}

TEST_F(MsgBuffTest, FullCache_ReturnsToHomeGate) {
  // On a thread of its own, so the cache starts empty.
  const int32_t lists = free_lms_buff_count(0) + free_lms_buff_count(1);
  // On a thread of its own, so the cache starts empty. A thread that
  // locks a gate's list takes two buffers and keeps the second, so six
  // allocations leave its cache empty again.
  std::thread([] {
    MsgBuff *bs[6];
    for (MsgBuff *&b : bs) b = alloc_udp_lbuff(1);
    EXPECT_EQ(msg_thd_cache_count(), 0);
    for (MsgBuff *b : bs) EXPECT_EQ(b->home_gate, 1);
    for (MsgBuff *b : bs) ASSERT_EQ(b->type, MSGB_LARGE) << "pooled";
    for (MsgBuff *b : bs) b->gate = 0;   // last used for gate 0
    int32_t g0 = free_lms_buff_count(0), g1 = free_lms_buff_count(1);
    for (int i = 0; i < 4; ++i) free_udp_buff(bs[i]);
    EXPECT_EQ(msg_thd_cache_count(), 4);
    EXPECT_EQ(free_lms_buff_count(1), g1);
    free_udp_buff(bs[4]);
    EXPECT_EQ(msg_thd_cache_count(), 4);
    EXPECT_EQ(free_lms_buff_count(1), g1 + 1) << "back to its home gate";
    EXPECT_EQ(free_lms_buff_count(0), g0);
    free_udp_buff(bs[5]);
    // The next allocation comes from the cache, lock-free.
    MsgBuff *again = alloc_udp_lbuff(0);
    EXPECT_EQ(msg_thd_cache_count(), 3);
    EXPECT_EQ(again->type, MSGB_LARGE);
    EXPECT_EQ(again->gate, 0);
    free_udp_buff(again);
  }).join();
  // The ended thread's cache went back to the gates' lists.
  EXPECT_EQ(free_lms_buff_count(0) + free_lms_buff_count(1), lists);
}

TEST_F(MsgBuffTest, BeyondThePool_TypeFourReleasedToMemory) {
  std::thread([] {
    std::vector<MsgBuff *> held;
    // Take every pooled buffer and more.
    for (int i = 0; i < 2 * ENV_BUFF_NUM + 2; ++i) held.push_back(alloc_udp_lbuff(i % 2));
    int extra = 0;
    for (MsgBuff *b : held) extra += b->type == MSGB_LARGE_EXTRA;
    EXPECT_GT(extra, 0);
    EXPECT_EQ(held.back()->type, MSGB_LARGE_EXTRA);
    int32_t exist = lmsg_buff_num;
    free_udp_buff(held.back());
    held.pop_back();
    EXPECT_EQ(lmsg_buff_num, exist - 1) << "released to memory";
    for (MsgBuff *b : held) free_udp_buff(b);
    EXPECT_LE(lmsg_buff_num.load(), ENV_BUFF_NUM + extra);
  }).join();
  // Small buffers likewise, type 3 beyond their pool.
  std::vector<MsgBuff *> sm;
  for (int i = 0; i < ENV_BUFF_NUM + 1; ++i) sm.push_back(alloc_udp_sbuff(0));
  EXPECT_EQ(sm.back()->type, MSGB_SMALL_EXTRA);
  EXPECT_EQ(msg_capacity(sm.back()), 464u);
  for (MsgBuff *b : sm) free_udp_buff(b);
  EXPECT_EQ(free_sms_buff_count(), ENV_BUFF_NUM);
}

TEST_F(MsgBuffTest, Merge_JoinsPartsInOrder) {
  MsgBuff *frag[3];
  const uint32_t parts[3] = {100, 200, 300};
  for (int i = 0; i < 3; ++i) {
    frag[i] = make_msg(MSG_RFC_REQ, MSG_CALL_HEAD_SIZE + parts[i]);
    msg_set<uint16_t>(frag[i], 24, 9);
    memset(frag[i]->msg() + MSG_CALL_HEAD_SIZE, 'a' + i, parts[i]);
    if (i) frag[i - 1]->next_frag = frag[i];
  }
  MsgBuff *m = merge_udp_buffs(frag[0]);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, MSGB_PLAIN);
  EXPECT_EQ(m->head.len, 648u);
  EXPECT_EQ(msg_get<uint16_t>(m, 24), 9) << "the first fragment's call fields";
  std::string payload((const char *)m->msg() + MSG_CALL_HEAD_SIZE, 600);
  EXPECT_EQ(payload, std::string(100, 'a') + std::string(200, 'b') + std::string(300, 'c'));
  free_udp_buff(m);

  // Chains that do not hold together are refused, not read past their ends.
  struct Case {
    const char *id;
    int kind2;
    uint32_t len2;
  } bad[] = {
      {"fragment shorter than its header", MSG_RFC_REQ, 20},
      {"fragment longer than its buffer", MSG_RFC_REQ, ENV_MSG_SIZE + 1},
      {"fragment of another kind", MSG_RMC_REQ, 100},
  };
  for (const Case &c : bad) {
    frag[1]->head.kind = (uint8_t)c.kind2;
    frag[1]->head.len = c.len2;
    EXPECT_EQ(merge_udp_buffs(frag[0]), nullptr) << c.id;
  }
  frag[1]->head.kind = MSG_RFC_REQ;
  frag[1]->head.len = 100;
  frag[0]->head.kind = MSG_SLIP;
  frag[1]->head.kind = frag[2]->head.kind = MSG_SLIP;
  EXPECT_EQ(merge_udp_buffs(frag[0]), nullptr) << "a kind that has no join header size";
  free_udp_buff(frag[0]);
}
