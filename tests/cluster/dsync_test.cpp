// The replica data sync against real stores of this node, with nodes 2 and
// 3 whose traffic is kept: line choice, store control and block images
// applied through the lines (row stamps reset, a torn slot left alone, the
// hot block raised, the redo image), a failing applier (copy out of step,
// acknowledgement, no trace for 329), the line thread's message count,
// memory reset and stale cancel mark, unknown kinds and network markers
// dropped, sequence values on a copy only, the barrier and a line held
// past its wait, and the senders' receivers and chains.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cluster/dsync/dsync.h"
#include "cluster/gstore/gstore.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/setup/clu_setup.h"
#include "common/test_dir.h"
#include "common/wait_for.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/store/store.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_env.h"

void restore_msg_env();   // pipe_test.cpp

namespace {

constexpr int kLines = 8;

void ensure_dsync() {
  static bool done = [] {
    ensure_call_env();
    init_dsync();
    return start_dsync_server(kLines) == kLines;
  }();
  ASSERT_TRUE(done);
}

// Queues a message of `kind` for local store `targ` through the transport's
// own road to this node.
void post_to_self(const Store &s, int kind, bool ack, const std::vector<uint8_t> &payload,
                  uint16_t reply_node = 0) {
  MsgSync *m = sync_new_msg(s, kind, ack, ack ? 0xABCD0001u : 0);
  if (reply_node) msg_set<uint16_t>(m, SYNC_REPLY_NODE_OFF, reply_node);
  MsgSync *w = m;
  sync_put_bytes(&w, payload.data(), (uint32_t)payload.size());
  uint16_t nodes[2] = {(uint16_t)my_node_id, 0};
  uint32_t stores[2] = {s.store_no, 0};
  Store nodup = s;
  nodup.dup_mask = 0;
  sync_post(nodup, m, 1, nodes, stores);
}

template <class T>
void put(std::vector<uint8_t> &v, T x) {
  const uint8_t *p = (const uint8_t *)&x;
  v.insert(v.end(), p, p + sizeof x);
}

int failing_no = 0;
void failing_applier(MsgSync *) { zm_raise(ERROR, failing_no); }

// What a line thread's memory looked like to the appliers of one run: each
// keeps a large working block, as appliers keep theirs until the line
// resets its context.
constexpr uint32_t kApplyMem = 256 * 1024;   // a direct chunk: counted whole
struct LineSeen {
  std::atomic<int> msgs{0};
  std::atomic<uint64_t> max_held{0};
  std::atomic<int64_t> first_loops{0}, last_loops{0};
};
LineSeen line_seen;
void memory_applier(MsgSync *) {
  Thd *t = curr_thd;
  mc_alloc(curr_mem(), kApplyMem);
  const uint64_t held = t->own_mem.held.load(std::memory_order_relaxed);
  if (held > line_seen.max_held.load()) line_seen.max_held.store(held);
  const int64_t loops = t->loops.load(std::memory_order_relaxed);
  if (line_seen.msgs.fetch_add(1) == 0) line_seen.first_loops.store(loops);
  line_seen.last_loops.store(loops);
}

// A kill or deadlock verdict that reached the line thread while it was
// bound to one message's transaction, and a wait it left recorded.
void killed_applier(MsgSync *) {
  curr_thd->wait_item.store(0x5000000000000123ull);
  sto_thd(curr_thd)->cancel_code.store(CANCEL_KILLED);
}
std::atomic<uint64_t> wait_item_seen{~0ull};
void locking_applier(MsgSync *m) {
  wait_item_seen.store(curr_thd->wait_item.load());
  lock(0x7000000000000000ull | sync_targ_sto_no(m), LOCK_X, 0);
}

// Puts an applier slot back when a test ends.
struct SyncFnSwap {
  SyncFnSwap(int kind, SyncFn fn) : kind(kind), was(sync_fn_now(kind)) { set_sync_fn(kind, fn); }
  ~SyncFnSwap() { set_sync_fn(kind, was); }
  int kind;
  SyncFn was;
};

class DsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_dsync();
    store_ = heap_.new_store(STO_MIRROR, 613);
    get_store(store_->store_no, s_);
  }
  void drain() { ASSERT_TRUE(sync_barrier()); }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  Store *store_ = nullptr;
  Store s_{};
};

}  // namespace

