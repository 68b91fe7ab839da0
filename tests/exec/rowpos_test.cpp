// Row-position vectors: the shared quicksort against std::sort and its
// pivot rotation, signed order, adjacent de-duplication, the three set
// operations with repeated values, the LPos union and order, and the
// conversion of global positions over a made-up two-node cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "common/test_dir.h"
#include "exec/scan/rowpos.h"
#include "tests/cluster/gstore_env.h"
#include "tests/cluster/one_copy.h"

namespace {

RowPosTab vec(const std::vector<int64_t> &xs) {
  RowPosTab v;
  for (int64_t x : xs) v.push_back(x);
  return v;
}
std::vector<int64_t> items(const RowPosTab &v) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v[i]);
  return out;
}

class RowPosTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

}  // namespace

TEST_F(RowPosTest, QuickSortMatchesStdSortAcrossPages) {
  std::mt19937_64 rng(7);
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 1024u, 1025u, 5000u}) {
    for (int dup_mod : {0, 5}) {
      std::vector<int64_t> xs(n);
      for (auto &x : xs) x = dup_mod ? (int64_t)(rng() % dup_mod) : (int64_t)rng();
      RowPosTab v = vec(xs);
      sort_rowpos_tab(v);
      std::sort(xs.begin(), xs.end());
      EXPECT_EQ(items(v), xs) << n << " " << dup_mod;
      v.release();
    }
  }
  // Full signed order: 0x100 after 0xFF, a temporary store's (negative)
  // position first.
  RowPosTab v = vec({0x100, (int64_t)0xC000000100000001ull, 0xFF});
  sort_rowpos_tab(v);
  EXPECT_EQ(items(v), (std::vector<int64_t>{(int64_t)0xC000000100000001ull, 0xFF, 0x100}));
  v.release();
}

TEST_F(RowPosTest, PivotRotatesHalfThreeQuartersQuarter) {
  RowPosTab v = vec({9, 8, 7, 6, 5, 4, 3, 2, 1});
  int pivot = 2;
  QuickSort(v, 0, 8, pivot);
  EXPECT_EQ(items(v), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_GE(pivot, 1);
  EXPECT_LE(pivot, 3);
  // One partition step moves the state 2 -> 3, a second 3 -> 1.
  RowPosTab two = vec({2, 1});
  pivot = 2;
  QuickSort(two, 0, 1, pivot);
  EXPECT_EQ(pivot, 3);
  QuickSort(two, 0, 1, pivot);
  EXPECT_EQ(pivot, 1);
  // lo >= hi does nothing, not even to the state.
  QuickSort(two, 1, 1, pivot);
  EXPECT_EQ(pivot, 1);
  v.release();
  two.release();
}

TEST_F(RowPosTest, DistinctIsAdjacentOnly) {
  RowPosTab v = vec({5, 5, 7, 5});
  distinct_rowpos_tab(v);
  EXPECT_EQ(items(v), (std::vector<int64_t>{5, 7, 5}));
  v.release();
}

TEST_F(RowPosTest, SetOperations) {
  struct Case {
    std::vector<int64_t> a, b, inter, uni, minus;
  };
  const Case cases[] = {
      {{1, 1, 2}, {1, 3}, {1}, {1, 1, 2, 3}, {2}},
      {{4}, {}, {}, {4}, {4}},
      {{}, {1, 2}, {}, {1, 2}, {}},
      {{1, 1, 1}, {1, 1}, {1, 1}, {1, 1, 1}, {}},
      {{-5, 0x100}, {0xFF, 0x100}, {0x100}, {-5, 0xFF, 0x100}, {-5}},
  };
  for (const Case &c : cases) {
    RowPosTab i = intersect_rowpos_tab(vec(c.a), vec(c.b));
    RowPosTab u = merge_rowpos_tab(vec(c.a), vec(c.b));
    RowPosTab m = minus_rowpos_tab(vec(c.a), vec(c.b));
    EXPECT_EQ(items(i), c.inter);
    EXPECT_EQ(items(u), c.uni);
    EXPECT_EQ(items(m), c.minus);
    // An empty result owns no page table.
    if (c.minus.empty()) {
      EXPECT_EQ(m.pages, nullptr);
    }
    i.release();
    u.release();
    m.release();
  }
}

TEST_F(RowPosTest, LPosLayoutOrderAndUnion) {
  LPos l = make_lpos(3, 0x12345678, 0x2A5, 0x3FF);
  EXPECT_EQ(l.store_no(), 0x12345678u);
  EXPECT_EQ(l.node(), 3);
  EXPECT_EQ(l.blk(), 0x2A5);
  EXPECT_EQ(l.slot(), 0x3FF);
  // Bytes 4-5: node in the low 12 bits, block's low 4 bits on top.
  uint16_t w4 = (uint16_t)(l.v >> 32), w6 = (uint16_t)(l.v >> 48);
  EXPECT_EQ(w4, (uint16_t)(3 | 0x5 << 12));
  EXPECT_EQ(w6, (uint16_t)(0x2A5 >> 4 | 0x3FF << 6));
  // Node before store before block before slot, unlike the numeric order.
  EXPECT_TRUE(lpos_less(make_lpos(1, 9, 0, 0), make_lpos(2, 1, 0, 0)));
  EXPECT_TRUE(lpos_less(make_lpos(1, 1, 0, 5), make_lpos(1, 1, 1, 0)));
  EXPECT_GT(make_lpos(1, 1, 0, 5).v, make_lpos(1, 1, 1, 0).v);

  LPosTab a, b;
  LPos x = make_lpos(1, 2, 3, 4), y = make_lpos(2, 1, 0, 0);
  a.push_back(x);
  a.push_back(x);
  b.push_back(x);
  b.push_back(x);
  b.push_back(y);
  LPosTab r = merge_lpos_tab(a, b);
  ASSERT_EQ(r.size(), 2);
  EXPECT_EQ(r[0], x);
  EXPECT_EQ(r[1], y);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.pages, nullptr);
  EXPECT_EQ(b.size(), 0);
  r.release();
}

