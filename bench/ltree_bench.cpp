// CONNECT BY: the LevelTree operator over N rows {id, parent} forming an
// 8-ary forest (START WITH parent IS NULL CONNECT BY PRIOR id = parent,
// output LEVEL and id), beside the same depth-first walk written by hand
// over a std::unordered_multimap of children. Reported per run: rows out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench/exec_env.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/level_tree.h"
#include "exec/scan.h"
#include "runtime/thd_init.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int32_t NO_PARENT = -1;

// Rows {id, parent} from two vectors; parent NO_PARENT is NULL.
class VecScan : public Scan {
 public:
  struct State {
    int64_t pos;
  };
  const std::vector<int32_t> *ids = nullptr, *parents = nullptr;
  VecScan(const std::vector<int32_t> *i, const std::vector<int32_t> *p) : ids(i), parents(p) {
    set_common(T_HeapScan, nullptr, 2, nullptr, 1, 1, sizeof(State));
  }
  void init(char *frame) override { init_state(frame, sizeof(State)); }
  bool begin(char *frame) override {
    state<State>(frame)->pos = 0;
    return true;
  }
  bool next(char *frame) override {
    State *s = state<State>(frame);
    if (s->pos >= (int64_t)ids->size()) return false;
    ZMVar *c = head(frame)->cells;
    var_set_scalar<int32_t>(&c[0], (*ids)[(size_t)s->pos]);
    int32_t p = (*parents)[(size_t)s->pos];
    if (p == NO_PARENT)
      var_set_null(&c[1]);
    else
      var_set_scalar<int32_t>(&c[1], p);
    ++s->pos;
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }
};

struct Env : BenchExecEnv {
  Eval **list(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(plan, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
};

Env &env() {
  static Env e;
  return e;
}

void forest(int64_t n, std::vector<int32_t> &ids, std::vector<int32_t> &parents) {
  ids.clear();
  parents.clear();
  for (int32_t i = 1; i <= (int32_t)n; ++i) {
    ids.push_back(i);
    parents.push_back(i / 8 == 0 ? NO_PARENT : i / 8);
  }
}

void BM_LevelTree_Forest(benchmark::State &st) {
  Env &e = env();
  std::vector<int32_t> ids, parents;
  forest(st.range(0), ids, parents);
  e.ex.frame_len = 0;
  auto *child = new (e.plan) VecScan(&ids, &parents);
  Operator *eq = get_operator("=", SysTypeI4, SysTypeI4);
  Eval *prior_id = make_prior_col(e.plan, LevelTree::FIRST_COL, TID_I4);
  Eval *parent = make_ltree_col(e.plan, LevelTree::FIRST_COL + 1, TID_I4);
  Eval *connect = make_oper_node(e.plan, eq, prior_id, parent, nullptr);
  connect->type = eq->result->type_id;
  Eval *start = make_isnul(e.plan, make_scan_data(e.plan, child, 1, TID_I4));
  auto *t = new (e.plan) LevelTree(
      child, e.list({make_scan_data(e.plan, child, 0, TID_I4), make_scan_data(e.plan, child, 1, TID_I4)}), 2,
      e.list({prior_id}), e.list({parent}), 1, connect, start, nullptr,
      e.list({make_ltree_col(e.plan, 1, TID_I4), make_ltree_col(e.plan, LevelTree::FIRST_COL, TID_I4)}), 2, false, 2,
      1);
  char *frame = exec_new_frame(e.plan, e.ex.frame_len);
  int64_t out = 0;
  t->init(frame);
  for (auto _ : st) {
    out = 0;
    t->begin(frame);
    while (t->next(frame)) ++out;
    t->stop(frame);
  }
  t->clean(frame);
  st.counters["rows_out"] = (double)out;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LevelTree_Forest)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same hierarchy and output order by hand: children by parent in a
// multimap (arrival order kept per key by a vector), then a depth-first
// walk from the roots.
void BM_HandWalk_Forest(benchmark::State &st) {
  std::vector<int32_t> ids, parents;
  forest(st.range(0), ids, parents);
  int64_t out = 0;
  for (auto _ : st) {
    std::unordered_map<int32_t, std::vector<int32_t>> kids;
    std::vector<int32_t> roots;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (parents[i] == NO_PARENT)
        roots.push_back(ids[i]);
      else
        kids[parents[i]].push_back(ids[i]);
    }
    out = 0;
    std::vector<std::pair<int32_t, int32_t>> stack;  // id, level
    for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.emplace_back(*r, 1);
    while (!stack.empty()) {
      auto [id, level] = stack.back();
      stack.pop_back();
      ++out;
      benchmark::DoNotOptimize(level);
      auto k = kids.find(id);
      if (k == kids.end()) continue;
      for (auto c = k->second.rbegin(); c != k->second.rend(); ++c) stack.emplace_back(*c, level + 1);
    }
  }
  st.counters["rows_out"] = (double)out;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_HandWalk_Forest)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
