// The index-organised and large-object kinds on the wire: each door sender
// reaches the live copy with its acknowledgement bit as its kind wants,
// transactional ones registering the copy's node; fed back as node 2's
// transaction's messages to a store here that is no copy, every receiver
// reads its payload whole (a short or misread one would drop the store out
// of step), joins the transaction and acknowledges what was asked.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "cluster/dsync/dsync.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/rtrans/rtrans.h"
#include "storage/btree/btlet.h"
#include "storage/iot/iot.h"
#include "storage/lob/loblet.h"
#include "storage/store/store.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"

void restore_msg_env();   // pipe_test.cpp

using namespace heap_test;

namespace {

constexpr uint16_t kIotRoot = 2;
constexpr uint64_t kIotRootTid = 4242;

MsgBuff *kinds_from_root(const MsgBuff *m, uint32_t targ) {
  MsgBuff *first = nullptr, *last = nullptr;
  for (const MsgBuff *f = m; f; f = f->next_frag) {
    MsgBuff *c = alloc_udp_lbuff(f->gate & 0x0F);
    memcpy(c->msg(), f->msg(), f->head.len);
    c->head.src = kIotRoot;
    msg_set<uint16_t>(c, SYNC_REPLY_NODE_OFF, kIotRoot);
    msg_set<uint32_t>(c, SYNC_TARG_OFF, targ);
    if (msg_get<uint64_t>(c, SYNC_TOKEN_OFF)) msg_set<uint64_t>(c, SYNC_TOKEN_OFF, kIotRootTid);
    if (last) last->next_frag = c;
    else first = c;
    last = c;
  }
  return first;
}

// The context block's place in a merged message of `kind`, -1 without one.
int kinds_ctx_at(MsgBuff *whole, int kind) {
  switch (kind) {
    case 54:
    case 56:
      return SYNC_HEAD_SIZE;
    case 46:
    case 47:
    case 48:
    case 49:
      return (int)whole->head.len - 36;   // last
    default:
      return -1;
  }
}

class DsyncKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = [] {
      ensure_call_env();
      init_dsync();
      return start_dsync_server(8) > 0;
    }();
    ASSERT_TRUE(started);
    init_trans_proxy(8192, 4);
  }
  // A major store of `type` whose one live copy is on node 2.
  Store *major_of(int type, uint32_t gsto) {
    Store *s = heap_.new_store_of(type, gsto, STO_MAJOR);
    const uint16_t nodes[3] = {1, 2, 3};
    const uint32_t stores[3] = {s->store_no, 4400, 5500};
    set_store_mirror(s->store_no, STO_MAJOR | STO_MIRROR << 2 | STO_DROPPED << 4, nodes, stores, 0);
    return s;
  }
  std::vector<MsgBuff *> sent(int kind) {
    std::vector<MsgBuff *> v;
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.kind == kind) v.push_back(b);
    return v;
  }
  // Feeds every captured message back for local store `targ` (rewritten
  // as node 2's transaction's); the acknowledgements they asked for.
  int replay_to(uint32_t targ) {
    int acks = 0;
    for (MsgBuff *m : sent(MSG_DSYNC)) {
      MsgBuff *c = kinds_from_root(m, targ);
      MsgBuff *whole = c->next_frag ? merge_udp_buffs(c) : nullptr;
      MsgBuff *w = whole ? whole : c;
      int at = kinds_ctx_at(w, sync_kind_of(w));
      if (at >= 0) {
        msg_set<uint64_t>(w, (uint32_t)at, kIotRootTid);
        msg_set<uint16_t>(w, (uint32_t)at + 16, kIotRoot);
      }
      if (whole) free_udp_buff(c);
      acks += sync_ack_wanted(w);
      deliver_dsync_data(w);
    }
    EXPECT_TRUE(sync_barrier());
    return acks;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  ThreeNodes net_;
};

}  // namespace

