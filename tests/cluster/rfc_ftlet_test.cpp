// Remote full-text piece calls to this node against real ftlets: word
// inserts and deletes with their results; the run sizes on the wire (a row
// of a 5-byte word and 3 positions is 37 bytes, an empty ftlet's record 6);
// the word length sent twice and checked; rows whose head disagrees with
// their run (570); a store not here (847 at level 7); the split by call
// 107, after which the full ftlet answers 1132; the registration without a
// mirror; the split under its caller's store lock, which a word sent to the
// old ftlet meanwhile waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rfc_ftlet.h"
#include "cluster/remote/rpc_ft_build.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"

void restore_msg_env();   // pipe_test.cpp

namespace {

RfcFn ft_real[RFC_CODE_NUM];
// The run counts seen by code 109 (its leaf row) and 108 (its word).
std::vector<uint32_t> ft_seen_runs;

void ft_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  int code = call_code(req);
  if (code == RFC_FTLET_DELETE || code == RFC_FTLET_INSERT_ITEM) {
    int32_t at = call_cursor(req);
    (void)msg_get_i4(req);
    (void)msg_get_ui4(req);
    if (code == RFC_FTLET_INSERT_ITEM) (void)msg_get_i2(req);
    uint32_t n = 0;
    (void)msg_get_data(req, &n);
    ft_seen_runs.push_back(n);
    set_call_cursor(req, at);
  }
  ft_real[code](req);
}
constexpr int kFtCodes[] = {57, 107, 108, 109};

// A leaf row of `word` with items (pos, 1).
std::vector<uint8_t> ft_row(const std::string &word, const std::vector<int64_t> &pos) {
  std::vector<uint8_t> r(2 + word.size() + FT_ITEM * pos.size(), 0);
  ft_set_lrow_head(r.data(), (int)pos.size(), (int)word.size());
  memcpy(r.data() + 2, word.data(), word.size());
  for (size_t i = 0; i < pos.size(); ++i) {
    ft_set_item_pos(r.data(), (int)i, pos[i]);
    uint16_t one = 1;
    memcpy(r.data() + 10 + word.size() + FT_ITEM * i, &one, 2);
  }
  return r;
}

class RfcFtletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);
    (void)cs;
    init_rpc_system(2047);
    init_rfc_ftlet();
    for (int c : kFtCodes) {
      ft_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, ft_wrapped);
    }
    set_rpc_code_fn(RPC_BUILD_FT, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_ft(p);
    });
    ft_seen_runs.clear();
  }
  void TearDown() override {
    for (int c : {57, 105, 107, 108, 109}) set_rfc_fn(c, nullptr);
    set_rpc_code_fn(RPC_BUILD_FT, nullptr);
  }
  Store *new_store(uint32_t gsto) { return heap_.new_store(STO_MAJOR, gsto); }
  Store *fresh(uint32_t gsto) {
    Store *s = new_store(gsto);
    uint8_t *d = get_ftlet_info(0, s->store_no);
    mc_free(mc_owner(d), d);
    return s;
  }
  static int ins(Store *s, const std::string &w, int64_t pos) {
    Word wd{};
    wd.text = (const uint8_t *)w.data();
    wd.len = (uint16_t)w.size();
    wd.count = 1;
    return rfc_ftlet_insert_item(1, s->store_no, &wd, pos);
  }
  static std::vector<int64_t> positions(Store *s, const std::string &prefix) {
    std::vector<int64_t> v;
    ftlet_get_rowposs(s, (const uint8_t *)prefix.data(), (int)prefix.size(), v);
    return v;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  heap_test::HeapTxSystem tx_;
};

// Call 108 with the i16 word length `said` and a word run of `w`.
int raw_ft_insert(uint32_t sto, int said, const std::string &w) {
  MsgHold res(rfc_call_with(1, RFC_FTLET_INSERT_ITEM, [&](MsgBuff **o) {
    rfc_put_charset(o);
    msg_put_ui4(o, sto);
    msg_put_i2(o, (int16_t)said);
    msg_put_data(o, w.data(), (uint32_t)w.size());
    msg_put_i8(o, 7);
  }));
  return msg_get_i4(res.b);
}