TEST_F(DsyncTest, Lines_TargetStoreElseGstore) {
  EXPECT_EQ(dsync_line_num(), kLines);
  EXPECT_EQ(start_dsync_server(40), kLines);   // started once
  EXPECT_EQ(dsync_line_of(40, 13), 0);
  EXPECT_EQ(dsync_line_of(0, 13), 5);
  EXPECT_EQ(dsync_line_of(43, 13), 3);
}

TEST_F(DsyncTest, StoreControl_CountersOfTheMajor) {
  std::vector<uint8_t> p;
  put<int16_t>(p, 3);
  put<int16_t>(p, 9);
  put<int32_t>(p, 1234);
  put<int32_t>(p, 56);
  put<uint64_t>(p, 777);
  post_to_self(s_, SYNC_STORE_CTL, false, p);
  drain();
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(got.root_blk_no, 3);
  EXPECT_EQ(got.hot_blk_no, 9);
  EXPECT_EQ(got.row_num, 1234);
  EXPECT_EQ(got.del_num, 56);
  EXPECT_EQ(got.lsn, 777u);
}

TEST_F(DsyncTest, BlockImage_StampsResetTornSlotKeptHotBlockRaised) {
  const int16_t blk = (int16_t)(s_.hot_blk_no + 2);
  std::vector<uint8_t> img((size_t)g_blk_size, 0);
  img[10] = 1;                                  // heap block
  uint16_t slots = 2;
  memcpy(&img[16], &slots, 2);
  uint32_t good = 24 | 40u << 16, torn = 10 | 40u << 16;
  memcpy(&img[g_blk_size - 4], &good, 4);
  memcpy(&img[g_blk_size - 8], &torn, 4);
  memset(&img[24], 0x5A, 40);                   // a row with a writer's stamp
  std::vector<uint8_t> p;
  put<int16_t>(p, blk);
  put<uint8_t>(p, 1);
  put<uint16_t>(p, (uint16_t)g_blk_size);
  p.insert(p.end(), img.begin(), img.end());
  size_t redo_from = redo_log().size();
  post_to_self(s_, SYNC_BLOCK_DATA, false, p);
  drain();
  EXPECT_EQ(heap_.kinds(18, redo_from), 1);
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(got.hot_blk_no, blk);
  EXPECT_EQ(store_state(&got), STO_MIRROR);

  uint32_t at = (uint32_t)blk + (uint32_t)got.chunk_no * (uint32_t)(g_chunk_size / g_blk_size);
  Buffer *b = lock_space_buff(got.space_id, at, 1, 0);
  ASSERT_NE(b, nullptr);
  const uint8_t *d = blk_bytes(b->data);
  const uint8_t stamp[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 1};
  EXPECT_EQ(memcmp(d + 24, stamp, sizeof stamp), 0);
  EXPECT_EQ(d[24 + 17], 0x5A);                  // the row's data untouched
  // The torn slot points into the header, which stays as it was (but the
  // changed-since-backup bit).
  EXPECT_EQ(d[10], 0x81);
  EXPECT_EQ(memcmp(d + 11, img.data() + 11, 13), 0);
  unlock_buff(b, 1, false);
}

