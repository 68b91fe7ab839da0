// The operator benchmarks' set-up over a data home with a temporary
// tablespace: the home and type tables made once per process, the work
// memory set per run, and the loop that drains an operator tree.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench_home.h"
#include "exec/exec_thd.h"
#include "exec/scan.h"
#include "exec_env.h"
#include "runtime/sga.h"
#include "types/registry.h"
#include "types/zm_var.h"

// Makes the home "name" on the first call; returns the plan memory.
inline MemCtx *op_bench_setup(const char *name) {
  static MemCtx *plan = [name] {
    bench_home_make({.name = name,
                     .buff_mb = 16,
                     .buff_thds = true,
                     .sys_mb = 16,
                     .temp = {"TEMP1", "/TEMP/TEMP1.DBF", 64, 64},
                     .swap_mb = 1024});
    bench_type_tabs();
    init_buildin_aggrs();
    return (MemCtx *)create_link_mem(g_mem, false);
  }();
  return plan;
}

// Private SGA blocks, so the pool may be made again for each work memory.
inline void op_bench_work_mem(int mb) {
  ena_share_sga = 0;
  max_hash_mem = mb;
  init_sga_mgr(512);
}

// Drains `op` once per iteration in a run memory of its own; reports the
// rows of the last pass as `counter` and arg 0 as the items per pass.
inline void op_bench_drain(benchmark::State &st, MemCtx *plan, Scan *op, const char *counter) {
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
  st.counters[counter] = (double)out;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// A leaf operator of `rows` generated rows of `cols` columns: row i's
// cells are filled by fill (its position, counted from 0).
class GenRowScan : public Scan {
 public:
  struct State {
    int64_t pos;
  };
  int64_t rows;
  GenRowScan(int64_t n, int cols, uint16_t step) : rows(n) {
    set_common(T_HeapScan, nullptr, cols, nullptr, step, 1, sizeof(State));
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
    fill(head(frame)->cells, s->pos++);
    return true;
  }
  void clean(char *frame) override { free_cells(frame); }

 protected:
  virtual void fill(ZMVar *cells, int64_t i) = 0;
};
