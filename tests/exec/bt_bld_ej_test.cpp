// The staged B-tree build's merge and tablet writer, without stages:
// sources as lists of key rows, tablets into a recording sink. The merged
// order against a full sort of every row, the leader keeping its lead on
// equal keys and a source put back behind its equals, empty sources, the
// leading-NULL rule, the 1,024-byte bound, the first tablet's minimum row,
// the cut at the byte bound and the unique check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "common/types_init.h"
#include "exec/stages/bt_bld_ej.h"
#include "storage/btree/btlet.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

using BbBytes = std::vector<uint8_t>;
using BbOptI = std::optional<int32_t>;
using BbOptS = std::optional<std::string>;

// A key row of INTEGER keys (nullopt: NULL) and the position.
BbBytes bb_krow_i(const std::vector<BbOptI> &keys, int64_t pos) {
  std::vector<ZMVar> v(keys.size() + 1, ZMVar{});
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i]) var_set_scalar<int32_t>(&v[i], *keys[i]);
    else var_set_null(&v[i]);
  var_set_scalar<int64_t>(&v.back(), pos);
  int len = 0;
  SRow *r = make_srow(v.data(), (int)v.size(), len);
  BbBytes out((const uint8_t *)r, (const uint8_t *)r + len);
  mc_free(mc_owner(r), r);
  return out;
}

// A key row of one text key.
BbBytes bb_krow_s(const BbOptS &key, int64_t pos) {
  ZMVar v[2]{};
  if (key) {
    v[0].data.ptr = (void *)key->data();
    v[0].len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)key->size();
  } else {
    var_set_null(&v[0]);
  }
  var_set_scalar<int64_t>(&v[1], pos);
  int len = 0;
  SRow *r = make_srow(v, 2, len);
  BbBytes out((const uint8_t *)r, (const uint8_t *)r + len);
  mc_free(mc_owner(r), r);
  return out;
}

struct BbMerged {
  std::vector<BbBytes> lrows;
  std::vector<int64_t> pos() const {
    std::vector<int64_t> p;
    for (const BbBytes &r : lrows) p.push_back(bt_lrow_pos(r.data()));
    return p;
  }
};

BbMerged bb_merge(const std::vector<std::vector<BbBytes>> &srcs, const BtBuildKeys &keys) {
  XVector<IdxSrc> v;
  for (size_t i = 0; i < srcs.size(); ++i) v.add(IdxSrc{(int32_t)i + 1, nullptr});
  std::vector<size_t> at(srcs.size(), 0);
  BbMerged m;
  bt_merge_srcs(
      v, (int)srcs.size(), keys,
      [&](int input) -> const uint8_t * {
        size_t s = (size_t)input - 1;
        return at[s] < srcs[s].size() ? srcs[s][at[s]++].data() : nullptr;
      },
      [&](const uint8_t *lrow) { m.lrows.emplace_back(lrow, lrow + bt_lrow_len(lrow)); });
  return m;
}

class BtBldMergeTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  ThdScope thd_;
  uint8_t i4_[2] = {TID_I4, TID_I4};
  BtBuildKeys one_{1, i4_, true};
  BtBuildKeys two_{2, i4_, true};
};

}  // namespace

// Random sorted sources (repeats across and within them, a few empty)
// merge into the order of one sort of all their rows; a single source
// comes out as it went in.
TEST_F(BtBldMergeTest, MergedOrderIsTheSortedUnion) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 3, 4, 9, 40}) {
    std::vector<std::vector<BbBytes>> srcs((size_t)n);
    std::vector<std::pair<int32_t, int64_t>> all;
    int64_t pos = 1;
    for (int s = 0; s < n; ++s) {
      int rows = rng() % 5 == 0 ? 0 : (int)(rng() % 60);
      std::vector<int32_t> ks;
      for (int i = 0; i < rows; ++i) ks.push_back((int32_t)(rng() % 50) - 25);
      std::sort(ks.begin(), ks.end());
      for (int32_t k : ks) {
        srcs[(size_t)s].push_back(bb_krow_i({k}, pos));
        all.push_back({k, pos++});
      }
    }
    BbMerged m = bb_merge(srcs, one_);
    ASSERT_EQ(m.lrows.size(), all.size()) << n;
    std::vector<int32_t> got, want;
    for (const BbBytes &r : m.lrows) {
      int len = 0;
      const uint8_t *c = bt_key_col(bt_leaf_key(r.data()), 0, 1, &len);
      ASSERT_TRUE(c != nullptr && len == 4);
      int32_t k;
      memcpy(&k, c, 4);
      got.push_back(k);
    }
    for (auto &[k, p] : all) want.push_back(k);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << n << " sources";
    if (n == 1) {
      std::vector<int64_t> in;
      for (auto &[k, p] : all) in.push_back(p);
      EXPECT_EQ(m.pos(), in);
    }
  }
}