TEST_F(DsyncTest, FailingApplier_CopyOutOfStepAndTheLineGoesOn) {
  ThreeNodes net;
  for (int no : {1234, 329}) {
    SCOPED_TRACE(no);
    Store *st = heap_.new_store(STO_MIRROR, 614);
    Store s;
    get_store(st->store_no, s);
    failing_no = no;
    ASSERT_TRUE(set_sync_fn(6, failing_applier));
    size_t before = net.sent_count();
    post_to_self(s, 6, true, {1, 2, 3}, 2);
    drain();
    get_store(s.store_no, s);
    EXPECT_EQ(store_state(&s), STO_DROPPED);
    set_sync_fn(6, nullptr);
    // The sender on node 2 is not left waiting.
    ASSERT_EQ(net.sent_count(), before + 1);
    MsgBuff *ack = net.sent.back();
    EXPECT_EQ(ack->head.kind, MSG_DSYNC_RES);
    EXPECT_EQ(ack->head.dst, 2);
    EXPECT_EQ(ack->head.len, (uint32_t)SYNC_ACK_LEN);
    EXPECT_EQ(msg_get<uint64_t>(ack, 24), 0xABCD0001u);
  }
  // The next message on the lines is still applied.
  std::vector<uint8_t> p;
  put<int16_t>(p, 0);
  put<int16_t>(p, 0);
  put<int32_t>(p, 5);
  put<int32_t>(p, 0);
  put<uint64_t>(p, 42);
  post_to_self(s_, SYNC_STORE_CTL, false, p);
  drain();
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(got.row_num, 5);
}

TEST_F(DsyncTest, LineThread_CountsMessagesAndResetsItsMemoryEvery20) {
  constexpr int kMsgs = 45;
  SyncFnSwap swap(16, memory_applier);
  for (int i = 0; i < kMsgs; ++i) post_to_self(s_, 16, false, {0});
  drain();
  ASSERT_EQ(line_seen.msgs.load(), kMsgs);
  // One count per message (the thread view's loop count).
  EXPECT_EQ(line_seen.last_loops.load() - line_seen.first_loops.load(), kMsgs - 1);
  // Never more held than 20 messages' blocks (and some small change):
  // kept for all 45 it would be more than twice that.
  EXPECT_LE(line_seen.max_held.load(), 20ull * kApplyMem + 1024 * 1024);
}

TEST_F(DsyncTest, LineThread_StaleCancelDoesNotFailTheNextMessage) {
  SyncFnSwap kill(16, killed_applier);
  SyncFnSwap locking(17, locking_applier);
  post_to_self(s_, 16, false, {0});
  post_to_self(s_, 17, false, {0});
  drain();
  // The next message's lock was granted: its copy stays in step.
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(store_state(&got), STO_MIRROR);
  EXPECT_EQ(wait_item_seen.load(), 0u);
}

TEST_F(DsyncTest, SequenceValue_OnlyACopyAndOnlyARow) {
  std::vector<uint8_t> p;
  put<int16_t>(p, 0);
  put<int16_t>(p, 0);
  put<int64_t>(p, 5000);
  // The major itself is never changed by a message.
  Store *major = heap_.new_store(STO_MAJOR, 615);
  Store m;
  get_store(major->store_no, m);
  post_to_self(m, SYNC_SEQ_VAL, false, p);
  // A copy whose slot holds no row drops out of step.
  post_to_self(s_, SYNC_SEQ_VAL, false, p);
  drain();
  get_store(m.store_no, m);
  EXPECT_EQ(store_state(&m), STO_MAJOR);
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(store_state(&got), STO_DROPPED);
}

TEST_F(DsyncTest, UnknownKindsAndNetworkMarkersAreDropped) {
  for (int kind : {5, 57, SYNC_BARRIER}) {
    SCOPED_TRACE(kind);
    post_to_self(s_, kind, true, {0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0});
  }
  drain();
  EXPECT_EQ(dsync_queued(), 0);
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(store_state(&got), STO_MIRROR);
  EXPECT_FALSE(set_sync_fn(SYNC_BARRIER, failing_applier));
}

