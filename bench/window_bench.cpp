// Moving window frames over N rows of one INTEGER column ordered by it:
// MIN and COUNT over ROWS BETWEEN 10 PRECEDING AND CURRENT ROW, and over
// RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING (values i / 2, so each value
// has two peers), through the Window operator with its partition in work
// memory; beside the same moving minimum written by hand over a sorted
// vector with a monotonic deque. Reported per run: rows out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "op_bench.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/wind_frame.h"
#include "exec/ops/window.h"
#include "exec/scan.h"
#include "exec/sort.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// One INTEGER column: i / 2 for i = N - 1 down to 0 (the sort has work).
class HalfScan : public GenRowScan {
 public:
  HalfScan(int64_t n, uint16_t step) : GenRowScan(n, 1, step) {}

 protected:
  void fill(ZMVar *cells, int64_t i) override { var_set_scalar<int32_t>(&cells[0], (int32_t)((rows - 1 - i) / 2)); }
};

WindFun wf_aggr(const char *name) {
  WindFun f{};
  f.kind = WF_AGGR;
  f.arg_col = 2;  // group row: row number, the order key, the argument
  f.first_order_col = 1;
  f.offset = 1;
  f.ntile = 1;
  f.aggr_no = get_aggregate(name, get_type_by_id(TID_I4))->ordinal;
  return f;
}

// Key - n or key + n over the window key: a RANGE bound.
Eval *range_bound(MemCtx *m, const char *op, int32_t n) {
  TType *i4 = get_type_by_id(TID_I4);
  ZMVar c{};
  var_set_scalar<int32_t>(&c, n);
  return make_oper_node(m, get_operator(op, i4, i4), make_window_key(m, TID_I4), make_const_node(m, &c, TID_I4),
                        nullptr);
}

// Arg 0 rows; arg 1: 0 ROWS frame, 1 RANGE frame.
void BM_Window_MovingFrame(benchmark::State &st) {
  MemCtx *plan = op_bench_setup("window");
  op_bench_work_mem(256);
  ExecThd *ex = exec_thd();
  ex->frame_len = 0;
  auto *child = new (plan) HalfScan(st.range(0), 1);
  WindFun fs[2] = {wf_aggr("MIN"), wf_aggr("COUNT")};
  for (WindFun &f : fs) {
    if (st.range(1) == 0) {
      f.frame_flags = WFR_ROWS | WFR_BETWEEN;
      f.start_off = 10;
      f.end_off = 0;
    } else {
      f.frame_flags = WFR_RANGE | WFR_BETWEEN | WFR_S_PREC | WFR_E_FOLL;
      f.bound1 = range_bound(plan, "-", 5);
      f.bound2 = range_bound(plan, "+", 5);
    }
  }
  WindGrp g{};
  g.keys = (Eval **)mc_alloc0(plan, 3 * sizeof(Eval *));
  g.keys[0] = make_scan_data(plan, child, 0, TID_I4);
  g.keys[1] = make_scan_data(plan, child, 0, TID_I4);
  auto *k = (CmpItem *)mc_alloc0(plan, sizeof(CmpItem));
  k->col_no = 1;
  k->dir = 1;
  k->type_id = TID_I4;
  k->cmp = get_type_by_id(TID_I4)->cmp_func;
  g.cmp = k;
  g.key_num = 2;
  g.parti_num = 0;
  g.order_num = 1;
  g.fun_num = 2;
  g.funs = (WindFun *)mc_alloc0(plan, 3 * sizeof(WindFun));
  g.funs[0] = fs[0];
  g.funs[1] = fs[1];
  auto *grp = (WindGrp *)mc_alloc0(plan, sizeof(WindGrp));
  *grp = g;
  auto **pass = (Eval **)mc_alloc0(plan, 2 * sizeof(Eval *));
  pass[0] = make_scan_data(plan, child, 0, TID_I4);
  auto *w = new (plan) Window(plan, child, pass, 1, grp, 1, 2, 1);
  op_bench_drain(st, plan, w, "rows_out");
}
BENCHMARK(BM_Window_MovingFrame)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond);

// The ROWS frame's minimum by hand: sort, then a monotonic deque.
void BM_Hand_MovingMin(benchmark::State &st) {
  int64_t n = st.range(0);
  std::vector<int32_t> v((size_t)n);
  int64_t out = 0;
  for (auto _ : st) {
    for (int64_t i = 0; i < n; ++i) v[(size_t)i] = (int32_t)((n - 1 - i) / 2);
    std::sort(v.begin(), v.end());
    std::deque<int64_t> dq;
    out = 0;
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
      while (!dq.empty() && v[(size_t)dq.back()] >= v[(size_t)i]) dq.pop_back();
      dq.push_back(i);
      if (dq.front() < i - 10) dq.pop_front();
      sum += v[(size_t)dq.front()];
      ++out;
    }
    benchmark::DoNotOptimize(sum);
  }
  st.counters["rows_out"] = (double)out;
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_Hand_MovingMin)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
