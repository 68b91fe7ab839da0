// The copies of one entry on the master, over real local stores and a
// made-up cluster of three nodes whose other nodes cannot be reached: the
// repair and mirror lists, a replacement copy (and none when the major's
// record cannot be read), drops of every copy, batched call 3 and the
// kind-25 notices (the sender check, bounded pairs, the counter).
#include <gtest/gtest.h>

#include <cstring>

#include "cluster/call/rbc.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "common/err_of.h"
#include "storage/store/store.h"
#include "tests/cluster/gchain_env.h"

namespace {

// The other nodes answer every call at once with an empty result.
int answer_empty(uint16_t node, MsgBuff *b) {
  if (b->head.kind == MSG_RFC_REQ) answer_as(node, b, MSG_RFC_RES);
  free_udp_buff(b);
  return 0;
}

struct GcopyTest : ::testing::Test {
  GcEnv env{1, 3, {1, 2, 3}};
  GcopyTest() { set_udp_net_if({nullptr, answer_empty, nullptr}); }
  ~GcopyTest() override { set_udp_net_if({nullptr, nullptr, nullptr}); }

  uint32_t local_store(int state) {
    Store *s = nullptr;
    [&] { ZM_OK(s = create_store(900, 0, state, 0, 0, 0, -1)); }();
    return s ? s->store_no : 0;
  }
  // A real gstore of group 1 whose copies are set to the given slots.
  GStore entry_with(std::initializer_list<std::tuple<uint16_t, uint32_t, int>> slots) {
    uint32_t n = gs_chain(1, 77)[0];
    GStore e = env.entry(n);
    int i = 0;
    for (auto [node, sto, st] : slots) {
      e.node_id[i] = node;
      e.store_no[i] = sto;
      e.set_copy_sta(i, st);
      ++i;
    }
    e.set_store_num(i);
    cache_set_gstore(e);
    remote_creates().clear();   // the chain's own placement
    return e;
  }
  static MsgBuff *notice(uint16_t src, uint32_t type, uint32_t len) {
    MsgBuff *b = alloc_udp_lbuff(0);
    memset(b->msg(), 0, len);
    b->head.kind = MSG_GSTO_NOT;
    b->head.src = src;
    b->head.len = len;
    msg_set<uint32_t>(b, 24, type);
    return b;
  }
};

}  // namespace

TEST_F(GcopyTest, MirrorInfo_DeadMajorGivesWayToTheLiveCopy) {
  env.cl.node(2).state = NODE_DEAD;
  uint32_t mine = local_store(STO_MIRROR);
  GStore e = entry_with({{2, 500, GSTO_MAJOR}, {1, mine, GSTO_COPY}, {0, 0, GSTO_COPY}});
  e.dup_mask = 1ull << 1 | 1ull << 2;   // nodes 2 and 3
  ZM_OK(sys_set_mirror_info(e));
  EXPECT_EQ(e.copy_sta(0), GSTO_FAILED);
  EXPECT_EQ(e.copy_sta(1), GSTO_MAJOR);
  EXPECT_EQ(e.copy_sta(2), GSTO_FAILED);
  // Node 2 is dead; node 3's duplicate stays; no bit for the empty slot.
  EXPECT_EQ(e.dup_mask, 1ull << 2);
  Store s;
  get_store(mine, s);
  EXPECT_EQ(store_state(&s), STO_MAJOR);
  EXPECT_EQ(s.mirror_nid1, 2);
  EXPECT_EQ(s.mirror_sto1, 500u);
  EXPECT_EQ(s.copy_flags & 0xF, GSTO_FAILED | GSTO_FAILED << 2);
  EXPECT_EQ(s.dup_mask, 1ull << 2);
}

TEST_F(GcopyTest, RecreateCopy_TypeOfTheMajorOnANewNode) {
  uint32_t mine = local_store(STO_MAJOR);
  GStore e = entry_with({{1, mine, GSTO_MAJOR}, {2, 600, GSTO_FAILED}});
  uint16_t node = 9;
  uint32_t sto = 9;
  ZM_OK(sys_recreate_gstore_copy(e, 1, node, sto));
  EXPECT_EQ(node, 3);   // 1 and 2 hold copies already
  ASSERT_EQ(remote_creates().size(), 1u);
  EXPECT_EQ(remote_creates()[0].state, GSTO_COPY);
  EXPECT_EQ(remote_creates()[0].type, 0);
  EXPECT_EQ(sto, 3001u);

  // The major's record cannot be read (node 2 answers no image): no copy.
  GStore r = entry_with({{2, 601, GSTO_MAJOR}});
  ZM_OK(sys_recreate_gstore_copy(r, 1, node, sto));
  EXPECT_EQ(node, 0);
  EXPECT_EQ(sto, 0u);
  EXPECT_TRUE(remote_creates().empty());

  GStore none = entry_with({{2, 601, GSTO_FAILED}, {3, 602, GSTO_COPY}});
  EXPECT_EQ(CALL_ERR(sys_recreate_gstore_copy(none, 1, node, sto)), CallErr(ERROR, 847));
}