TEST_F(DsyncTest, Senders_DuplicatesThenCopiesEachWithItsStore) {
  ThreeNodes net;
  Block *image = (Block *)new uint8_t[g_blk_size]();
  for (int i = 0; i < g_blk_size; ++i) blk_bytes(image)[i] = (uint8_t)(i * 7);
  const uint16_t nodes[3] = {1, 2, 3};
  const uint32_t stores[3] = {s_.store_no, 4400, 5500};
  set_store_mirror(s_.store_no, 1 | 2 << 2 | 2 << 4, nodes, stores, 1ull << 2);   // a duplicate on node 3
  dsync_send_block_data(store_, 4, image, true);
  ASSERT_EQ(net.sent_count(), 3u);
  struct Want {
    uint16_t node;
    uint32_t targ;
  } want[] = {{3, 0}, {2, 4400}, {3, 5500}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    MsgBuff *m = net.sent[i];
    EXPECT_EQ(m->head.dst, want[i].node);
    EXPECT_NE(m->next_frag, nullptr);            // a block is longer than one buffer
    MsgBuff *whole = merge_udp_buffs(m);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(sync_targ_sto_no(whole), want[i].targ);
    EXPECT_EQ(sync_kind_of(whole), SYNC_BLOCK_DATA);
    EXPECT_FALSE(sync_ack_wanted(whole));
    EXPECT_EQ(sync_gsto_no(whole), 613u);
    EXPECT_EQ(whole->head.len, (uint32_t)SYNC_HEAD_SIZE + 5 + (uint32_t)g_blk_size);
    EXPECT_EQ(memcmp(whole->msg() + SYNC_HEAD_SIZE + 5, image, (size_t)g_blk_size), 0);
    free_udp_buff(whole);
  }
  // No copy in service: the duplicate is still fed, with target 0, by
  // every kind of this folder; a dead duplicate node gets nothing.
  const uint16_t one[3] = {1, 2, 0};
  const uint32_t one_st[3] = {s_.store_no, 4400, 0};
  set_store_mirror(s_.store_no, 1 | 2 << 2, one, one_st, 1ull << 2);
  net.set_state(2, NODE_DEAD);
  dsync_send_store_ctl(store_);
  dsync_send_block_data(store_, 4, image, false);
  dsync_send_seq_val(store_, 4, 1, 77);
  ASSERT_EQ(net.sent_count(), 6u);
  const int kinds[3] = {SYNC_STORE_CTL, SYNC_BLOCK_DATA, SYNC_SEQ_VAL};
  for (size_t i = 3; i < 6; ++i) {
    SCOPED_TRACE(i);
    MsgBuff *whole = merge_udp_buffs(net.sent[i]);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->head.dst, 3);
    EXPECT_EQ(sync_targ_sto_no(whole), 0u);
    EXPECT_EQ(sync_kind_of(whole), kinds[i - 3]);
    free_udp_buff(whole);
  }
  net.set_state(3, NODE_DEAD);
  dsync_send_store_ctl(store_);
  EXPECT_EQ(net.sent_count(), 6u);
  delete[] (uint8_t *)image;
}

