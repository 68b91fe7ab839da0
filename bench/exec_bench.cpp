// Expression evaluation: a filter `a > 500000 AND b < 100` over 10^6 row
// images with compute_expr beside the same test written by hand, and IN
// lists of 10 and 10,000 constants (hashed buckets) beside a hand-written
// linear scan and binary search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench/exec_env.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "runtime/thd_init.h"
#include "storage/heap/row_image.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Shared by the row build, the plain loops that index a and b, and the item counts, so the
// reported rates are per row.
constexpr int ROWS = 1000000;

// The base constructor runs first, so the memory manager and type tables are ready before any row
// is built. Row i holds a[i] and b[i], so both sides of each comparison test the same values.
struct Env : BenchExecEnv {
  std::vector<std::vector<uint8_t>> rows;
  std::vector<int32_t> a, b;
  Env() {
    rows.reserve(ROWS);
    uint32_t seed = 12345;
    for (int i = 0; i < ROWS; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The shifts leave at most 28 bits, so the casts never go negative: x lies in 0..999999 and
      // y in 0..999. The fixed seed gives the same rows on every run.
      int32_t x = (int32_t)(seed >> 8) % 1000000, y = (int32_t)(seed >> 4) % 1000;
      a.push_back(x);
      b.push_back(y);
      ZMVar v[2]{};
      var_set_scalar<int32_t>(&v[0], x);
      var_set_scalar<int32_t>(&v[1], y);
      int len = 0;
      SRow *s = make_srow(v, 2, len);
      rows.emplace_back((uint8_t *)s, (uint8_t *)s + len);
      // The vector holds its own copy of the len bytes by now, so the image goes back to the
      // context that owns it.
      mc_free(mc_owner(s), s);
    }
  }
  Eval *i4(int32_t v) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, v);
    return make_const_node(plan, &c, TID_I4);
  }
  Eval *col(int i) {
    // Static, so the descriptors outlive this call along with the node made from them.
    static EvColDesc cols[2] = {{TID_I4, 0, nullptr}, {TID_I4, 0, nullptr}};
    return make_field_val(plan, cols, i, 0, 0);
  }
  Eval *cmp(const char *op, Eval *l, Eval *r) {
    Operator *o = get_operator(op, SysTypeI4, SysTypeI4);
    Eval *e = make_oper_node(plan, o, l, r, nullptr);
    e->type = TID_BOOL;
    return e;
  }
};

Env &env() {
  // Built on the first call, which each benchmark makes before its timed loop, and never deleted.
  static Env *e = new Env;
  return *e;
}

void BM_Filter_ComputeExpr(benchmark::State &st) {
  Env &e = env();
  Eval *f = make_bool_and(e.plan, e.cmp(">", e.col(0), e.i4(500000)), e.cmp("<", e.col(1), e.i4(100)));
  for (auto _ : st) {
    int64_t pass = 0;
    ZMVar r{};
    for (auto &row : e.rows) {
      // compute_expr is handed no row; the column nodes find it through the executor record, so
      // this must be set before each evaluation.
      e.ex.cur_row = row.data();
      compute_expr(f, &r, nullptr);
      // Read as a signed byte, so only a positive result counts as a pass; zero and negative
      // values do not.
      pass += (int8_t)r.data.b[0] > 0;
    }
    benchmark::DoNotOptimize(pass);
  }
  st.SetItemsProcessed(st.iterations() * ROWS);
}
BENCHMARK(BM_Filter_ComputeExpr)->Unit(benchmark::kMillisecond);

void BM_Filter_HandWritten(benchmark::State &st) {
  Env &e = env();
  for (auto _ : st) {
    int64_t pass = 0;
    for (int i = 0; i < ROWS; ++i) pass += e.a[(size_t)i] > 500000 && e.b[(size_t)i] < 100;
    benchmark::DoNotOptimize(pass);
  }
  st.SetItemsProcessed(st.iterations() * ROWS);
}
BENCHMARK(BM_Filter_HandWritten)->Unit(benchmark::kMillisecond);

void BM_InList_ComputeExpr(benchmark::State &st) {
  Env &e = env();
  int n = (int)st.range(0);
  std::vector<ZMVar> vals((size_t)n);
  // With 10 constants the list runs 0, 97, .. 873; with 10,000 it ends at 969903, still inside the
  // range of column a.
  for (int i = 0; i < n; ++i) var_set_scalar<int32_t>(&vals[(size_t)i], i * 97);
  Eval *in = make_in(e.plan, e.col(0), TID_I4, SysTypeI4->cmp_func, vals.data(), n, false);
  for (auto _ : st) {
    int64_t pass = 0;
    ZMVar r{};
    for (auto &row : e.rows) {
      e.ex.cur_row = row.data();
      compute_expr(in, &r, nullptr);
      pass += (int8_t)r.data.b[0] > 0;
    }
    benchmark::DoNotOptimize(pass);
  }
  st.SetItemsProcessed(st.iterations() * ROWS);
}
BENCHMARK(BM_InList_ComputeExpr)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InList_HandWritten(benchmark::State &st) {
  Env &e = env();
  int n = (int)st.range(0);
  std::vector<int32_t> vals((size_t)n);
  // Filled in ascending order, which the binary search below relies on.
  for (int i = 0; i < n; ++i) vals[(size_t)i] = i * 97;
  for (auto _ : st) {
    int64_t pass = 0;
    for (int32_t x : e.a)
      pass += n <= 16 ? std::find(vals.begin(), vals.end(), x) != vals.end()
                      : std::binary_search(vals.begin(), vals.end(), x);
    benchmark::DoNotOptimize(pass);
  }
  st.SetItemsProcessed(st.iterations() * ROWS);
}
BENCHMARK(BM_InList_HandWritten)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
