// Hash grouping past max_hash_mem: the groups spill by hash partition and
// come back equal to the in-memory result, also where a partition cannot
// fit (its other groups are sorted). Grouping sets past it spill their tables and sort them set
// by set, with the same rows in the same order.
#include <algorithm>
#include <cstdio>

#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "grp_spill_env.h"
#include "types/numeric_type.h"

namespace {

class HashGroupSpillTest : public GrpSpillTest {
 protected:
  // 3,000 groups of 1,000-byte keys, two rows each (one early, one late):
  // about 3 MiB of entries.
  std::vector<std::vector<std::string>> input() {
    std::vector<std::vector<std::string>> rows;
    for (int pass = 0; pass < 2; ++pass)
      for (int g = 0; g < 3000; ++g) {
        std::string key = std::to_string(g);
        key.resize(1000, '.');
        rows.push_back({key, grp_img(g * 10 + pass)});
      }
    return rows;
  }
  // The compare routines of a (CHAR, INTEGER) key, and ROLLUP(y, key)
  // over it: the sets (key, y), (y) and ().
  CmpFunc *char_i4_cmps() {
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, 2 * sizeof(CmpFunc));
    cmps[0] = SysTypeChar->cmp_func;
    cmps[1] = SysTypeI4->cmp_func;
    return cmps;
  }
  GroupingCore *rollup_y_key() {
    auto *cols = (int32_t *)mc_alloc0(plan_, 2 * sizeof(int32_t));
    auto *widths = (int32_t *)mc_alloc0(plan_, 3 * sizeof(int32_t));
    cols[0] = 1;
    widths[0] = 2;
    widths[1] = 1;
    auto *gs = (GroupingCore *)mc_alloc0(plan_, sizeof(GroupingCore));
    *gs = GroupingCore{2, 3, cols, widths};
    return gs;
  }
  HashGroup *grouper(GrpListScan *ch) {
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
    cmps[0] = SysTypeChar->cmp_func;
    return new (plan_) HashGroup(
        plan_, ch, 1, 2, evals({col(ch, 0, TID_CHAR), col(ch, 1, TID_I4), col(ch, 1, TID_I4)}),
        nullptr, cmps, aggrs({agg("COUNT", SysTypeI4), agg("MAX", SysTypeI4)}), 3000, 2, 1);
  }
  static std::string text(int, const ZMVar &v) {
    if (var_len(&v) == 1000) return std::string(var_ptr(&v), 8);
    return grp_int_text(0, v);
  }
};

TEST_F(HashGroupSpillTest, PastMaxHashMem_SameGroupsAsInMemory_AlsoOnRescan) {
  auto rows = input();
  std::vector<std::string> in_memory;
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    auto *ch = child_of(rows, {TID_CHAR, TID_I4});
    HashGroup *g = grouper(ch);
    char *f = frame();
    auto got = rows_of(g, f, text);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), 3000u);
    EXPECT_EQ(got[0], "0.......|2|1");
    if (mb == 32) {
      in_memory = got;
    } else {
      EXPECT_EQ(got, in_memory);
      // A rewind in partition mode reads the child again, same groups.
      auto again = rows_of(g, f, text, false);
      std::sort(again.begin(), again.end());
      EXPECT_EQ(again, in_memory);
      EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 2);
    }
    g->stop(f);
    g->clean(f);
  }
}

struct OverflowCase {
  int32_t partis;  // hash_parti_num
  bool esn;        // empty_str_as_null
};

// Partitions whose groups cannot fit in 1 MB: the groups held take their
// rows, the other rows are sorted and folded. COUNT, SUM, AVG, MIN, MAX
// (string states too) and the NULL and '' groups come out as in memory.
TEST_F(HashGroupSpillTest, PartitionsThatCannotFit_SortTheRest_SameGroups) {
  // 3,000 groups of 1,000-byte keys, three rows each, then NULL and ''
  // keys twice each: about 3 MiB of entries.
  std::vector<std::vector<std::string>> rows;
  for (int pass = 0; pass < 3; ++pass)
    for (int g = 0; g < 3000; ++g) {
      std::string key = std::to_string(g);
      key.resize(1000, '.');
      char z[16];
      snprintf(z, sizeof z, "z%05d", (g * 7 + pass * 3) % 10000);
      rows.push_back({key, grp_img(g * 10 + pass), grp_img((double)(g + pass)), z});
    }
  for (int i = 0; i < 2; ++i) {
    rows.push_back({kGrpNull, grp_img(i), grp_img(1.5 * i), "n"});
    rows.push_back({"", grp_img(10 + i), grp_img(2.0), kGrpNull});
  }
  const OverflowCase cases[] = {{1, false}, {2, false}, {1, true}};
  for (const OverflowCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "partitions " << c.partis << " esn " << c.esn);
    empty_str_as_null = c.esn;
    std::vector<std::string> in_memory;
    for (int32_t mb : {32, 1}) {
      SCOPED_TRACE(mb);
      sga_with(mb);
      hash_parti_num = mb == 32 ? 16 : c.partis;
      auto *ch = child_of(rows, {TID_CHAR, TID_I4, TID_R8, TID_CHAR});
      auto *cmps = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
      cmps[0] = SysTypeChar->cmp_func;
      auto *g = new (plan_) HashGroup(
          plan_, ch, 1, 5,
          evals({col(ch, 0, TID_CHAR), col(ch, 1, TID_I4), col(ch, 2, TID_R8), col(ch, 2, TID_R8),
                 col(ch, 1, TID_I4), col(ch, 3, TID_CHAR)}),
          nullptr, cmps,
          aggrs({agg("COUNT", SysTypeI4), agg("SUM", SysTypeR8), agg("AVG", SysTypeR8),
                 agg("MIN", SysTypeI4), agg("MAX", SysTypeChar)}),
          3000, 2, 1);
      char *f = frame();
      auto got = rows_of(g, f, text);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got.size(), c.esn ? 3001u : 3002u);
      if (mb == 32) {
        in_memory = got;
      } else {
        EXPECT_EQ(got, in_memory);
        // A rewind reads the child again: the same groups.
        auto again = rows_of(g, f, text, false);
        std::sort(again.begin(), again.end());
        EXPECT_EQ(again, in_memory);
      }
      g->stop(f);
      g->clean(f);
    }
  }
  hash_parti_num = 16;
}

