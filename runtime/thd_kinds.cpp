// The thread-kind table (kind -> body) and the launchers; see thd_mgr.h.
//
// Bodies of other subsystems are registered by them; the runtime's own are
// the task worker (0x09), the system maintenance thread (0x0c), the clock
// (0x1c) and the task check (0x1e). A launcher skips a kind whose body is
// not registered, so no thread is started that would end at once.
//
// Concurrency: bodies are registered at start-up before their launchers
// run; the table is read by the entry routine of every new thread (release
// by set_thd_body, acquire by get_thd_body).
#include <unistd.h>

#include <atomic>

#include "runtime/event_center.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"

namespace {

std::atomic<ThdBody> bodies[THD_KIND_NUM];

bool start_one(int kind) {
  if (!get_thd_body(kind)) return false;
  int err = 0;
  begin_thread(kind, 0, &err);
  return err == 0;
}

void start_n(int kind, int n) {
  for (int i = 0; i < n; ++i) start_one(kind);
}

void clock_body(Thd *) { clock_maint_daem(nullptr); }

// The system maintenance thread starts its work once all services run.
void sys_maint_body(Thd *) {
  while (sys_state != 1) {
    if (g_b_exiting) return;
    usleep(1000);
  }
  system_maint_daem();
}

}  // namespace

void set_thd_body(int kind, ThdBody body) {
  if (kind > 0 && kind < THD_KIND_NUM) bodies[kind].store(body, std::memory_order_release);
}

ThdBody get_thd_body(int kind) {
  if (kind <= 0 || kind >= THD_KIND_NUM) return nullptr;
  return bodies[kind].load(std::memory_order_acquire);
}

void reg_runtime_thd_bodies() {
  set_thd_body(THD_TASK, task_handle_daem);
  set_thd_body(THD_SYS_MAINT, sys_maint_body);
  set_thd_body(THD_CLOCK, clock_body);
  set_thd_body(THD_TASK_CHECK, task_handle_check_daem);
}

int make_task_thds(int n) {
  int made = 0;
  while (made < n && start_one(THD_TASK)) ++made;
  return made;
}

void start_tcp_recv_thd(int n) { start_n(THD_TCP_RECV, n); }
void make_udp_recv_thd(int n) { start_n(THD_UDP_RECV, n); }
void make_rtrans_thd(int n) { start_n(THD_RTRANS, n); }
void make_dsync_thd(int n) { start_n(THD_DATA_SYNC, n); }

void make_modi_srv_thds(int n) {
  start_one(THD_MODI_MSG);
  start_n(THD_MODI_WRITE, n);
}

void start_buff_thds() {
  start_one(THD_BUFF_MEM);
  start_one(THD_BUFF_MAINT);
  start_one(THD_LBUFF_MAINT);
  start_n(THD_WRITE_BACK, write_back_thd_num);
}

void make_task_chk_thd() {
  start_one(THD_TASK_CHECK);
  start_one(THD_DEAD_AUX);
}

void make_chkpt_maint_thds() {
  start_one(THD_CHKPT_GATHER);
  start_one(THD_CHKPT_MAINT);
}

void make_pesudo_clock_thd() {
  start_one(THD_GLOBAL_PCLOCK);
  start_one(THD_LOCAL_PCLOCK);
}

void start_txlog_server_thds() {
  start_one(THD_TXLOG_BUFF);
  start_one(THD_TXLOG_WBACK);
}

void start_trans_check_clock_thds() { start_one(THD_TRANS_CHECK_CLOCK); }
void make_udp_maint_thd(int) { start_one(THD_UDP_MAINT); }
void start_tcp_listen() { start_one(THD_TCP_LISTEN); }
void start_job_schedule() { start_one(THD_JOB_SCHED); }
void make_clu_maint_thd() { start_one(THD_CLU_MAINT); }
void make_sys_maint_thd() { start_one(THD_SYS_MAINT); }
void make_store_maint_thd() { start_one(THD_STORE_MAINT); }
void start_glock_server_thd() { start_one(THD_GLOCK_SERVER); }
void start_dlchk_server_thd() { start_one(THD_DLOCK_CHECK); }
void start_xlog_wrt_thd() { start_one(THD_XLOG_WRITE); }
void make_arch_thd() { start_one(THD_XLOG_ARCH); }
void start_undo_maint_thd() { start_one(THD_UNDO_MAINT); }
void start_clock_maint_thd() { start_one(THD_CLOCK); }
void make_imme_ana_thd() { start_one(THD_ANALYZE); }
void make_node_lost_aux_thd() { start_one(THD_NODE_LOST); }
void make_ib_listen_thd() { start_one(THD_IB_LISTEN); }
