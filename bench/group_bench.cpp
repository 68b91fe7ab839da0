// GROUP BY and DISTINCT by hashing over N rows of two INTEGER columns
// (key = i mod G, value = i mod 1000): HashGroup with COUNT and MAX, Distinct over
// the key, in work memory and, when the groups outgrow `max_hash_mem`, in
// hash partitions (one level of them: 1M groups at 4 MB leave partitions
// too large, 1040, so that run uses 400,000 groups); beside the same grouping by hand over a
// std::unordered_map. Args: rows, groups, work memory in MB. Reported per
// run: groups out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "bench_home.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/distinct.h"
#include "exec/ops/hash_group.h"
#include "exec/scan.h"
#include "runtime/sga.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Two INTEGER columns: i mod groups, and i mod 1000.
class KeyValScan : public Scan {
 public:
  struct State {
    int64_t pos;
  };
  int64_t rows, groups;
  KeyValScan(int64_t n, int64_t g, uint16_t step) : rows(n), groups(g) {
    set_common(T_HeapScan, nullptr, 2, nullptr, step, 1, sizeof(State));
    est_rows = (double)n;
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    state<State>(frame)->pos = 0;
    return rows > 0;
  }
  bool next(char *frame) override {
    State *s = state<State>(frame);
    if (s->pos >= rows) return false;
    int64_t i = s->pos++;
    var_set_scalar<int32_t>(&head(frame)->cells[0], (int32_t)(i % groups));
    var_set_scalar<int32_t>(&head(frame)->cells[1], (int32_t)(i % 1000));
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }
};

MemCtx *setup_once() {
  static MemCtx *plan = [] {
    bench_home_make({.name = "group",
                     .buff_mb = 16,
                     .buff_thds = true,
                     .sys_mb = 16,
                     .temp = {"TEMP1", "/TEMP/TEMP1.DBF", 64, 64},
                     .swap_mb = 1024});
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    return (MemCtx *)create_link_mem(g_mem, false);
  }();
  return plan;
}

void work_mem(int mb) {
  ena_share_sga = 0;
  max_hash_mem = mb;
  init_sga_mgr(512);
}

// Drains `op` once per iteration in a run memory of its own.
void drain(benchmark::State &st, MemCtx *plan, Scan *op) {
  ExecThd *ex = exec_thd();
  char *frame = exec_new_frame(plan, ex->frame_len);
  MemCtx *saved = curr_thd->curr_mem;
  LinkMem *run_mem = create_link_mem(g_mem, false);
  curr_thd->curr_mem = run_mem;
  int64_t out = 0;
  op->init(frame);
  try {
    for (auto _ : st) {
      out = 0;
      if (op->begin(frame))
        while (op->next(frame)) ++out;
      op->stop(frame);
    }
  } catch (ZMEx &) {
    st.SkipWithError(("error " + std::to_string(curr_thd->err_no) + " " + curr_thd->err_msg).c_str());
  }
  op->clean(frame);
  curr_thd->curr_mem = saved;
  run_mem->clear(run_mem);
  mc_free(mc_owner(run_mem), run_mem);
  st.counters["groups_out"] = (double)out;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_HashGroup_CountMax(benchmark::State &st) {
  MemCtx *plan = setup_once();
  work_mem((int)st.range(2));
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
  auto *g = new (plan) HashGroup(plan, child, 1, 2, exprs, nullptr, cmps, aggs, (double)st.range(1), 2, 1);
  drain(st, plan, g);
}
BENCHMARK(BM_HashGroup_CountMax)
    ->Args({2000000, 10, 32})
    ->Args({2000000, 1000000, 32})
    ->Args({2000000, 400000, 4})
    ->Unit(benchmark::kMillisecond);

void BM_Distinct_Key(benchmark::State &st) {
  MemCtx *plan = setup_once();
  work_mem((int)st.range(2));
  ExecThd *ex = exec_thd();
  ex->frame_len = 0;
  auto *child = new (plan) KeyValScan(st.range(0), st.range(1), 1);
  auto **keys = (Eval **)mc_alloc0(plan, 2 * sizeof(Eval *));
  keys[0] = make_scan_data(plan, child, 0, TID_I4);
  uint32_t buckets = (uint32_t)std::min<int64_t>(std::max<int64_t>(st.range(1), 200), 1048576);
  auto *d = new (plan) Distinct(plan, child, keys, 1, buckets, 2, 1);
  drain(st, plan, d);
}
BENCHMARK(BM_Distinct_Key)
    ->Args({2000000, 10, 32})
    ->Args({2000000, 1000000, 32})
    ->Args({2000000, 1000000, 4})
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
