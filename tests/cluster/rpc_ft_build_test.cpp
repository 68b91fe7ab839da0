// The full-text build pipe (code 28) on this node: a full ftlet split over
// it into two new stores by whole leaf blocks, every row in one of them in
// order, the descriptor naming the second part's first row; a row that is
// no ftlet row is refused with 570.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rpc_ft_build.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"

void restore_msg_env();   // pipe_test.cpp

namespace {

class RpcFtBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);
    (void)cs;
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_BUILD_FT, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_ft(p);
    });
  }
  void TearDown() override { set_rpc_code_fn(RPC_BUILD_FT, nullptr); }
  Store *new_store(uint32_t gsto) { return heap_.new_store(STO_MAJOR, gsto); }
  static GStore entry(uint32_t gsto, uint32_t store_no) { return one_copy_entry(gsto, store_no); }
  // The leaf rows of the chain as (word, first item) pairs.
  static std::vector<std::pair<std::string, int64_t>> rows_of(Store *s) {
    std::vector<std::pair<std::string, int64_t>> v;
    std::vector<int64_t> all;
    for (int b = 1; b > 0;) {
      Buffer *buf = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + b), 1, 0);
      for (int i = 0; i < blk_slot_num(buf->data); ++i) {
        int len = 0;
        const uint8_t *r = blk_get_tup(buf->data, i, &len);
        v.emplace_back(std::string((const char *)ft_lrow_word(r), (size_t)ft_lrow_wlen(r)),
                       ft_lrow_items(r) ? ft_item_pos(r, 0) : -1);
      }
      b = blk_next(buf->data);
      unlock_buff(buf, 1, false);
    }
    return v;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  heap_test::HeapTxSystem tx_;
};

TEST_F(RpcFtBuildTest, SplitOverPipes_HalvesByWholeBlocks) {
  Store *from = new_store(95);
  get_ftlet_info(0, from->store_no);
  std::mt19937 rng(7);
  std::string pad(200, 'f');
  for (int i = 1; i <= 1500; ++i) {
    std::string w = std::to_string(rng() % 400) + pad;
    Word wd{};
    wd.text = (const uint8_t *)w.data();
    wd.len = (uint16_t)w.size();
    wd.count = 1;
    ASSERT_EQ(ftlet_insert_item(from, &wd, i), 0);
  }
  auto before = rows_of(from);
  Store *lo = new_store(95), *hi = new_store(96);
  uint8_t *d = nullptr;
  ASSERT_EQ(CALL_ERR(d = split_ftlet_pipes(from->store_no, entry(95, lo->store_no), entry(96, hi->store_no))),
            CallErr(0, 0));
  ASSERT_NE(d, nullptr);
  auto a = rows_of(lo), b = rows_of(hi);
  EXPECT_GE(a.size() * 2, before.size()) << "the block that reaches half goes to the first part";
  ASSERT_FALSE(b.empty());
  auto joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(joined, before);
  uint32_t g;
  uint16_t wl;
  memcpy(&g, d, 4);
  memcpy(&wl, d + 4, 2);
  EXPECT_EQ(g, 96u);
  EXPECT_EQ(std::string((const char *)d + 6, wl), b[0].first);
  EXPECT_EQ(lo->root_blk_no, 0);
  EXPECT_EQ(hi->root_blk_no, 0);
  std::vector<int64_t> pa, pb, pf;
  ftlet_get_rowposs(lo, (const uint8_t *)"", 0, pa);
  ftlet_get_rowposs(hi, (const uint8_t *)"", 0, pb);
  ftlet_get_rowposs(from, (const uint8_t *)"", 0, pf);
  EXPECT_EQ(pa.size() + pb.size(), pf.size());

  // A row whose length field claims more than it carries.
  Store *bad = new_store(97);
  std::vector<uint8_t> row(16, 0);
  ft_make_lrow((const uint8_t *)"abcd", 4, 1, 1, row.data());
  row[0] = (uint8_t)(row[0] + 1);   // two items claimed, one carried
  RpcPipe *p = rpc_build_ft(1, bad->store_no, true);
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

}  // namespace
