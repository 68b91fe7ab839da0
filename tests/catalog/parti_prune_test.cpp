// Partition pruning: range tests of tables and indexes over the three
// schemes, the point test, clips into bit maps, the PARTITION and
// SUBPARTITION name tests under both case settings, and the clip flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/setup.h"
#include "catalog/parti/parti_prune.h"
#include "storage/heap/row_hash.h"
#include "tests/catalog/parti_env.h"

using parti_test::PartiEnv;
using parti_test::PVal;

namespace {

using Ranges = std::vector<std::vector<PVal>>;

// Which partitions the tests admit and the clip sets, as "0 1 ..".
struct Seen {
  std::string tab_test, idx_test, tab_clip, idx_clip;
};

std::string bits(const uint8_t *map, int32_t n) {
  std::string s;
  for (int32_t k = 0; k < n; ++k)
    if (map[k / 8] >> (k % 8) & 1) s += (s.empty() ? "" : " ") + std::to_string(k);
  return s;
}

Seen prune(PartiEnv &e, const Ranges &lows, const Ranges &highs) {
  Key *l = e.keys(lows), *h = e.keys(highs);
  auto n = (int32_t)lows.size();
  Seen s;
  uint8_t tmap[8] = {}, imap[8] = {};
  for (int32_t p = 0; p < e.tab->parti_num; ++p) {
    if (test_parti_cond(e.tab, l, h, n, p)) s.tab_test += (s.tab_test.empty() ? "" : " ") + std::to_string(p);
    if (test_parti_cond(e.idx, l, h, n, p)) s.idx_test += (s.idx_test.empty() ? "" : " ") + std::to_string(p);
  }
  clip_partitions(e.tab, l, h, n, tmap);
  clip_partitions(e.idx, l, h, n, imap);
  s.tab_clip = bits(tmap, e.tab->parti_num);
  s.idx_clip = bits(imap, e.tab->parti_num);
  return s;
}

struct RangeCase {
  const char *what;
  PVal lo, hi;
  const char *want;  // tests and clips agree
};

TEST(PartiPruneTest, Range_TestsAndClipsOverMaxvaluesBounds) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {PVal::max()}});
  const RangeCase cases[] = {
      {"10..10", 10, 10, "1"},
      {"9..10", 9, 10, "0 1"},
      {"open..5", PVal::min(), 5, "0"},
      {"20..open", 20, PVal::max(), "2"},
      {"open..open", PVal::min(), PVal::max(), "0 1 2"},
      {"12..18", 12, 18, "1"},
      {"5..25", 5, 25, "0 1 2"},
  };
  for (const auto &c : cases) {
    Seen s = prune(e, {{c.lo}}, {{c.hi}});
    EXPECT_EQ(s.tab_test, c.want) << c.what;
    EXPECT_EQ(s.idx_test, c.want) << c.what;
    EXPECT_EQ(s.tab_clip, c.want) << c.what;
    EXPECT_EQ(s.idx_clip, c.want) << c.what;
  }
}

TEST(PartiPruneTest, Range_ClipsAccumulateOverRanges) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {30}});
  Seen s = prune(e, {{12}, {25}}, {{18}, {25}});
  EXPECT_EQ(s.tab_clip, "1 2");
  EXPECT_EQ(s.idx_clip, "1 2");
  EXPECT_EQ(s.tab_test, "1 2");
  // A map already holding bits keeps them.
  uint8_t map[1] = {0x01};
  clip_partitions(e.tab, e.keys({{12}}), e.keys({{18}}), 1, map);
  EXPECT_EQ(bits(map, 3), "0 1");
}

TEST(PartiPruneTest, Range_EmptyLowKeyTouchesNothingEmptyHighReachesAll) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {PVal::max()}});
  Key empty{0, nullptr};
  Key *low = e.keys({{15}}), *high = e.keys({{15}});
  for (int32_t p = 0; p < 3; ++p) EXPECT_FALSE(test_parti_cond(e.idx, &empty, high, 1, p)) << p;
  std::string seen;
  for (int32_t p = 0; p < 3; ++p)
    if (test_parti_cond(e.idx, low, &empty, 1, p)) seen += std::to_string(p);
  EXPECT_EQ(seen, "12");
}

