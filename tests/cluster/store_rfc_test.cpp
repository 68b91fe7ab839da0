// The calls on another node's local stores, sent to this node against real
// stores (the same road as to another node), and towards nodes 2 and 3
// whose traffic is kept: the image of a store and of a free slot, state,
// mirror list and copy-mask changes, zeroing and dropping, the row count
// without a transaction there, the create receiver's wait for start-up
// stage 2, and the senders' defaults for a dead or missing node.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "cluster/gstore/store_rfc.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/setup/clu_setup.h"
#include "common/wait_for.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_env.h"

void restore_msg_env();   // pipe_test.cpp

namespace {

// Receivers that take store latches need storage's state on the worker.
RfcFn store_real[RFC_CODE_NUM];
void store_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  store_real[call_code(req)](req);
}
constexpr int kStoreRfcCodes[] = {13, 29, 39, 40, 41, 42, 43, 44, 47, 49, 51};

class StoreRfcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_store_rfc();
    for (int c : kStoreRfcCodes) {
      store_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, store_wrapped);
    }
    stage_ = my_proc_stage.load();
    my_proc_stage = 2;
  }
  void TearDown() override {
    my_proc_stage = stage_;
    for (int c : kStoreRfcCodes) set_rfc_fn(c, nullptr);
  }
  uint16_t me() const { return (uint16_t)my_node_id; }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  int32_t stage_ = 0;
};

bool all_zero(const Store &s) {
  static const Store zero{};
  return memcmp(&s, &zero, sizeof s) == 0;
}

}  // namespace

TEST_F(StoreRfcTest, StoreOperations_AsTheLocalOnesDo) {
  uint32_t no = rfc_create_store(me(), 812, 0, STO_MIRROR, 0);
  ASSERT_NE(no, 0u);
  Store local;
  get_store(no, local);
  EXPECT_EQ(local.gsto_no, 812u);
  EXPECT_EQ(store_state(&local), STO_MIRROR);

  // The 80-byte image is the record as this node holds it.
  Store img;
  memset(&img, 0xAB, sizeof img);
  rfc_get_store(me(), no, img);
  EXPECT_EQ(memcmp(&img, &local, sizeof img), 0);
  EXPECT_EQ(rfc_get_store_lsn(me(), no), local.lsn);

  rfc_set_store_state(me(), no, STO_MAJOR);
  get_store(no, local);
  EXPECT_EQ(store_state(&local), STO_MAJOR);

  const uint16_t nodes[3] = {1, 2, 3};
  const uint32_t stores[3] = {no, 70001, 80002};
  ASSERT_TRUE(rfc_set_store_mirror(me(), no, 1 | 2 << 2 | 3 << 4, nodes, stores, 0x6));
  get_store(no, local);
  EXPECT_EQ(local.mirror_nid1, 2);
  EXPECT_EQ(local.mirror_nid2, 3);
  EXPECT_EQ(local.mirror_sto1, 70001u);
  EXPECT_EQ(local.mirror_sto2, 80002u);
  EXPECT_EQ(local.dup_mask, 0x6u);

  // One node's bit, then the whole mask (node 0).
  EXPECT_TRUE(rfc_remove_dup_mask(me(), no, 2));
  get_store(no, local);
  EXPECT_EQ(local.dup_mask, 0x4u);
  EXPECT_TRUE(rfc_remove_dup_mask(me(), no, 0));
  get_store(no, local);
  EXPECT_EQ(local.dup_mask, 0u);

  // No transaction on the caller: the committed count all the same.
  EXPECT_EQ(rfc_get_store_row_num(me(), no), (uint32_t)local.row_num);

  uint64_t before = local.lsn;
  rfc_zero_store(me(), no);
  EXPECT_GT(rfc_get_store_lsn(me(), no), before);

  // A dropped record waits on the dropped list until no replay needs it.
  rfc_drop_store(me(), no);
  rfc_get_store(me(), no, img);
  EXPECT_TRUE(all_zero(img) || store_state(&img) == STO_DROPPED);
}

TEST_F(StoreRfcTest, NoStoreAnswersZeros) {
  const uint32_t free_no = 60000;   // a slot nobody took
  Store img;
  memset(&img, 0xAB, sizeof img);
  rfc_get_store(me(), free_no, img);
  EXPECT_TRUE(all_zero(img));
  EXPECT_EQ(rfc_get_store_lsn(me(), free_no), 0u);
  EXPECT_FALSE(rfc_remove_dup_mask(me(), free_no, 2));
  EXPECT_EQ(rfc_get_store_row_num(me(), free_no), 0u);
  EXPECT_EQ(rfc_get_node_type(me()), clu_node(my_node_id) ? clu_node(my_node_id)->flags.load()
                                                          : (uint32_t)my_node_flags);
}

