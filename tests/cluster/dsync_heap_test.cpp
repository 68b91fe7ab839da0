// Heap rows kept in step through the data sync: the senders pick the live
// copies, make them participants of the transaction with the
// acknowledgements it will wait for (not while serving another node's
// call, whose report names them instead), chain long rows; the receivers,
// fed those messages as if they came from node 2's transaction, join its
// proxy on the lines, give the copy the major's rows, acknowledge to node
// 2, and the proxy's rollback takes the copy's changes back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "base/thd.h"
#include "cluster/dsync/dsync.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/rtrans/rtrans.h"
#include "storage/block/block.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"

void restore_msg_env();   // pipe_test.cpp

using namespace heap_test;

namespace {

constexpr uint16_t kRoot = 2;
constexpr uint64_t kRootTid = 777;
constexpr uint64_t kEndedTid = 0xFFFFFFFFF0ull;
constexpr uint64_t kSettledTid = 888;   // no other case leaves a proxy of it

void ensure_lines() {
  static bool done = [] {
    ensure_call_env();
    init_dsync();
    return start_dsync_server(8) > 0;
  }();
  ASSERT_TRUE(done);
}

int participants(const TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  int n = 0;
  for (TransStub *s = t->participants; s; s = s->next) ++n;
  return n;
}

// The chain as node 2's transaction would have sent it, for local store
// `targ`: sender, reply node, token and the context's root.
MsgBuff *as_from_root(const MsgBuff *m, uint32_t targ) {
  MsgBuff *first = nullptr, *last = nullptr;
  for (const MsgBuff *f = m; f; f = f->next_frag) {
    MsgBuff *c = alloc_udp_lbuff(f->gate & 0x0F);
    memcpy(c->msg(), f->msg(), f->head.len);
    c->head.src = kRoot;
    msg_set<uint16_t>(c, SYNC_REPLY_NODE_OFF, kRoot);
    msg_set<uint32_t>(c, SYNC_TARG_OFF, targ);
    if (sync_ack_wanted(c) || msg_get<uint64_t>(c, SYNC_TOKEN_OFF)) msg_set<uint64_t>(c, SYNC_TOKEN_OFF, kRootTid);
    if (last) last->next_frag = c;
    else first = c;
    last = c;
  }
  int kind = sync_kind_of(first);
  if (kind >= 6 && kind <= 10) {
    msg_set<uint64_t>(first, SYNC_HEAD_SIZE, kRootTid);
    msg_set<uint16_t>(first, SYNC_HEAD_SIZE + 16, kRoot);
  }
  return first;
}

class DsyncHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_lines();
    init_trans_proxy(8192, 4);
    major_ = heap_.new_store(STO_MAJOR, 620);
    copy_ = heap_.new_store(STO_MIRROR, 620);
    const uint16_t nodes[3] = {1, 2, 3};
    const uint32_t stores[3] = {major_->store_no, 4400, 5500};
    set_store_mirror(major_->store_no, STO_MAJOR | STO_MIRROR << 2 | STO_DROPPED << 4, nodes, stores, 0);
    t_ = heap_.trans();
  }
  std::vector<MsgBuff *> sent_of(int kind_from_net) {
    std::vector<MsgBuff *> v;
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.kind == kind_from_net) v.push_back(b);
    return v;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  ThreeNodes net_;
  Store *major_ = nullptr, *copy_ = nullptr;
  TransCtl *t_ = nullptr;
};

}  // namespace