TEST(PartiPruneTest, List_BoundTouchedByOverlappingRangesOthervaluesByAll) {
  PartiEnv e;
  e.scheme(PARTI_LIST, {0}, {{1}, {5}, {9}, {PVal::max()}});
  EXPECT_TRUE(test_parti_cond(e.idx, e.keys({{3}}), e.keys({{7}}), 1, 1));
  EXPECT_FALSE(test_parti_cond(e.idx, e.keys({{6}}), e.keys({{9}}), 1, 1));
  EXPECT_TRUE(test_parti_cond(e.idx, e.keys({{6}}), e.keys({{6}}), 1, 3));
  EXPECT_TRUE(test_parti_cond(e.tab, e.keys({{3}}), e.keys({{7}}), 1, 1));
  EXPECT_FALSE(test_parti_cond(e.tab, e.keys({{6}}), e.keys({{9}}), 1, 1));
  // A range whose ends only the OTHERVALUES partition takes still covers
  // the listed 5 (a fault when the lo..hi rule clipped to bit 3 alone).
  Seen s = prune(e, {{3}}, {{7}});
  EXPECT_EQ(s.tab_clip, "0 1 2 3");
  EXPECT_EQ(s.tab_test, "1 3");
  EXPECT_EQ(s.idx_clip, "0 1 2 3");
  EXPECT_EQ(prune(e, {{5}}, {{5}}).tab_clip, "1");
  EXPECT_EQ(prune(e, {{6}}, {{6}}).tab_clip, "3");
  EXPECT_EQ(prune(e, {{6}}, {{6}}).idx_clip, "3");
  EXPECT_EQ(prune(e, {{1}}, {{5}}).tab_clip, "0 1 3");
}

TEST(PartiPruneTest, Hash_PointTouchesItsPartitionOtherRangesAll) {
  PartiEnv e({TID_I4, TID_CHAR});
  e.scheme(PARTI_HASH, {0}, {}, 4);
  int32_t seven = 7;
  auto want = std::to_string((uint32_t)row_val_hash(0, TID_I4, &seven, 4) % 4u);
  Seen s = prune(e, {{7}}, {{7}});
  EXPECT_EQ(s.idx_test, want);
  EXPECT_EQ(s.tab_test, want);
  EXPECT_EQ(s.idx_clip, want);
  EXPECT_EQ(s.tab_clip, want);
  EXPECT_EQ(std::to_string(get_parti_no(e.tab, e.record({7}))), want);
  Seen r = prune(e, {{7}}, {{8}});
  EXPECT_EQ(r.idx_test, "0 1 2 3");
  EXPECT_EQ(r.tab_clip, "0 1 2 3");
  // A low key with fewer entries than the key has columns.
  PartiEnv two;
  two.scheme(PARTI_HASH, {0, 1}, {}, 4);
  for (int32_t p = 0; p < 4; ++p) EXPECT_TRUE(test_parti_cond(two.idx, two.keys({{7}}), two.keys({{7}}), 1, p));
  // A padded CHAR search value finds the partition its rows went to.
  PartiEnv c({TID_CHAR});
  c.scheme(PARTI_HASH, {0}, {}, 5);
  int32_t to = get_parti_no(c.tab, c.record({"ab"}));
  EXPECT_EQ(prune(c, {{"ab   "}}, {{"ab   "}}).tab_clip, std::to_string(to));
  EXPECT_EQ(prune(c, {{"ab   "}}, {{"ab   "}}).idx_test, std::to_string(to));
}

TEST(PartiPruneTest, PointTest_ByScheme) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {PVal::max()}});
  const std::pair<int32_t, int32_t> cases[] = {{9, 0}, {10, 1}, {15, 1}, {20, 2}, {500, 2}};
  for (auto [k, part] : cases)
    for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(test_parti_cond(e.idx, e.key({k}), p), p == part) << k << " in " << p;
  e.scheme(PARTI_LIST, {0}, {{1}, {5}, {PVal::max()}});
  EXPECT_TRUE(test_parti_cond(e.idx, e.key({5}), 1));
  EXPECT_FALSE(test_parti_cond(e.idx, e.key({6}), 1));
  EXPECT_TRUE(test_parti_cond(e.idx, e.key({6}), 2));
  e.scheme(PARTI_HASH, {0}, {}, 3);
  int32_t part = get_parti_no(e.idx, e.key({42}));
  for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(test_parti_cond(e.idx, e.key({42}), p), p == part);
}

struct NameCase {
  uint8_t caps;
  int32_t is_sub;
  std::vector<const char *> names;
  const char *parts, *subs;  // partitions and sub-partitions admitted
};

