// Rtlet pages: the first insert, the choice of a child, leaf appends and
// splits (seeds, groups, a root split), the search, the division of the
// leaves for a tablet split, the rebuild over bulk-written leaves and the
// 47 near the chunk's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "rt_env.h"
#include "storage/txn/lock.h"

using namespace rt_test;
using bt_test::BtEnv;

namespace {

// A block is 8192 bytes with a 24-byte header, and a leaf entry takes 40: four doubles and an
// 8-byte position. So 204 entries use 8160 of the 8168 bytes left.
constexpr int kLeafCap = (8192 - 24) / 40;  // 204

// A non-leaf root (block 0) over two leaves holding one entry each.
void rt_two_leaves(Store *s, Rect a, Rect b) {
  rt_write<RtNLRow>(s, 0, RT_NLEAF, {{a, 1}, {b, 2}});
  rt_write<RtLRow>(s, 1, RT_LEAF, {{a, 1}});
  rt_write<RtLRow>(s, 2, RT_LEAF, {{b, 2}});
  rt_set_root(s, 0);
}

// A leaf root (block 0) of n entries from `fill`.
template <typename F>
void rt_leaf_root(Store *s, int n, F fill) {
  std::vector<RtLRow> v;
  for (int i = 0; i < n; ++i) v.push_back(fill(i));
  rt_write(s, 0, RT_LEAF, v);
  rt_set_root(s, 0);
}

}  // namespace

TEST(RtletPage, FirstInsertMakesTheRootLeaf) {
  BtEnv env(8);
  Store *s = env.new_store(300);
  ASSERT_EQ(s->root_blk_no, -1);
  ASSERT_EQ(s->hot_blk_no, -1);
  ASSERT_EQ(rtlet_insert(s, rt_row(1, 2, 3, 4, 77)), 0);
  EXPECT_EQ(s->root_blk_no, 0);
  EXPECT_EQ(s->hot_blk_no, 0) << "the next block number: count + 1";
  auto img = rt_img(s, 0);
  EXPECT_EQ(blk_type(rt_blk(img)), RT_LEAF);
  EXPECT_EQ(blk_slot_num(rt_blk(img)), 1);
  // 64 is the 24-byte header plus one 40-byte entry.
  EXPECT_EQ(blk_free_size(rt_blk(img)), 8192 - 64);
  EXPECT_EQ(blk_version(rt_blk(img)), s->lsn);
  // The query is a single point on the entry's upper corner, so a hit also shows that edges count
  // as meeting.
  EXPECT_EQ(rt_search(s, {{3, 4, 3, 4}}), std::vector<int64_t>{77});
  // A store that is not the major copy takes nothing.
  set_store_state(s->store_no, STO_MIRROR);
  EXPECT_EQ(rtlet_insert(s, rt_row(0, 0, 1, 1, 1)), 1132);
  EXPECT_EQ(bt_test::held_latches(), 0);
}

// Each case inserts one entry below a two-entry root and checks which leaf took it and whether
// root entry 0 was widened. In the tie, either child would grow to a 2 x 1 box, (0,0,2,1) or
// (2,0,4,1), and the first one wins.
TEST(RtletPage, ChoiceOfChildByLeastCost) {
  struct Case {
    const char *what;
    Rect a, b, add;
    int leaf;        // block that takes the entry
    Rect root_a;     // root entry 0 afterwards
  } cases[] = {
      {"cost 99 against 841, no widening", {0, 0, 10, 10}, {20, 20, 30, 30}, {1, 1, 2, 2}, 1, {0, 0, 10, 10}},
      {"equal to the second: cost 0 stops there", {0, 0, 100, 100}, {5, 5, 6, 6}, {5, 5, 6, 6}, 2, {0, 0, 100, 100}},
      {"ties keep the first, widened", {0, 0, 1, 1}, {3, 0, 4, 1}, {2, 0, 2, 1}, 1, {0, 0, 2, 1}},
  };
  for (const Case &c : cases) {
    // A new environment for each case lets them all use store number 301.
    BtEnv env(8);
    Store *s = env.new_store(301);
    rt_two_leaves(s, c.a, c.b);
    ASSERT_EQ(rtlet_insert(s, {c.add, 9}), 0) << c.what;
    auto leaf = rt_img(s, c.leaf);
    // Both leaves start with one entry, so a count of two shows that this one took the insert.
    EXPECT_EQ(blk_slot_num(rt_blk(leaf)), 2) << c.what;
    auto root = rt_img(s, 0);
    Rect r0 = rt_entry_rect(rt_blk(root), 0, RT_NLROW);
    EXPECT_TRUE(rect_same(r0, c.root_a)) << c.what << ": " << r0.x1 << "," << r0.y1 << "," << r0.x2 << "," << r0.y2;
  }
}