TEST_F(DsyncHeap, Senders_TargetsParticipantsAndReport) {
  StoThd *st = curr_thd->sto;
  int64_t p = put(major_, {Col{"first"}});
  auto msgs = sent_of(MSG_DSYNC);
  ASSERT_EQ(msgs.size(), 1u) << "node 3's copy is out of step: only node 2";
  EXPECT_EQ(msgs[0]->head.dst, 2);
  EXPECT_EQ(sync_kind_of(msgs[0]), 6);
  EXPECT_TRUE(sync_ack_wanted(msgs[0]));
  EXPECT_EQ(sync_targ_sto_no(msgs[0]), 4400u);
  EXPECT_EQ(msg_get<uint64_t>(msgs[0], SYNC_TOKEN_OFF), t_->tid);
  EXPECT_EQ(msg_get<uint64_t>(msgs[0], SYNC_HEAD_SIZE), t_->tid) << "the context block opens the payload";
  EXPECT_EQ(participants(t_), 1);
  EXPECT_EQ(t_->sync_want, 1);
  EXPECT_EQ(st->sync_num, 1);
  EXPECT_EQ(st->sync_nodes[0], 2);

  // A row over several blocks: one acknowledgement, on its last piece; the
  // first message longer than a buffer arrives whole.
  put(major_, {Col{std::string(20000, 'L')}});
  msgs = sent_of(MSG_DSYNC);
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(t_->sync_want, 2);
  EXPECT_EQ(participants(t_), 1);
  int acked = 0;
  for (size_t i = 1; i < msgs.size(); ++i) acked += sync_ack_wanted(msgs[i]);
  EXPECT_EQ(acked, 1);
  EXPECT_TRUE(sync_ack_wanted(msgs.back()));
  EXPECT_EQ(sync_kind_of(msgs.back()), 7);

  // Serving another node's call: sent and reported, nothing registered.
  curr_thd->rcall = 1;
  ASSERT_EQ(delete_heap_row(major_, pos_blk(p), pos_slot(p), 0), 0);
  curr_thd->rcall = 0;
  EXPECT_EQ(t_->sync_want, 2);
  EXPECT_EQ(st->sync_num, 1);
  EXPECT_EQ(sync_kind_of(sent_of(MSG_DSYNC).back()), 10);

  // Node 2 dead: no target, nothing sent, a report of none.
  size_t before = sent_of(MSG_DSYNC).size();
  net_.set_state(2, NODE_DEAD);
  put(major_, {Col{"alone"}});
  EXPECT_EQ(sent_of(MSG_DSYNC).size(), before);
  EXPECT_EQ(st->sync_num, 0);
  t_->sync_want = t_->sync_done = 0;
}

TEST_F(DsyncHeap, Receivers_CopyInStepAcknowledgedAndRolledBackWithTheProxy) {
  std::vector<int64_t> pos;
  for (int i = 0; i < 12; ++i) pos.push_back(put(major_, {Col{std::string(500, (char)('a' + i))}, Col{"k"}}));
  put(major_, {Col{std::string(9000, 'L')}});
  ASSERT_EQ(delete_heap_row(major_, pos_blk(pos[2]), pos_slot(pos[2]), 0), 0);
  Rec part(blank(2));
  part.change(1, Col{"z"});
  ASSERT_EQ(update_heap_row(major_, pos_blk(pos[4]), pos_slot(pos[4]), &part.rec, HF_PARTIAL), 0);
  Rec grow(blank(2));
  grow.change(0, Col{std::string(700, 'G')});
  ASSERT_EQ(update_heap_row(major_, pos_blk(pos[6]), pos_slot(pos[6]), &grow.rec, 0), 0);
  ROWID id{};
  ASSERT_EQ(import_heap_row(major_, row_of_len(60), 0, id, 0), 0);
  auto msgs = sent_of(MSG_DSYNC);
  int want_acks = 0;
  for (MsgBuff *m : msgs) want_acks += sync_ack_wanted(m);
  ASSERT_GT(want_acks, 10);
  for (MsgBuff *m : msgs) deliver_dsync_data(as_from_root(m, copy_->store_no));
  ASSERT_TRUE(sync_barrier());

  Store c;
  get_store(copy_->store_no, c);
  ASSERT_EQ(store_state(&c), STO_MIRROR) << "no applier failed";
  ASSERT_EQ(c.hot_blk_no, major_->hot_blk_no);
  for (int b = 0; b <= major_->hot_blk_no; ++b) {
    int n = blk_slot_num((const Block *)blk_image(major_, b).data());
    ASSERT_EQ(n, blk_slot_num((const Block *)blk_image(copy_, b).data())) << b;
    for (int s = 0; s < n; ++s) {
      auto m = whole_row(major_, b, s), r = whole_row(copy_, b, s);
      ASSERT_EQ(m.size(), r.size()) << b << "/" << s;
      // Stamps differ (the proxy's id); the row bytes do not.
      if (m.size() > ROW_HEAD_LEN) {
        EXPECT_TRUE(std::equal(m.begin() + ROW_HEAD_LEN, m.end(), r.begin() + ROW_HEAD_LEN)) << b << "/" << s;
      }
    }
  }
  auto acks = sent_of(MSG_DSYNC_RES);
  ASSERT_EQ((int)acks.size(), want_acks);
  for (MsgBuff *a : acks) {
    EXPECT_EQ(a->head.dst, kRoot);
    EXPECT_EQ(msg_get<uint64_t>(a, 24), kRootTid);
  }
  EXPECT_EQ(curr_thd->sto->curr_trans, t_) << "the test's thread never left its transaction";

  // The root rolls back: the copy's inserted rows are gone with the proxy.
  auto row = slot_bytes(copy_, pos_blk(pos[0]), pos_slot(pos[0]));
  ASSERT_FALSE(row.empty());
  EXPECT_FALSE(row[ROW_HEAD_LEN] & ROW_DELETED);
  rollback_proxy_trans(kRoot, kRootTid);
  row = slot_bytes(copy_, pos_blk(pos[0]), pos_slot(pos[0]));
  ASSERT_FALSE(row.empty());
  EXPECT_TRUE(row[ROW_HEAD_LEN] & ROW_DELETED);
  t_->sync_want = t_->sync_done = 0;
}

