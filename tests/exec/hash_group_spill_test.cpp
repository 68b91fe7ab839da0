// Hash grouping past max_hash_mem: the groups spill by hash partition and
// come back equal to the in-memory result; a partition that cannot fit
// raises 1040.
#include <algorithm>

#include "exec/ops/hash_group.h"
#include "grp_spill_env.h"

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

TEST_F(HashGroupSpillTest, OnePartitionThatCannotFit_1040) {
  sga_with(1);
  hash_parti_num = 1;
  auto *ch = child_of(input(), {TID_CHAR, TID_I4});
  HashGroup *g = grouper(ch);
  char *f = frame();
  EXPECT_EQ(raised([&] { rows_of(g, f, text); }), 1040);
  g->stop(f);
  g->clean(f);
  hash_parti_num = 16;
}

}  // namespace
