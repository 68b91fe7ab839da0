// Btlet changes through the data sync: the major's format, inserts, splits
// and deletes go to the live copy only, unacknowledged; fed back to this
// node's lines for a mirror store they leave it with the major's leaf rows
// and tree; a message for a global store this node has no copy of (target
// 0, not cached) is dropped without harm.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cluster/dsync/dsync.h"
#include "cluster/msg/msg_dispatch.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/store/store.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/heap_env.h"

void restore_msg_env();   // pipe_test.cpp

namespace {

MsgBuff *chain_for(const MsgBuff *m, uint32_t targ) {
  MsgBuff *first = nullptr, *last = nullptr;
  for (const MsgBuff *f = m; f; f = f->next_frag) {
    MsgBuff *c = alloc_udp_lbuff(f->gate & 0x0F);
    memcpy(c->msg(), f->msg(), f->head.len);
    c->head.src = 2;
    msg_set<uint32_t>(c, SYNC_TARG_OFF, targ);
    if (last) last->next_frag = c;
    else first = c;
    last = c;
  }
  return first;
}

class DsyncBtlet : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = [] {
      ensure_call_env();
      init_dsync();
      return start_dsync_server(8) > 0;
    }();
    ASSERT_TRUE(started);
    major_ = heap_.new_store(STO_MAJOR, 630);
    copy_ = heap_.new_store(STO_MIRROR, 630);
    const uint16_t nodes[3] = {1, 2, 3};
    const uint32_t stores[3] = {major_->store_no, 4400, 5500};
    set_store_mirror(major_->store_no, STO_MAJOR | STO_MIRROR << 2 | STO_DROPPED << 4, nodes, stores, 0);
  }
  std::vector<MsgBuff *> syncs() {
    std::vector<MsgBuff *> v;
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.kind == MSG_DSYNC) v.push_back(b);
    return v;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  ThreeNodes net_;
  Store *major_ = nullptr, *copy_ = nullptr;
};

}  // namespace

TEST_F(DsyncBtlet, MajorsChangesRebuildTheCopy) {
  get_btlet_info(0, major_->store_no, 1);
  std::mt19937 rng(11);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 2500; ++i) {
    keys.push_back(rng() % 50000);
    auto r = bt_test::lrow1(i + 1, bt_test::be_key(keys.back()));
    ASSERT_EQ(btlet_insert(major_, r.data(), bt_test::kRaw, 1), 0);
  }
  for (int i = 0; i < 2500; i += 9) {
    auto r = bt_test::lrow1(i + 1, bt_test::be_key(keys[(size_t)i]));
    ASSERT_EQ(btlet_delete(major_, r.data(), bt_test::kRaw, 1, nullptr), 0);
  }
  auto msgs = syncs();
  std::set<int> kinds;
  for (MsgBuff *m : msgs) {
    EXPECT_EQ(m->head.dst, 2) << "the out-of-step copy on node 3 gets nothing";
    EXPECT_FALSE(sync_ack_wanted(m));
    EXPECT_EQ(sync_targ_sto_no(m), 4400u);
    kinds.insert(sync_kind_of(m));
  }
  EXPECT_EQ(kinds, (std::set<int>{19, 21, 22, 25}));
  // Target 0 and no cache entry: dropped.
  deliver_dsync_data(chain_for(msgs[1], 0));
  for (MsgBuff *m : msgs) deliver_dsync_data(chain_for(m, copy_->store_no));
  ASSERT_TRUE(sync_barrier());
  Store c;
  get_store(copy_->store_no, c);
  ASSERT_EQ(store_state(&c), STO_MIRROR) << "no applier failed";
  EXPECT_EQ(c.hot_blk_no, major_->hot_blk_no);
  auto mr = bt_test::leaf_entries(major_), cr = bt_test::leaf_entries(copy_);
  ASSERT_EQ(mr.size(), cr.size());
  for (size_t i = 0; i < mr.size(); ++i) ASSERT_TRUE(mr[i].key == cr[i].key && mr[i].pos == cr[i].pos) << i;
  std::vector<int> depths;
  std::vector<std::string> errs;
  bt_test::tree_depths(copy_, 0, 0, 0, depths, errs);
  EXPECT_TRUE(errs.empty());
}
