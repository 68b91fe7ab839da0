// The thread manager: every server thread is started through one entry
// routine, service_proc_entry, with a thread-kind number. The entry builds
// the thread's record (Thd), runs the thread-start hook (storage gives the
// thread its own state and transaction slot there), binds the thread to a
// NUMA node when configured, sets its signal handling, enters it in the
// thread list and runs the body of its kind; when the body returns it runs
// the thread-end hook, releases all the rest and ends the thread.
//
// The kind table below is complete. A kind's body is registered by the
// subsystem that owns it (set_thd_body) when that subsystem starts; the
// runtime registers its own (task worker, system maintenance, clock, task
// check) in init_thd_mgr. A launcher starts nothing for a kind whose body
// is not registered.
//
// The thread hooks are the one way the runtime calls up into the layers
// above it for a thread's life: the subsystem with per-thread state of its
// own (storage) registers them once at start-up, before any thread starts;
// until then, and in the runtime's own tests, the steps do nothing.
//
// Locks: thd_que_lock guards thd_list and thd_ended (readers such as the
// thread views hold it while they walk the list and take each record's
// mutex for its statement text and session). sys_thd_num changes by atomic
// adds and publishes nothing else.
//
// See also: thd_kinds.cpp (kind table, launchers), thd_bind.cpp (processor
// binding), thd_fault.cpp (fault handler), storage/txn/sto_thd_hooks.cpp
// (storage's hooks: state and transaction slots).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"

struct Thd;

// Thread kinds (the number passed to service_proc_entry) and their bodies.
enum ThdKind : int {
  THD_BOOT = 0x01,             // the boot thread; no body
  THD_TCP_LISTEN = 0x02,       // tcp_listen_daem / tcp_listen_daem1 (listen_port)
  THD_NET_MANAGE = 0x03,       // network manager; nothing starts it
  THD_BUFF_MEM = 0x04,         // buff_mem_maintd
  THD_BUFF_MAINT = 0x05,       // buff_maint_daem
  THD_WRITE_BACK = 0x06,       // async_wb_daem / sync_wb_daem
  THD_XLOG_WRITE = 0x07,       // xlog_wrt_daem
  THD_XLOG_ARCH = 0x08,        // xlog_arch_daem
  THD_TASK = 0x09,             // task_handle_daem
  THD_JOB_SCHED = 0x0a,        // job_sched_daem
  THD_CLU_MAINT = 0x0b,        // clu_maint_daem
  THD_SYS_MAINT = 0x0c,        // waits for sys_state 1, then system_maint_daem
  THD_STORE_MAINT = 0x0d,      // store_maint_daem
  THD_UDP_MAINT = 0x0e,        // udp_maint_daem
  THD_UDP_RECV = 0x10,         // udp_read_daem
  THD_DATA_SYNC = 0x11,        // data_sync_daem
  THD_DLOCK_CHECK = 0x12,      // dead_lock_check_daem
  THD_GLOCK_SERVER = 0x13,     // glock_msg_handle_daem
  THD_RTRANS = 0x14,           // rtrans_proc_daem
  THD_LBUFF_MAINT = 0x17,      // lbuff_maint_daem
  THD_MODI_MSG = 0x18,         // modi_msg_handle_daem
  THD_MODI_WRITE = 0x19,       // modi_log_wrt_daem
  THD_UNDO_MAINT = 0x1b,       // undo_maint_daem
  THD_CLOCK = 0x1c,            // clock_maint_daem
  THD_ANALYZE = 0x1d,          // analyze_table_daem
  THD_TASK_CHECK = 0x1e,       // task_handle_check_daem
  THD_TCP_RECV = 0x1f,         // tcp_recv_daem / tcp_limit_recv_daem (and their nio variants)
  THD_DEAD_AUX = 0x20,         // dead_proc_aux_daem
  THD_NODE_LOST = 0x21,        // clu_node_lost_daem
  THD_CHKPT_GATHER = 0x22,     // chkpt_gather_daem
  THD_CHKPT_MAINT = 0x23,      // chkpt_maint_daem
  THD_GLOBAL_PCLOCK = 0x24,    // global_pesudo_clock_daem
  THD_LOCAL_PCLOCK = 0x25,     // local_pesudo_clock_daem
  THD_TXLOG_BUFF = 0x26,       // txlog_buff_maint_daem
  THD_TXLOG_WBACK = 0x27,      // txlog_wback_daem
  THD_TRANS_CHECK_CLOCK = 0x28,  // trans_check_clock_maint_daem
  THD_IB_LISTEN = 0x29,        // ib_listen_daem (the TCP gate listener, PROTOCOL IB)
};
inline constexpr int THD_KIND_NUM = 0x2a;

