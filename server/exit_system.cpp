// Orderly shutdown of the server process: checkpoint, stop the network,
// jobs and sessions, wait for running tasks, checkpoint again, close the
// logs and storage and end with the status that signal_exit recorded (a
// cluster's nodes meet at a barrier before they close their storage).
// Runs on the boot thread; a second call returns at once.
#include "catalog/job/job_queue.h"
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>

#include "server/boot.h"
#include "cluster/gstore/gmaint.h"
#include "cluster/member/member.h"
#include "cluster/setup/clu_setup.h"
#include "net/net_init.h"
#include "net/sess_mgr.h"
#include "server/cmd_log.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "base/xmsg.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/block/lbuff.h"
#include "storage/chkpt/chkpt.h"
#include "storage/log/xlog.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"

namespace {

// After the listener closes, requests already received get time to be
// answered before the sessions close: up to 3 s, ended early once no task
// is queued or running and no transaction is under way, in three looks
// 10 ms apart, longer than a receive thread's polling round (a stop with
// no work in flight needs no more; a statement run outside the task pool
// still holds a transaction).
void pause_for_requests() {
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += 3;
  int quiet = 0;
  for (;;) {
    quiet = tasks_all_done() && act_trans_num.load(std::memory_order_relaxed) == 0 ? quiet + 1 : 0;
    if (quiet >= 3) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return;
    // A signal arriving during shutdown must not cut a step short.
    struct timespec ts = {0, 10 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
}

void exit_event(const char *text) { reg_sys_event("SYS_EXIT", "SYSTEM", "", "%s", text); }

// A checkpoint that fails (the error is logged by the raise) must not stop
// the shutdown; the next start replays from the last good one.
bool checkpoint_all() {
  try {
    forcibly_checkpoint(true);
    return true;
  } catch (ZMEx &) {
    return false;
  }
}

void step_begin(const char *text) {
  xmsg_printf(text);
  exit_event(text);
}

void step_done(const char *logged) {
  xmsg_printf("done.\r\n");
  exit_event(logged);
}

}  // namespace

void exit_system(int status) {
  if (g_b_exiting) return;
  g_b_exiting = 1;

  xmsg_printf("\r\nSystem is doing cleanup,please wait a moment\r\n");
  checkpoint_all();

  step_begin("Closing net ...");
  if (my_node_flags & 0x08) stop_net_front();
  pause_for_requests();
  step_done("Closing net ...done.");

  step_begin("Shutting down job manager...");
  stop_job_schedule();
  step_done("Shutting down job manager...done.");

  step_begin("Stopping sessions...");
  close_all_dbcs();
  step_done("Stopping sessions...done.");

  step_begin("Waiting tasks finish...");
  wait_tasks_done();
  step_done("Waiting tasks finish...done.");
  // No copy is rebuilt or dropped while the storage closes.
  stop_store_maint();

  // The undo maintenance thread ends before the last checkpoint takes
  // what it freed.
  stop_undo_maint();

  // 7. The last full checkpoint; the nodes of a cluster then meet before
  // any closes its storage.
  bool last_chkpt_ok = checkpoint_all();
  if (max_node_num > 1) {
    exit_event("goto cluster barrier");
    cluster_barrier(0);
    sleep(3);
    exit_event("end  cluster barrier");
  }

  step_begin("Closing storages ...");
  // The checkpoint threads end with the shutdown; the commit clocks still
  // cached are written before the redo log records the clean close.
  stop_chkpt_thds();
  stop_txlog_buff_maint_thds();
  stop_txlog_wback_thds();
  flush_txlog_buffs();
  close_command_log();
  close_redo_log(last_chkpt_ok);
  stop_buff_thds();
  // The temporary-file pool's thread, before the write-back threads that
  // carry its writes.
  stop_lbuff_thds();
  stop_wb_thds();
  xmsg_printf("done.\r\n");
  xmsg_printf("System terminated.\r\n");
  exit_event("Closing storages ...done,System terminated.");

  normal_close = 1;
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "exit(%d)", status);
  fflush(stdout);
  exit(status);
}