// ROLLUP(y, key) with COUNT(z) and MAX(z) over 3,000 groups of 1,000-byte
// keys (about 3 MiB of entries); MAX over CHAR merges state images.
TEST_F(HashGroupSpillTest, GroupingSetsPastMaxHashMem_SameRowsAsInMemory) {
  std::vector<std::vector<std::string>> rows;
  for (int pass = 0; pass < 2; ++pass)
    for (int g = 0; g < 3000; ++g) {
      std::string key = std::to_string(g);
      key.resize(1000, '.');
      char z[16];
      snprintf(z, sizeof z, "z%05d", g * 10 + pass);
      rows.push_back({key, grp_img(g % 3), z});
    }
  std::vector<std::string> in_memory;
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    auto *ch = child_of(rows, {TID_CHAR, TID_I4, TID_CHAR});
    CmpFunc *cmps = char_i4_cmps();
    GroupingCore *gs = rollup_y_key();
    auto *g = new (plan_) HashGrouping(
        plan_, ch, 2, 2,
        evals({col(ch, 0, TID_CHAR), col(ch, 1, TID_I4), col(ch, 2, TID_CHAR), col(ch, 2, TID_CHAR)}),
        nullptr, cmps, aggrs({agg("COUNT", SysTypeChar), agg("MAX", SysTypeChar)}), 1, gs, 3000, 2,
        1);
    char *f = frame();
    auto got = rows_of(g, f, text);
    ASSERT_EQ(got.size(), 3004u);
    std::vector<std::string> totals;
    for (auto &r : got)
      if (r[0] == '-') totals.push_back(r);
    EXPECT_EQ(totals, (std::vector<std::string>{"-|0|2000|z29971|2", "-|1|2000|z29981|2",
                                                "-|2|2000|z29991|2", "-|-|6000|z29991|3"}));
    EXPECT_EQ(got[0], "0.......|0|2|z00001|0");
    if (mb == 32) {
      in_memory = got;
    } else {
      EXPECT_EQ(got, in_memory);
      // Built again after stop and init: the same rows once more.
      g->stop(f);
      EXPECT_EQ(rows_of(g, f, text), in_memory);
    }
    g->stop(f);
    g->clean(f);
  }
}

// MEDIAN under ROLLUP(y, key) past max_hash_mem: spilled entries carry the
// state's image with its values, and every level's median is that of all
// its rows (two values a key: 2g and 2g + 1).
TEST_F(HashGroupSpillTest, GroupingSetsMedianPastMaxHashMem_MedianOfEveryLevel) {
  std::vector<std::vector<std::string>> rows;
  for (int pass = 0; pass < 2; ++pass)
    for (int g = 0; g < 3000; ++g) {
      std::string key = std::to_string(g);
      key.resize(1000, '.');
      rows.push_back({key, grp_img(g % 3), grp_img(g * 2 + pass)});
    }
  auto med_text = [](int i, const ZMVar &v) {
    if (i != 2) return text(i, v);
    ZMVar in = v, out{};
    numeric_to_str(&in, &out);
    std::string t(var_ptr(&out), var_len(&out));
    var_release(&out);
    return t;
  };
  std::vector<std::string> in_memory;
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    auto *ch = child_of(rows, {TID_CHAR, TID_I4, TID_I4});
    CmpFunc *cmps = char_i4_cmps();
    GroupingCore *gs = rollup_y_key();
    Eval *z = make_cast_node(plan_, col(ch, 2, TID_I4), TID_I4, TID_NUM, -1);
    z->type = TID_NUM;
    auto *g = new (plan_) HashGrouping(plan_, ch, 2, 1, evals({col(ch, 0, TID_CHAR), col(ch, 1, TID_I4), z}),
                                       nullptr, cmps, aggrs({agg("MEDIAN", SysTypeNum)}), 1, gs, 3000, 2, 1);
    char *f = frame();
    auto got = rows_of(g, f, med_text);
    ASSERT_EQ(got.size(), 3004u);
    std::vector<std::string> totals;
    for (auto &r : got)
      if (r[0] == '-') totals.push_back(r);
    EXPECT_EQ(totals, (std::vector<std::string>{"-|0|2997.5|2", "-|1|2999.5|2", "-|2|3001.5|2", "-|-|2999.5|3"}));
    EXPECT_EQ(got[0], "0.......|0|0.5|0");
    if (mb == 32)
      in_memory = got;
    else
      EXPECT_EQ(got, in_memory);
    g->stop(f);
    g->clean(f);
  }
}

}  // namespace
