// The run counters of SHOW RUN_INFO and SYS_RUN_INFO (show_lists.h).
// Compiled on its own: the transaction header and the listener's header
// both name enable_new_trans.
#include <cstring>

#include "cluster/msg/udp_post.h"
#include "net/show_lists.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/file/ctl_file.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"
#include "storage/txn/lock_share.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "types/ttype.h"

// Fills the caller's array with one reading of the server's counters, each row giving a name, a
// type, a value and whether that value is counted. Network figures come in through net, while the
// others are loaded here from global counters and getter functions. No lock is held across the
// loads, so the rows are not a snapshot of a single moment and related counters can disagree
// slightly. The array must have room for RUN_INFO_NUM entries, as all of them are overwritten.
void read_run_counters(RunCounter c[RUN_INFO_NUM], const NetRunFigures &net) {
  auto rl = std::memory_order_relaxed;
  int64_t next_tid = g_ctl_var.trans_id.load(rl);
  // Zero means there is no oldest active transaction to report; MIN_TRANS_ID then shows the next
  // id instead, equal to MAX_TRANS_ID.
  int64_t min_tid = (int64_t)min_act_trans_id.load(std::memory_order_acquire);
  // Row order is the order callers receive, and the lock rows depend on the index order of lock_n.
  const RunCounter rows[RUN_INFO_NUM] = {
      {"REQ_N", TID_I8, net.requests, true},
      {"BUFF_R_N", TID_I8, (int64_t)get_buff_rn(), true},
      {"DISK_R_N", TID_I8, disk_r_n.load(rl), true},
      {"DISK_R_BYTES", TID_I8, disk_r_bytes.load(rl), true},
      {"DISK_W_N", TID_I8, disk_w_n.load(rl), true},
      {"DISK_W_BYTES", TID_I8, disk_w_bytes.load(rl), true},
      {"NET_R_BYTES", TID_I8, net.net_read, net.net_counted},
      {"NET_W_BYTES", TID_I8, net.net_sent, true},
      {"LOCK_REQ_N", TID_I8, lock_req_n.load(rl), true},
      {"DEAD_LOCK_N", TID_I8, dead_lock_n.load(rl), true},
      {"S_LOCK_N", TID_I4, lock_n[0].load(rl), true},
      {"X_LOCK_N", TID_I4, lock_n[1].load(rl), true},
      {"IS_LOCK_N", TID_I4, lock_n[2].load(rl), true},
      {"IX_LOCK_N", TID_I4, lock_n[3].load(rl), true},
      {"SIX_LOCK_N", TID_I4, lock_n[4].load(rl), true},
      {"LOCK_WAIT_N", TID_I4, lock_wait_n.load(rl), true},
      {"ACT_TRANS_NUM", TID_I4, act_trans_num.load(rl), true},
      {"MIN_TRANS_ID", TID_I8, min_tid ? min_tid : next_tid, true},
      {"MAX_TRANS_ID", TID_I8, next_tid, true},
      {"XLOG_WPOS", TID_I8, (int64_t)xlog_wrt_pos.load(std::memory_order_acquire), true},
      {"XLOG_CKPT", TID_I8, g_ctl_var.chkpt_xpos.load(rl), true},
      {"SEND_MSG_N", TID_I8, get_send_msg_num(), true},
      {"RECV_MSG_N", TID_I8, get_recv_msg_num(), true},
      {"DELAY_STO_N", TID_I8, delay_drop_num.load(rl), true},
      {"DROPED_STO_N", TID_I8, droped_store_num.load(rl), true},
      {"FREE_STO_N", TID_I8, free_store_num.load(rl), true},
      {"CLOCK_CHECK_TID", TID_I8, (int64_t)global_clock_check_tid.load(rl), true},
      {"GLOBAL_CLOCK", TID_I8, (int64_t)(current_global_pesudo_clock() << 8), true},
      {"LOCAL_CLOCK", TID_I8, (int64_t)get_local_pesudo_clock(), true},
  };
  memcpy((void *)c, rows, sizeof rows);
}

