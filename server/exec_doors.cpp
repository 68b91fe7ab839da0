// The executor's registrations at start-up: its doors to the table layer,
// the heap rebuild's expressions and the sub-query links, the virtual tables' makers and the SYS_MONITORS
// counters of the layers below it and of the front end, the settings
// message between nodes. Entries whose
// owner has not landed (the procedural runtime's calls, distributed
// stages) stay empty and answer 245.
#include "base/err.h"
#include "base/setup.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_row_num.h"
#include "cluster/msg/udp_post.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/sub_lk.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/vtab_rows.h"
#include "exec/settings/sys_setting.h"
#include "net/sess_mgr.h"
#include "net/tcp_listen.h"
#include "server/boot.h"
#include "storage/heap/heap_rebuild.h"
#include "storage/txn/lock_share.h"

namespace {

constexpr int E_TAB_NO_EXIST = 191;

// The visible rows of the table, counted by a scan of its own: the
// statement's row context and planning counters are put back however it
// ends.
int64_t scan_row_count(Table *t) {
  ExecThd *ex = exec_thd();
  struct PutBack {
    ExecThd *ex;
    ExecThd saved;
    ~PutBack() { *ex = saved; }
  } put{ex, *ex};
  MemCtx *mem = curr_mem();
  ex->frame_len = 0;
  auto *scan = new (mem) SeqScan(t, nullptr, 0, nullptr, nullptr, false, false);
  char *frame = exec_new_frame(mem, ex->frame_len);
  int64_t n = 0;
  scan_each_row(scan, frame, [&] { return ++n, true; });
  return n;
}

// COUNT(*) over a whole table: the statement opened it already, so the
// record is cached and the statement's lock is held. The stored count
// when it is exactly the reader's; otherwise (a plan kept from another
// snapshot, a commit since planning) the rows are counted.
int64_t table_row_num(int32_t db, int32_t tab_id, bool exact) {
  Table *t = open_table(db, tab_id, LOCK_NONE);
  if (!t) zm_raise(ERROR, E_TAB_NO_EXIST, "");
  int64_t n = 0;
  if (exact && get_snapshot_table_row_num(t, n)) return n;
  if (exact) return scan_row_count(t);
  return get_table_row_num(t, false, true);
}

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
  ExecDoors d = exec_doors();
  d.table_row_num = table_row_num;
  set_exec_doors(d);
  sublk_fill_doors();
  set_heap_expr_if(HeapExprIf{rebuild_set_cur_row, rebuild_compute});
  init_vtab_sources();
  init_scan_rpc_calls();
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
