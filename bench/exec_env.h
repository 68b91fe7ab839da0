// The executor benchmarks' thread and type set-up: one thread with its
// executor record, the type, operator, method and conversion tables, and a
// plan memory for the evaluation nodes.
#pragma once

#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "runtime/thd_init.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"

// The type, operator, method and conversion tables the evaluation nodes use.
inline void bench_type_tabs() {
  init_dtype_tab();
  init_buildin_ops();
  init_buildin_mthds();
  init_converts_map();
}

struct BenchExecEnv {
  Thd thd;
  ExecThd ex;
  MemCtx *plan;
  BenchExecEnv() {
    init_mem_mgr();
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    memset(&ex, 0, sizeof ex);
    thd.exec = &ex;
    bench_type_tabs();
    plan = create_link_mem(g_mem, false);
  }
};