TEST_F(StoreRfcTest, CreateWaitsForStage2) {
  my_proc_stage = 1;
  std::atomic<uint32_t> got{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    CallThdScope scope;
    got = rfc_create_store((uint16_t)my_node_id, 813, 0, STO_MIRROR, 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  my_proc_stage = 2;
  caller.join();
  ASSERT_NE(got.load(), 0u);
  Store s;
  get_store(got.load(), s);
  EXPECT_EQ(s.gsto_no, 813u);
  drop_store(got.load());
}

TEST_F(StoreRfcTest, DeadOrMissingNode_SendersDefaultsAndErrors) {
  ThreeNodes net;
  net.set_state(3, NODE_DEAD);
  const uint16_t nodes[3] = {1, 2, 3};
  const uint32_t stores[3] = {5, 6, 7};
  Store img;
  for (uint16_t node : {(uint16_t)0, (uint16_t)3}) {
    SCOPED_TRACE(node);
    memset(&img, 0xAB, sizeof img);
    EXPECT_EQ(CALL_ERR(rfc_get_store(node, 5, img)), CallErr(0, 0));
    EXPECT_TRUE(all_zero(img));
    EXPECT_EQ(CALL_ERR(rfc_delay_drop_store(node, 5)), CallErr(0, 0));
    bool ok = true;
    EXPECT_EQ(CALL_ERR(ok = rfc_set_store_mirror(node, 5, 0, nodes, stores, 0)), CallErr(0, 0));
    EXPECT_FALSE(ok);
    EXPECT_EQ(CALL_ERR(rfc_create_store(node, 812, 0, STO_MIRROR, 0)), CallErr(ERROR, 1125));
    EXPECT_EQ(CALL_ERR(rfc_get_store_lsn(node, 5)), CallErr(ERROR, 1125));
  }
  EXPECT_EQ(net.sent_count(), 0u);
}

TEST_F(StoreRfcTest, SetMirrorRequest_ThreeNodesAndStoresBehindTheirCounts) {
  ThreeNodes net;
  const uint16_t nodes[3] = {2, 1, 3};
  const uint32_t stores[3] = {0x11223344, 0x55667788, 0x99AABBCC};
  std::thread peer([&] {
    ASSERT_TRUE(wait_for([&] { return net.sent_to(2) != nullptr; }));
    MsgBuff *req = net.sent_to(2);
    EXPECT_EQ(call_code(req), RFC_SET_STORE_MIRROR);
    const uint32_t p = MSG_CALL_HEAD_SIZE;
    EXPECT_EQ(req->head.len, p + 4 + 4 + 2 + 6 + 2 + 12 + 8);
    EXPECT_EQ(msg_get<uint32_t>(req, p), 77u);
    EXPECT_EQ(msg_get<int32_t>(req, p + 4), 0x25);
    EXPECT_EQ(msg_get<uint16_t>(req, p + 8), 6);
    EXPECT_EQ(memcmp(req->msg() + p + 10, nodes, 6), 0);
    EXPECT_EQ(msg_get<uint16_t>(req, p + 16), 12);
    EXPECT_EQ(memcmp(req->msg() + p + 18, stores, 12), 0);
    EXPECT_EQ(msg_get<uint64_t>(req, p + 30), 0x8001u);
    answer_as(2, req, MSG_RFC_RES);
  });
  EXPECT_TRUE(rfc_set_store_mirror(2, 77, 0x25, nodes, stores, 0x8001));
  peer.join();
}

TEST_F(StoreRfcTest, RowNumRequest_CarriesThe28ByteHeaderFirst) {
  ThreeNodes net;
  std::thread peer([&] {
    ASSERT_TRUE(wait_for([&] { return net.sent_to(3) != nullptr; }));
    MsgBuff *req = net.sent_to(3);
    EXPECT_EQ(call_code(req), RFC_GET_STORE_ROW_NUM);
    EXPECT_EQ(req->head.len, (uint32_t)MSG_CALL_HEAD_SIZE + RFC_STORE_TRANS_HEAD_LEN + 4);
    EXPECT_EQ(msg_get<uint32_t>(req, MSG_CALL_HEAD_SIZE + RFC_STORE_TRANS_HEAD_LEN), 91u);
    const uint32_t rows = 42;
    answer_as(3, req, MSG_RFC_RES, &rows, 4);
  });
  EXPECT_EQ(rfc_get_store_row_num(3, 91), 42u);
  peer.join();
}
