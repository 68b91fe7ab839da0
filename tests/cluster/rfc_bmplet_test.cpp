// Remote bitmap piece calls to this node against real pieces: entry insert
// and delete with their results; leaf rows whose length field is below the
// smallest row, past the run, or whose key count leaves the row (570), a
// store not here (847 at level 7); the record of an empty piece; the split
// by call 96 with its charset last, after which the full piece answers
// 1132; the split over build pipes; the registration without a mirror.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rpc_bmp_build.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bmp_env.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"

using namespace bmp_test;
using bt_test::kRaw;

void restore_msg_env();   // pipe_test.cpp

namespace {

RfcFn bmp_real[RFC_CODE_NUM];
void bmp_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  bmp_real[call_code(req)](req);
}
constexpr int kBmpCodes[] = {56, 96, 97, 98};

class RfcBmpletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);
    (void)cs;
    init_rpc_system(2047);
    init_rfc_bmplet();
    for (int c : kBmpCodes) {
      bmp_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, bmp_wrapped);
    }
    set_rpc_code_fn(RPC_BUILD_BMP, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_bmp(p);
    });
  }
  void TearDown() override {
    for (int c : {56, 95, 96, 97, 98}) set_rfc_fn(c, nullptr);
    set_rpc_code_fn(RPC_BUILD_BMP, nullptr);
  }
  Store *new_store(uint32_t gsto) { return heap_.new_store(STO_MAJOR, gsto); }
  Store *fresh(uint32_t gsto) {
    Store *s = new_store(gsto);
    uint8_t *d = get_bmplet_info(0, s->store_no, 1);
    mc_free(mc_owner(d), d);
    return s;
  }
  static int ins(Store *s, int64_t pos, const std::string &key) {
    auto r = bmp_row1(pos, key);
    return rfc_bmplet_insert(1, s->store_no, r.data(), kRaw, 1);
  }
  static int del(Store *s, int64_t pos, const std::string &key) {
    auto r = bmp_row1(pos, key);
    return rfc_bmplet_delete(1, s->store_no, r.data(), kRaw, 1);
  }
  // Fills `from` with rows of 97 keys until it spans several leaves.
  static void fill(Store *from, int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(ins(from, 64 * i + 3, bmp_pad_key_r(i % 97, 200)), 0) << i;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  heap_test::HeapTxSystem tx_;
};

// Call 97 with a row run of `carried` bytes whose length field says
// `field`.
int raw_insert(uint32_t sto, std::vector<uint8_t> row, int field, int k) {
  bmp_wr16(row.data(), 16, field);
  MsgHold res(rfc_call_with(1, RFC_BMPLET_INSERT, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto);
    msg_put_data(w, row.data(), (uint32_t)row.size());
    uint8_t k8 = (uint8_t)k;
    msg_put_any(w, &k8, 1);
    msg_put_data(w, kRaw2, (uint32_t)k);
  }));
  return msg_get_i4(res.b);
}

}  // namespace

TEST_F(RfcBmpletTest, InsertDelete_ResultsAndRefusals) {
  Store *s = fresh(70);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ins(s, i, "k" + std::to_string(i % 4)), 0) << i;
  auto e = bmp_entries(s);
  ASSERT_EQ(e.size(), 4u) << "one row per key and window";
  EXPECT_EQ(e[1].key, "k1");
  EXPECT_EQ(e[1].bits, 0x2222222222ull) << "positions 1, 5, ... 37";
  EXPECT_EQ(del(s, 5, "k1"), 0);
  EXPECT_EQ(bmp_entries(s)[1].bits, 0x2222222202ull);
  EXPECT_EQ(del(s, 5, "k9"), 802) << "no row for the key";

  auto row = bmp_row1(0, "abc");
  int n = (int)row.size();
  struct Case {
    const char *what;
    uint32_t sto;
    int field, k;
    CallErr want;
  } cases[] = {
      {"a row as carried", s->store_no, n, 1, {0, 0}},
      {"length field below the smallest row", s->store_no, 10, 1, {3, 570}},
      {"length field past the run", s->store_no, n + 5, 1, {3, 570}},
      {"length field short of the run", s->store_no, n - 1, 1, {3, 570}},
      {"key count beyond the row", s->store_no, n, 2, {3, 570}},
      {"store not here", 0x7FFF0, n, 1, {7, 847}},
  };
  for (const Case &c : cases) EXPECT_EQ(CALL_ERR(raw_insert(c.sto, row, c.field, c.k)), c.want) << c.what;
  EXPECT_EQ(CALL_ERR(ins(s, 1, "x")), CallErr(0, 0));
  auto neg = bmp_row1(0, "abc");
  bmp_wr16(neg.data(), 16, -(int)neg.size());
  EXPECT_EQ(CALL_ERR(rfc_bmplet_insert(1, s->store_no, neg.data(), kRaw, 1)), CallErr(3, 570))
      << "a negative length field is not taken as its magnitude";
  EXPECT_EQ(CALL_ERR(rfc_bmplet_insert(2, s->store_no, row.data(), kRaw, 1)), CallErr(3, 1125))
      << "a node not in service";
}

TEST_F(RfcBmpletTest, Info_EmptyPieceRecord) {
  Store *s = new_store(81);
  uint8_t *d = rfc_get_bmplet_info(1, s->store_no, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bmp_desc_gsto(d), 81u);
  EXPECT_EQ(bmp_desc_len(d), BMP_MIN_DESC_LEN);
  EXPECT_EQ(bmp_rd16(d, 6), 0) << "no key";
  mc_free(mc_owner(d), d);
  EXPECT_EQ(CALL_ERR(rfc_get_bmplet_info(1, 0x7FFF0, 1)).second, 847);
}

