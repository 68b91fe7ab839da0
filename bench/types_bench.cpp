// The executor's inner loop: integer and double arithmetic and comparison
// called through the registered operator path (the record's routine over
// two consecutive operand cells and a result cell), one call per value of
// a column of 4096 cells. Reported per call (items = calls).
//
// Also the cost of resolving an operator by text and types (done once per
// expression at analysis time; no catalog cache in front of it yet).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "tests/common/types_init.h"
#include "types/zm_var.h"

namespace {

// The value layer's tables and a thread record for the benchmark thread.
void bench_types() {
  static bool done = [] {
    ensure_types();
    static Thd thd;
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    return true;
  }();
  (void)done;
}

constexpr int COLUMN = 4096;

// A column of operand pairs laid out as the routine reads them.
template <class T>
std::vector<ZMVar> column() {
  std::vector<ZMVar> cells(2 * COLUMN);
  for (int i = 0; i < COLUMN; ++i) {
    var_set_scalar<T>(&cells[2 * i], (T)(i * 7 - 1000));
    var_set_scalar<T>(&cells[2 * i + 1], (T)(i % 13 + 1));
  }
  return cells;
}

template <class T>
void run_op(benchmark::State &state, const char *text, int32_t type_id) {
  bench_types();
  TType *type = get_type_by_id(type_id);
  Operator *op = get_operator(text, type, type);
  if (!op) {
    state.SkipWithError("operator not registered");
    return;
  }
  std::vector<ZMVar> cells = column<T>();
  ZMVar res = {};
  int64_t calls = 0;
  for (auto _ : state) {
    for (int i = 0; i < COLUMN; ++i) {
      op->func(&cells[2 * i], &res);
      benchmark::DoNotOptimize(res.data.u64);
    }
    calls += COLUMN;
  }
  state.SetItemsProcessed(calls);
  state.counters["ns/call"] = benchmark::Counter((double)calls, benchmark::Counter::kIsRate |
                                                                   benchmark::Counter::kInvert);
}

void BM_IntAdd(benchmark::State &s) { run_op<int32_t>(s, "+", TID_I4); }
void BM_IntLess(benchmark::State &s) { run_op<int32_t>(s, "<", TID_I4); }
void BM_BigintAdd(benchmark::State &s) { run_op<int64_t>(s, "+", TID_I8); }
void BM_BigintEqual(benchmark::State &s) { run_op<int64_t>(s, "=", TID_I8); }
void BM_DoubleAdd(benchmark::State &s) { run_op<double>(s, "+", TID_R8); }
void BM_DoubleLess(benchmark::State &s) { run_op<double>(s, "<", TID_R8); }

void BM_GetOperator(benchmark::State &state) {
  bench_types();
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_operator("+", SysTypeI2, SysTypeI4));
    benchmark::DoNotOptimize(get_operator("=", SysTypeChar, SysTypeR8));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

}  // namespace

BENCHMARK(BM_IntAdd);
BENCHMARK(BM_IntLess);
BENCHMARK(BM_BigintAdd);
BENCHMARK(BM_BigintEqual);
BENCHMARK(BM_DoubleAdd);
BENCHMARK(BM_DoubleLess);
BENCHMARK(BM_GetOperator);