TEST(RtletPage, LeafAppendsUntilFullThenSplits) {
  BtEnv env(8);
  // 203 entries leave 48 free bytes: appended. 204 leave 8: split.
  for (int n : {kLeafCap - 1, kLeafCap}) {
    Store *s = env.new_store(302 + n);
    // Unit boxes along the diagonal, each touching the next at a corner. The position equals the
    // index, so 9999 below cannot clash with one of them.
    rt_leaf_root(s, n, [](int i) { return rt_row(i, i, i + 1, i + 1, i); });
    ASSERT_EQ(rtlet_insert(s, rt_row(500, 500, 501, 501, 9999)), 0);
    std::vector<std::string> errs;
    auto all = rt_walk(s, errs);
    // The text after << is evaluated only when the check fails, so errs[0] is not read while errs
    // is empty.
    EXPECT_TRUE(errs.empty()) << errs[0];
    EXPECT_EQ((int)all.size(), n + 1);
    auto root = rt_img(s, s->root_blk_no);
    if (n < kLeafCap) {
      EXPECT_EQ(s->root_blk_no, 0);
      EXPECT_EQ(blk_type(rt_blk(root)), RT_LEAF);
      continue;
    }
    // The root split: a new type-16 root of exactly two entries.
    EXPECT_EQ(s->root_blk_no, 2);
    EXPECT_EQ(blk_type(rt_blk(root)), RT_NLEAF);
    EXPECT_EQ(blk_slot_num(rt_blk(root)), 2);
    auto a = rt_img(s, 0), b = rt_img(s, 1);
    // No entry may be lost or doubled: the halves add up to the 204 old entries and the new one.
    // With at most 6144 / 40 + 1 = 154 in either half, the other holds at least 205 - 154 = 51.
    EXPECT_EQ(blk_slot_num(rt_blk(a)) + blk_slot_num(rt_blk(b)), kLeafCap + 1);
    EXPECT_LE(blk_slot_num(rt_blk(a)), 6144 / 40 + 1) << "group budget 6144 bytes beyond the seed";
    EXPECT_LE(blk_slot_num(rt_blk(b)), 6144 / 40 + 1);
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

// With all points equal, geometry cannot decide anything, so the outcome depends only on candidate
// order and the byte budget. That makes the exact counts and the first entry of each half
// predictable.
TEST(RtletPage, SplitOfEqualPointsSeedsCandidateZero) {
  BtEnv env(8);
  Store *s = env.new_store(310);
  rt_leaf_root(s, kLeafCap, [](int i) { return rt_row(7, 7, 7, 7, i); });
  ASSERT_EQ(rtlet_insert(s, rt_row(7, 7, 7, 7, kLeafCap)), 0);
  // No pair has d > 0: candidate 0 in A, then B until its 153 entries are
  // spent, the rest back to A.
  auto a = rt_img(s, 0), b = rt_img(s, 1);
  EXPECT_EQ(blk_slot_num(rt_blk(b)), 6144 / 40);
  // 205 candidates less the 153 in B leave 52 in A: candidate 0 and the 51 handed back at the end.
  EXPECT_EQ(blk_slot_num(rt_blk(a)), kLeafCap + 1 - 6144 / 40);
  int64_t first;
  // The position follows the 32 bytes of the rectangle. Candidates are numbered in block order
  // here, so position 0 is candidate 0.
  memcpy(&first, rt_entry(rt_blk(a), 0, RT_LROW) + 32, 8);
  EXPECT_EQ(first, 0);
  int64_t b0;
  memcpy(&b0, rt_entry(rt_blk(b), 0, RT_LROW) + 32, 8);
  EXPECT_EQ(b0, 1);
  auto hits = rt_search(s, {{7, 7, 7, 7}});
  EXPECT_EQ((int)hits.size(), kLeafCap + 1);
}

TEST(RtletPage, SearchMeetsOnEdgesAndInside) {
  BtEnv env(8);
  Store *s = env.new_store(311);
  EXPECT_TRUE(rt_search(s, {{0, 0, 1e9, 1e9}}).empty()) << "an empty rtlet";
  rt_two_leaves(s, {0, 0, 10, 10}, {20, 20, 30, 30});
  struct Case {
    const char *what;
    std::vector<Rect> q;
    // Must be in ascending order, because the result is sorted before the comparison; the order in
    // which a search returns positions is not checked.
    std::vector<int64_t> want;
  } cases[] = {
      {"touching the right edge", {{10, 5, 15, 6}}, {1}},
      {"touching a corner", {{30, 30, 40, 40}}, {2}},
      {"inside", {{2, 2, 3, 3}}, {1}},
      {"a gap", {{11, 11, 19, 19}}, {}},
      {"two rectangles, each entry once", {{0, 0, 25, 25}, {1, 1, 2, 2}}, {1, 2}},
  };
  for (const Case &c : cases) {
    auto got = rt_search(s, c.q);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.what;
  }
  Store *none = nullptr;
  XVector1K v;
  Rect q{0, 0, 1, 1};
  try {
    rtlet_get_rowposs(none, 1, &q, &v);
    // Reached only if the call returns instead of throwing.
    ADD_FAILURE() << "no store: 847";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 847);
    clear_error();
  }
}

TEST(RtletPage, RandomRunFindsEveryEntry) {
  BtEnv env(8);
  Store *s = env.new_store(312);
  // A fixed seed gives the same run each time, so a failure can be repeated.
  std::mt19937_64 rng(5);
  std::vector<int64_t> pos;
  for (int i = 0; i < 6000; ++i) {
    // The mask keeps 40 bits, so positions are not negative.
    int64_t p = (int64_t)rng() & 0xFFFFFFFFFF;
    ASSERT_EQ(rtlet_insert(s, {rt_rect_of(p), p}), 0);
    pos.push_back(p);
  }
  std::vector<std::string> errs;
  auto all = rt_walk(s, errs);
  ASSERT_TRUE(errs.empty()) << errs[0];
  // Multisets compare repeats too, so an entry stored twice or dropped shows up even if the same
  // position was drawn more than once.
  EXPECT_EQ(all, std::multiset<int64_t>(pos.begin(), pos.end()));
  auto root = rt_img(s, s->root_blk_no);
  // 6000 entries need at least 30 leaves of 204, so the root cannot be a leaf any more.
  EXPECT_EQ(blk_type(rt_blk(root)), RT_NLEAF);
  for (int i = 0; i < 200; ++i) {
    int64_t p = pos[(size_t)(rng() % pos.size())];
    auto got = rt_search(s, {rt_rect_of(p)});
    // Other boxes may meet the same rectangle, so the result is only required to contain p, not to
    // be p alone.
    EXPECT_NE(std::find(got.begin(), got.end(), p), got.end()) << p;
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST(RtletPage, FullChunkAnswers47) {
  BtEnv env(1);  // 128 blocks
  Store *s = env.new_store(313);
  std::multiset<int64_t> in;
  int rc = 0;
  // The bound only guards against an endless loop: 128 blocks of 204 entries hold at most 26112,
  // so the store must refuse an insert well before 100000.
  for (int64_t p = 1; p < 100000 && rc == 0; ++p) {
    rc = rtlet_insert(s, {rt_rect_of(p), p});
    // Only accepted positions are recorded. The comparison with the walk below therefore also
    // fails if the refused insert left its entry behind.
    if (rc == 0) in.insert(p);
  }
  ASSERT_EQ(rc, 47);
  EXPECT_GE(s->hot_blk_no, 128 - 10);
  EXPECT_LT(s->hot_blk_no, 128);
  std::vector<std::string> errs;
  EXPECT_EQ(rt_walk(s, errs), in) << "nothing lost to the 47";
  EXPECT_TRUE(errs.empty());
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST(RtletPage, DivisionForATabletSplit) {
  BtEnv env(8);
  // Four root entries: the candidates themselves, budgets of 2.
  {
    Store *s = env.new_store(320);
    std::vector<RtNLRow> root;
    // Two clusters, one near the origin and one near (100,100), listed alternately. Splitting by
    // index would mix them; splitting by place gives blocks 1 and 3 against 2 and 4.
    Rect at[4] = {{0, 0, 1, 1}, {100, 100, 101, 101}, {1, 1, 2, 2}, {101, 101, 102, 102}};
    for (int i = 0; i < 4; ++i) {
      rt_write<RtLRow>(s, i + 1, RT_LEAF, {{at[i], i}});
      root.push_back({at[i], (int16_t)(i + 1)});
    }
    rt_write(s, 0, RT_NLEAF, root);
    rt_set_root(s, 0);
    std::vector<int16_t> a, b;
    rtlet_split_blks(s, a, b);
    EXPECT_EQ(a, (std::vector<int16_t>{1, 3}));
    EXPECT_EQ(b, (std::vector<int16_t>{2, 4}));
  }
  // Three root entries over non-leaf children: the children's entries.
  {
    Store *s = env.new_store(321);
    std::vector<RtNLRow> root;
    // Block 0 is the root, blocks 1 to 3 the middle level and blocks 4 to 9 the leaves.
    int leaf = 4;
    for (int c = 0; c < 3; ++c) {
      std::vector<RtNLRow> kids;
      for (int k = 0; k < 2; ++k, ++leaf) {
        // Leaves 4 and 5 lie at 0 and 1, while leaves 6 to 9 lie at 510, 511, 520 and 521.
        double x = c == 0 ? k : 500 + 10 * c + k;
        Rect r{x, x, x + 1, x + 1};
        rt_write<RtLRow>(s, leaf, RT_LEAF, {{r, leaf}});
        kids.push_back({r, (int16_t)leaf});
      }
      Rect k0 = kids[0].r, k1 = kids[1].r;  // packed entries: copied out
      Rect cover = rect_cover(k0, k1);
      rt_write(s, c + 1, RT_NLEAF, kids);
      root.push_back({cover, (int16_t)(c + 1)});
    }
    rt_write(s, 0, RT_NLEAF, root);
    rt_set_root(s, 0);
    std::vector<int16_t> a, b;
    rtlet_split_blks(s, a, b);
    std::vector<int16_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int16_t>{4, 5, 6, 7, 8, 9})) << "every leaf once";
    // 6 * 3 / 5 is 3 in whole numbers, so a list holds at most 4 of the 6 leaves and the other at
    // least 2.
    EXPECT_LE(a.size(), 1u + 6 * 3 / 5);
    EXPECT_LE(b.size(), 1u + 6 * 3 / 5);
    EXPECT_EQ(a[0], 4) << "candidate 0 (leaf 4, far from the seed pair's other end) in the first list";
  }
  // A deeper tree from a random run: the lists hold every leaf once.
  {
    Store *s = env.new_store(322);
    for (int64_t p = 1; p <= 40000; ++p) ASSERT_EQ(rtlet_insert(s, {rt_rect_of(p), p}), 0);
    std::vector<int16_t> a, b;
    rtlet_split_blks(s, a, b);
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    // One set serves both lists, so a leaf named in both fails just like one named twice in the
    // same list.
    std::set<int16_t> seen;
    for (auto *l : {&a, &b})
      for (int16_t x : *l) {
        EXPECT_TRUE(seen.insert(x).second) << x;
        // The block image is a temporary that dies at the end of the full expression, so its type
        // has to be read within it; keeping the pointer for later would leave it dangling.
        EXPECT_EQ(blk_type(rt_blk(rt_img(s, x))), RT_LEAF) << x;
      }
    std::vector<std::string> errs;
    size_t leaves = 0;
    // Counts leaves by scanning the blocks, not by following the tree. As the listed blocks are
    // distinct leaves, equal counts mean that no leaf was left out.
    for (int blk = 0; blk <= s->hot_blk_no; ++blk)
      if (blk_type(rt_blk(rt_img(s, blk))) == RT_LEAF) ++leaves;
    EXPECT_EQ(seen.size(), leaves);
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST(RtletPage, RebuildOverBulkLeaves) {
  BtEnv env(8);
  // Covers an empty store, a single leaf that becomes the root itself, one parent over two leaves,
  // and more leaves than one parent can hold.
  for (int leaves : {0, 1, 2, 300}) {
    Store *s = env.new_store(330 + leaves);
    std::multiset<int64_t> in;
    int64_t p = 1;
    for (int l = 0; l < leaves; ++l) {
      std::vector<RtLRow> v;
      for (int k = 0; k < 50; ++k, ++p) {
        v.push_back({rt_rect_of(p), p});
        in.insert(p);
      }
      // The leaves fill blocks 0 to leaves - 1 with no root set, so any blocks the rebuild adds
      // come after them.
      rt_write(s, l, RT_LEAF, v);
    }
    int before = s->hot_blk_no;
    rtlet_rebuild_nlblks(s, leaves, true);
    if (leaves == 0) {
      EXPECT_EQ(s->root_blk_no, -1);
      continue;
    }
    if (leaves == 1) {
      EXPECT_EQ(s->root_blk_no, 0);
      EXPECT_EQ(s->hot_blk_no, before) << "no block added";
      continue;
    }
    std::vector<std::string> errs;
    EXPECT_EQ(rt_walk(s, errs), in) << leaves;
    EXPECT_TRUE(errs.empty()) << errs[0];
    // 300 leaves: two parents (240 and 60 entries) under a root.
    if (leaves == 300) {
      // A parent holds 8168 / 34 = 240 entries of 34 bytes. Block 300 takes 240 leaves, block 301
      // the other 60, and the root above them is block 302.
      EXPECT_EQ(s->root_blk_no, 302);
      EXPECT_EQ(blk_slot_num(rt_blk(rt_img(s, 300))), (8192 - 24) / 34);
    }
    auto hits = rt_search(s, {rt_rect_of(7)});
    EXPECT_NE(std::find(hits.begin(), hits.end(), 7), hits.end());
    // The rebuilt tree takes inserts.
    ASSERT_EQ(rtlet_insert(s, rt_row(-5, -5, -4, -4, 424242)), 0);
    // rt_rect_of gives no negative coordinates, so only the entry just inserted can meet this
    // point.
    EXPECT_EQ(rt_search(s, {{-5, -5, -5, -5}}), std::vector<int64_t>{424242});
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST(RtletPage, SplitIntoTwoStores) {
  BtEnv env(8);
  Store *from = env.new_store(340);
  std::multiset<int64_t> in;
  for (int64_t p = 1; p <= 30000; ++p) {
    ASSERT_EQ(rtlet_insert(from, {rt_rect_of(p), p}), 0);
    in.insert(p);
  }
  auto before = rt_img(from, from->root_blk_no);
  Store *a = env.new_store(341), *b = env.new_store(342);
  uint8_t *desc = nullptr;
  {
    // The source store is locked exclusively for the split, and the inner scope ends the lock
    // before the checks begin.
    IpgStoreLock x(from->store_no, LOCK_X);
    desc = split_rtlet(from, a, b);
  }
  // The returned descriptor names the second new store, and the caller has to free it.
  EXPECT_EQ(rtlet_gsto(desc), 342u);
  mc_free(curr_mem(), desc);
  std::vector<std::string> errs;
  auto ia = rt_walk(a, errs), ib = rt_walk(b, errs);
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_FALSE(ia.empty());
  EXPECT_FALSE(ib.empty());
  std::multiset<int64_t> both(ia);
  both.insert(ib.begin(), ib.end());
  // Joining the two walks catches an entry that went to neither half as well as one that went to
  // both.
  EXPECT_EQ(both, in) << "every entry in one half";
  EXPECT_EQ(rt_img(from, from->root_blk_no), before) << "the full piece is left as it was";
  // Each half takes inserts and answers searches.
  ASSERT_EQ(rtlet_insert(a, rt_row(-9, -9, -8, -8, 1234567)), 0);
  EXPECT_EQ(rt_search(a, {{-9, -9, -9, -9}}), std::vector<int64_t>{1234567});
  // A piece of one leaf cannot be halved: 47.
  Store *one = env.new_store(343), *c = env.new_store(344), *d = env.new_store(345);
  ASSERT_EQ(rtlet_insert(one, rt_row(0, 0, 1, 1, 5)), 0);
  try {
    // Declared inside the try block, so the lock object is destroyed while the expected exception
    // unwinds.
    IpgStoreLock x(one->store_no, LOCK_X);
    split_rtlet(one, c, d);
    ADD_FAILURE() << "47 expected";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 47);
    clear_error();
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}
