// Partition-key ranges: bounds evaluated per run and merged into
// ascending disjoint ranges (overlapping, out of order, touching, IN-list
// points with duplicates, NULL bounds, the above-all marker).
#include <utility>
#include <vector>

#include "exec/scan/parti_keys.h"
#include "exec/scan/seq_scan.h"
#include "exec_env.h"

namespace {

// A bound value: an integer, NULL (INT32_MIN) or the above-all marker
// (INT32_MAX).
constexpr int kNull = INT32_MIN, kAbove = INT32_MAX;

class PartiKeysTest : public ExecTest {
 protected:
  Eval *val(int v) {
    if (v == kAbove) return IKEY_ABOVE;
    return v == kNull ? c_null(TID_I4) : c_i4(v);
  }
  // The merged ranges of [lo, hi] pairs, as pairs again (NULL as kNull,
  // above-all as kAbove).
  std::vector<std::pair<int, int>> merge(const std::vector<std::pair<int, int>> &ranges) {
    int n = (int)ranges.size();
    IKey **lows = (IKey **)mc_alloc0(plan_, sizeof(IKey *) * (size_t)n);
    IKey **highs = (IKey **)mc_alloc0(plan_, sizeof(IKey *) * (size_t)n);
    for (int i = 0; i < n; ++i) {
      Eval *l = val(ranges[(size_t)i].first), *h = val(ranges[(size_t)i].second);
      lows[i] = make_ikey(plan_, 1, &l);
      highs[i] = make_ikey(plan_, 1, &h);
    }
    Probe probe;
    probe.parti_low = lows;
    probe.parti_high = highs;
    probe.parti_num = n;
    PartiKeys p{}, sp{};
    init_parti_keys(&probe, nullptr, p, sp);
    EXPECT_EQ(sp.num, 0);
    std::vector<std::pair<int, int>> out;
    auto read = [](const Key &k) {
      if (k.ent[0].bound > 0) return kAbove;
      if (var_is_null(&k.ent[0].val)) return kNull;
      return var_get<int32_t>(&k.ent[0].val);
    };
    for (int i = 0; i < p.num; ++i) out.emplace_back(read(p.lows[i]), read(p.highs[i]));
    return out;
  }
  struct Probe : TabScan {};
};

}  // namespace

TEST_F(PartiKeysTest, MergesIntoAscendingDisjointRanges) {
  using R = std::vector<std::pair<int, int>>;
  struct Case {
    R in, want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{4, 10}, {1, 5}}, {{1, 10}}},
      {{{1, 3}, {7, 9}, {4, 5}}, {{1, 3}, {4, 5}, {7, 9}}},
      {{{1, 5}, {5, 9}}, {{1, 9}}},
      {{{7, 7}, {2, 2}, {7, 7}, {5, 5}}, {{2, 2}, {5, 5}, {7, 7}}},
      {{{3, 4}, {kNull, kNull}}, {{kNull, kNull}, {3, 4}}},
      {{{5, kAbove}, {8, 9}, {1, 2}, {6, 7}}, {{1, 2}, {5, kAbove}}},
      // A new range spanning several: they all merge into it.
      {{{1, 2}, {4, 5}, {7, 8}, {0, 6}}, {{0, 6}, {7, 8}}},
  };
  for (const Case &c : cases) EXPECT_EQ(merge(c.in), c.want);
}
