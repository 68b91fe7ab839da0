// Hash tables that grow with their entries: from a first size taken from
// an estimate of 1, HashGroup, HashGrouping, Distinct and SetOper triple
// their bucket arrays as the rows come, give the rows (in the order) a
// table of the final size would have given, the same rows again past
// `max_hash_mem`, and count a grown array against that limit.
#include <algorithm>

#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/set_oper.h"
#include "grp_spill_env.h"

namespace {

enum GrowOp { GROW_GROUP, GROW_GROUPING, GROW_DISTINCT };

class HashGrowTest : public GrpSpillTest {
 protected:
  // Keys 0..n-1 (INTEGER) twice each, then two NULL keys; column 1 is i.
  std::vector<std::vector<std::string>> keyed(int n) {
    std::vector<std::vector<std::string>> rows;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < n; ++i) rows.push_back({grp_img(i), grp_img(pass * n + i)});
    rows.push_back({kGrpNull, grp_img(-1)});
    rows.push_back({kGrpNull, grp_img(-2)});
    return rows;
  }
  // GROUP BY column 0 with COUNT and MAX of column 1 (HashGroup, or a
  // one-level grouping set for HashGrouping), or DISTINCT column 0; the
  // first table sized for `est`.
  Scan *make(GrowOp op, const std::vector<std::vector<std::string>> &rows, uint32_t est) {
    GrpListScan *ch = child_of(rows, {TID_I4, TID_I4});
    auto *cmps = (CmpFunc *)mc_alloc0(plan_, sizeof(CmpFunc));
    cmps[0] = SysTypeI4->cmp_func;
    Eval **ex = evals({col(ch, 0, TID_I4), col(ch, 1, TID_I4), col(ch, 1, TID_I4)});
    Aggre **ag = aggrs({agg("COUNT", SysTypeI4), agg("MAX", SysTypeI4)});
    switch (op) {
      case GROW_GROUP:
        return new (plan_) HashGroup(plan_, ch, 1, 2, ex, nullptr, cmps, ag, est, 2, 1);
      case GROW_GROUPING: {
        auto *c = (int32_t *)mc_alloc0(plan_, sizeof(int32_t));
        auto *w = (int32_t *)mc_alloc0(plan_, sizeof(int32_t));
        w[0] = 1;
        auto *gs = (GroupingCore *)mc_alloc0(plan_, sizeof(GroupingCore));
        *gs = GroupingCore{1, 1, c, w};
        return new (plan_) HashGrouping(plan_, ch, 1, 2, ex, nullptr, cmps, ag, 1, gs, est, 2, 1);
      }
      case GROW_DISTINCT: return new (plan_) Distinct(plan_, ch, ex, 1, est, 2, 1);
    }
    return nullptr;
  }
  static uint32_t chains(Scan *s, char *f) {
    if (auto *g = dynamic_cast<HashGroup *>(s)) return g->buckets_in(f);
    if (auto *g = dynamic_cast<HashGrouping *>(s)) return g->buckets_in(f);
    if (auto *d = dynamic_cast<Distinct *>(s)) return d->buckets_in(f);
    return dynamic_cast<SetOper *>(s)->buckets_in(f);
  }
  // The rows of `s`, and its chains once begun.
  std::vector<std::string> run(Scan *s, uint32_t *buckets = nullptr) {
    char *f = frame();
    std::vector<std::string> out;
    s->init(f);
    if (s->begin(f)) {
      if (buckets) *buckets = chains(s, f);
      while (s->next(f)) {
        std::string line;
        ZMVar *c = scan_cells(s, f);
        for (int i = 0; i < s->target_num; ++i)
          line += (i ? "|" : "") + (var_is_null(&c[i]) ? std::string("-") : grp_int_text(i, c[i]));
        out.push_back(line);
      }
    }
    s->stop(f);
    s->clean(f);
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // What a grouping of keyed(n) gives: each key twice (HashGrouping adds
  // its grouping id 0); DISTINCT each key once.
  static std::vector<std::string> want(GrowOp op, int n) {
    std::vector<std::string> w;
    std::string id = op == GROW_GROUPING ? "|0" : "";
    for (int i = 0; i < n; ++i)
      w.push_back(op == GROW_DISTINCT ? std::to_string(i)
                                      : std::to_string(i) + "|2|" + std::to_string(n + i) + id);
    w.push_back(op == GROW_DISTINCT ? "-" : "-|2|-1" + id);
    return sorted(w);
  }
};

TEST_F(HashGrowTest, FromAnEstimateOf1_GrowsWithTheRows_SameRowsInTheFinalSizesOrder) {
  // 1,001 groups: a first table of 100 (grouping) or 200 (DISTINCT)
  // chains triples to 2,700 or 1,800, one group per chain at most.
  struct Case {
    GrowOp op;
    uint32_t first;  // chains from an estimate of 1
    uint32_t grown;
  } cases[] = {{GROW_GROUP, 100, 2700}, {GROW_GROUPING, 100, 2700}, {GROW_DISTINCT, 200, 1800}};
  const int n = 1000;
  auto rows = keyed(n);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    uint32_t small = 0, grown = 0, sized = 0;
    // Fewer groups than chains: the first size stays.
    run(make(c.op, keyed(c.first / 2), c.op == GROW_DISTINCT ? 200 : 1), &small);
    EXPECT_EQ(small, c.first);
    auto got = run(make(c.op, rows, c.op == GROW_DISTINCT ? 200 : 1), &grown);
    EXPECT_EQ(grown, c.grown);
    EXPECT_EQ(sorted(got), want(c.op, n));
    // A table of the final size from the start: the same rows in the same
    // order (bucket order, each chain newest first).
    auto ref = run(make(c.op, rows, c.grown), &sized);
    EXPECT_EQ(sized, c.grown);
    EXPECT_EQ(got, ref);
  }
}