// A thread body; it runs on the new thread with its record made and
// normally loops until shutdown (g_b_exiting).
using ThdBody = void (*)(Thd *thd);
void set_thd_body(int kind, ThdBody body);
ThdBody get_thd_body(int kind);
// Registers the bodies of the runtime's own kinds (called by init_thd_mgr).
void reg_runtime_thd_bodies();

// Thread hooks (each may be null). `start` runs on the new thread once its
// record is made (the boot thread: at its slot step) and may raise, which
// ends the process like any set-up failure; `end` runs first when the body
// has returned; `task_fail` runs on a task worker after a task that failed,
// which may have left the thread working for another transaction;
// `task_start` runs on a task worker before each task's handler, whatever
// its kind, so that no state an earlier task left on the thread (a cancel
// code meant for that task's transaction) reaches the next one.
// Filled by: storage/txn/sto_thd_hooks.cpp `init_sto_thd` (every slot).
struct ThdHooks {
  void (*start)(Thd *thd);
  void (*end)(Thd *thd);
  void (*task_fail)(Thd *thd);
  void (*task_start)(Thd *thd);
};
// Registers `hooks` (static storage; null: none). Release/acquire with the
// readers below, so a thread started afterwards sees the whole table.
void set_thd_hooks(const ThdHooks *hooks);
// The installed table (the start-up check of the doors).
ThdHooks thd_hooks_now();
// Run the registered hook of that step on `thd`, if any.
void run_thd_start_hook(Thd *thd);
void run_thd_end_hook(Thd *thd);
void run_task_fail_hook(Thd *thd);
void run_task_start_hook(Thd *thd);

extern Mutex thd_que_lock;
// Head of the circular thread list (its next/prev and those of every
// record on it: under thd_que_lock).
extern Thd thd_list GUARDED_BY(thd_que_lock);
// Records of threads that have ended, newest first (Thd::ended_next). A
// record is never freed, since other threads may still hold its address;
// this list keeps it owned for the life of the process.
extern Thd *thd_ended GUARDED_BY(thd_que_lock);
extern std::atomic<int64_t> sys_thd_num;  // threads ever started

// Empties the thread list, initialises its lock and registers the runtime's
// thread bodies. First at start-up.
void init_thd_mgr() EXCLUDES(thd_que_lock);
// Puts a record at the head of the thread list / takes it out.
void thd_list_add(Thd *thd) EXCLUDES(thd_que_lock);
void thd_list_del(Thd *thd) EXCLUDES(thd_que_lock);

// The thread entry; `arg` is the kind. Ends with pthread_exit.
void *service_proc_entry(void *arg);
// Starts a thread of `kind` at service_proc_entry with default attributes;
// returns its handle, or 0 with the error code in *err. `priority` has no
// effect.
pthread_t begin_thread(int kind, int priority, int *err);

// Launchers (failures to create a thread are ignored, except by
// make_task_thds, which returns how many workers it made).
int make_task_thds(int n);
void start_tcp_recv_thd(int n);
void make_udp_recv_thd(int n);
void make_rtrans_thd(int n);
void make_dsync_thd(int n);
void make_modi_srv_thds(int n);
void start_buff_thds();
void make_task_chk_thd();
void make_chkpt_maint_thds();
void make_pesudo_clock_thd();
void start_txlog_server_thds();
void start_trans_check_clock_thds();
void make_udp_maint_thd(int n);
void start_tcp_listen();
void start_job_schedule();
void make_clu_maint_thd();
void make_sys_maint_thd();
void make_store_maint_thd();
void start_glock_server_thd();
void start_dlchk_server_thd();
void start_xlog_wrt_thd();
void make_arch_thd();
void start_undo_maint_thd();
void start_clock_maint_thd();
void make_imme_ana_thd();
void make_node_lost_aux_thd();
void make_ib_listen_thd();
