// Remote B-tree tablet calls to this node against real tablets: entry
// insert and delete with their results, a key count beyond the row (570),
// a missing store (847 at level 7); the descriptor of an empty tablet; the
// key bounds (8 bytes inline, 9 in a buffer of their own, NULL cells for a
// store that is not here); the check count; the split into two new stores
// by call 90, after which the full tablet answers 1132; the registration
// without a mirror sends nothing; the split over build pipes, whose
// second part is never empty; the build pipe's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rpc_bt_build.h"
#include "storage/block/block.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "tests/cluster/call_env.h"
#include "cluster/gstore/gstore.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"
#include "types/zm_var.h"

using namespace bt_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

RfcFn bt_real[RFC_CODE_NUM];
void bt_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  bt_real[call_code(req)](req);
}
constexpr int kBtCodes[] = {52, 53, 54, 55, 90, 91, 92};

class RfcBtletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);   // charset numbers travel with the calls
    (void)cs;
    init_rpc_system(2047);
    init_rfc_btlet();
    for (int c : kBtCodes) {
      bt_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, bt_wrapped);
    }
    set_rpc_code_fn(RPC_BUILD_BT, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_bt(p);
    });
  }
  void TearDown() override {
    for (int c : kBtCodes) set_rfc_fn(c, nullptr);
    set_rpc_code_fn(RPC_BUILD_BT, nullptr);
  }
  Store *fresh(uint32_t gsto = 77) {
    Store *s = new_store(gsto);
    get_btlet_info(0, s->store_no, 1);
    return s;
  }
  int ins(Store *s, const std::string &key, int64_t pos) {
    auto r = lrow1(pos, key);
    return rfc_btlet_insert(1, s->store_no, r.data(), kRaw, 1);
  }
  int del(Store *s, const std::string &key, int64_t pos) {
    auto r = lrow1(pos, key);
    return rfc_btlet_delete(1, s->store_no, r.data(), kRaw, 1);
  }

  // A btlet store: the heap fixture's spaces and transaction.
  Store *new_store(uint32_t gsto) { return heap_.new_store(STO_MAJOR, gsto); }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  heap_test::HeapTxSystem tx_;
};

std::string cell_str(const ZMVar &v) { return var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v)); }

}  // namespace

TEST_F(RfcBtletTest, InsertDelete_ResultsAndRefusals) {
  Store *s = fresh();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(ins(s, be_key((uint64_t)i), i + 1), 0) << i;
  auto r7 = lrow1(8, be_key(7));
  EXPECT_EQ(check_irow_exist(s, r7.data(), kRaw, 1), 1) << "the entry is in the local tablet";
  EXPECT_EQ(del(s, be_key(7), 8), 0);
  EXPECT_EQ(del(s, be_key(7), 8), 802) << "a second delete finds nothing";
  EXPECT_EQ(check_irow_exist(s, r7.data(), kRaw, 1), 0);
  EXPECT_EQ(rfc_check_btlet(1, s->store_no, kRaw, 1), 49);

  auto row = lrow1(1, "ab");
  const uint8_t types3[3] = {0, 0, 0};
  struct Case {
    const char *what;
    uint32_t sto;
    const uint8_t *types;
    int k;
    CallErr want;
  } cases[] = {
      {"key count beyond the row", s->store_no, types3, 3, {3, 570}},
      {"store not here", 0x7FFF0, kRaw, 1, {7, 847}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CALL_ERR(rfc_btlet_insert(1, c.sto, row.data(), c.types, c.k)), c.want) << c.what;
    EXPECT_EQ(CALL_ERR(rfc_btlet_delete(1, c.sto, row.data(), c.types, c.k)), c.want) << c.what;
  }
  EXPECT_EQ(CALL_ERR(rfc_check_btlet(1, 0x7FFF0, kRaw, 1)), CallErr(7, 847));
  EXPECT_EQ(CALL_ERR(rfc_btlet_insert(2, s->store_no, row.data(), kRaw, 1)), CallErr(3, 1125))
      << "a node not in service";
}

