// The filling of one slot's pieces by the merge build, over real stores of
// this node and the build pipe to it: the sentinel first in the slot's
// head, one leaf row per key and window of 64 positions, a new piece once
// a piece got its share of the chunk, whose descriptor (in the index's
// list) carries the first key written into it, and a slot without rows
// whose head stays unformatted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rpc_bmp_build.h"
#include "stmt/ddl/bmp_build.h"
#include "storage/bmp/bmp.h"
#include "storage/btree/bt_idx.h"
#include "storage/store/store.h"
#include "tests/cluster/gchain_env.h"
#include "tests/storage/bmp_env.h"

namespace {

struct CtlRow {
  std::string key;
  int64_t base;
  uint64_t bits;
};

class BldBmpCtlTest : public ::testing::Test {
 protected:
  static constexpr int kSlots = 2;
  void SetUp() override {
    init_gcall_system();
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_BUILD_BMP, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_bmp(p);
    });
    for (int k = 0; k < kSlots; ++k) {
      ZM_OK(parts_[k].head_gsto_no = create_gstore(11, 1, 0, 0, 0));
      lists_[k].head_gsto_no = parts_[k].head_gsto_no;
    }
    bt_.def.field_num = 1;
    bt_.types = bt_test::kRaw;
    bt_.lists = lists_;
    bt_.list_num = kSlots;
    bt_.mem = curr_mem();
    idx_.key_num = 1;
    idx_.bt_idx = &bt_;
    idx_.idx_partis = parts_;
    idx_.parti_num = kSlots;
    idx_.subparti_num = 1;
  }
  void TearDown() override {
    for (BtParti &l : lists_) free_btlet_list(&l);
    set_rpc_code_fn(RPC_BUILD_BMP, nullptr);
  }

  Store *store_of(uint32_t g) { return get_store(env_.entry(g).store_no[0]); }
  // The pieces of slot k: global store numbers, head first.
  std::vector<uint32_t> chain(int k) {
    std::vector<uint32_t> v;
    for (uint32_t g = parts_[k].head_gsto_no; g != 0; g = env_.entry(g).next_no) v.push_back(g);
    return v;
  }
  // Every leaf row of a piece in chain order, the sentinel as key "<min>".
  std::vector<CtlRow> rows_of(uint32_t g) {
    std::vector<CtlRow> out;
    Store *s = store_of(g);
    for (int blk = 1, n = 0; blk >= 1 && n < blks_per_chunk(); ++n) {
      auto img = bmp_test::bmp_blk_img(s, blk);
      const Block *b = (const Block *)img.data();
      for (int i = 0; i < blk_slot_num(b); ++i) {
        int len = 0;
        const uint8_t *r = blk_get_tup(b, i, &len);
        uint64_t bits;
        memcpy(&bits, r + 8, 8);
        if (bmp_is_min(bmp_leaf_key(r))) {
          out.push_back({"<min>", bmp_row_pos(r), bits});
          continue;
        }
        int cl = 0;
        const uint8_t *c = bmp_key_field(bmp_leaf_key(r), 0, 1, &cl);
        out.push_back({std::string((const char *)c, (size_t)cl), bmp_row_pos(r), bits});
      }
      blk = blk_next(b);
    }
    return out;
  }
  // Feeds (key, position) rows in order into a slot's filler.
  static void feed(BldBmpCtl &ctl, const std::vector<std::pair<std::string, int64_t>> &rows) {
    for (auto &[k, p] : rows) {
      auto r = bmp_test::bmp_row1(p, k);
      ctl.insert_irow(r.data());
    }
  }

  GcEnv env_;
  IdxParti parts_[kSlots]{};
  BtParti lists_[kSlots]{};
  BtIdx bt_{};
  Index idx_{};
};