int raw_ft_delete(uint32_t sto, const std::vector<uint8_t> &run) {
  MsgHold res(rfc_call_with(1, RFC_FTLET_DELETE, [&](MsgBuff **o) {
    rfc_put_charset(o);
    msg_put_ui4(o, sto);
    msg_put_data(o, run.data(), (uint32_t)run.size());
  }));
  return msg_get_i4(res.b);
}

}  // namespace

TEST_F(RfcFtletTest, InsertDelete_RunSizesAndRefusals) {
  Store *s = fresh(60);
  for (int64_t p : {11, 12, 13}) ASSERT_EQ(ins(s, "HELLO", p), 0);
  ASSERT_EQ(ins(s, "WORLD", 20), 0);
  EXPECT_EQ(ft_seen_runs.front(), 5u) << "the word's run";
  EXPECT_EQ(positions(s, "HELLO"), (std::vector<int64_t>{11, 12, 13}));

  auto row = ft_row("HELLO", {12, 13, 11});
  ft_seen_runs.clear();
  EXPECT_EQ(rfc_ftlet_delete(1, s->store_no, row.data()), 0);
  ASSERT_EQ(ft_seen_runs.size(), 1u);
  EXPECT_EQ(ft_seen_runs[0], 37u) << "2 + 5 + 3 x 10";
  auto left = positions(s, "HELLO");
  EXPECT_EQ(std::count(left.begin(), left.end(), 12), 0) << "the first item's position is gone";
  EXPECT_EQ(rfc_ftlet_delete(1, s->store_no, ft_row("NOPE", {1}).data()), 802);

  auto three = ft_row("HELLO", {1, 2, 3});
  auto claims_more = three;
  ft_set_lrow_head(claims_more.data(), 4, 5);
  auto short_word = three;
  short_word.resize(2 + 5 + 20);
  struct Case {
    const char *what;
    std::vector<uint8_t> run;
    uint32_t sto;
    CallErr want;
  } dels[] = {
      {"a row as carried", three, s->store_no, {0, 0}},
      {"head claims an item more", claims_more, s->store_no, {3, 570}},
      {"run short of its head", short_word, s->store_no, {3, 570}},
      {"no head at all", std::vector<uint8_t>{1}, s->store_no, {3, 570}},
      {"store not here", three, 0x7FFF0, {7, 847}},
  };
  for (const Case &c : dels) {
    CallErr got = CALL_ERR(raw_ft_delete(c.sto, c.run));
    if (c.want.first == 0)
      EXPECT_EQ(got.first, 0) << c.what;
    else
      EXPECT_EQ(got, c.want) << c.what;
  }
  struct Ins {
    const char *what;
    int said;
    std::string w;
    CallErr want;
  } inss[] = {
      {"lengths agree", 3, "ABC", {0, 0}},
      {"i16 longer than the run", 4, "ABC", {3, 570}},
      {"i16 shorter than the run", 2, "ABC", {3, 570}},
      {"empty word", 0, "", {3, 570}},
  };
  for (const Ins &c : inss) EXPECT_EQ(CALL_ERR(raw_ft_insert(s->store_no, c.said, c.w)), c.want) << c.what;
  EXPECT_EQ(CALL_ERR(raw_ft_insert(0x7FFF0, 3, "ABC")), CallErr(7, 847));
  Word x{};
  x.text = (const uint8_t *)"X";
  x.len = 1;
  x.count = 1;
  EXPECT_EQ(CALL_ERR(rfc_ftlet_insert_item(2, s->store_no, &x, 1)), CallErr(3, 1125)) << "a node not in service";
}

TEST_F(RfcFtletTest, Info_EmptyRecordIsSixBytes) {
  Store *s = new_store(81);
  uint8_t *d = rfc_get_ftlet_info(1, s->store_no);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ft_desc_gsto(d), 81u);
  EXPECT_EQ(ft_desc_len(d), 6);
  mc_free(mc_owner(d), d);
  ASSERT_EQ(ins(s, "ALPHA", 1), 0);
  EXPECT_EQ(CALL_ERR(rfc_get_ftlet_info(1, 0x7FFF0)).second, 847);
}

