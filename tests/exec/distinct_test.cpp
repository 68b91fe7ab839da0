// DISTINCT: NULL apart from '', empty input, begin without stop, the same
// rows past max_hash_mem.
#include <algorithm>
#include <set>

#include "exec/ops/distinct.h"
#include "grp_spill_env.h"

namespace {

class DistinctTest : public GrpSpillTest {
 protected:
  Distinct *over(GrpListScan *ch, int n) {
    auto **k = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * n));
    for (int i = 0; i < n; ++i) k[i] = col(ch, i, TID_CHAR);
    return new (plan_) Distinct(plan_, ch, k, n, 200, 2, 1);
  }
  static std::string text(int, const ZMVar &v) {
    return std::string(var_ptr(&v), std::min<uint32_t>(var_len(&v), 12));
  }
  std::vector<std::string> sorted(Scan *s, char *f, bool run_init = true) {
    auto r = rows_of(s, f, text, run_init);
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST_F(DistinctTest, NullAndEmptyDiffer_DuplicatesOnce) {
  auto *ch = child_of({{"a", "x"}, {"a", "x"}, {kGrpNull, "x"}, {"", "x"}, {kGrpNull, "x"},
                       {"a", kGrpNull}, {"", "x"}},
                      {TID_CHAR, TID_CHAR});
  Distinct *d = over(ch, 2);
  char *f = frame();
  EXPECT_EQ(sorted(d, f), (std::vector<std::string>{"-|x", "a|-", "a|x", "|x"}));
  d->stop(f);
  d->clean(f);
}

TEST_F(DistinctTest, EmptyInput_BeginTrueNextFalse) {
  Distinct *d = over(child_of({}, {TID_CHAR}), 1);
  char *f = frame();
  d->init(f);
  EXPECT_TRUE(d->begin(f));
  EXPECT_FALSE(d->next(f));
  d->stop(f);
  d->clean(f);
}

TEST_F(DistinctTest, BeginWithoutStop_GoesOn_StopThenBeginRereads) {
  auto *ch = child_of({{"a"}, {"b"}, {"a"}, {"c"}}, {TID_CHAR});
  Distinct *d = over(ch, 1);
  char *f = frame();
  d->init(f);
  ASSERT_TRUE(d->begin(f));
  ASSERT_TRUE(d->next(f));
  ASSERT_TRUE(d->begin(f));
  int rest = 0;
  while (d->next(f)) ++rest;
  EXPECT_EQ(rest, 2);
  d->stop(f);
  EXPECT_EQ(sorted(d, f, false), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ch->state<GrpListScan::State>(f)->begins, 2);
  d->stop(f);
  d->clean(f);
}

TEST_F(DistinctTest, PastMaxHashMem_SameRows) {
  // 10,000 distinct 300-byte values, three times each: 3 MiB of entries.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 30000; ++i) {
    std::string v = std::to_string(i % 10000);
    v.resize(300, '.');
    rows.push_back({v});
  }
  std::vector<std::string> in_memory;
  for (int32_t mb : {32, 1}) {
    SCOPED_TRACE(mb);
    sga_with(mb);
    Distinct *d = over(child_of(rows, {TID_CHAR}), 1);
    char *f = frame();
    auto got = sorted(d, f);
    EXPECT_EQ(got.size(), 10000u);
    if (mb == 32)
      in_memory = got;
    else
      EXPECT_EQ(got, in_memory);
    d->stop(f);
    d->clean(f);
  }
  // Partitions that cannot fit (one or two of them, over 1 MiB each):
  // the rows the table cannot take are sorted, each distinct one once.
  // Two columns, NULL and '' among them, the second repeating the first.
  rows.clear();
  for (int i = 0; i < 30000; ++i) {
    std::string v = std::to_string(i % 10000);
    v.resize(300, '.');
    rows.push_back({v, i % 7 == 0 ? kGrpNull : i % 7 == 1 ? "" : "x"});
  }
  rows.push_back({kGrpNull, kGrpNull});
  rows.push_back({"", kGrpNull});
  rows.push_back({kGrpNull, kGrpNull});
  for (int32_t partis : {0, 1, 2}) {
    SCOPED_TRACE(partis);
    sga_with(partis ? 1 : 32);
    hash_parti_num = partis ? partis : 16;
    Distinct *d = over(child_of(rows, {TID_CHAR, TID_CHAR}), 2);
    char *f = frame();
    auto got = sorted(d, f);
    if (!partis)
      in_memory = got;
    else
      EXPECT_EQ(got, in_memory);
    d->stop(f);
    // Read again after stop: the same rows.
    EXPECT_EQ(sorted(d, f, false), in_memory);
    d->stop(f);
    d->clean(f);
  }
  std::set<std::vector<std::string>> want(rows.begin(), rows.end());
  EXPECT_EQ(in_memory.size(), want.size());
  hash_parti_num = 16;
}

// NUMERIC and DOUBLE keys meet by value wherever the rows are: in memory,
// in partitions, and among the sorted rows a partition's table could not
// take. Value i comes three times: as i.5, i.50 and i.500, with 0.0, -0.0
// and 0.0 beside it, and a 300-byte text naming i (3 MiB in all).
TEST_F(DistinctTest, ValueKeysPastMaxHashMem_OneRowPerValue) {
  std::vector<std::vector<std::string>> rows;
  for (int copy = 0; copy < 3; ++copy)
    for (int i = 0; i < 10000; ++i) {
      std::string pad = std::to_string(i) + "|";
      pad.resize(300, '.');
      rows.push_back({grp_num_img(std::to_string(i) + ".5" + std::string((size_t)copy, '0')),
                      grp_img<double>(copy == 1 ? -0.0 : 0.0), pad});
    }
  for (int32_t partis : {0, 1, 2}) {
    SCOPED_TRACE(partis);
    sga_with(partis ? 1 : 32);
    hash_parti_num = partis ? partis : 16;
    auto *ch = child_of(rows, {TID_NUM, TID_R8, TID_CHAR});
    Eval **k = evals({col(ch, 0, TID_NUM), col(ch, 1, TID_R8), col(ch, 2, TID_CHAR)});
    auto *d = new (plan_) Distinct(plan_, ch, k, 3, 200, 2, 1);
    char *f = frame();
    std::vector<int> seen(10000, 0);
    for (const std::string &r : rows_of(d, f, [](int i, const ZMVar &v) {
           return i == 2 ? std::string(var_ptr(&v), 12) : std::string();
         }))
      ++seen[(size_t)std::stoi(r.substr(2))];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 10000);
    d->stop(f);
    d->clean(f);
  }
  hash_parti_num = 16;
}

}  // namespace