TEST_F(BldBmpCtlTest, OnePiece_SentinelFirstThenOneRowPerKeyAndWindow) {
  std::vector<std::pair<std::string, int64_t>> in;
  for (int p = 0; p < 64; ++p) in.push_back({"a", p});
  in.push_back({"a", 64});
  in.push_back({"a", 200});
  in.push_back({"a", 201});
  in.push_back({"b", 5});  // same window as a's first, another key
  in.push_back({"b", 130});
  in.push_back({"b", 131});
  in.push_back({"b", 191});
  in.push_back({"c", 63});
  uint32_t empty_head = parts_[1].head_gsto_no;
  int32_t hot_before = store_of(empty_head)->hot_blk_no;
  ASSERT_LT(hot_before, 0) << "a new slot's head is not formatted yet";
  {
    BldBmpCtl ctl(&idx_, 0);
    feed(ctl, in);
    ctl.finish();
    EXPECT_EQ(ctl.rows(), (int64_t)in.size());
    BldBmpCtl none(&idx_, 1);
    none.finish();
    EXPECT_EQ(none.rows(), 0);
  }
  ASSERT_EQ(chain(0).size(), 1u) << "a few rows stay in the head";
  auto got = rows_of(chain(0)[0]);
  std::vector<CtlRow> want = {{"<min>", -1, 0},
                              {"a", 0, ~0ull},
                              {"a", 64, 1ull},
                              {"a", 192, (1ull << 8) | (1ull << 9)},
                              {"b", 0, 1ull << 5},
                              {"b", 128, (1ull << 2) | (1ull << 3) | (1ull << 63)},
                              {"c", 0, 1ull << 63}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << i;
    EXPECT_EQ(got[i].base, want[i].base) << i;
    EXPECT_EQ(got[i].bits, want[i].bits) << i;
  }
  EXPECT_EQ(lists_[0].let_num, 0) << "the head is in the list already: nothing appended";

  Store *e = store_of(empty_head);
  EXPECT_EQ(e->hot_blk_no, hot_before) << "a slot without rows leaves its head as it was";
  EXPECT_EQ(bmplet_get_irow_num(e), 0u);
  EXPECT_EQ(chain(1).size(), 1u);
  EXPECT_EQ(lists_[1].let_num, 0);
}

TEST_F(BldBmpCtlTest, FullPiece_NextPieceIsDescribedByItsFirstKey) {
  // Long distinct keys, so a piece's share of the chunk is reached after
  // some hundreds of rows; each key cut between two rows of other keys.
  const int n = 3000;
  std::vector<std::pair<std::string, int64_t>> in;
  for (int i = 0; i < n; ++i) in.push_back({bmp_test::bmp_pad_key_r(i, 400), 3 * (int64_t)i});
  {
    BldBmpCtl ctl(&idx_, 0);
    feed(ctl, in);
    ctl.finish();
  }
  auto pieces = chain(0);
  ASSERT_GE(pieces.size(), 3u) << "about 1,500 rows of 400 bytes per piece's share";
  ASSERT_EQ(lists_[0].let_num, (int)pieces.size() - 1) << "each new piece joined the index's list";
  std::vector<std::string> all;
  int64_t bytes_before_cut = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    auto rows = rows_of(pieces[k]);
    ASSERT_FALSE(rows.empty()) << k;
    EXPECT_EQ(rows[0].key == "<min>", k == 0) << "the sentinel only in the head, first: " << k;
    if (k > 0) {
      const uint8_t *d = (const uint8_t *)lists_[0].lets[k - 1];
      EXPECT_EQ(bmp_desc_gsto(d), pieces[k]) << k;
      int cl = 0;
      const uint8_t *c = bmp_key_field(bmp_desc_key(d), 0, 1, &cl);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(std::string((const char *)c, (size_t)cl), rows[0].key) << "descriptor of piece " << k;
    }
    if (k == 0) bytes_before_cut = (int64_t)(rows.size() - 1) * (BMP_LROW_HEAD + 2 + (int)in[0].first.size());
    for (auto &r : rows)
      if (r.key != "<min>") all.push_back(r.key);
  }
  EXPECT_GE(bytes_before_cut, g_chunk_size * 3 / 5 - (BMP_LROW_HEAD + 2 + 408)) << "the head took its share";
  EXPECT_LT(bytes_before_cut, g_chunk_size * 3 / 5 + (BMP_LROW_HEAD + 2 + 408));
  ASSERT_EQ(all.size(), (size_t)n) << "every key once, over all pieces";
  for (int i = 0; i < n; ++i) ASSERT_EQ(all[(size_t)i], in[(size_t)i].first) << i;
}

}  // namespace