TEST_F(GcopyTest, DropCopies_LocalDroppedDeadSkippedSlotsCleared) {
  env.cl.node(3).state = NODE_DEAD;
  uint32_t a = local_store(STO_MAJOR), b = local_store(STO_MAJOR);
  GStore e = entry_with({{1, a, GSTO_MAJOR}, {3, 700, GSTO_COPY}});
  ZM_OK(sys_delay_drop_gstore_copys(e));
  Store s;
  get_store(a, s);
  EXPECT_NE(s.store_flags & STO_F_DELAY, 0);

  GStore d = entry_with({{1, b, GSTO_MAJOR}, {3, 701, GSTO_COPY}, {2, 702, GSTO_FAILED}});
  ZM_OK(sys_drop_gstore_copys(&d));
  EXPECT_FALSE(store_live(b));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.node_id[i], 0);
    EXPECT_EQ(d.store_no[i], 0u);
  }
}

TEST_F(GcopyTest, BatchedDropDup_ClearsStoreAndCacheBits) {
  uint32_t mine = local_store(STO_MAJOR);
  const uint16_t nodes[3] = {1, 2, 3};
  const uint32_t stores[3] = {mine, 0, 0};
  set_store_mirror(mine, GSTO_MAJOR, nodes, stores, 0xF);
  GStore e = entry_with({{1, mine, GSTO_MAJOR}});
  e.dup_mask = 0xF;
  cache_set_gstore(e);
  struct Case {
    uint16_t op, node;
    uint64_t store_mask, cache_mask;
  } cases[] = {{2, 2, 0xD, 0xF}, {3, 3, 0xD, 0xB}, {3, 0, 0xD, 0}, {2, 0, 0, 0}, {7, 1, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op * 100 + c.node);
    uint8_t arg[24] = {}, reply[RBC_REPLY_MAX];
    memcpy(arg + 16, &c.op, 2);
    memcpy(arg + 18, &c.node, 2);
    uint32_t n = c.op == 2 ? mine : e.gsto_no;
    memcpy(arg + 20, &n, 4);
    EXPECT_EQ(on_rbc_drop_dup(2, arg, reply), RBC_HEAD_SIZE);
    Store s;
    get_store(mine, s);
    EXPECT_EQ(s.dup_mask, c.store_mask);
    EXPECT_EQ(env.entry(e.gsto_no).dup_mask, c.cache_mask);
  }
}

TEST_F(GcopyTest, Notices_OnlyTheFailingNodesOwnCopyTurnsFailed) {
  uint32_t mine = local_store(STO_MAJOR);
  GStore e = entry_with({{1, mine, GSTO_MAJOR}, {2, 800, GSTO_COPY}, {3, 801, GSTO_COPY}});
  const uint64_t lsn = e.lsn;

  // Type 4 naming node 2, sent by node 3: refused.
  MsgBuff *b = notice(3, 4, 44);
  msg_set<uint32_t>(b, 32, e.gsto_no);
  msg_set<uint16_t>(b, 36, 2);
  msg_set<uint32_t>(b, 40, 800);
  on_msg_gsto_not(b);
  EXPECT_EQ(env.entry(e.gsto_no).copy_sta(1), GSTO_COPY);
  // From node 2 itself: its slot only.
  b->head.src = 2;
  on_msg_gsto_not(b);
  free_udp_buff(b);
  GStore got = env.entry(e.gsto_no);
  EXPECT_EQ(got.copy_sta(1), GSTO_FAILED);
  EXPECT_EQ(got.copy_sta(2), GSTO_COPY);
  EXPECT_EQ(got.lsn, lsn + 1);

  // Type 6 from node 3: one whole pair and a torn one; the counter the
  // transport raised comes down.
  space_error_msg_num = 1;
  b = notice(3, 6, 32 + 8 + 4);
  msg_set<uint32_t>(b, 32, e.gsto_no);
  msg_set<uint32_t>(b, 36, 801);
  msg_set<uint32_t>(b, 40, e.gsto_no);
  on_msg_gsto_not(b);
  free_udp_buff(b);
  got = env.entry(e.gsto_no);
  EXPECT_EQ(got.copy_sta(2), GSTO_FAILED);
  EXPECT_EQ(got.lsn, lsn + 2);
  EXPECT_EQ(space_error_msg_num.load(), 0);

  // Types without a sender change nothing.
  for (uint32_t type : {1u, 2u, 3u, 5u}) {
    b = notice(1, type, 32 + 4);
    msg_set<uint32_t>(b, 32, e.gsto_no);
    on_msg_gsto_not(b);
    free_udp_buff(b);
  }
  EXPECT_EQ(env.entry(e.gsto_no).lsn, lsn + 2);
}
