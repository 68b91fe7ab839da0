/*
 * Turns pairs of value and type-id cells into parameter records whose values borrow the cells'
 * memory, so the cells must outlive the records' use.
 */
#include "pl/runtime/pl_params.h"

#include "base/mem_ctx.h"
#include "exec/exec_thd.h"

ParamEntry *make_params(ZMVar *cells, int32_t p) {
  auto *recs = (ParamEntry *)mc_alloc0(curr_mem(), (uint32_t)((size_t)p * sizeof(ParamEntry)));
  ZMVar *pair = cells - 2 * p;
  for (int32_t i = 0; i < p; ++i, pair += 2) {
    recs[i].type_id = pair[1].data.i4;
    recs[i].mode = 1;
    recs[i].val = pair[0];
    recs[i].val.buf = nullptr;
    recs[i].val.cap &= ~CF_OWNS_OBJECT;
  }
  return recs;
}