TEST(PartiPruneTest, Names_PartitionAndSubpartitionClauses) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {30}});
  e.subscheme(PARTI_HASH, {1}, {}, 2);
  const char *pnames[] = {"p1", "P2", "P3"};
  const char *snames[] = {"s1", "S2"};
  e.tab->parti_names = const_cast<char **>(pnames);
  e.tab->subparti_names = const_cast<char **>(snames);
  const NameCase cases[] = {
      {1, 0, {"P1", "p2"}, "0 1", "0 1"},
      {0, 0, {"P1", "p2"}, "", "0 1"},
      {0, 0, {"P1", "p2", "P3"}, "2", "0 1"},
      {1, 1, {"S1"}, "0 1 2", "0"},
      {0, 1, {"S1"}, "0 1 2", ""},
      {0, 1, {"s1", nullptr}, "0 1 2", "0"},
      {1, 0, {}, "", "0 1"},
  };
  for (const auto &c : cases) {
    g_cata_caps = c.caps;
    std::vector<ClipCell> cells(c.names.size());
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = {i + 1 < cells.size() ? &cells[i + 1] : nullptr, nullptr, c.names[i]};
    CataPartiClip clip{PARTI_CLIP_TAG, c.is_sub, cells.empty() ? nullptr : &cells[0]};
    std::string parts, subs;
    for (int32_t p = 0; p < 3; ++p)
      if (test_parti_name(e.tab, p, &clip)) parts += (parts.empty() ? "" : " ") + std::to_string(p);
    for (int32_t s = 0; s < 2; ++s)
      if (test_subparti_name(e.tab, s, &clip)) subs += (subs.empty() ? "" : " ") + std::to_string(s);
    std::string what = std::to_string(c.caps) + "/" + std::to_string(c.is_sub) + "/" + std::to_string(c.names.size());
    EXPECT_EQ(parts, c.parts) << what;
    EXPECT_EQ(subs, c.subs) << what;
  }
  EXPECT_TRUE(test_parti_name(e.tab, 0, nullptr));
  EXPECT_TRUE(test_subparti_name(e.tab, 1, nullptr));
}

TEST(PartiPruneTest, ClipFlag_IndexKeyStartsWithPartitionKeys) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}});
  e.subscheme(PARTI_HASH, {1}, {}, 2);
  e.index_keys({0, 1, 2});
  pre_set_clip_flag(e.idx);
  EXPECT_EQ(e.idx->parti_clip, 1);
  e.index_keys({1, 0});
  pre_set_clip_flag(e.idx);
  EXPECT_EQ(e.idx->parti_clip, 0);
  e.index_keys({0});
  pre_set_clip_flag(e.idx);
  EXPECT_EQ(e.idx->parti_clip, 0);
}

TEST(PartiPruneTest, Subparti_TestsAndClipsUseTheSubScheme) {
  PartiEnv e;
  e.scheme(PARTI_HASH, {0}, {}, 2);
  e.subscheme(PARTI_RANGE, {1}, {{10}, {20}, {PVal::max()}});
  Key *l = e.keys({{12}}), *h = e.keys({{25}});
  std::string t, i;
  for (int32_t s = 0; s < 3; ++s) {
    if (test_subparti_cond(e.tab, l, h, 1, s)) t += std::to_string(s);
    if (test_subparti_cond(e.idx, l, h, 1, s)) i += std::to_string(s);
  }
  EXPECT_EQ(t, "12");
  EXPECT_EQ(i, "12");
  uint8_t tm[1] = {}, im[1] = {};
  clip_subpartitions(e.tab, l, h, 1, tm);
  clip_subpartitions(e.idx, l, h, 1, im);
  EXPECT_EQ(bits(tm, 3), "1 2");
  EXPECT_EQ(bits(im, 3), "1 2");
}

}  // namespace

namespace {

// A partition whose catalog row is missing has no bound: it is never
// pruned, and routing and clips around it do not read through the gap.
TEST(PartiPruneTest, MissingBound_NeverPrunedNeverRead) {
  PartiEnv e;
  e.scheme(PARTI_RANGE, {0}, {{10}, {20}, {PVal::max()}});
  e.tab->parti_vals[1] = nullptr;
  Seen s = prune(e, {{25}}, {{30}});
  EXPECT_EQ(s.tab_test, "1 2");
  EXPECT_EQ(s.idx_test, "1 2");
  EXPECT_GE(get_parti_no(e.tab, e.record({5})), -1);
  e.scheme(PARTI_LIST, {0}, {{1}, {5}});
  e.tab->parti_vals[0] = nullptr;
  EXPECT_TRUE(test_parti_cond(e.idx, e.key({9}), 0));
  EXPECT_EQ(prune(e, {{9}}, {{9}}).tab_test, "0");
}

}  // namespace
