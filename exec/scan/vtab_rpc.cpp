// The cluster-wide system tables' rows of every live node: code 36, both
// ends (scan_rpc.h), and the calling VTScan's side.
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/vt_scan.h"
#include "runtime/sys_state.h"
#include "storage/txn/lock.h"

namespace {

// Reads a cluster-wide system table from the live nodes one after another. On the calling side
// next_remote holds one pipe at a time, reads rows until a zero length, and has open_next go on to
// the next live node. The called end reads the fields in the order rpc_vtab_uscan wrote them, runs
// a node-side VTScan and streams what it finds.
constexpr int kVtabBad = 570;
constexpr int kVtabMaxTargets = 4096;
constexpr int kVtabFileKindNotBuilt = 245;

}  // namespace

RpcPipe *rpc_vtab_uscan(char *frame, uint16_t node, int32_t tab_id, int32_t kind, int16_t tgt_num, Eval **tgts,
                        Eval *filter) {
  RpcPipe *p = rpc_begin(node, RPC_VTAB_USCAN);
  try {
    rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
    rpc_send_val<int32_t>(p, tab_id);
    rpc_send_val<int32_t>(p, kind);
    rpc_send_i2(p, tgt_num);
    for (int i = 0; i < tgt_num; ++i) rpc_send_eval(frame, p, tgts[i], false);
    // The filter goes without a count and is sent in every request, since the called end always
    // reads one expression after the targets.
    rpc_send_eval(frame, p, filter, false);
    rpc_flush(p);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

void _rpc_vtab_uscan(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_set_charset(rpc_read_val<uint32_t>(p));
  int32_t tab_id = rpc_read_val<int32_t>(p);
  int32_t kind = rpc_read_val<int32_t>(p);
  int tgt_num = rpc_read_i2(p);
  // Checked before the count sizes the array below.
  if (tgt_num < 0 || tgt_num > kVtabMaxTargets) zm_raise(ERROR, kVtabBad);
  ExecThd *ex = exec_thd();
  // Restores the thread's frame length also on the early return for an unknown table and on a
  // raised error.
  struct FrameLen {
    ExecThd *ex;
    uint32_t saved;
    ~FrameLen() { ex->frame_len = saved; }
  } fl{ex, ex->frame_len};
  ex->frame_len = 0;
  MemCtx *mem = curr_mem();
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(tgt_num + 1)));
  for (int i = 0; i < tgt_num; ++i) tgts[i] = rpc_read_eval(p);
  // The whole request is read before the table is looked up, so the early answer leaves none of it
  // in the pipe.
  Eval *flt = rpc_read_eval(p);
  // A table this node does not know has no rows here.
  Table *tab = cache_get_obj(1, tab_id) ? open_table(1, tab_id, LOCK_NONE) : nullptr;
  if (!tab) {
    // The marker alone tells the caller that this node has no rows, and it moves on to the next.
    rpc_send_val<uint16_t>(p, 0);
    return;
  }
  // File tables over the pipe have no caller yet.
  if (kind == 1 || kind == 2) zm_raise(ERROR, kVtabFileKindNotBuilt);
  VTScan *u = new (mem) VTScan(tab_id, tab->field_num, tgts, tgt_num, flt);
  char *frame = exec_new_frame(mem, ex->frame_len);
  u->init(frame);
  struct Run {
    VTScan *u;
    char *frame;
    ~Run() {
      u->stop(frame);
      u->clean(frame);
    }
  } run{u, frame};
  if (u->begin(frame)) {
    std::vector<char> img(8192);
    while (u->next(frame)) scan_rpc_send_row(p, u->head(frame)->cells, tgt_num, img);
  }
  rpc_send_val<uint16_t>(p, 0);
}

// Opens the pipe of the next live node after `node_at`; false when none
// is left.
bool VTScan::open_next(char *frame) {
  State *s = state<State>(frame);
  while (s->node_at < max_node_num) {
    // Counted up before the test, so a dead node is passed over once and not asked again. With
    // max_node_num 3, nodes 1, 2 and 3 are tried.
    uint16_t n = (uint16_t)++s->node_at;
    if (!clu_node_alive(n)) continue;
    s->pipe = rpc_vtab_uscan(frame, n, tab_id, 0, (int16_t)target_num, targets, filter);
    return true;
  }
  return false;
}

bool VTScan::next_remote(char *frame) {
  State *s = state<State>(frame);
  for (;;) {
    RpcPipe *p = (RpcPipe *)s->pipe;
    if (!p) {
      if (!open_next(frame)) {
        // Makes later calls of next return false without looking for nodes again.
        head(frame)->no_rows = 1;
        release_cells(frame);
        return false;
      }
      continue;
    }
    uint16_t n = rpc_read_val<uint16_t>(p);
    if (n == 0) {
      release_cells(frame);
      // Cleared before the stop, so an error raised there cannot lead end_pipe to close the same
      // pipe twice.
      s->pipe = nullptr;
      rpc_stop(p);
      continue;
    }
    // This overwrites the previous row's image, so its cells hold only until the next row is read.
    char *img = var_reserve(&s->pipe_row, n);
    rpc_read(p, img, n);
    var_set_buf_len(&s->pipe_row, n);
    unpack_srow_cells(img, n, head(frame)->cells, target_num);
    return true;
  }
}

void VTScan::end_pipe(char *frame) {
  State *s = state<State>(frame);
  if (!s->pipe) return;
  release_cells(frame);
  RpcPipe *p = (RpcPipe *)s->pipe;
  s->pipe = nullptr;
  // next_remote clears the pointer at the end marker, so a pipe still set here was left before its
  // end and is dropped, not stopped.
  scan_rpc_drop(p);
}