// On equal keys the leading source keeps leading (its rows are not
// interleaved with another's); a source whose next row is above the next
// source's is put back behind every source whose row equals its own.
TEST_F(BtBldMergeTest, EqualKeysLeaderKeepsLeadAndPutBackGoesBehindEquals) {
  {
    // Two sources of three and two equal keys: one run each.
    BbMerged m = bb_merge({{bb_krow_i({7}, 1), bb_krow_i({7}, 2), bb_krow_i({7}, 3)}, {bb_krow_i({7}, 11), bb_krow_i({7}, 12)}}, one_);
    std::vector<int64_t> p = m.pos();
    std::vector<int64_t> a{1, 2, 3, 11, 12}, b{11, 12, 1, 2, 3};
    EXPECT_TRUE(p == a || p == b) << ::testing::PrintToString(p);
  }
  for (int others : {1, 2, 3, 6}) {
    // Source 1 starts lowest; its next key equals the later sources' but
    // is above source 2's: put back, it goes behind every equal source.
    std::vector<std::vector<BbBytes>> srcs{{bb_krow_i({1}, 100), bb_krow_i({5}, 101)}, {bb_krow_i({3}, 300)}};
    for (int s = 0; s < others; ++s) srcs.push_back({bb_krow_i({5}, 200 + s)});
    srcs.push_back({bb_krow_i({9}, 900)});
    std::vector<int64_t> p = bb_merge(srcs, one_).pos();
    ASSERT_EQ(p.size(), (size_t)others + 4);
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[1], 300);
    EXPECT_EQ(p[(size_t)others + 2], 101) << others << ": " << ::testing::PrintToString(p);
    EXPECT_EQ(p.back(), 900);
  }
  // Not above the next source: the leader stays in front.
  std::vector<int64_t> p = bb_merge({{bb_krow_i({1}, 100), bb_krow_i({5}, 101)}, {bb_krow_i({5}, 200)}}, one_).pos();
  EXPECT_EQ(p, (std::vector<int64_t>{100, 101, 200}));
}

// Sources without rows (first, between and last) are exhausted at once.
TEST_F(BtBldMergeTest, EmptySourcesAddNothing) {
  BbMerged m = bb_merge({{}, {bb_krow_i({2}, 1), bb_krow_i({4}, 2)}, {}, {bb_krow_i({3}, 3)}, {}}, one_);
  EXPECT_EQ(m.pos(), (std::vector<int64_t>{1, 3, 2}));
  EXPECT_TRUE(bb_merge({{}, {}}, one_).lrows.empty());
  EXPECT_TRUE(bb_merge({}, one_).lrows.empty());
}

// A plain first key holding NULL gives no entry; an expression first key
// holding NULL does; a NULL later key gets a negative offset and NULLs
// sort above every value.
TEST_F(BtBldMergeTest, NullKeys) {
  // Each source in the pieces' order: (1,4) < (1,5) < (1,NULL) < (NULL,..).
  std::vector<std::vector<BbBytes>> srcs{{bb_krow_i({1, 5}, 2), bb_krow_i({1, BbOptI{}}, 1), bb_krow_i({BbOptI{}, 3}, 3)},
                                       {bb_krow_i({1, 4}, 4), bb_krow_i({BbOptI{}, 1}, 5)}};
  BbMerged plain = bb_merge(srcs, two_);
  EXPECT_EQ(plain.pos(), (std::vector<int64_t>{4, 2, 1}));
  const BbBytes &r = plain.lrows[2];
  EXPECT_EQ(bt_lrow_len(r.data()), 10 + 4 + 4);
  EXPECT_GT(bt_rd16(r.data(), 10), 0);
  EXPECT_EQ(bt_rd16(r.data(), 12), -(10 + 4 + 4));
  BtBuildKeys expr = two_;
  expr.skip_null_first = false;
  BbMerged kept = bb_merge(srcs, expr);
  ASSERT_EQ(kept.lrows.size(), 5u);
  EXPECT_EQ(bt_rd16(kept.lrows[3].data(), 10), -14);
  EXPECT_EQ(bt_rd16(kept.lrows[4].data(), 10), -14);
}

// A leaf row of 1,024 bytes is built, one of 1,025 raises 15; a key row
// that is not the keys and an 8-byte position raises 570.
TEST_F(BtBldMergeTest, LeafRowBoundAndMalformedKeyRow) {
  uint8_t raw[1] = {0};
  BtBuildKeys text{1, raw, true};
  MemCtx *m = curr_mem();
  BbBytes ok = bb_krow_s(std::string(1024 - 12, 'x'), 7);
  uint8_t *lr = make_bt_lrow_of(ok.data(), text, m);
  ASSERT_NE(lr, nullptr);
  EXPECT_EQ(bt_lrow_len(lr), 1024);
  EXPECT_EQ(bt_lrow_pos(lr), 7);
  mc_free(m, lr);
  BbBytes big = bb_krow_s(std::string(1024 - 11, 'x'), 7);
  int no = 0;
  try {
    make_bt_lrow_of(big.data(), text, m);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, ERR_IDX_DATA);
  clear_error();
  no = 0;
  try {
    make_bt_lrow_of(ok.data(), two_, m);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, 570);
  clear_error();
}

