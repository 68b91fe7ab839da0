// Remote R-tree piece calls to this node against real rtlets: the entry
// insert (a 40-byte run, anything else 570; a store not here 847 at level
// 7); the 40-byte record of call 58; the split by call 101 (the record of
// `second`: its number and 36 zero bytes; every entry kept once; the full
// rtlet then 1132); the split over build pipe 27 and its receiver's
// refusals (a block count above what a block holds 570, blocks past the
// chunk 47, a store not here 847 at level 7); the registration without a
// mirror.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_rtlet.h"
#include "cluster/remote/rpc_rt_build.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/rt_env.h"
#include "text/charset.h"

using namespace rt_test;

// Runs the R-tree piece calls and the build pipe from a test thread to node 1, which is this same
// node, so sender and receiver work on the same stores. The receivers run on workers, so the
// fixture puts a wrapper around each that sets up the worker's storage state first. The tests fill
// a store with numbered entries, split it into two empty ones and compare full walks taken before
// and after. The last test also drives the pipe's receiver by hand with counts the normal sender
// is not used to produce.
void restore_msg_env();   // pipe_test.cpp

namespace {

// The receivers that were registered before the wrapper took their place, indexed by call code.
// SetUp must save an entry before it installs rtl_wrapped for that code, or the wrapper would end
// up calling itself.
RfcFn rtl_real[RFC_CODE_NUM];
void rtl_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  rtl_real[call_code(req)](req);
}
constexpr int kRtlCodes[] = {58, 101, 102};

class RfcRtletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);
    (void)cs;
    init_rpc_system(2047);
    init_rfc_rtlet();
    for (int c : kRtlCodes) {
      rtl_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, rtl_wrapped);
    }
    // The pipe's wrapper names its receiver directly, so nothing has to be saved first. The lambda
    // captures nothing and can therefore serve as a plain function pointer.
    set_rpc_code_fn(RPC_BUILD_RT, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_rt(p);
    });
  }
  void TearDown() override {
    for (int c : {58, 100, 101, 102}) set_rfc_fn(c, nullptr);
    set_rpc_code_fn(RPC_BUILD_RT, nullptr);
  }
  // An empty rtlet store: no root, no block in use.
  Store *new_store(uint32_t gsto) {
    Store *s = heap_.new_store(STO_MAJOR, gsto);
    s->root_blk_no = -1;
    s->hot_blk_no = -1;
    return s;
  }
  // The rectangle is derived from p and p is stored with it, so p alone identifies an entry in
  // later walks.
  static int ins(Store *s, int64_t p) { return rfc_rtlet_insert(1, s->store_no, RtLRow{rt_rect_of(p), p}); }
  // A multiset keeps duplicates, so an entry copied twice by a split shows up as a difference. The
  // message reads errs[0] only when the check fails, when errs is not empty.
  static std::multiset<int64_t> all_of(const Store *s) {
    std::vector<std::string> errs;
    auto v = rt_walk(s, errs);
    EXPECT_TRUE(errs.empty()) << errs[0];
    return v;
  }
  Store *filled(uint32_t gsto, int n) {
    Store *s = new_store(gsto);
    for (int64_t p = 1; p <= n; ++p) EXPECT_EQ(ins(s, p), 0) << p;
    return s;
  }

  // Members are built in declaration order, so the call environment is up before the heap and
  // transaction environments below.
  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  heap_test::HeapTxSystem tx_;
};

// Starts at 4 because the first four bytes hold the number.
bool rtl_zero_tail(const uint8_t *d) {
  for (int i = 4; i < RTLET_DESC_LEN; ++i)
    if (d[i]) return false;
  return true;
}

}  // namespace

TEST_F(RfcRtletTest, Insert_FortyByteEntriesOnly) {
  Store *s = new_store(50);
  for (int64_t p = 1; p <= 30; ++p) ASSERT_EQ(ins(s, p), 0);
  EXPECT_EQ(all_of(s).size(), 30u);
  EXPECT_EQ(rt_search(s, {rt_rect_of(7)}).size() >= 1, true);
  // The client function takes a whole RtLRow, so wrong lengths need a request built by hand.
  for (uint32_t len : {39u, 41u, 0u}) {
    std::vector<uint8_t> run(len, 0);
    CallErr e = CALL_ERR(MsgHold(rfc_call_with(1, RFC_RTLET_INSERT, [&](MsgBuff **w) {
      msg_put_ui4(w, s->store_no);
      msg_put_data(w, run.data(), len);
    })));
    EXPECT_EQ(e, CallErr(3, 570)) << len;
  }
  EXPECT_EQ(CALL_ERR(rfc_rtlet_insert(1, 0x7FFF0, RtLRow{rt_rect_of(1), 1})), CallErr(7, 847));
  set_store_state(s->store_no, STO_MIRROR);
  EXPECT_EQ(ins(s, 99), 1132);
}