TEST_F(RfcFtletTest, SplitByCall107_RecordOfTheSecondHalf) {
  Store *from = fresh(90);
  std::string pad(200, 'F');
  int n = 0;
  for (int i = 1; i <= 1200; ++i, ++n) ASSERT_EQ(ins(from, std::to_string(i % 300) + pad, i), 0) << i;
  auto all = positions(from, "");
  Store *lo = new_store(90), *hi = new_store(91);
  GStore first = one_copy_entry(90, lo->store_no), second = one_copy_entry(91, hi->store_no);
  uint8_t *d = rfc_split_ftlet(1, from->store_no, first, second);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ft_desc_gsto(d), 91u);
  auto a = positions(lo, ""), b = positions(hi, "");
  EXPECT_EQ(a.size() + b.size(), all.size());
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(rfc_reg_split_ftlet(5, 77, 3, 0, 90, d, first, second), 0u) << "no mirror master: nothing sent";
  mc_free(mc_owner(d), d);
  EXPECT_EQ(ins(from, "ZZ", 5000), 1132) << "the full ftlet takes no more words";
  EXPECT_EQ(ins(hi, "ZZ", 5000), 0);
}

// The master's road: the split runs under the store lock X its caller
// took, and keeps it; a word sent to the old ftlet by another node while
// the split is announced waits for the old copy to be given up and meets
// 1132 (an old copy that took it after its rows were read would lose it).
TEST_F(RfcFtletTest, SplitKeepsTheCallersStoreLock_LateWordMeets1132) {
  Store *from = fresh(92);
  std::string pad(200, 'G');
  for (int i = 1; i <= 1200; ++i) ASSERT_EQ(ins(from, std::to_string(i % 300) + pad, i), 0) << i;
  Store *lo = new_store(92), *hi = new_store(93);
  GStore first = one_copy_entry(92, lo->store_no), second = one_copy_entry(93, hi->store_no);
  std::atomic<int> late{-1};
  std::thread writer;
  {
    BtStoreLock x(from->store_no, LOCK_X);
    uint8_t *d = split_ftlet_at_major(from->store_no, first, second, false);
    ASSERT_NE(d, nullptr);
    mc_free(mc_owner(d), d);
    EXPECT_TRUE(trans_holds_lock(LOCK_KIND_STORE | from->store_no)) << "the split let its caller's lock go";
    writer = std::thread([&] {
      CallThdScope wt;
      late.store(ins(from, "ZZ", 5000), std::memory_order_release);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(late.load(std::memory_order_acquire), -1) << "the old ftlet took a word after its rows were read";
    set_store_state(from->store_no, STO_MIRROR);
  }
  writer.join();
  EXPECT_EQ(late.load(), 1132);
  EXPECT_TRUE(positions(from, "ZZ").empty());
}

// The descriptors of several pieces in one batch of call 10 (to this
// node), each in its entry's place and as the piece describes itself; a
// store that is not in use fails the batch with 847.
TEST_F(RfcFtletTest, DescriptorsByBatchedCall10) {
  init_rbc_system();
  init_rfc_btlet();   // the descriptors' reply handler
  set_rbc_fn(
      RBC_GET_FTLET,
      [](int node, const uint8_t *arg, uint8_t *reply) {
        ensure_worker_sto();
        return on_rbc_get_ftlet(node, arg, reply);
      },
      20);
  Store *empty = fresh(83), *used = fresh(84);
  ASSERT_EQ(ins(used, "ALPHA", 1), 0);
  const uint16_t nodes[] = {1, 1, 1};
  const uint32_t stores[] = {used->store_no, empty->store_no, used->store_no};
  std::vector<std::vector<uint8_t>> out;
  ASSERT_EQ(CALL_ERR(rbc_get_lets(RBC_GET_FTLET, nodes, stores, 3, 0, out)), CallErr(0, 0));
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    uint8_t *d = get_ftlet_info(1, stores[i]);
    EXPECT_EQ(out[i], std::vector<uint8_t>(d, d + ft_desc_len(d))) << i;
    mc_free(mc_owner(d), d);
  }
  EXPECT_EQ(ft_desc_gsto(out[1].data()), 83u);
  EXPECT_EQ(ft_desc_gsto(out[0].data()), 84u);
  const uint32_t missing[] = {empty->store_no, 0x7FFF0};
  EXPECT_EQ(CALL_ERR(rbc_get_lets(RBC_GET_FTLET, nodes, missing, 2, 0, out)).second, 847);
}
