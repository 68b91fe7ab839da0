// XString appends against std::string in the same run (short words as a
// printer writes them, and 100-byte lines as EXPLAIN writes them, into a
// 64 KiB text, then copied out once), and the EXPLAIN text of a plan 250
// operators deep (a table scan under 249 sub-query operators), whose lines
// stop indenting at level 200.
#include <benchmark/benchmark.h>

#include <string>

#include "base/xstring.h"
#include "catalog/table/table.h"
#include "stmt/dml/dml_explain.h"
#include "sql/plan/plan_node.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/seq_scan.h"
#include "exec_env.h"

namespace {

constexpr size_t kTextBytes = 64 * 1024;

BenchExecEnv &env() {
  static BenchExecEnv e;
  return e;
}

std::string word(size_t n) { return std::string(n - 1, 'x') + ' '; }

void BM_XStringAppend(benchmark::State &state) {
  env();
  std::string w = word((size_t)state.range(0));
  for (auto _ : state) {
    XString x;
    for (size_t n = 0; n < kTextBytes; n += w.size()) x += w.c_str();
    char *t = x.copy_out();
    benchmark::DoNotOptimize(t);
    mc_free(mc_owner(t), t);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTextBytes);
}
BENCHMARK(BM_XStringAppend)->Arg(8)->Arg(100);

void BM_StdStringAppend(benchmark::State &state) {
  std::string w = word((size_t)state.range(0));
  for (auto _ : state) {
    std::string s;
    for (size_t n = 0; n < kTextBytes; n += w.size()) s += w.c_str();
    std::string copy = s;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTextBytes);
}
BENCHMARK(BM_StdStringAppend)->Arg(8)->Arg(100);

void BM_XStringInt64(benchmark::State &state) {
  env();
  for (auto _ : state) {
    XString x;
    for (int64_t i = 0; i < 4096; ++i) x += i * 1000003;
    benchmark::DoNotOptimize(x.length());
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 4096);
}
BENCHMARK(BM_XStringInt64);

void BM_ExplainDeepPlan(benchmark::State &state) {
  MemCtx *plan = env().plan;
  auto *t = (Table *)mc_alloc0(plan, sizeof(Table));
  t->name = (char *)"T";
  Scan *s = new (plan) SeqScan(t, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                               false, 1, 1);
  for (int i = 0; i < (int)state.range(0) - 1; ++i)
    s = new (plan) SubQry(plan, s, 0, nullptr, nullptr, nullptr, (uint16_t)(i + 2), 1);
  SelectNode n{};
  n.tag = PLAN_SELECT;
  n.root = s;
  size_t bytes = 0;
  for (auto _ : state) {
    char *text = explain_text(&n);
    bytes = strlen(text);
    mc_free(mc_owner(text), text);
  }
  state.counters["text_bytes"] = (double)bytes;
  state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_ExplainDeepPlan)->Arg(250);

}  // namespace