TEST_F(RfcBtletTest, Info_EmptyTabletAndKeyBounds) {
  Store *s = new_store(81);
  uint8_t *d = rfc_get_btlet_info(1, s->store_no, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bt_desc_gsto(d), 81u);
  EXPECT_EQ(bt_desc_len(d), BT_MIN_DESC_LEN);
  EXPECT_EQ(bt_rd16(d, 6), 0) << "no key";
  mc_free(mc_owner(d), d);

  // Two key columns: the first of 8 bytes (inline), the second of 9.
  std::string lo8 = "aaaaaaaa", hi8 = "zzzzzzzz", lo9 = "111111111", hi9 = "999999999";
  for (auto [a, b, pos] : {std::tuple{&lo8, &lo9, 1}, std::tuple{&hi8, &hi9, 2}}) {
    auto r = lrow(pos, {a, b});
    const uint8_t raw2[2] = {0, 0};
    ASSERT_EQ(rfc_btlet_insert(1, s->store_no, r.data(), raw2, 2), 0);
  }
  ZMVar cells[2]{};
  rfc_btlet_get_max_val(1, s->store_no, cells, 2);
  EXPECT_EQ(cell_str(cells[0]), hi8);
  EXPECT_EQ(cell_str(cells[1]), hi9);
  EXPECT_FALSE(cells[0].len & VF_OUT_OF_LINE) << "8 bytes lie in the data word";
  EXPECT_TRUE(cells[1].len & VF_OUT_OF_LINE);
  EXPECT_NE(cells[1].buf, nullptr) << "9 bytes get a buffer of their own";
  rfc_btlet_get_min_val(1, s->store_no, cells, 2);
  EXPECT_EQ(cell_str(cells[0]), lo8);
  EXPECT_EQ(cell_str(cells[1]), lo9);
  rfc_btlet_get_max_val(1, 0x7FFF0, cells, 2);
  EXPECT_TRUE(var_is_null(&cells[0]) && var_is_null(&cells[1])) << "a store not here: NULL cells";
  for (ZMVar &c : cells) var_release(&c);
}

TEST_F(RfcBtletTest, SplitIntoTwoNewStores_RegistrationWithoutMirror) {
  Store *from = fresh(90);
  const int n = 400;
  std::string pad(40, 'p');
  for (int i = 0; i < n; ++i) ASSERT_EQ(ins(from, be_key((uint64_t)i) + pad, i + 1), 0);
  Store *lo = new_store(90), *hi = new_store(91);
  GStore first = one_copy_entry(90, lo->store_no), second = one_copy_entry(91, hi->store_no);
  uint8_t *d = rfc_split_btlet(1, from->store_no, first, second, 1, kRaw);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bt_desc_gsto(d), 91u);
  int a = btlet_check_irows(lo, kRaw, 1), b = btlet_check_irows(hi, kRaw, 1);
  EXPECT_EQ(a + b, n);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  // The upper half's low key is its first row's key.
  int len = 0;
  const uint8_t *k0 = bt_key_col(bt_desc_key(d), 0, 1, &len);
  ASSERT_NE(k0, nullptr);
  EXPECT_EQ(std::string((const char *)k0, (size_t)len), be_key((uint64_t)a) + pad);
  EXPECT_EQ(btlet_check_irows(from, kRaw, 1), n) << "the full tablet keeps its rows";
  EXPECT_EQ(ins(from, be_key(100000), 100001), 1132) << "and takes no more entries";

  uint32_t op1 = next_sys_op_id(), op2 = next_sys_op_id();
  EXPECT_NE(op1, op2);
  EXPECT_EQ(rfc_reg_split_btlet(5, 77, 3, 0, 90, d, first, second), 0u) << "no mirror master: nothing sent";
  mc_free(mc_owner(d), d);
}

