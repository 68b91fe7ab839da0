// IN and NOT IN over a large sub-query: the HashLink operator with N outer
// and N sub-query rows of one INTEGER column (half of the outer values
// found in the sub-query), hashing the sub-query's rows in memory and,
// under a small work memory, in hash partitions; beside the same semi- and
// anti-join written by hand over a std::unordered_set. Reported per run:
// rows out. And the inner HashJoin's probe per row: N probe rows against
// N/25 build rows, 4 % of the probe rows matched (the shape of a scan
// joined to a filtered dimension). 1M probe rows, median of 5: 31.0 ms with
// the probe key through compute_expr, 30.6 through the target-list reader;
// the rest is the bucket chain's cache misses and the bucket modulo.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "op_bench.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/join_kind.h"
#include "exec/ops/sub_lk.h"
#include "exec/scan.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// One INTEGER column from a vector.
class IntVecScan : public Scan {
 public:
  struct State {
    int64_t pos;
  };
  const std::vector<int32_t> *vals;
  IntVecScan(const std::vector<int32_t> *v, uint16_t step) : vals(v) {
    set_common(T_HeapScan, nullptr, 1, nullptr, step, 1, sizeof(State));
    est_rows = (double)v->size();
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    state<State>(frame)->pos = 0;
    return !vals->empty();
  }
  bool next(char *frame) override {
    State *s = state<State>(frame);
    if (s->pos >= (int64_t)vals->size()) return false;
    var_set_scalar<int32_t>(&head(frame)->cells[0], (*vals)[(size_t)s->pos++]);
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }
};

// Sub-query values 0, 2, 4, ...; outer values 0, 1, 2, ...: half found.
void values(int64_t n, std::vector<int32_t> &outer, std::vector<int32_t> &inner) {
  outer.resize((size_t)n);
  inner.resize((size_t)n);
  for (int64_t i = 0; i < n; ++i) {
    outer[(size_t)i] = (int32_t)i;
    inner[(size_t)i] = (int32_t)(2 * i);
  }
}

// Arg 0 rows per side, arg 1 work memory in MB; kind 4 is IN, 3 NOT IN.
void run_link(benchmark::State &st, int32_t kind) {
  MemCtx *plan = op_bench_setup("hlink");
  op_bench_work_mem((int)st.range(1));
  std::vector<int32_t> outer_vals, inner_vals;
  values(st.range(0), outer_vals, inner_vals);
  ExecThd *ex = exec_thd();
  ex->frame_len = 0;
  auto *outer = new (plan) IntVecScan(&outer_vals, 1);
  auto *inner = new (plan) IntVecScan(&inner_vals, 2);
  auto **lefts = (Eval **)mc_alloc0(plan, 2 * sizeof(Eval *));
  lefts[0] = make_scan_data(plan, outer, 0, TID_I4);
  auto *pos = (int32_t *)mc_alloc0(plan, sizeof(int32_t));
  auto *cmps = (CmpFunc *)mc_alloc0(plan, 2 * sizeof(CmpFunc));
  cmps[0] = get_type_by_id(TID_I4)->cmp_func;
  auto *link = new (plan) HashLink(plan, kind, kind == SLK_ANY ? ROP_EQ : ROP_NE, outer, inner, 1, lefts, pos,
                                   nullptr, cmps, 1, lefts, nullptr, nullptr, 0, 7, 3, 1);
  op_bench_drain(st, plan, link, "rows_out");
}

void BM_HashLink_In(benchmark::State &st) { run_link(st, SLK_ANY); }
void BM_HashLink_NotIn(benchmark::State &st) { run_link(st, SLK_ALL); }
BENCHMARK(BM_HashLink_In)->Args({1000000, 256})->Args({1000000, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashLink_NotIn)->Args({1000000, 256})->Args({1000000, 4})->Unit(benchmark::kMillisecond);

// Arg 0 probe rows; build values 0, 25, 50, ... below it.
void BM_HashJoin_Probe(benchmark::State &st) {
  MemCtx *plan = op_bench_setup("hlink");
  op_bench_work_mem(256);
  std::vector<int32_t> probe_vals((size_t)st.range(0)), build_vals;
  for (int64_t i = 0; i < st.range(0); ++i) probe_vals[(size_t)i] = (int32_t)i;
  for (int64_t i = 0; i < st.range(0); i += 25) build_vals.push_back((int32_t)i);
  ExecThd *ex = exec_thd();
  ex->frame_len = 0;
  auto *probe = new (plan) IntVecScan(&probe_vals, 1);
  auto *build = new (plan) IntVecScan(&build_vals, 2);
  auto **pk = (Eval **)mc_alloc0(plan, sizeof(Eval *));
  auto **bk = (Eval **)mc_alloc0(plan, sizeof(Eval *));
  pk[0] = make_scan_data(plan, probe, 0, TID_I4);
  bk[0] = make_scan_data(plan, build, 0, TID_I4);
  TType *i4 = get_type_by_id(TID_I4);
  Operator *eq = get_operator("=", i4, i4);
  Eval *cond = make_oper_node(plan, eq, pk[0], bk[0], nullptr);
  cond->type = eq->result->type_id;
  auto **tgts = (Eval **)mc_alloc0(plan, 2 * sizeof(Eval *));
  tgts[0] = pk[0];
  tgts[1] = bk[0];
  auto *join = new (plan) HashJoin(plan, 2, tgts, probe, build, 1, pk, bk, cond, nullptr, JT_INNER, 3, 1);
  op_bench_drain(st, plan, join, "rows_out");
}
BENCHMARK(BM_HashJoin_Probe)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same answers by hand: the sub-query's values in a set, each outer
// value looked up (no NULLs on either side).
void run_hand(benchmark::State &st, bool in) {
  std::vector<int32_t> outer_vals, inner_vals;
  values(st.range(0), outer_vals, inner_vals);
  int64_t out = 0;
  for (auto _ : st) {
    std::unordered_set<int32_t> set(inner_vals.begin(), inner_vals.end());
    out = 0;
    for (int32_t v : outer_vals) out += (set.count(v) != 0) == in;
  }
  st.counters["rows_out"] = (double)out;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_HandSet_In(benchmark::State &st) { run_hand(st, true); }
void BM_HandSet_NotIn(benchmark::State &st) { run_hand(st, false); }
BENCHMARK(BM_HandSet_In)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandSet_NotIn)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
