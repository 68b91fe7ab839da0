#include "exec/scan/idx_pick_rpc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uisrc_scan.h"
#include "exec/sort.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "types/ttype.h"

namespace {

constexpr int kPickBad = 570;
constexpr int kPickNoType = 71;
constexpr int kPickMaxKeys = 32;

}  // namespace

RpcPipe *rpc_pick_idx_data(uint16_t node, int key_num, Eval **tgts, const int32_t *types,
                           const TabletTab &tablets, int64_t first, int64_t count, Eval *filter) {
  RpcPipe *p = rpc_begin(node, RPC_PICK_IDX_DATA);
  try {
    rpc_touch_rtrans(p);
    rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
    rpc_send_val<int32_t>(p, key_num);
    for (int i = 0; i < key_num; ++i) rpc_send_val<int32_t>(p, types[i]);
    pick_send_source(p, key_num, tgts, filter, tablets, first, count);
    rpc_flush(p);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

void _rpc_pick_idx_data(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  MemCtx *mem = curr_mem();
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 1 || n > kPickMaxKeys) zm_raise(ERROR, kPickBad);
  Sort *sort = create_sort(mem, SORT_SROW, 2);
  struct SortGuard {
    Sort *s;
    ~SortGuard() { delete_sort(s); }
  } sort_guard{sort};
  CmpItem **tail = &sort->keys;
  for (int32_t i = 0; i < n; ++i) {
    int32_t tid = rpc_read_val<int32_t>(p);
    TType *type = get_type_by_id(tid);
    if (type == nullptr || type->cmp_func == nullptr) zm_raise(ERROR, kPickNoType);
    auto *k = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
    k->col_no = i;
    k->dir = 1;
    k->type_id = (uint32_t)tid;
    k->cmp = type->cmp_func;
    *tail = k;
    tail = &k->next;
  }

  const PickSource src = pick_read_source(p, mem, n);
  uisrc_each_row(src.u, mem, src.frame_len, src.stores, src.store_num, [&](ZMVar *cells) { sort_add_srow(sort, cells, n + 1); });
  pick_send_sorted(p, sort, RPC_PICK_IDX_DATA);
}

void pick_send_source(RpcPipe *p, int n, Eval **tgts, Eval *filter, const TabletTab &tablets, int64_t first,
                      int64_t count) {
  for (int i = 0; i <= n; ++i) rpc_send_eval(nullptr, p, tgts[i], false);
  rpc_send_eval(nullptr, p, filter, false);
  rpc_send_val<int32_t>(p, (int32_t)count);
  for (int64_t i = first; i < first + count; ++i) rpc_send_val<uint32_t>(p, tablets[i].store_no);
}

PickSource pick_read_source(RpcPipe *p, MemCtx *mem, int n) {
  // The scan's cells are placed in a frame of its own: counted from 0, the
  // caller's count back afterwards.
  ExecThd *ex = exec_thd();
  struct FrameBack {
    ExecThd *ex;
    uint32_t len;
    ~FrameBack() { ex->frame_len = len; }
  } back{ex, ex->frame_len};
  ex->frame_len = 0;
  PickSource src{};
  src.tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(n + 2)));
  for (int32_t i = 0; i <= n; ++i) src.tgts[i] = rpc_read_eval(p);
  Eval *filter = rpc_read_eval(p);
  src.u = new (mem) UISrcScan(src.tgts, n + 1, filter);
  src.frame_len = ex->frame_len;
  src.store_num = rpc_read_val<int32_t>(p);
  if (src.store_num < 0) zm_raise(ERROR, kPickBad);
  const size_t cap = (size_t)(src.store_num > 0 ? src.store_num : 1);
  src.stores = (uint32_t *)mc_alloc(mem, (uint32_t)(sizeof(uint32_t) * cap));
  for (int32_t i = 0; i < src.store_num; ++i) src.stores[i] = rpc_read_val<uint32_t>(p);
  return src;
}

void pick_send_sorted(RpcPipe *p, Sort *sort, int code) {
  do_sort(sort);
  maybe_halt_pick(code);
  sort_begin(sort);
  while (const uint8_t *r = sort_next_row(sort)) {
    int rl = srow_len(r);
    if (rl > 0xFFFF) zm_raise(ERROR, 963);
    rpc_send_val<uint16_t>(p, (uint16_t)rl);
    rpc_send(p, r, rl);
  }
  rpc_send_val<uint16_t>(p, 0);
}

void maybe_halt_pick(int code) {
  static const int at = [] {
    const char *v = getenv("ZAMO_HALT_PICK");
    return v ? atoi(v) : 0;
  }();
  if (at != code) return;
  printf("PICK HALTED code %d\n", code);
  fflush(stdout);
  for (;;) pause();
}

void install_idx_pick_rpc() { set_rpc_code_fn(RPC_PICK_IDX_DATA, _rpc_pick_idx_data); }
