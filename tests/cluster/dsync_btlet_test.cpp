// Btlet changes through the data sync: the major's format, inserts, splits
// and deletes go to the live copy only, each asking for an acknowledgement
// that the sender outside a transaction waits for (until the copy's node
// leaves service); fed back to this node's lines for a mirror store they
// leave it with the major's leaf rows and tree, and every one of them is
// acknowledged, also one for a global store this node has no copy of
// (target 0, not cached), which is dropped without harm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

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

// Answers each data-sync message posted to another node that asks for an
// acknowledgement, as that node's line would, while it lives.
class Acker {
 public:
  explicit Acker(ThreeNodes &net) : net_(net), t_([this] { run(); }) {}
  ~Acker() {
    stop_.store(true);
    t_.join();
  }

 private:
  void run() {
    size_t seen = 0;
    while (!stop_.load()) {
      {
        std::lock_guard<std::mutex> g(net_.mu);
        for (; seen < net_.sent.size(); ++seen) {
          MsgBuff *b = net_.sent[seen];
          if (b->head.kind == MSG_DSYNC && sync_ack_wanted(b))
            sync_idx_ack_in(b->head.dst, msg_get<uint64_t>(b, SYNC_TOKEN_OFF));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ThreeNodes &net_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// A copy of the chain whose acknowledgement goes to node 2.
MsgBuff *acked_by_2(const MsgBuff *m, uint32_t targ) {
  MsgBuff *c = chain_for(m, targ);
  for (MsgBuff *f = c; f; f = f->next_frag) msg_set<uint16_t>(f, SYNC_REPLY_NODE_OFF, 2);
  return c;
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
  std::vector<MsgBuff *> sent_of(int kind) {
    std::vector<MsgBuff *> v;
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.kind == kind) v.push_back(b);
    return v;
  }
  std::vector<MsgBuff *> syncs() { return sent_of(MSG_DSYNC); }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  ThreeNodes net_;
  Store *major_ = nullptr, *copy_ = nullptr;
};

}  // namespace

TEST_F(DsyncBtlet, MajorsChangesRebuildTheCopy) {
  std::mt19937 rng(11);
  std::vector<uint64_t> keys;
  {
    Acker node2(net_);
    get_btlet_info(0, major_->store_no, 1);
    for (int i = 0; i < 2500; ++i) {
      keys.push_back(rng() % 50000);
      auto r = bt_test::lrow1(i + 1, bt_test::be_key(keys.back()));
      ASSERT_EQ(btlet_insert(major_, r.data(), bt_test::kRaw, 1), 0);
    }
    for (int i = 0; i < 2500; i += 9) {
      auto r = bt_test::lrow1(i + 1, bt_test::be_key(keys[(size_t)i]));
      ASSERT_EQ(btlet_delete(major_, r.data(), bt_test::kRaw, 1, nullptr), 0);
    }
  }
  auto msgs = syncs();
  std::set<int> kinds;
  std::set<uint64_t> tokens;
  for (MsgBuff *m : msgs) {
    EXPECT_EQ(m->head.dst, 2) << "the out-of-step copy on node 3 gets nothing";
    EXPECT_TRUE(sync_ack_wanted(m));
    EXPECT_EQ(sync_targ_sto_no(m), 4400u);
    kinds.insert(sync_kind_of(m));
    tokens.insert(msg_get<uint64_t>(m, SYNC_TOKEN_OFF));
  }
  EXPECT_EQ(kinds, (std::set<int>{19, 21, 22, 25}));
  EXPECT_EQ(tokens.size(), msgs.size()) << "each change waits on a token of its own";
  // Target 0 and no cache entry: dropped, and acknowledged all the same.
  deliver_dsync_data(acked_by_2(msgs[1], 0));
  for (MsgBuff *m : msgs) deliver_dsync_data(acked_by_2(m, copy_->store_no));
  ASSERT_TRUE(sync_barrier());
  std::multiset<uint64_t> acked;
  for (MsgBuff *a : sent_of(MSG_DSYNC_RES)) {
    EXPECT_EQ(a->head.dst, 2);
    acked.insert(msg_get<uint64_t>(a, 24));
  }
  EXPECT_EQ(acked.size(), msgs.size() + 1);
  EXPECT_EQ(acked.count(msg_get<uint64_t>(msgs[1], SYNC_TOKEN_OFF)), 2u);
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

// An insert made outside a transaction returns only once its copy
// acknowledged it, or once the copy's node left service; one made while
// serving another node's call returns at once and its answer hook waits.
TEST_F(DsyncBtlet, InsertWaitsForTheCopysAcknowledgement) {
  {
    Acker node2(net_);
    get_btlet_info(0, major_->store_no, 1);
  }
  struct Case {
    bool served, node_dies;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  int key = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.served ? "served call, " : "") + (c.node_dies ? "node 2 dies" : "node 2 answers"));
    net_.set_state(2, NODE_ALIVE);
    const size_t before = syncs().size();
    std::atomic<bool> inserted{false}, done{false};
    ++key;
    std::thread ins([&] {
      CallThdScope thd;   // its own transaction record, not begun
      thd.get()->rcall = c.served ? 1 : 0;
      auto r = bt_test::lrow1(key, bt_test::be_key((uint64_t)key * 10));
      EXPECT_EQ(btlet_insert(major_, r.data(), bt_test::kRaw, 1), 0);
      inserted.store(true);
      sync_idx_wait_own();
      thd.get()->rcall = 0;
      done.store(true);
    });
    while (syncs().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MsgBuff *m = syncs().back();
    ASSERT_TRUE(sync_ack_wanted(m));
    // Another token, or the right one from a node not waited for, ends
    // nothing.
    const uint64_t token = msg_get<uint64_t>(m, SYNC_TOKEN_OFF);
    sync_idx_ack_in(3, token);
    sync_idx_ack_in(2, token + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(inserted.load(), c.served) << "the sender waits unless it serves a call";
    EXPECT_FALSE(done.load()) << "done before node 2 acknowledged";
    if (c.node_dies) net_.set_state(2, NODE_DEAD);
    else sync_idx_ack_in(2, token);
    ins.join();
    EXPECT_TRUE(done.load());
  }
  net_.set_state(2, NODE_ALIVE);
}