// The split over build pipes (to this node): whole blocks to each half,
// neither half empty, every kept row once, the second half's low key its
// first row's, the full tablet no longer taking entries; a row whose
// length field disagrees with its record is refused by the receiver.
TEST_F(RfcBtletTest, SplitOverBuildPipes_HalvesByWholeBlocks) {
  Store *from = fresh(95);
  const int n = 600;
  std::string pad(60, 'q');
  for (int i = 0; i < n; ++i) ASSERT_EQ(ins(from, be_key((uint64_t)i) + pad, i + 1), 0);
  Store *lo = new_store(95), *hi = new_store(96);
  uint8_t *d = nullptr;
  ASSERT_EQ(CALL_ERR(d = split_btlet_pipes(from->store_no, one_copy_entry(95, lo->store_no),
                                           one_copy_entry(96, hi->store_no), 1, true)),
            CallErr(0, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bt_desc_gsto(d), 96u);
  int a = btlet_check_irows(lo, kRaw, 1), b = btlet_check_irows(hi, kRaw, 1);
  EXPECT_EQ(a + b, n);
  EXPECT_GE(a, n / 2) << "the block that reaches half goes to the first part";
  EXPECT_GT(b, 0);
  int len = 0;
  const uint8_t *k0 = bt_key_col(bt_desc_key(d), 0, 1, &len);
  ASSERT_NE(k0, nullptr);
  EXPECT_EQ(std::string((const char *)k0, (size_t)len), be_key((uint64_t)a) + pad);
  mc_free(mc_owner(d), d);
  // The halves take inserts like any tablet; the full one no longer does.
  EXPECT_EQ(ins(hi, be_key(100000), 100001), 0);
  EXPECT_EQ(ins(from, be_key(100001), 100002), 1132);

  Store *bad = new_store(97);
  auto row = lrow1(1, "abc");
  bt_wr16(row.data(), 8, (int16_t)(row.size() + 2));   // claims two bytes more than it has
  RpcPipe *p = rpc_build_bt(1, bad->store_no, 1, true);
  CallErr err = CALL_ERR({
    rpc_send_val<int16_t>(p, (int16_t)row.size());
    rpc_send(p, row.data(), (int)row.size());
    rpc_send_val<int16_t>(p, 0);
    rpc_flush(p);
    (void)rpc_read_val<int16_t>(p);
  });
  EXPECT_EQ(err, CallErr(3, 570));
  if (err.second) rpc_abort(p); else rpc_stop(p);
}

// A build receiver stays inside its store: a stream longer than the chunk
// holds fails with 47 once no block is left, and a store that is not in
// use is refused with 847 at level 7 before any row is taken.
TEST_F(RfcBtletTest, BuildPipe_FullChunkAnswers47AMissingStore847) {
  Store *full = new_store(98), *roomy = new_store(99);
  const std::string pad(880, 'r');   // about seven rows to a leaf
  const int chunk_rows = (int)(g_chunk_size / g_blk_size) * 8;
  const struct {
    const char *what;
    uint32_t sto;
    int rows;
    CallErr want;
  } cases[] = {
      {"rows the chunk holds", roomy->store_no, chunk_rows / 4, {0, 0}},
      {"more rows than the chunk holds", full->store_no, 2 * chunk_rows, {3, 47}},
      {"store not in use", 0x7FFF0, 1, {7, 847}},
  };
  for (const auto &c : cases) {
    RpcPipe *p = rpc_build_bt(1, c.sto, 1, true);
    CallErr err = CALL_ERR({
      for (int i = 0; i < c.rows; ++i) {
        auto row = lrow1(i + 1, be_key((uint64_t)i) + pad);
        rpc_send_val<int16_t>(p, (int16_t)row.size());
        rpc_send(p, row.data(), (int)row.size());
      }
      rpc_send_val<int16_t>(p, 0);
      rpc_flush(p);
      (void)rpc_read_val<int16_t>(p);
    });
    EXPECT_EQ(err, c.want) << c.what;
    if (err.second) rpc_abort(p); else rpc_stop(p);
  }
}

// A tablet whose last leaf holds more than half of the rows: the walk that
// gives the first part whole blocks until it reaches half would take every
// block, leaving the second part empty with no low key for its descriptor.
// The first part stops one block early instead, so both halves hold rows.
TEST_F(RfcBtletTest, SplitOverBuildPipes_LastBlockPastHalfGoesToTheSecondPart) {
  Store *from = new_store(100);
  const std::string pad(880, 's');   // about seven rows to a leaf
  std::vector<std::vector<uint8_t>> rows;
  for (int i = 0; i < 7; ++i) rows.push_back(lrow1(i + 1, be_key((uint64_t)i) + pad));
  for (int i = 7; i < 207; ++i) rows.push_back(lrow1(i + 1, be_key((uint64_t)i)));
  RpcPipe *p = rpc_build_bt(1, from->store_no, 1, true);
  CallErr err = CALL_ERR({
    for (const auto &r : rows) {
      rpc_send_val<int16_t>(p, (int16_t)r.size());
      rpc_send(p, r.data(), (int)r.size());
    }
    rpc_send_val<int16_t>(p, 0);
    rpc_flush(p);
    (void)rpc_read_val<int16_t>(p);
  });
  if (err.second) rpc_abort(p); else rpc_stop(p);
  ASSERT_EQ(err, CallErr(0, 0));
  std::vector<int> per_block;
  btlet_walk_blocks(from, [&](int, const Block *b) { per_block.push_back(blk_slot_num(b)); });
  ASSERT_GE(per_block.size(), 2u);
  const int n = (int)rows.size();
  ASSERT_LT(n - per_block.back(), n / 2) << "the rows before the last leaf stay below half";

  Store *lo = new_store(100), *hi = new_store(101);
  uint8_t *d = nullptr;
  ASSERT_EQ(CALL_ERR(d = split_btlet_pipes(from->store_no, one_copy_entry(100, lo->store_no),
                                           one_copy_entry(101, hi->store_no), 1, true)),
            CallErr(0, 0));
  ASSERT_NE(d, nullptr) << "the second part has a descriptor";
  int a = btlet_check_irows(lo, kRaw, 1), b = btlet_check_irows(hi, kRaw, 1);
  EXPECT_EQ(a + b, n);
  EXPECT_EQ(b, per_block.back()) << "the last leaf, whole, is the second part";
  EXPECT_EQ(bt_desc_gsto(d), 101u);
  int len = 0;
  const uint8_t *k0 = bt_key_col(bt_desc_key(d), 0, 1, &len);
  ASSERT_NE(k0, nullptr);
  EXPECT_EQ(std::string((const char *)k0, (size_t)len), be_key((uint64_t)a));
  mc_free(mc_owner(d), d);
}