TEST_F(RfcRtletTest, InfoAndSplitByCall101) {
  Store *from = filled(90, 2000);
  uint8_t *info = rfc_get_rtlet_info(1, from->store_no);
  EXPECT_EQ(rtlet_gsto(info), 90u);
  EXPECT_TRUE(rtl_zero_tail(info));
  mc_free(mc_owner(info), info);
  EXPECT_EQ(CALL_ERR(rfc_get_rtlet_info(1, 0x7FFF0)).second, 847);

  // The walk must come before the split, since its result is what the two halves are measured
  // against.
  auto before = all_of(from);
  Store *lo = new_store(90), *hi = new_store(91);
  GStore first = one_copy_entry(90, lo->store_no), second = one_copy_entry(91, hi->store_no);
  uint8_t *d = rfc_split_rtlet(1, from->store_no, first, second);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(rtlet_gsto(d), 91u);
  EXPECT_TRUE(rtl_zero_tail(d)) << "36 zero bytes after the number";
  auto a = all_of(lo), b = all_of(hi);
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
  // With both halves merged, a lost entry leaves 1999 values and a doubled one 2001, so equality
  // with the 2000 from before rules out both.
  a.insert(b.begin(), b.end());
  EXPECT_EQ(a, before);
  EXPECT_EQ(rfc_reg_split_rtlet(5, 77, 3, 0, 90, d, first, second), 0u) << "no mirror master: nothing sent";
  // The caller owns the returned record and frees it here, after the registration has used it.
  mc_free(mc_owner(d), d);
  EXPECT_EQ(ins(from, 5000), 1132) << "the full rtlet takes no more entries";
  EXPECT_EQ(ins(hi, 5000), 0);
}

TEST_F(RfcRtletTest, SplitOverBuildPipe27_AndItsRefusals) {
  Store *from = filled(95, 2000);
  auto before = all_of(from);
  Store *lo = new_store(95), *hi = new_store(96);
  uint8_t *d = nullptr;
  // The assignment sits inside CALL_ERR so that a raised error becomes a pair to compare; (0, 0)
  // means nothing was raised.
  ASSERT_EQ(CALL_ERR(d = split_rtlet_pipes(from->store_no, one_copy_entry(95, lo->store_no),
                                            one_copy_entry(96, hi->store_no), true)),
            CallErr(0, 0));
  EXPECT_EQ(rtlet_gsto(d), 96u);
  EXPECT_TRUE(rtl_zero_tail(d));
  mc_free(mc_owner(d), d);
  auto a = all_of(lo), b = all_of(hi);
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
  a.insert(b.begin(), b.end());
  EXPECT_EQ(a, before);
  EXPECT_EQ(ins(from, 5000), 1132);
  EXPECT_EQ(ins(lo, 5000), 0) << "a loaded half takes entries";

  // The receiver by hand: `blocks` records of `count` entries.
  auto stream = [&](uint32_t sto, int blocks, int count) {
    RpcPipe *p = rpc_build_rt(1, sto, true);
    std::vector<RtLRow> es((size_t)count);
    for (int i = 0; i < count; ++i) es[(size_t)i] = RtLRow{rt_rect_of(i + 1), i + 1};
    CallErr err = CALL_ERR({
      for (int b = 0; b < blocks; ++b) {
        rpc_send_val<uint16_t>(p, (uint16_t)count);
        rpc_send(p, es.data(), count * RT_LROW);
      }
      rpc_send_val<int16_t>(p, 0);
      rpc_flush(p);
      (void)rpc_read_val<int16_t>(p);
    });
    // A pipe whose stream failed is aborted; only a completed exchange is stopped normally.
    if (err.second)
      rpc_abort(p);
    else
      rpc_stop(p);
    return err;
  };
  // Whole rows that fit after the block's head; the division drops any remainder, so cap + 1 rows
  // cannot fit.
  int cap = (g_blk_size - RT_HEAD) / RT_LROW;
  struct Case {
    const char *what;
    bool store_here;
    int blocks, count;
    CallErr want;
  } cases[] = {
      {"two full blocks", true, 2, cap, {0, 0}},
      {"a count above a block's room", true, 1, cap + 1, {3, 570}},
      {"more blocks than the chunk holds", true, blks_per_chunk(), 1, {3, 47}},
      {"store not here", false, 1, 1, {7, 847}},
  };
  for (const Case &c : cases) {
    // Each case gets its own empty store, so blocks loaded by an earlier case do not count toward
    // the chunk limit.
    uint32_t sto = c.store_here ? new_store(97)->store_no : 0x7FFF0;
    EXPECT_EQ(stream(sto, c.blocks, c.count), c.want) << c.what;
  }
}