namespace {

// Records what the writer does: per tablet whether it is the head, the
// first row it was opened with, and its rows.
class BbRecSink : public BtTabletSink {
 public:
  struct Tab {
    bool first;
    BbBytes opened_with;
    std::vector<BbBytes> rows;
    bool closed = false;
  };
  std::vector<Tab> tabs;
  void open(bool first, const uint8_t *row) override {
    EXPECT_TRUE(tabs.empty() || tabs.back().closed) << "a tablet opened over an open one";
    tabs.push_back(Tab{first, BbBytes(row, row + bt_lrow_len(row)), {}});
  }
  void put(const uint8_t *row, int len) override {
    EXPECT_EQ(bt_lrow_len(row), len);
    tabs.back().rows.emplace_back(row, row + len);
  }
  void close() override { tabs.back().closed = true; }
};

BbBytes bb_lrow_i(const BtBuildKeys &k, const std::vector<BbOptI> &keys, int64_t pos) {
  BbBytes kr = bb_krow_i(keys, pos);
  uint8_t *r = make_bt_lrow_of(kr.data(), k, curr_mem());
  BbBytes out(r, r + bt_lrow_len(r));
  mc_free(curr_mem(), r);
  return out;
}

}  // namespace

// Tablets: the head starts with the 12-byte minimum row; one is closed
// once the bound was reached and the next starts with the row that did
// not fit; nothing is opened without rows.
TEST_F(BtBldMergeTest, TabletsCutAtTheBoundAndHeadStartsWithMinimumRow) {
  BbRecSink sink;
  const int row_len = 10 + 2 + 4;
  {
    BtTabletWriter w(&sink, 12 + 3 * row_len, one_, false);
    w.flush();
    EXPECT_TRUE(sink.tabs.empty());
    for (int i = 0; i < 8; ++i) w.insert_irow(bb_lrow_i(one_, {i}, 100 + i).data());
    w.flush();
    EXPECT_EQ(w.rows(), 8);
  }
  ASSERT_EQ(sink.tabs.size(), 3u);
  EXPECT_TRUE(sink.tabs[0].first);
  EXPECT_FALSE(sink.tabs[1].first);
  const BbBytes &min = sink.tabs[0].rows[0];
  ASSERT_EQ(min.size(), (size_t)BT_MIN_LROW_LEN);
  EXPECT_EQ(bt_lrow_pos(min.data()), -1);
  EXPECT_TRUE(bt_lrow_is_min(min.data()));
  // 12 + 3 x 16 bytes reach the bound; a later tablet has no minimum row.
  EXPECT_EQ(sink.tabs[0].rows.size(), 4u);
  EXPECT_EQ(sink.tabs[1].rows.size(), 4u);
  EXPECT_EQ(sink.tabs[2].rows.size(), 1u);
  EXPECT_EQ(bt_lrow_pos(sink.tabs[1].opened_with.data()), 103);
  EXPECT_EQ(bt_lrow_pos(sink.tabs[1].rows[0].data()), 103);
  for (const auto &t : sink.tabs) EXPECT_TRUE(t.closed);
}

// A unique index refuses two rows with equal keys, NULL later keys equal
// too; distinct keys and a non-unique index pass.
TEST_F(BtBldMergeTest, UniqueRefusesEqualNeighbours) {
  struct Case {
    std::vector<std::vector<BbOptI>> keys;
    bool unique;
    int err;
  };
  const std::vector<Case> cases = {
      {{{1, 1}, {1, 2}, {2, 1}}, true, 0},
      {{{1, 1}, {1, 1}}, true, ERR_DUP_VAL_ON_INDEX},
      {{{1, BbOptI{}}, {1, BbOptI{}}}, true, ERR_DUP_VAL_ON_INDEX},
      {{{1, 1}, {1, 1}}, false, 0},
  };
  for (const Case &c : cases) {
    BbRecSink sink;
    BtTabletWriter w(&sink, 1 << 20, two_, c.unique);
    int err = 0;
    try {
      int64_t p = 1;
      for (const auto &k : c.keys) w.insert_irow(bb_lrow_i(two_, k, p++).data());
      w.flush();
    } catch (ZMEx &e) {
      err = e.no;
      clear_error();
    }
    EXPECT_EQ(err, c.err) << ::testing::PrintToString(c.keys.size()) << " unique " << c.unique;
  }
}