// A message with target 0 changes this node's read duplicate of the gstore
// (the cache's dup_sto_no), and nothing once the duplicate is gone.
TEST_F(DsyncTest, TargetZero_AppliedToTheCachedDuplicate) {
  ThreeNodes net;
  // The gstore cache needs its group tables; a run of this test alone has
  // none made yet.
  const int32_t saved_grps = master_grp_num;
  if (master_grp_num < 1) master_grp_num = 1;
  if (!gstore_tabs[1]) init_gstore_mgr();
  struct Restore {
    int32_t grps;
    ~Restore() { master_grp_num = grps; }
  } restore{saved_grps};
  GStore e{};
  e.gsto_no = 613;
  e.lsn = 1;
  e.set_store_num(1);             // the one copy is on node 2
  e.set_copy_sta(0, GSTO_MAJOR);
  e.node_id[0] = 2;
  e.store_no[0] = 4400;
  cache_set_gstore(e);
  ASSERT_TRUE(cache_set_dup_sto_no(613, s_.store_no));
  const uint16_t none[2] = {0, 0};
  const uint32_t none_st[2] = {0, 0};
  Store dup = s_;
  dup.dup_mask = 1ull << (my_node_id - 1);
  auto post_ctl = [&](int32_t rows) {
    MsgSync *m = sync_new_msg(dup, SYNC_STORE_CTL, false, 0);
    MsgSync *w = m;
    int16_t root = 3, hot = 9;
    int32_t dels = 0;
    uint64_t lsn = 500 + (uint64_t)rows;
    sync_put(&w, &root, 2);
    sync_put(&w, &hot, 2);
    sync_put(&w, &rows, 4);
    sync_put(&w, &dels, 4);
    sync_put(&w, &lsn, 8);
    sync_post(dup, m, 0, none, none_st);
    drain();
  };
  post_ctl(41);
  Store got;
  get_store(s_.store_no, got);
  EXPECT_EQ(got.row_num, 41);
  EXPECT_EQ(got.lsn, 541u);
  cache_set_dup_sto_no(613, 0);
  post_ctl(42);
  get_store(s_.store_no, got);
  EXPECT_EQ(got.row_num, 41) << "no duplicate here any more";
  cache_clear_gstore(613);
}

namespace {

std::atomic<bool> hold_line{false};
void holding_applier(MsgSync *) {
  while (hold_line.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// A line held past the barrier's wait: the barrier answers false with a
// warning naming how many lines got there, node 2's remote barrier call
// is answered 1125, and the death recovery's barrier logs it and goes on.
// Once the line is let go its markers are applied and the next barrier
// passes.
TEST_F(DsyncTest, BarrierPastItsWait_ReportedAndRecoveryGoesOn) {
  ThreeNodes net;
  init_rmc_state();   // other tests may have put receivers of their own on the code
  init_err_mgr();
  SyncFnSwap swap(16, holding_applier);
  struct Restore {
    ~Restore() {
      hold_line = false;
      set_barrier_wait_ms(0);
      close_err_mgr();
    }
  } restore;
  set_barrier_wait_ms(300);
  hold_line = true;
  post_to_self(s_, 16, false, {0});
  EXPECT_FALSE(sync_barrier());
  EXPECT_NE(read_file("ZMLOG/TRACE.LOG").find("sync_barrier timeout line_no:" + std::to_string(kLines - 1)),
            std::string::npos)
      << read_file("ZMLOG/TRACE.LOG");
  EXPECT_NE(read_file("ZMLOG/TRACE.LOG").find("SYNC_WARNING"), std::string::npos);

  // Barrier call 45 from node 2.
  MsgBuff *req = alloc_udp_lbuff(0);
  call_head_init(req, MSG_RMC_REQ);
  req->head.src = 2;
  req->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(req, CALL_CODE_OFF, 45);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, 77);
  call_buff_close(req);
  req->head.frag_cnt = 1;
  const size_t before = net.sent_count();
  msg_handler1(req);
  ASSERT_TRUE(wait_until([&] { return net.sent_count() > before; }));
  MsgBuff *ans = net.sent_to(2);
  ASSERT_NE(ans, nullptr);
  EXPECT_EQ(ans->head.kind, MSG_RMC_ERR);
  EXPECT_EQ(msg_get<int16_t>(ans, CALL_ERR_NO_OFF), 1125);

  dsync_recovery_barrier();   // returns, having logged the time-out
  EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("sync barrier timed out, recovery goes on"), std::string::npos)
      << read_file("ZMLOG/EVENT.LOG");

  hold_line = false;
  set_barrier_wait_ms(0);
  EXPECT_TRUE(sync_barrier());
  EXPECT_EQ(dsync_queued(), 0);
}
