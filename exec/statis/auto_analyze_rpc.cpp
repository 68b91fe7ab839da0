/*
 * Asks a node to sample several columns over its stores and answers that request. The sender
 * writes the fields, flushes and returns without waiting, so a caller can start other nodes first.
 * The receiver reads the fields back in the same order, scans the listed stores and feeds each
 * column's values to its own sort, then sends the sorts down the same pipe. The two ends share the
 * field order and have to change together.
 */
#include "exec/statis/auto_analyze_rpc.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uasrc_scan.h"
#include "exec/scan/uisrc_scan.h"
#include "exec/statis/ana_srv.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"

namespace {
constexpr int kAutoAnaBadReq = 570;
constexpr int32_t kAutoAnaMaxCols = 4096;
}  // namespace

RpcPipe *rpc_auto_analyze_tablets(uint16_t node, int col_num, const int32_t *types, Eval **exprs, int sample_size,
                                  int sample_mode, const TabletTab &tablets, int64_t first, int64_t count) {
  RpcPipe *p = rpc_begin(node, RPC_AUTO_ANALYZE_TABLETS);
  rpc_send_val<int32_t>(p, ana_caller_charset());
  rpc_send_val<int32_t>(p, col_num);
  for (int i = 0; i < col_num; ++i) rpc_send_val<int32_t>(p, types[i]);
  for (int i = 0; i < col_num; ++i) rpc_send_eval(nullptr, p, exprs[i], false);
  rpc_send_val<int32_t>(p, sample_size);
  rpc_send_val<int32_t>(p, sample_mode);
  rpc_send_val<int32_t>(p, (int32_t)count);
  for (int64_t i = first; i < first + count; ++i) rpc_send_val<uint32_t>(p, tablets[i].store_no);
  rpc_flush(p);
  return p;
}

void _rpc_auto_analyze_tablets(RpcPipe *p) {
  ScanCallMem call_mem;
  AnaCharset charset(rpc_read_val<int32_t>(p));
  MemCtx *mem = curr_mem();
  int32_t n = rpc_read_val<int32_t>(p);
  // Checked before the count sizes an allocation. Zero is allowed, hence the minimum of one
  // element below.
  if (n < 0 || n > kAutoAnaMaxCols) zm_raise(ERROR, kAutoAnaBadReq);
  auto *types = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) types[i] = rpc_read_val<int32_t>(p);
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(n + 1)));
  for (int32_t i = 0; i < n; ++i) tgts[i] = rpc_read_eval(p);
  int32_t size = rpc_read_val<int32_t>(p);
  int32_t mode = rpc_read_val<int32_t>(p);
  int32_t stores_n = rpc_read_val<int32_t>(p);
  if (size < 1 || size > 100 || stores_n < 0) zm_raise(ERROR, kAutoAnaBadReq);
  auto *stores = (uint32_t *)mc_alloc(mem, (uint32_t)(sizeof(uint32_t) * (size_t)(stores_n > 0 ? stores_n : 1)));
  for (int32_t i = 0; i < stores_n; ++i) stores[i] = rpc_read_val<uint32_t>(p);

  AnaSorts sorts(mem, n, types);
  if (n > 0) {
    ExecThd *ex = exec_thd();
    uint32_t saved_len = ex->frame_len;
    // The scan's constructor adds up its frame in ex->frame_len. Starting from 0 gives this scan's
    // own length for uisrc_each_row; the thread's former value is put back afterwards.
    ex->frame_len = 0;
    UASrcScan *u = new (mem) UASrcScan(tgts, n, size, mode);
    uint32_t len = ex->frame_len;
    ex->frame_len = saved_len;
    uisrc_each_row(u, mem, len, stores, stores_n, [&](ZMVar *cells) {
      for (int32_t k = 0; k < n; ++k) {
        ZMVar *v = var_deref(&cells[k]);
        // Objects have no byte form to sort or ship.
        if (var_is_null(v) || var_len(v) == 0 || (v->len & VF_OBJECT)) continue;
        sorts.add(k, var_ptr(v), var_len(v));
      }
    });
  }
  // Also reached with n = 0, when no scan runs.
  ana_send_sorts(p, sorts);
}