TEST_F(HashGrowTest, PastMaxHashMem_SameRowsAsGrownInMemory) {
  // 40,000 groups spill at 1 MB, the tables growing before and after.
  const int n = 40000;
  auto rows = keyed(n);
  sga_with(1);
  for (GrowOp op : {GROW_GROUP, GROW_GROUPING, GROW_DISTINCT}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(sorted(run(make(op, rows, op == GROW_DISTINCT ? 200 : 1))), want(op, n));
  }
}

TEST_F(HashGrowTest, GrownBucketsCountAgainstMaxHashMem) {
  // At 1 MB the groups alone would take every block the operator may hold;
  // the grown bucket array takes its share of them.
  sga_with(1);
  auto rows = keyed(40000);
  auto *g = (HashGroup *)make(GROW_GROUP, rows, 1);
  char *f = frame();
  g->init(f);
  ASSERT_TRUE(g->begin(f));
  int32_t total, free_blks, largest, blk;
  get_sga_mem_info(&total, &free_blks, &largest, &blk);
  uint64_t held = (uint64_t)(total - free_blks) * (uint64_t)blk;
  uint32_t buckets = g->buckets_in(f);
  EXPECT_GT(buckets, 100u);
  EXPECT_LE(held + buckets * sizeof(void *), 1048576u) << buckets << " chains, " << held << " bytes";
  int out = 0;
  while (g->next(f)) ++out;
  EXPECT_EQ(out, 40001);
  g->stop(f);
  g->clean(f);
  get_sga_mem_info(&total, &free_blks, &largest, &blk);
  EXPECT_EQ(free_blks, total);
}

TEST_F(HashGrowTest, PartitionThatFitsOnlyWithoutItsGrownArray_StillLoads) {
  // One partition: what the first table leaves (about 17,000 groups) fits
  // in 1 MB alone, not beside a grown bucket array; the array gives way
  // rather than fail with 1040.
  const int n = 32000;
  auto rows = keyed(n);
  sga_with(1);
  hash_parti_num = 1;
  std::vector<std::string> got;
  EXPECT_EQ(raised([&] { got = run(make(GROW_GROUP, rows, 1)); }), 0);
  hash_parti_num = 16;
  EXPECT_EQ(sorted(got), want(GROW_GROUP, n));
}

// Set operations start from 300,000 chains: over 300,000 distinct left
// rows the table triples. Left: 0..300,000 and NULL twice; right:
// 250,000..309,999 and NULL once.
TEST_F(HashGrowTest, SetOperations_GrowPast300000Rows_SameRowsAsSpilled) {
  std::vector<std::vector<uint8_t>> l, r;
  for (int i = 0; i <= 300000; ++i) l.push_back(srow_of({grp_img(i)}));
  l.push_back(srow_of({kGrpNull}));
  l.push_back(srow_of({kGrpNull}));
  for (int i = 250000; i < 310000; ++i) r.push_back(srow_of({grp_img(i)}));
  r.push_back(srow_of({kGrpNull}));
  // Rows as numbers, NULL as -1: sorted, the values from..to-1 after
  // `nulls` NULLs.
  auto range = [](int from, int to, int nulls) {
    std::vector<int32_t> v(nulls, -1);
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  };
  struct Case {
    SetOpT kind;
    bool all;
    bool spill;  // also at 1 MB
    std::vector<int32_t> want;
  } cases[] = {
      {SETOP_UNION, false, false, range(0, 310000, 1)},
      {SETOP_INTERSECT, false, false, range(250000, 300001, 1)},
      {SETOP_EXCEPT, false, false, range(0, 250000, 0)},
      {SETOP_INTERSECT, true, false, range(250000, 300001, 1)},  // NULL min(2, 1)
      {SETOP_EXCEPT, true, true, range(0, 250000, 1)},           // NULL 2 - 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " all " << c.all);
    for (int32_t mb : {32, 1}) {
      if (mb == 1 && !c.spill) continue;
      sga_with(mb);
      auto *so = new (plan_) SetOper(plan_, child_over(&l, {TID_I4}), child_over(&r, {TID_I4}),
                                     c.kind, c.all, 3, 1);
      char *f = frame();
      std::vector<int32_t> got;
      so->init(f);
      ASSERT_TRUE(so->begin(f));
      uint32_t buckets = so->buckets_in(f);
      while (so->next(f)) {
        ZMVar *v = scan_cells(so, f);
        got.push_back(var_is_null(v) ? -1 : var_get<int32_t>(v));
      }
      so->stop(f);
      so->clean(f);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.want) << mb;
      if (mb == 32) {
        EXPECT_EQ(buckets, 900000u);
      }
    }
  }
}

}  // namespace