// Two global stores: 801 with its major copy on node 2, 802 on node 1, and
// 803 belonging to another object.
TEST_F(RowPosTest, GPos2LPosChoosesCopiesAndDropsForeignStores) {
  GsCluster cl(1, 2, {1, 2});
  auto put = [](uint32_t g, uint16_t node, uint32_t sto, uint64_t key) {
    cache_one_copy({.gsto_no = g, .store_no = sto, .node = node, .obj_id = key});
  };
  const uint64_t key = (uint64_t)1 << 32 | 77;
  put(801, 2, 31, key);
  put(802, 1, 32, key);
  put(803, 1, 33, key + 1);
  auto gp = [](uint32_t g, int blk, int slot) { return (int64_t)((uint64_t)g << 32 | (uint32_t)blk << 16 | (uint32_t)slot); };

  RowPosTab v = vec({gp(802, 1, 0), gp(801, 5, 2), gp(803, 0, 0), gp(802, 0, 7), gp(801, 5, 2), 0});
  LPosTab r = GPos2LPos(v, 0, false, true, true, key);
  ASSERT_EQ(r.size(), 3);
  EXPECT_EQ(r[0], make_lpos(1, 32, 0, 7));
  EXPECT_EQ(r[1], make_lpos(1, 32, 1, 0));
  EXPECT_EQ(r[2], make_lpos(2, 31, 5, 2));
  EXPECT_EQ(v.size(), 6);  // left as it was
  r.release();

  // In place: the dropped positions (store 0 at the head, another
  // object's store) are removed, not left behind as global positions.
  RowPosTab w = vec({0, gp(803, 0, 0), gp(801, 1, 1), gp(802, 2, 2)});
  LPosTab ip = GPos2LPos(w, 0, true, false, false, key);
  ASSERT_EQ(ip.size(), 2);
  EXPECT_EQ(w.size(), 2);
  EXPECT_EQ(ip[0], make_lpos(2, 31, 1, 1));
  EXPECT_EQ(ip[1], make_lpos(1, 32, 2, 2));
  ip.release();

  // A block beyond 10 bits is refused rather than aliased.
  RowPosTab big = vec({gp(802, 1024, 0)});
  int no = 0;
  try {
    GPos2LPos(big, 0, false, false, false, 0);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, ERR_NO_SUPPORT);
  big.release();
}
