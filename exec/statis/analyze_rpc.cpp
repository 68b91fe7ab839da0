/*
 * Holds the two ends of the single-column sampling call. The calling end writes the request and
 * returns the open pipe; the called end reads the fields in the same order, scans the listed
 * stores, and collects sampled values in a sort and in Bounds. Nothing is sent back until the scan
 * and the sort are finished, so an error in either comes before any part of the answer.
 */
#include "exec/statis/analyze_rpc.h"

#include <algorithm>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uisrc_scan.h"
#include "exec/sort.h"
#include "exec/statis/ana_srv.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int kAnaBadReq = 570;
constexpr int kAnaNoType = 71;

// The sampled bounds: the first value sets both; later a lower one
// replaces the minimum, else a higher one the maximum.
struct Bounds {
  ZMVar min{}, max{};
  // Values 5, 3, 9, 4 set both bounds to 5, then min to 3, then max to 9; 4 changes neither. A
  // value below the minimum cannot exceed the maximum, so one replacement per call is enough.
  void take(const char *b, uint32_t len, CmpFunc cmp) {
    MemCtx *mem = curr_mem();
    if (var_is_null(&min)) {
      mcSetData(mem, &min, b, len);
      mcSetData(mem, &max, b, len);
    } else if (cmp(b, (int)len, var_ptr(&min), (int)var_len(&min)) < 0) {
      mcSetData(mem, &min, b, len);
    } else if (cmp(b, (int)len, var_ptr(&max), (int)var_len(&max)) > 0) {
      mcSetData(mem, &max, b, len);
    }
  }
};

}  // namespace

RpcPipe *rpc_analyze_tablets(uint16_t node, Eval *expr, int32_t type, int step, const TabletTab &tablets,
                             int64_t first, int64_t count) {
  RpcPipe *p = rpc_begin(node, RPC_ANALYZE_TABLETS);
  // The order of these sends is the order of the reads in _rpc_analyze_tablets; a change to one
  // end needs the same change to the other.
  rpc_send_val<int32_t>(p, ana_caller_charset());
  rpc_send_eval(nullptr, p, expr, false);
  rpc_send_val<int32_t>(p, type);
  rpc_send_val<int32_t>(p, step);
  rpc_send_val<int32_t>(p, (int32_t)count);
  for (int64_t i = first; i < first + count; ++i) rpc_send_val<uint32_t>(p, tablets[i].store_no);
  // Pushes the request out now, as the caller may open further pipes before it reads from this
  // one.
  rpc_flush(p);
  return p;
}

void _rpc_analyze_tablets(RpcPipe *p) {
  ScanCallMem call_mem;
  // Read first, so the caller's character set is in force when the expression is read and
  // evaluated.
  AnaCharset charset(rpc_read_val<int32_t>(p));
  MemCtx *mem = curr_mem();
  Eval *expr = rpc_read_eval(p);
  int32_t type_id = rpc_read_val<int32_t>(p);
  int32_t step = rpc_read_val<int32_t>(p);
  int32_t n = rpc_read_val<int32_t>(p);
  if (step < 1 || step > 100 || n < 0) zm_raise(ERROR, kAnaBadReq);
  // Ids 48..1013 but the ref cursor's (1008) name no type; a type without
  // a sort compare cannot order its values either.
  TType *type = get_type_by_id(type_id);
  if (type == nullptr || type->cmp_func == nullptr) zm_raise(ERROR, kAnaNoType);
  auto *stores = (uint32_t *)mc_alloc(mem, (uint32_t)(sizeof(uint32_t) * (size_t)(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; ++i) stores[i] = rpc_read_val<uint32_t>(p);

  Sort *sort = create_sort(mem, SORT_DATA, 0);
  auto *key = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
  key->col_no = -1;
  key->dir = 1;
  key->type_id = (uint32_t)type_id;
  key->cmp = type->cmp_func;
  sort->keys = key;
  // Deletes the sort on every way out, including an error raised during the scan.
  struct SortGuard {
    Sort *s;
    ~SortGuard() { delete_sort(s); }
  } sort_guard{sort};

  ExecThd *ex = exec_thd();
  uint32_t saved_len = ex->frame_len;
  // Counting from 0 while the scan is built yields the frame length for this scan alone; the
  // worker's own length is put back afterwards.
  ex->frame_len = 0;
  Eval **tgts = (Eval **)mc_alloc0(mem, sizeof(Eval *) * 2);
  tgts[0] = expr;
  UISrcScan *u = new (mem) UISrcScan(tgts, 1, nullptr);
  uint32_t len = ex->frame_len;
  ex->frame_len = saved_len;
  Bounds b;
  int64_t rows = 0;
  uisrc_each_row(u, mem, len, stores, n, [&](ZMVar *cells) {
    // Rows are counted across all stores and before the NULL test, so skipped values use up a turn
    // too. Step 3 looks at rows 3, 6, 9 and so on.
    if (++rows % step != 0) return;
    ZMVar *v = var_deref(&cells[0]);
    // Objects have no byte form to sort or ship.
    if (var_is_null(v) || var_len(v) == 0 || (v->len & VF_OBJECT)) return;
    // Cut before both uses, so the bounds are made from the same bytes as the sorted values.
    uint32_t vl = std::min<uint32_t>(var_len(v), ANALYZE_MAX_VAL_LEN);
    b.take(var_ptr(v), vl, type->cmp_func);
    sort_add_data(sort, (int)vl, var_ptr(v));
  });

  do_sort(sort);
  // The bounds must go ahead of the values, because the merge takes two cells off every pipe
  // before its first length.
  rpc_send_var(p, &b.min);
  rpc_send_var(p, &b.max);
  sort_begin(sort);
  int vl = 0;
  while (const uint8_t *d = sort_next_data(sort, &vl)) {
    rpc_send_val<uint16_t>(p, (uint16_t)vl);
    rpc_send(p, d, vl);
  }
  // Sent even when nothing was sampled; the reader would otherwise wait for a length.
  rpc_send_val<uint16_t>(p, 0);
}

void install_analyze_rpc() { set_rpc_code_fn(RPC_ANALYZE_TABLETS, _rpc_analyze_tablets); }