TEST_F(DsyncKinds, IotKinds) {
  Store *m = major_of(0, 640);
  TransCtl *t = heap_.trans();
  std::vector<uint8_t> row(300, 0x33);
  VStack path;
  vstack_clear(&path);
  path.v[0] = -1;
  path.v[1] = -1;
  path.v[2] = 7;
  path.v[3] = 2;
  path.depth = 4;
  sync_iot_init(m, 99, 3);
  sync_iot_insert(m, 3, 0, row.data(), (int)row.size(), 0);
  sync_iot_split_insert(m, &path, 3, 1, row.data(), (int)row.size(), 2, 0);
  sync_iot_update(m, 3, 0, row.data(), (int)row.size(), 0);
  sync_iot_delete(m, 3, 0, 0);
  sync_iot_import(m, 3, 2, row.data(), (int)row.size());
  sync_iot_split_import(m, &path, 3, 3, row.data(), (int)row.size(), 2);
  auto msgs = sent(MSG_DSYNC);
  ASSERT_EQ(msgs.size(), 7u);
  const int kinds[7] = {45, 46, 47, 48, 49, 50, 51};
  const bool acked[7] = {false, true, true, true, true, false, false};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(sync_kind_of(msgs[(size_t)i]), kinds[i]);
    EXPECT_EQ(sync_ack_wanted(msgs[(size_t)i]), acked[i]) << kinds[i];
    EXPECT_EQ(msgs[(size_t)i]->head.dst, 2);
  }
  EXPECT_EQ(msg_get<uint64_t>(msgs[0], SYNC_SRC_LSN_OFF), 99u) << "the root's version travels in the head";
  EXPECT_EQ(t->sync_want, 4);
  {
    MutexLock g(trans_op_mutex(t));
    ASSERT_NE(t->participants, nullptr);
    EXPECT_EQ(t->participants->node, 2);
  }
  // Not a copy here: nothing applied, each payload read whole.
  Store *other = heap_.new_store_of(0, 640, STO_MAJOR);
  EXPECT_EQ(replay_to(other->store_no), 4);
  Store got;
  get_store(other->store_no, got);
  EXPECT_EQ(store_state(&got), STO_MAJOR) << "no receiver failed";
  auto acks = sent(MSG_DSYNC_RES);
  ASSERT_EQ(acks.size(), 4u);
  for (MsgBuff *a : acks) EXPECT_EQ(msg_get<uint64_t>(a, 24), kIotRootTid);
  t->sync_want = t->sync_done = 0;
}

TEST_F(DsyncKinds, LobKinds) {
  Store *m = major_of(2, 641);
  TransCtl *t = heap_.trans();
  LobCtl ctl{};
  ctl.length = 1234;
  std::vector<uint64_t> ents(300);   // 2,400 bytes: more than one buffer
  for (size_t i = 0; i < ents.size(); ++i) ents[i] = i * 77;
  std::vector<uint8_t> bytes(5000, 0x5C);
  sync_lob_alloc_info(m, 10, 3, 0x7F);
  sync_loblet_init_meta(m, 4096);
  sync_loblet_save_lob_ctl(m, ctl, 0);
  sync_set_lob_idx(m, 8192, 0, ents.data(), (int)ents.size());
  sync_write_lob_data(m, 12288, bytes.data(), 2000, 0, false);
  sync_write_lob_data(m, 14336, bytes.data(), 3000, 0, true);
  auto msgs = sent(MSG_DSYNC);
  ASSERT_EQ(msgs.size(), 6u);
  const int kinds[6] = {52, 53, 54, 55, 56, 56};
  const bool acked[6] = {false, false, true, false, false, true};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(sync_kind_of(msgs[(size_t)i]), kinds[i]);
    EXPECT_EQ(sync_ack_wanted(msgs[(size_t)i]), acked[i]) << i;
  }
  EXPECT_NE(msgs[3]->next_frag, nullptr) << "the index update is chained";
  EXPECT_EQ(t->sync_want, 2) << "the record, and a write on its last piece";
  Store *other = heap_.new_store_of(2, 641, STO_MAJOR);
  EXPECT_EQ(replay_to(other->store_no), 2);
  Store got;
  get_store(other->store_no, got);
  EXPECT_EQ(store_state(&got), STO_MAJOR) << "no receiver failed";
  EXPECT_EQ(sent(MSG_DSYNC_RES).size(), 2u);
  t->sync_want = t->sync_done = 0;
}