TEST_F(RfcBmpletTest, SplitByCall96_CharsetLast) {
  Store *from = fresh(90);
  fill(from, 600);
  const auto old = bmp_entries(from);
  Store *lo = new_store(90), *hi = new_store(91);
  GStore first = one_copy_entry(90, lo->store_no), second = one_copy_entry(91, hi->store_no);

  // The charset comes last: an unknown number there refuses the call
  // before anything is split.
  CallErr bad = CALL_ERR(MsgHold(rfc_call_with(1, RFC_SPLIT_BMPLET, [&](MsgBuff **w) {
    msg_put_ui4(w, from->store_no);
    msg_put_any(w, &first, sizeof first);
    msg_put_any(w, &second, sizeof second);
    msg_put_i4(w, 1);
    msg_put_data(w, kRaw, 1);
    msg_put_i4(w, 9999);
  })));
  EXPECT_EQ(bad, CallErr(3, 570));
  EXPECT_TRUE(bmp_entries(lo).empty());

  uint8_t *d = rfc_split_bmplet(1, from->store_no, first, second, 1, kRaw);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bmp_desc_gsto(d), 91u);
  auto a = bmp_entries(lo), b = bmp_entries(hi);
  EXPECT_EQ(a.size() + b.size(), old.size());
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  int len = 0;
  const uint8_t *k = bmp_key_field(bmp_desc_key(d), 0, 1, &len);
  EXPECT_EQ(std::string((const char *)k, (size_t)len), b[0].key);
  EXPECT_EQ(rfc_reg_split_bmplet(5, 77, 3, 0, 90, d, first, second), 0u) << "no mirror master: nothing sent";
  mc_free(mc_owner(d), d);
  EXPECT_EQ(ins(from, 1, "zz"), 1132) << "the full piece takes no more entries";
  EXPECT_EQ(ins(hi, 1, "zz"), 0);
}

// Over build pipe 29 (to this node): whole blocks to each half, every row
// once, the second half's low key its first row's; a single leaf is 47.
TEST_F(RfcBmpletTest, SplitOverBuildPipes_HalvesByWholeBlocks) {
  Store *from = fresh(95);
  fill(from, 600);
  const auto old = bmp_entries(from);
  Store *lo = new_store(95), *hi = new_store(96);
  uint8_t *d = nullptr;
  ASSERT_EQ(CALL_ERR(d = split_bmplet_pipes(from->store_no, one_copy_entry(95, lo->store_no),
                                             one_copy_entry(96, hi->store_no), 1, true)),
            CallErr(0, 0));
  ASSERT_NE(d, nullptr);
  auto a = bmp_entries(lo), b = bmp_entries(hi);
  EXPECT_EQ(a.size() + b.size(), old.size());
  EXPECT_GE(a.size() * 2, old.size()) << "the block that reaches half goes to the first part";
  ASSERT_FALSE(b.empty());
  auto joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  for (size_t i = 0; i < joined.size() && i < old.size(); ++i) {
    EXPECT_EQ(joined[i].key, old[i].key) << i;
    EXPECT_EQ(joined[i].bits, old[i].bits) << i;
  }
  int len = 0;
  const uint8_t *k = bmp_key_field(bmp_desc_key(d), 0, 1, &len);
  EXPECT_EQ(std::string((const char *)k, (size_t)len), b[0].key);
  mc_free(mc_owner(d), d);
  for (Store *s : {lo, hi}) {
    std::vector<std::string> errs;
    bmp_check_tree(s, errs);
    EXPECT_TRUE(errs.empty()) << errs[0];
  }
  EXPECT_EQ(ins(from, 1, "zz"), 1132);

  Store *one = fresh(97);
  ASSERT_EQ(ins(one, 1, "a"), 0);
  Store *l2 = new_store(97), *h2 = new_store(98);
  EXPECT_EQ(CALL_ERR(split_bmplet_pipes(one->store_no, one_copy_entry(97, l2->store_no), one_copy_entry(98, h2->store_no), 1,
                                        true)),
            CallErr(3, 47));
}

// The descriptors of several pieces in one batch of call 9 (to this
// node), each in its entry's place and as the piece describes itself; a
// store that is not in use fails the batch with 847.
TEST_F(RfcBmpletTest, DescriptorsByBatchedCall9) {
  init_rbc_system();
  init_rfc_btlet();   // the descriptors' reply handler
  set_rbc_fn(
      RBC_GET_BMPLET,
      [](int node, const uint8_t *arg, uint8_t *reply) {
        ensure_worker_sto();
        return on_rbc_get_bmplet(node, arg, reply);
      },
      24);
  Store *empty = fresh(83), *full = fresh(84);
  fill(full, 40);
  const uint16_t nodes[] = {1, 1, 1};
  const uint32_t stores[] = {full->store_no, empty->store_no, full->store_no};
  std::vector<std::vector<uint8_t>> out;
  ASSERT_EQ(CALL_ERR(rbc_get_lets(RBC_GET_BMPLET, nodes, stores, 3, 1, out)), CallErr(0, 0));
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    uint8_t *d = get_bmplet_info(1, stores[i], 1);
    EXPECT_EQ(out[i], std::vector<uint8_t>(d, d + bmp_desc_len(d))) << i;
    mc_free(mc_owner(d), d);
  }
  EXPECT_EQ(bmp_desc_gsto(out[1].data()), 83u);
  EXPECT_EQ(bmp_desc_gsto(out[0].data()), 84u);
  const uint32_t missing[] = {empty->store_no, 0x7FFF0};
  EXPECT_EQ(CALL_ERR(rbc_get_lets(RBC_GET_BMPLET, nodes, missing, 2, 1, out)).second, 847);
}
