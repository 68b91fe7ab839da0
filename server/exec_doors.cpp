// The executor's registrations at start-up: the heap rebuild's
// expressions, the virtual tables' makers and the SYS_MONITORS counters of
// the layers below it and of the front end, the settings message between
// nodes, the column sampling pipe.
#include "base/err.h"
#include "base/setup.h"
#include "cluster/msg/udp_post.h"
#include "exec/scan/heap_rebuild_rpc.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan/idx_rowpos_rpc.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/vtab_rows.h"
#include "exec/settings/sys_setting.h"
#include "exec/scan/ftidx_pick_rpc.h"
#include "exec/scan/idx_pick_rpc.h"
#include "exec/statis/analyze_rpc.h"
#include "exec/statis/auto_analyze.h"
#include "net/sess_mgr.h"
#include "net/tcp_listen.h"
#include "server/boot.h"
#include "storage/heap/heap_rebuild.h"
#include "storage/txn/lock_share.h"

namespace {

// Received bytes are counted by the poll receivers only.
bool src_net_read(int64_t *v) { return *v = net_r_n.load(std::memory_order_relaxed), !use_std_nio; }
bool src_net_mem(int64_t *v) { return monitor_ctx_held(net_mem, v); }
bool src_net_sent(int64_t *v) { return *v = net_w_n.load(std::memory_order_relaxed), true; }
// Requests are counted only under bit 4 of enable_monitor.
bool src_requests(int64_t *v) { return *v = all_req_num.load(std::memory_order_relaxed), (enable_monitor & 16) != 0; }
bool src_send_msg(int64_t *v) { return *v = get_send_msg_num(), true; }
bool src_recv_msg(int64_t *v) { return *v = get_recv_msg_num(), true; }
template <int M>
bool src_locks_held(int64_t *v) { return *v = lock_n[M].load(std::memory_order_relaxed), true; }

// The heap rebuild's expressions read the row it makes current, as a
// scan's column references do.
const uint8_t *rebuild_set_cur_row(const uint8_t *srow) {
  ExecThd *ex = exec_thd();
  const uint8_t *old = ex->cur_row;
  ex->cur_row = srow;
  return old;
}
void rebuild_compute(Eval *e, ZMVar *res) { compute_expr(e, res, nullptr); }

}  // namespace

void fill_exec_doors() {
  set_heap_expr_if(HeapExprIf{rebuild_set_cur_row, rebuild_compute});
  init_vtab_sources();
  init_scan_rpc_calls();
  init_idx_rowpos_rpc();
  init_useq_rpc();
  install_analyze_rpc();
  install_heap_rebuild_rpc();
  install_idx_pick_rpc();
  install_ftidx_pick_rpc();
  install_auto_analyze();
  init_sys_settings();
  set_monitor_source("NET_READ_BYTES", src_net_read);
  set_monitor_source("NET_MEM", src_net_mem);
  set_monitor_source("NET_SEND_BYTES", src_net_sent);
  set_monitor_source("REQUEST_NUM", src_requests);
  set_monitor_source("SEND_MSG_NUM", src_send_msg);
  set_monitor_source("RECV_MSG_NUM", src_recv_msg);
  set_monitor_source("S_LOCK_NUM", src_locks_held<0>);
  set_monitor_source("X_LOCK_NUM", src_locks_held<1>);
  set_monitor_source("IS_LOCK_NUM", src_locks_held<2>);
  set_monitor_source("IX_LOCK_NUM", src_locks_held<3>);
  set_monitor_source("SIX_LOCK_NUM", src_locks_held<4>);
}
