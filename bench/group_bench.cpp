// GROUP BY and DISTINCT by hashing over N rows of two INTEGER columns
// (key = i mod G, value = i mod 1000): HashGroup with COUNT and MAX, Distinct over
// the key, in work memory and, when the groups outgrow `max_hash_mem`, in
// hash partitions (one level of them: 1M groups at 4 MB leave partitions
// too large, 1040, so that run uses 400,000 groups); beside the same grouping by hand over a
// std::unordered_map. Args: rows, groups, work memory in MB, and the
// planner's estimate of the groups (0: exact; 1: what a freshly loaded
// table gives, the first table of 100 or 200 chains growing with the
// groups). Reported per run: groups out.
//
// Keys and aggregate inputs read through the target-list reader instead of
// one compute_expr each, median of 3, CPU ms, machine loaded 40: 2M rows
// into 10 groups 74.4 -> 59.1; into 1M groups 290 -> 275.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "op_bench.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/scan.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Two INTEGER columns: i mod groups, and i mod 1000.
class KeyValScan : public GenRowScan {
 public:
  int64_t groups;
  KeyValScan(int64_t n, int64_t g, uint16_t step) : GenRowScan(n, 2, step), groups(g) {}

 protected:
  void fill(ZMVar *cells, int64_t i) override {
    var_set_scalar<int32_t>(&cells[0], (int32_t)(i % groups));
    var_set_scalar<int32_t>(&cells[1], (int32_t)(i % 1000));
  }
};

void BM_HashGroup_CountMax(benchmark::State &st) {
  MemCtx *plan = op_bench_setup("group");
  op_bench_work_mem((int)st.range(2));
  ExecThd *ex = exec_thd();
  ex->frame_len = 0;
  auto *child = new (plan) KeyValScan(st.range(0), st.range(1), 1);
  auto **exprs = (Eval **)mc_alloc0(plan, 4 * sizeof(Eval *));
  exprs[0] = make_scan_data(plan, child, 0, TID_I4);
  exprs[1] = make_scan_data(plan, child, 1, TID_I4);
  exprs[2] = make_scan_data(plan, child, 1, TID_I4);
  auto *cmps = (CmpFunc *)mc_alloc0(plan, sizeof(CmpFunc));
  cmps[0] = get_type_by_id(TID_I4)->cmp_func;
  TType *i4 = get_type_by_id(TID_I4);
  auto **aggs = (Aggre **)mc_alloc0(plan, 3 * sizeof(Aggre *));
  aggs[0] = get_aggregate("COUNT", i4);
  aggs[1] = get_aggregate("MAX", i4);
  double est = (double)(st.range(3) ? st.range(3) : st.range(1));
  auto *g = new (plan) HashGroup(plan, child, 1, 2, exprs, nullptr, cmps, aggs, est, 2, 1);
  op_bench_drain(st, plan, g, "groups_out");
}
BENCHMARK(BM_HashGroup_CountMax)
    ->Args({2000000, 10, 32, 0})
    ->Args({2000000, 1000000, 32, 0})
    ->Args({2000000, 1000000, 32, 1})
    ->Args({2000000, 400000, 4, 0})
    ->Args({2000000, 400000, 4, 1})
    ->Args({10000000, 1000000, 32, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Distinct_Key(benchmark::State &st) {
  MemCtx *plan = op_bench_setup("group");
  op_bench_work_mem((int)st.range(2));
  ExecThd *ex = exec_thd();
  ex->frame_len = 0;
  auto *child = new (plan) KeyValScan(st.range(0), st.range(1), 1);
  auto **keys = (Eval **)mc_alloc0(plan, 2 * sizeof(Eval *));
  keys[0] = make_scan_data(plan, child, 0, TID_I4);
  int64_t est = st.range(3) ? st.range(3) : st.range(1);
  uint32_t buckets = (uint32_t)std::min<int64_t>(std::max<int64_t>(est, 200), 1048576);
  auto *d = new (plan) Distinct(plan, child, keys, 1, buckets, 2, 1);
  op_bench_drain(st, plan, d, "groups_out");
}
BENCHMARK(BM_Distinct_Key)
    ->Args({2000000, 10, 32, 0})
    ->Args({2000000, 1000000, 32, 0})
    ->Args({2000000, 1000000, 32, 1})
    ->Args({2000000, 1000000, 4, 0})
    ->Args({2000000, 1000000, 4, 1})
    ->Unit(benchmark::kMillisecond);

// COUNT and MAX per key by hand.
void BM_UnorderedMap_CountMax(benchmark::State &st) {
  int64_t n = st.range(0), groups = st.range(1);
  int64_t out = 0;
  for (auto _ : st) {
    std::unordered_map<int32_t, std::pair<int64_t, int64_t>> m;
    m.reserve((size_t)std::min<int64_t>(groups, n));
    for (int64_t i = 0; i < n; ++i) {
      auto &e = m[(int32_t)(i % groups)];
      ++e.first;
      e.second = std::max<int64_t>(e.second, i % 1000);
    }
    out = (int64_t)m.size();
    benchmark::DoNotOptimize(m);
  }
  st.counters["groups_out"] = (double)out;
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_UnorderedMap_CountMax)->Args({2000000, 10})->Args({2000000, 1000000})->Args({2000000, 400000})->Unit(benchmark::kMillisecond);

}  // namespace
