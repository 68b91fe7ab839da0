// The value layer's tables made once per test process, as start-up makes
// them: process memory, the type table, the operator, method and aggregate
// registries and the conversion matrix.
#pragma once

#include "base/mem_ctx.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"

inline void ensure_types() {
  static bool done = [] {
    if (!g_mem->alloc) init_mem_mgr();
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    return true;
  }();
  (void)done;
}