// Once the root or the sending node is declared dead, the death pass has
// aborted the transaction's proxy here: a change still queued for it makes
// no proxy (nobody would end one) and changes no row. Nor does a change of
// a transaction rooted here that has ended. One whose proxy still exists
// joins it and goes with its abort.
TEST_F(DsyncHeap, Receivers_SettledTransactionMakesNoProxyAndChangesNoRow) {
  std::vector<int64_t> pos;
  for (int i = 0; i < 4; ++i) pos.push_back(put(major_, {Col{std::string(300, (char)('a' + i))}, Col{"k"}}));
  auto msgs = sent_of(MSG_DSYNC);
  ASSERT_FALSE(msgs.empty());
  Store before;
  get_store(copy_->store_no, before);
  struct Case {
    const char *what;
    uint16_t src, root;
    int dead;   // node declared dead, 0 none
  } cases[] = {
      {"root and sender dead", 2, 2, 2},
      {"root dead, its major's node alive", 3, 2, 2},
      {"sender dead, root alive", 3, 2, 3},
      {"rooted here, ended", 2, 1, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    if (k.dead) net_.set_state(k.dead, NODE_DEAD);
    for (MsgBuff *m : msgs) {
      MsgBuff *b = as_from_root(m, copy_->store_no);
      for (MsgBuff *f = b; f; f = f->next_frag) f->head.src = k.src;
      if (sync_kind_of(b) >= 6 && sync_kind_of(b) <= 10) {
        msg_set<uint16_t>(b, SYNC_HEAD_SIZE + 16, k.root);
        // No transaction of this node has the id.
        msg_set<uint64_t>(b, SYNC_HEAD_SIZE, k.root == 1 ? kEndedTid : kSettledTid);
      }
      deliver_dsync_data(b);
    }
    ASSERT_TRUE(sync_barrier());
    EXPECT_EQ(find_proxy_trans(k.root, kSettledTid), nullptr);
    Store c;
    get_store(copy_->store_no, c);
    EXPECT_EQ(store_state(&c), STO_MIRROR);
    EXPECT_EQ(c.lsn, before.lsn) << "a row of the settled transaction changed";
    EXPECT_TRUE(slot_bytes(copy_, pos_blk(pos[0]), pos_slot(pos[0])).empty());
    if (k.dead) net_.set_state(k.dead, NODE_ALIVE);
  }

  // A proxy made before the death takes the changes; its abort ends them.
  msgs = sent_of(MSG_DSYNC);
  auto settled = [&](MsgBuff *m) {
    MsgBuff *b = as_from_root(m, copy_->store_no);
    if (sync_kind_of(b) >= 6 && sync_kind_of(b) <= 10) msg_set<uint64_t>(b, SYNC_HEAD_SIZE, kSettledTid);
    return b;
  };
  deliver_dsync_data(settled(msgs.front()));
  ASSERT_TRUE(sync_barrier());
  ASSERT_NE(find_proxy_trans(kRoot, kSettledTid), nullptr);
  net_.set_state(kRoot, NODE_DEAD);
  for (size_t i = 1; i < msgs.size(); ++i) deliver_dsync_data(settled(msgs[i]));
  ASSERT_TRUE(sync_barrier());
  auto row = slot_bytes(copy_, pos_blk(pos[3]), pos_slot(pos[3]));
  ASSERT_FALSE(row.empty()) << "the live proxy took the change";
  EXPECT_TRUE(abort_proxy_trans(kRoot, kSettledTid));
  row = slot_bytes(copy_, pos_blk(pos[3]), pos_slot(pos[3]));
  EXPECT_TRUE(row.empty() || (row[ROW_HEAD_LEN] & ROW_DELETED));
  net_.set_state(kRoot, NODE_ALIVE);
  t_->sync_want = t_->sync_done = 0;
}

// Image lengths travel as u16 (kind 9's with the 8 bytes past the image):
// a longer one is refused before any copy is counted on, rather than
// arriving cut short; the longest that fits goes whole.
TEST_F(DsyncHeap, Senders_ImageLengthsBeyondTheU16FieldAreRefused) {
  std::vector<uint8_t> img(70000, 0x5A);
  std::vector<uint8_t> big_val(65536, 'v');
  struct Case {
    const char *what;
    int kind, len;
    bool sent;
  } cases[] = {
      {"replace of 65527 bytes", 9, 65527, true},
      {"replace of 65528 bytes", 9, 65528, false},
      {"update with a 65535-byte value", 8, 65535, true},
      {"update with a 65536-byte value", 8, 65536, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = sent_of(MSG_DSYNC).size();
    const int want = t_->sync_want;
    ZMVar cell{};
    cell.cap |= CF_CHANGED;
    cell.data.ptr = big_val.data();
    cell.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)c.len;
    Record rec(1, &cell);
    int err = 0;
    try {
      if (c.kind == 9) sync_heap_replace(major_, 1, 0, img.data(), c.len, 0);
      else sync_heap_update(major_, 1, 0, &rec, 0);
    } catch (ZMEx &e) {
      err = e.no;
    }
    auto msgs = sent_of(MSG_DSYNC);
    if (!c.sent) {
      EXPECT_EQ(err, ERR_REC_LEN);
      EXPECT_EQ(msgs.size(), before);
      EXPECT_EQ(t_->sync_want, want) << "no acknowledgement awaited for a message never sent";
      continue;
    }
    ASSERT_EQ(err, 0);
    ASSERT_GT(msgs.size(), before);
    const MsgBuff *first = msgs[before];
    MsgBuff *whole = merge_udp_buffs(first);
    ASSERT_NE(whole, nullptr);
    MsgSync *m = (MsgSync *)whole;
    msg_set<int32_t>(m, SYNC_CURSOR_OFF, SYNC_HEAD_SIZE);
    uint8_t skip[36];
    sync_get(m, skip, 36);  // the transaction context
    int16_t pos[2], f;
    sync_get(m, pos, 4);
    sync_get(m, &f, 2);
    uint16_t n = 0;
    if (c.kind == 9) {
      sync_get(m, &n, 2);
      EXPECT_EQ(n, (uint16_t)(c.len + 8));
    } else {
      int16_t cols, changed, col;
      uint8_t tag;
      sync_get(m, &cols, 2);
      sync_get(m, &changed, 2);
      sync_get(m, &col, 2);
      sync_get(m, &tag, 1);
      sync_get(m, &n, 2);
      EXPECT_EQ(n, (uint16_t)c.len);
    }
    free_udp_buff(whole);
    EXPECT_EQ(t_->sync_want, want + 1);
  }
  t_->sync_want = t_->sync_done = 0;
}
