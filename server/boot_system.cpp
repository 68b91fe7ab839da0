// The start-up sequence of the server process, run on the boot thread:
// build the boot thread's record, load the settings, initialise every
// subsystem in a fixed order, start the service threads, announce
// "All service started." and poll for the exit signal.
//
// Each subsystem adds its init calls at its place in the sequence; the
// threads it starts run at once, so the order below is the order in which
// services become available to them.
//
// A configuration error found while starting (unreadable settings, a bad
// setting, an unusable working directory) is logged and ends the process
// with status 3, so the watchdog does not restart it in a loop.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "server/boot.h"
#include "catalog/core/id_rfc.h"
#include "cluster/dsync/dsync.h"
#include "catalog/job/job_cata.h"
#include "cluster/rtrans/rtrans.h"
#include "catalog/job/job_queue.h"
#include "catalog/job/job_rfc.h"
#include "catalog/job/job_run.h"
#include "pl/job/job_actions.h"
#include "sql/parser/sched_lex.h"
#include "pl/pl_doors.h"
#include "tools/tools_doors.h"
#include "tools/backup/restore_sys.h"
#include "pl/runtime/proc_env.h"
#include "pl/runtime/tracer.h"
#include "net/link/link_install.h"
#include "net/net_init.h"
#include "net/trust.h"
#include "net/trust_call.h"
#include "server/cmd_log.h"
#include "server/door_check.h"
#include "server/req_handler.h"
#include "base/err.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "catalog/table/rownum_rpc.h"
#include "exec/stages/ej_registry.h"
#include "catalog/core/cata_hash.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_hooks.h"
#include "catalog/auth/user_admin.h"
#include "catalog/core/id_mgr.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/listen/listener.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/statis/statis_daem.h"
#include "catalog/statis/statis_reg.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/tab_store_sweep.h"
#include "catalog/table/table_mgr.h"
#include "catalog/sysdb/sys_db.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rmc.h"
#include "cluster/glock/gdl.h"
#include "cluster/glock/glock.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_post.h"
#include "catalog/seq/seq.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/pe/encry_calls.h"
#include "cluster/pe/pclock_net.h"
#include "cluster/pe/tclock_net.h"
#include "cluster/pe/rmc_dir.h"
#include "cluster/pe/rmc_space.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/member/member.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rfc_ftlet.h"
#include "cluster/remote/rfc_rtlet.h"
#include "cluster/remote/rpc_preload.h"
#include "cluster/remote/rpc_bmp_build.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/parti/parti_notice.h"
#include "catalog/table/idx_notice_call.h"
#include "cluster/remote/rfc_heap.h"
#include "cluster/remote/rpc_heap.h"
#include "cluster/remote/rfc_heap_chk.h"
#include "cluster/remote/rfc_iot.h"
#include "cluster/remote/rfc_iot_chk.h"
#include "cluster/remote/rfc_iot_split.h"
#include "cluster/remote/rpc_iot_build.h"
#include "cluster/remote/rfc_loblet.h"
#include "cluster/remote/rfc_tab_row.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gdup.h"
#include "cluster/gstore/gmaint.h"
#include "cluster/gstore/gmajor.h"
#include "cluster/gstore/grepli.h"
#include "cluster/gstore/gmount.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsync.h"
#include "cluster/gstore/gtmp.h"
#include "cluster/setup/clu_setup.h"
#include "base/xmsg.h"
#include "sql/parser/keywords.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/block/dblwrt.h"
#include "storage/block/lbuff.h"
#include "storage/btree/bt_undo.h"
#include "storage/chkpt/chkpt.h"
#include "storage/txn/trans_kill.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/file/db_create.h"
#include "storage/file/file_check.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/ov_store.h"
#include "storage/iot/iot.h"
#include "storage/bmp/bmp_sync.h"
#include "storage/rtree/rtree.h"
#include "storage/lob/loblet.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrepair.h"
#include "storage/recover/xrollback.h"
#include "storage/space/encryptor.h"
#include "storage/space/space.h"
#include "storage/space/space_init.h"
#include "storage/sto_thd.h"
#include "storage/store/media_err.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/store/tmp_store.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans_clock_chk.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"
#include "stmt/sess/sess_stmt.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/dt_setup_hooks.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "server/modi_doors.h"
#include "tools/modi/modi_srv.h"
#include "tools/modi/modi_start.h"

namespace {

sem_t exit_sem;

// Termination signals only record the request; the boot thread's poll does
// the rest. A SIGILL or SIGABRT raised by a fault of this process itself
// cannot be returned from safely: fall back to the default action so the
// process ends and the watchdog starts a new one.
void on_signal_term(int sig, siginfo_t *info, void *) {
  bool self_fault = (sig == SIGILL && info && info->si_code > 0);
  if (self_fault) {
    signal(sig, SIG_DFL);
    return;
  }
  signal_exit_from_handler(sig, 3);
  sem_post(&exit_sem);
}

void install_signals() {
  struct sigaction sa = {};
  sa.sa_sigaction = on_signal_term;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, SIG_IGN);
}

// `where`: the file and line of the refused value, when there is one; the
// raised error's own log line does not have it, so it is logged again.
[[noreturn]] void config_fail(const char *what, const std::string &where = "") {
  Thd *thd = curr_thd;
  bool raised = thd && thd->err_msg[0];   // a raised error is in the error log already
  std::string text = std::string(what) + ": " + (raised ? thd->err_msg : strerror(errno)) + where;
  printf("%s\r\n", text.c_str());
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", text.c_str());
  if (!raised || !where.empty()) reg_err_log(ERROR, 0, 0, text.c_str());
  sys_exit(3);
}

// Makes sure a database directory exists: the mapped one when the path map
// knows the name, else the default, which is then mapped.
void check_db_home(const char *name, const char *dflt) {
  const char *mapped = find_path_map(name);
  if (mapped) {
    check_dir(mapped);
  } else {
    check_dir(dflt);
    add_mount(name, dflt);
  }
}

void start_event(const char *text) { reg_sys_event("SYS_START", "SYSTEM", "", "%s", text); }

// A new one-node database counts as made only once the system database
// is made too (finish_db_create): until then a crash makes it all anew
// from nothing, so no block written meanwhile is read back (the
// block-write guard stays off) and no commit needs to wait for the log.
// A node of a cluster is made at step 14, before its peers can reach it.
bool creation_open = false;

// Makes a new database durable and saves it as made: every block it
// changed written (unguarded) and on disk, the whole log flushed, every
// file it made and their directory entries synced; then the whole control
// file with OPEN_STATE 1 (the creation saved its spaces only once) and
// the end of its record. Later writes are guarded, data files synced and
// commits wait again.
void finish_db_create() {
  flush_all_buffs();
  dblwrt_set_guard(true);
  wait_wb_finish();
  // Until here the data files' syncs only started their write-back.
  spaces_set_creating(false);
  if (!flush_all_spaces()) zm_raise(ERROR, ERR_DISK_SPACE);
  xlog_set_creating(false);
  flush_redo_log(0);
  sync_db_create();
  g_ctl_var.open_state = 1;
  save_ctl_all();
  end_db_create();
  creation_open = false;
}

// A node of a starting cluster (not one joining a running cluster): it
// meets the others at the start barriers.
bool cluster_start() { return max_node_num > 1 && clu_proc_stage.load() < 2; }

// Step 18 on a master of a cluster: what the mirror master knows that a
// joining or repaired node may lack, the gstore control areas first (pipe
// 5: every entry when joining, the newer ones after a replay). The clock
// is taken from the mirror on every start, a clean one too: the mirror may
// have acted, and handed out clocks, after this node's file was last
// written.
void sync_from_mirror(bool joining) {
  if (max_node_num <= 1 || !(my_node_flags & NODE_MASTER)) return;
  int mirror = mirror_nid;
  bool repaired = !joining && g_b_repair;
  if (mirror == 0 || !clu_node_alive(mirror)) return;
  if (joining || repaired) {
    sync_all_gstores((uint16_t)mirror, joining ? 2 : 1);
    if (joining) {
      sync_all_glocks((uint16_t)mirror);
      sync_all_listener((uint16_t)mirror);
    }
    rfc_sync_db_id(g_ctl_var.next_db_id.load(std::memory_order_relaxed));
  }
  rfc_sync_global_pesudo_clock();
}

// Steps 11 to 15 of the storage. An error raised here ends the process
// with status 1 after it is logged, so the watchdog starts a new server.
void start_storage() {
  // 11. An existing control file: the logs at the checkpoint position, the
  // spaces and stores, and the roll-forward unless the last run closed
  // cleanly; else the logs and the initial tablespaces and store tables.
  // A system restore killed after it began to replace the files: they are
  // neither the old ones nor the backup's.
  if (restore_unfinished()) {
    printf("system restore did not finish, run RESTORE SYSTEM again\r\n");
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "system restore did not finish, run RESTORE SYSTEM again");
    sys_exit(3);
  }
  bool opened = load_ctl();
  if (opened) {
    end_db_create();
    open_txlog_file();
    open_redo_log((uint64_t)g_ctl_var.chkpt_xpos);
    open_all_tablespace();
    repair_torn_blks();       // cut block writes, before any block is read
    load_stores();
    sys_load_all_gstores();   // a master's gstore control areas, before the replay
    if (g_ctl_var.open_state != 3) {
      xlog_rollforward(0, 0);
      g_b_repair = 1;
      if (CluNode *me = clu_node(my_node_id)) me->repair.store(1);
    }
    sys_check_all_gstores();  // a damaged control area stops the start
    statistics_store_num();
  } else {
    // A new database, or one whose creation did not finish (OPEN_STATE 0:
    // it never opened, so it holds no user data). Every file the creation
    // makes is recorded first, and what an unfinished one made is removed
    // before all is made anew. OPEN_STATE stays 0 until all of it is
    // durable (finish_db_create).
    begin_db_create(!ctl_made_now());
    creation_open = max_node_num == 1;
    xlog_set_creating(creation_open);
    // Nothing it writes is read back after a crash: its files are synced
    // once, at its end (finish_db_create, sync_db_create).
    spaces_set_creating(true);
    g_ctl_var.chkpt_xpos = 0;    // the new redo log starts at 0
    create_txlog_file();
    create_redo_log();
    create_basic_tablespaces();
    open_dblwrt(true);
    // No block of a creation that does not finish is read again: its
    // blocks go unguarded until they are all on disk (finish_db_create).
    dblwrt_set_guard(false);
    save_ctl_all();
    init_stores();
    sys_init_gstores();       // a master's gstore control areas, first start
  }
  // 12.
  flush_redo_log(0);
  // The overflow head stores: made on a new database, checked on a loaded one.
  init_ov_mgr();
  // With other nodes: the cluster maintenance thread and the join (the
  // handshake, then the setup and processing elements of the cluster).
  if (max_node_num > 1) {
    make_clu_maint_thd();
    // Copies' changes may arrive as soon as the node is in service.
    start_dsync_server(rsync_thd_num);
    join_cluster();
  }
  // 13. Transactions the crash left unfinished are settled and rolled back,
  // also on a node joining a running cluster: there nothing else would
  // undo them, and their roots are asked (xlog_rollback).
  if (max_node_num > 1 || g_b_repair) xlog_rollback();
  clean_repair();
  clean_trans(sto_thd(curr_thd)->own_trans);
  // 14. The database is in use; transaction ids go on from the next
  // thousand past any handed out before, and the commit-clock threads run.
  if (!creation_open) g_ctl_var.open_state = 1;
  uint64_t v = (uint64_t)g_ctl_var.trans_id;
  uint64_t next = ((v + 1000) / 1000 + 1) * 1000;
  g_ctl_var.trans_id = (int64_t)next;
  init_global_clock_check_tid(next);
  init_eliminate_check_tid(next);
  start_txlog_server_thds();
  // A new cluster node's database is made here; a one-node one once its
  // system database is (step 22). Its blocks, written unguarded, would
  // otherwise go through the guard at step 15, thousands of them, each
  // batch syncing the slot file.
  if (!opened && !creation_open) {
    finish_db_create();
  } else {
    save_ctl();
  }
  // A disk without room for a larger size leaves both files at theirs
  // (traced "REDO_ERR"): the log works on as before, and the next start
  // tries again. Only a log that could not be put back fails the start.
  try {
    set_redo_size(def_redo_file_size);
  } catch (ZMEx &e) {
    if (e.level > ERROR || xlog_failed.load(std::memory_order_acquire)) throw;
    clear_error();
  }
  if (cluster_start()) cluster_barrier(0);
  // 15. Undo spaces switched on after the database was made.
  if (use_undo_space) {
    if (undo_space_num == 0) create_undo_tablespaces();
    // The undo tables are built afresh after recovery; their blocks are on
    // disk before any transaction writes undo again.
    init_undo_spaces(opened);
    start_undo_maint();
    flush_all_buffs();
  }
}

[[noreturn]] void storage_fail() {
  Thd *thd = curr_thd;
  const char *msg = thd && thd->err_msg[0] ? thd->err_msg : "";
  printf("Storage start failed: %s\r\n", msg);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Storage start failed: %s", msg);
  sys_exit(1);
}

// Steps 21 and 22. What the catalog cannot do yet (the row writers, the
// built-in users answer 245) is logged and the start goes on without it;
// the next start tries again. Views without their compiler are skipped
// before the call, so a start logs no error for them. Any other error ends the
// process as a storage failure does.
void open_system_db(void (*step)()) {
  try {
    step();
  } catch (ZMEx1 &e) {
    if (e.no != ERR_NO_SUPPORT) storage_fail();
    Thd *thd = curr_thd;
    const char *msg = thd && thd->err_msg[0] ? thd->err_msg : "";
    printf("\r\nSystem database not ready: %s\r\n", msg);
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "System database not ready: %s", msg);
    clear_error();
  } catch (ZMEx &) {
    storage_fail();
  }
}

void open_system_tables_views() {
  begin_trans(false);
  try {
    open_system_tables();
    open_system_views_if_built();
    commit_trans();
  } catch (...) {
    rollback_trans();
    commit_trans();
    throw;
  }
}

}  // namespace

int boot_system(const char *install, const char *work) {
  // 1. Light-weight thread keys, processor layout, lock pools, exit
  // semaphore, thread manager; the transaction-slot pool and storage's
  // thread hooks, before any thread starts.
  init_lwt_keys();
  get_cpu_info();
  init_spins();
  sem_init(&exit_sem, 0, 0);
  init_thd_mgr();
  init_sto_thd();

  // 2. The boot thread's own record.
  Thd self;
  memset((void *)&self, 0, sizeof self);
  thd_init(&self, THD_BOOT, 32 * 1024);
  clear_lwt_keys();
  zm_pid = self.tid;

  // 3. Signals.
  install_signals();

  // 4. Memory, working directory, logs, settings.
  init_mem_mgr();
  init_lexer_keyword();
  if (work && chdir(work) != 0) config_fail(work);
  check_dir("./SETUP");
  init_err_mgr();
  // The zone and analysis-time settings are read by the temporal types.
  install_setup_time_hooks();
  try {
    load_setups(install);
  } catch (ZMEx &) {
    config_fail("zamo.ini", setup_refused_where());
  }
  // Connection trust rules, SETUP/trust.ini (a malformed file ends the
  // start with status 3).
  load_trust_info(install);
  // The cluster setup file (or the one-node setup), then the task groups
  // by the number of message gates.
  load_cluster_setups(install);
  ajust_task_sched_grp(msg_gate_num);
  // The processing-element table (the one-node setup's own table).
  init_clu_pe();

  // 5. Server clock.
  set_sys_clock();

  // 6. Control file and spaces, the authorisation caches (one partition
  // lock per cata_parti_num), the buffer pool and its block I/O.
  init_ctl_mgr();
  init_space_mgr();
  if (!init_auth_mgr(1024 / cata_parti_num, 1024 / cata_parti_num, 1024 / cata_parti_num, cata_parti_num))
    config_fail("cata_parti_num");
  init_redo_mgr();
  init_undo_redo();    // replay of the undo records, before any roll-forward
  init_redo_replay();  // replay of the storage base's records, before any roll-forward
  init_txlog_system();
  xmsg_printf("init data buffer...");
  init_buff_mgr(data_buff_mem);
  xmsg_printf("ok.\r\n");
  // The temporary-file pool (spill files), before the block I/O it writes through.
  init_lbuff_mgr(swap_buff_mem);
  init_buff_io();

  // 7. Directories and the path map.
  load_mount_info(install);
  check_db_home("/ZMLOG", "./ZMLOG");
  check_dir("./XHOME");
  check_db_home("/CATA", "./XHOME/CATA");
  check_db_home("/DATA", "./XHOME/DATA");
  check_db_home("/TEMP", "./XHOME/TEMP");
  check_dir("./XVOCA");
  check_db_home("/REDO", "./XHOME/REDO");
  check_db_home("/BACKUP", "./XHOME/BACKUP");
  check_db_home("/ARCH", "./XHOME/ARCH");
  if (use_undo_space) check_db_home("/UNDO", "./XHOME/UNDO");

  // 8. Subsystem managers. Type aliases, the type table, the operator,
  // method and aggregate registries, the character sets and the
  // conversion matrix, in this order.
  load_type_maps(install);
  // Encryptors: the key file (made with its keys on a new database); one
  // that cannot be read stops the start without a restart loop.
  try {
    init_encryptor_mgr();
  } catch (ZMEx &) {
    config_fail("ZAMO.ENC");
  }
  init_datafile_mgr();
  // Identifier allocators: the GUID head (read by init_rand_mgr) and the
  // replay of record-id redo, before any roll-forward.
  init_id_mgr();
  init_rand_mgr();
  init_dtype_tab();
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
  init_charsets();
  init_converts_map();
  // The catalog cache, before any catalog access.
  init_catalog_cache(cata_hash_size);
  init_table_mgr();
  // Row operations and index piece lists behind the catalog's doors,
  // before any table or index opens.
  install_tab_row_ops();
  fill_catalog_doors();
  // Users, roles and privileges behind the built-in functions and the
  // system database's door.
  install_auth_hooks();
  install_sys_auths();
  init_lock_mgr(lock_hash_size);
  // Global locks: master table, service queues, the glock door.
  init_glock_mgr(lock_hash_size);
  // Deadlock checker: its table, message handlers and check thread's body.
  init_global_dead_lock_checker(lock_hash_size);
  if (!init_audit_mgr(1024 / cata_parti_num, cata_parti_num)) config_fail("cata_parti_num");
  init_trans_mgr(8192);
  init_trans_life();   // replay and undo of row-count records, before any roll-forward
  init_heap_undo();    // undo of heap rows, before any rollback
  init_btidx_undo();   // undo of index entries removed by a commit, before any rollback
  init_loblet();       // LOB stores: replay, undo and the bitmap formatter, before any recovery
  init_iotlet();       // index-organised pages: replay of kinds 46-54, undo 110-112
  fill_ftidx_doors();  // full-text pages: replay of kinds 62-69; the dictionary statements and loader
  set_iot_rec_id_fn(alloc_rec_id);
  init_bmplet();       // bitmap index pages: replay of kinds 70-76, copies' sync kinds 26-32
  init_rtlet();        // R-tree index pages: replay of kinds 55-61, copies' sync kinds 41-44
  init_rpc_bmp_build();  // the receiver of bitmap build pipe 29
  init_checkpoint();
  if (!init_proc_env()) config_fail("proc_gmem");
  init_trace_mgr();
  // Temporary stores, before any store is loaded.
  init_tmp_store_mgr();
  init_task_pool();
  init_listener_mgr(1024);
  init_id_rfc();   // call 14 and the catalog's database-id door
  // Sessions: lists, pool, failed logins, the front end's thread bodies;
  // the client-request task and the command log.
  init_net_front();
  install_auth_login_if();
  install_cata_login_if();
  init_req_handler();
  // The sessions view's walks and the session-close hook of the
  // statement layer.
  fill_sess_doors();
  fill_exec_doors();
  install_link_client();  // database links: the executor's sessions, remote-table descriptions
  pl_fill_doors();
  tools_fill_doors();
  // Jobs: the rule lexer, the queue, the type-9 task, the runner's doors
  // and the scheduler thread's body.
  install_sched_lexer();
  init_job_scheduler();
  // Queue changes from the other nodes of a database's jobs: codes 118-123.
  init_job_rfc();
  install_job_task();
  install_job_actions();
  set_thd_body(THD_JOB_SCHED, [](Thd *) { job_sched_daem(); });
  open_command_log();
  init_sga_mgr(system_sga_mem);
  // The gstore cache and the replay of its redo kinds, before any roll-forward.
  init_gstore_mgr();
  // Temporary gstores, and the undo of new gstores before any rollback.
  init_tmp_gstore_mgr();
  init_gchain_system();
  init_event_center();
  // A rewound redo log is answered with a checkpoint on the maintenance
  // thread.
  set_event_handler(EV_XLOG_REWIND, [](const SysEvent *) { forcibly_checkpoint(false); });
  // A transaction holding the redo log back that the checkpoint could not
  // kill on the transaction's own thread, killed on the maintenance thread.
  set_event_handler(EV_OLD_TRANS, [](const SysEvent *ev) { kill_old_trans(ev->id); });
  // Media errors of spaces and blocks, on the maintenance thread.
  init_media_err();
  // Freeing dropped stores at checkpoints, overflow chains by task.
  init_store_drop();
  set_chkpt_free_dropped([](int32_t chk_no, bool all) { free_droped_stores((uint32_t)chk_no, all); });
  set_chkpt_kill_old(kill_old_transs);
  try {
    init_pesudo_clock_system();
  } catch (ZMEx &) {
    storage_fail();
  }
  init_trans_check_maint();

  // 9. The boot thread's transaction slot (with its storage state, through
  // the thread-start hook as every thread); it works in the system database
  // as the first user.
  run_thd_start_hook(&self);
  self.db_id = 1;
  self.user_id = 1;
  self.schema_id = 1;
  self.client_cs = load_charset(def_charset);   // checked by load_setups
  self.db_cs = &zm_charset_utf8_general_ci;

  // 10. Service threads.
  start_clock_maint_thd();
  start_buff_thds();
  // The cluster transport: message pools and dispatch.
  init_upd_comm();
  // The system maintenance thread prints the transport's changed counters
  // every third round, only while DEBUG_PRINT is on.
  set_resend_printer([] {
    if (g_debug_print.load(std::memory_order_relaxed)) print_resend_num();
  });
  // Single- and multi-node remote calls: answer kinds and tasks 3 and 4.
  init_rfc_system();
  init_rmc_system();
  init_rbc_system();
  // The pseudo clock from the acting master: calls 152, 153, kind 41.
  init_pclock_net();
  // The cluster's oldest snapshot clock: kinds 11, 12 and 13.
  init_tclock_net();
  // Proxy transactions: the table, the control lines and their threads,
  // calls 7, 9 and 10; the participants' side of every commit.
  init_trans_proxy(8192, rtran_thd_num);
  // The modify log's sending side: row and DDL capture, transaction
  // control, pause and resume, kinds 64-67 (the transaction doors above
  // first, which it extends).
  init_modi_sender_doors();
  fill_modi_doors();
  // Heap rows of stores on this node for the other nodes: codes 64-82.
  init_rfc_heap();
  // Their pipe forms: pipes 46-51.
  init_rpc_heap();
  // Key checks of candidate rows in heap stores on this node: codes 70, 71.
  init_rfc_heap_chk();
  // Index-organised rows of iotlets on this node: codes 67-69, 75, 77,
  // 79, 81, 83; their key checks, codes 72, 73.
  init_rfc_iot();
  init_rfc_iot_chk();
  // The halving of a full iotlet whose major copy is here: code 86; the
  // streams that fill the new copies: pipe 30.
  init_rfc_iot_split();
  init_rpc_iot_build();
  // Large objects in stores on this node for the other nodes: codes
  // 110-117, pipes 31-33.
  init_rfc_loblet();
  // Row counts of stores on this node for the other nodes: pipe 8.
  init_rownum_rpc();
  init_rfc_btlet();
  init_rfc_bmplet();
  init_rfc_ftlet();
  init_rfc_rtlet();  // and R-tree build pipe 27
  init_rpc_preload();  // pipe 63 and its tasks of type 21
  init_bt_split_calls();
  init_idx_notice_calls();
  init_parti_notice();
  // Connection-rule changes from other nodes: code 55.
  init_trust_calls();
  // The table row routines reach rows whose major copy is elsewhere.
  init_rfc_tab_row();
  // Streaming pipes (kinds 42-45, tasks 6 and 7), the cluster-state
  // receivers and the directory call.
  init_rpc_system(2047);
  // Distributed stages: registry, kinds 55-60, task 8, cancel call 27.
  init_eject_system();
  init_rmc_state();
  init_rmc_dir();
  // Tablespaces, buffers and encryptors on other nodes (29-32, 50; 130).
  init_rmc_space();
  init_encry_calls();
  // Sequence blocks reserved on the store's major copy (18).
  init_seq_calls();
  // Gstore calls from other nodes: codes 22-38 and 128, load pipe 7.
  init_gcall_system();
  // Mounting and node death: batched calls 1 and 2, rfc 36; batched call 6
  // reaches the listeners of an entry's owner key.
  init_gmount();
  init_gmajor();
  init_grepli();
  init_store_maint();
  init_gsync();
  init_gdup();
  set_gmount_listen_fn([](RbcCtl &batch, const GStore &e) {
    uint8_t a[RBC_HEAD_SIZE + sizeof(GStore)] = {};
    memcpy(a + RBC_HEAD_SIZE, &e, sizeof e);
    rbc_call_listens(&batch, e.obj_id, RBC_RENEW_GSTORE, a, (int)sizeof a,
                     [](void *ctl, int node, int id, const uint8_t *arg, int len) {
                       rbc_add_call(*(RbcCtl *)ctl, (uint16_t)node, (RbcID)id, arg, len);
                     });
  });
  // Replica data sync: kinds 61-63, the line threads' body, the appliers
  // of store control and block images.
  init_dsync();
  // The statistics registry, its calls (125-127, pipe 58) and thread.
  init_statis_analyze_mgr(1024);
  start_glock_server_thd();
  start_dlchk_server_thd();
  // Membership handlers; with other nodes, the barrier tables and the
  // lost-node thread (the join follows the storage, step 12).
  init_clu_member();
  {
    // Node death: the transactions' steps of the recovery (8 and 21).
    NodeDeadIf nif{};
    nif.mark_dead_proxy = mark_dead_proxy;
    nif.gstore_on_node_dead = gstore_on_node_dead;
    nif.trans_on_node_dead = trans_on_node_dead;
    nif.sync_barrier = dsync_recovery_barrier;
    nif.sync_on_node_dead = sync_on_node_dead;
    nif.modi_on_node_dead = modi_on_node_dead;
    nif.eje_on_node_dead = eje_on_node_dead;
    set_node_dead_if(nif);
  }
  if (max_node_num > 1) init_clu_lost();

  // 11-15. Storage: open the database, or create it on the first start.
  try {
    start_storage();
  } catch (ZMEx &) {
    storage_fail();
  }

  // Whether this node joins a running cluster (it then skips the start
  // barriers, and step 26 makes every node's stage 2).
  const bool joining = max_node_num > 1 && !cluster_start();

  try {
    // 16. Delayed drops carried out, dropped stores freed (their slots and
    // checkpoint numbers do not outlive a run).
    drop_delay_stores(true);
    free_droped_stores(0xFFFFFFFF, true);
    // 17. A master joining a running cluster drops the copies no longer
    // used at once; in a cluster start every node has opened its storage
    // before any drops stores of others.
    if (joining && (my_node_flags & NODE_MASTER)) {
      drop_noused_stores();
      my_proc_stage.store(2);
    }
    if (cluster_start()) cluster_barrier(0);
    // 18. A master in its role then checks its groups' entries against
    // the stores their copies' nodes hold.
    sync_from_mirror(joining);
    mount_all_gstores();
    // 19.
    if (cluster_start()) cluster_barrier(0);
    if (max_node_num > 1 && my_proc_stage.load() < 2) drop_noused_stores();
    // 20. A full checkpoint; the pseudo-clock threads.
    forcibly_checkpoint(true);
  } catch (ZMEx &) {
    storage_fail();
  }
  make_pesudo_clock_thd();
  start_trans_check_clock_thds();
  if (max_node_num > 1) my_proc_stage.store(2);

  // 21. The system database, on a single node or the acting master of the
  // first master pair; the others of a starting cluster open it after.
  if (cluster_start()) cluster_barrier(0);
  if (max_node_num == 1 || clu_acting_master(0) == my_node_id) open_system_db(init_system_database);
  if (cluster_start()) cluster_barrier(0);

  // 22. The boot thread joins the thread list; a node that did not make
  // the system database opens the system tables and views itself.
  thd_list_add(&self);
  if (!sys_tables_open()) open_system_db(open_system_tables_views);
  // Stores a DROP cut by a kill between its commit and their drop.
  if (max_node_num == 1) drop_unowned_gstores();
  if (creation_open) {
    try {
      finish_db_create();
    } catch (ZMEx &) {
      storage_fail();
    }
  }

#ifdef ZAMO_DOOR_CHECK
  // Every door is filled by now, the system tables' among them; a landed
  // owner's slot at its default is a registration lost (test builds only).
  if (std::vector<std::string> left = check_start_doors(); !left.empty()) {
    for (const std::string &f : left) {
      std::string text = "door slot left at its default: " + f;
      printf("%s\r\n", text.c_str());
      reg_err_log(ERROR, 0, 0, text.c_str());
    }
    sys_exit(3);
  }
#endif

  // 23. Maintenance threads.
  make_store_maint_thd();
  make_sys_maint_thd();
  make_chkpt_maint_thds();

  // 25 (one node). The node is the only modify-log node: its pending
  // table, its partitions opened from their chains, the log threads.
  if (max_node_num == 1) {
    modi_single_node_setup();
    init_modi_log_hash_tab(8192);
    try {
      open_modify_logs();
    } catch (ZMEx &e) {
      printf("modify log not opened, error %d\r\n", e.no);
      sys_exit(3);
    }
  }

  if (max_node_num > 1) {
    // 24. A worker joining a running cluster has every node rebuild its
    // processing-element table.
    if (joining && (my_node_flags & NODE_WORKER)) rebuild_pe_tab();
    // 25. A modify-log node (role G) opens its partitions: from its own
    // files at a cluster start (each chain then in a new file); joining
    // alone, the same with sending paused cluster-wide; joining beside a
    // second modify-log node, aligned with it.
    if (my_node_flags & NODE_GATHER) {
      init_modi_log_hash_tab(8192);
      try {
        if (cluster_start() || modi_node_num >= 2) {
          if (cluster_start()) {
            open_modify_logs();
            modi_inc_segment(false);
          } else {
            sync_modify_logs();
          }
        } else {
          rmc_pause_modi_send();
          open_modify_logs();
          modi_inc_segment();
          rmc_resume_modi_send();
        }
      } catch (ZMEx &e) {
        printf("modify log not opened, error %d\r\n", e.no);
        sys_exit(3);
      }
    }
    if (cluster_start()) {
      cluster_barrier(0);
      // Every modify-log node opened its chains from the catalog: the
      // switched numbers are recorded now (modi_inc_segment).
      if (my_node_flags & NODE_GATHER) {
        try {
          modi_record_segments();
        } catch (ZMEx &e) {
          printf("modify log not opened, error %d\r\n", e.no);
          sys_exit(3);
        }
      }
    }
    // 26. The cluster runs once every node got here: later handshakes are
    // joins.
    int alive = 0;
    for (int i = 0; i < stosrv_num; ++i)
      if (const CluNode *n = clu_node(stosrvs[i]); n && n->state.load() == NODE_ALIVE) ++alive;
    stosrv_rnum.store(alive);
    clu_proc_stage.store(2);
    my_proc_stage.store(3);
  }

  // 27. The system jobs, run by the scheduler from now on instead of the
  // maintenance loop.
  xmsg_printf("Load all jobs...");
  start_event("Load all jobs...");
  {
    int64_t now_us = sys_time_us.load();
    sched_queue_add_job(0, 0, clear_corpse_trans, nullptr, now_us, -1, "FREQ=SECONDLY;INTERVAL=10;", false, false,
                        false);
    if (auto dead_dbc = dead_dbc_job_now()) {
      set_dead_dbc_job(nullptr);
      sched_queue_add_job(0, 0, dead_dbc, nullptr, now_us, -1, "FREQ=SECONDLY;INTERVAL=30;", false, false, false);
    }
    auto every = [](int secs) { return "FREQ=SECONDLY;INTERVAL=" + std::to_string(statis_job_secs(secs)) + ";"; };
    sched_queue_add_job(0, 0, recompute_tables_statis_info, nullptr, now_us, -1, every(TAB_STATIS_JOB_SECS).c_str(),
                        false, false, false);
    // The statistics registry's decisions: on the acting master, whose
    // registry the reports fill; each on a task worker, as it may queue
    // many tables.
    sched_queue_add_job(0, 0, check_tables_timer, nullptr, now_us, -1, every(STATIS_JOB_SECS).c_str(), true, true,
                        false);
    sched_queue_add_job(0, 0, check_tables_immediate, nullptr, now_us, -1, every(STATIS_JOB_SECS).c_str(), true,
                        true, false);
  }
  // 28. The catalog jobs on a master, then the scheduler.
  if (job_node_is_acting_master()) {
    begin_trans(false);
    load_jobs();
    commit_trans();
  }
  start_job_schedule();
  xmsg_printf("ok\r\n");

  // 29. All services run.
  sys_state = 1;
  xmsg_printf("All service started.\r\n");
  start_event("All service started.");

  // 30. Client port, on a node that accepts clients (role Q).
  if (my_node_flags & 0x08) {
    start_tcp_listen();
    start_tcp_recv_thd(tcp_thd_num);
  }
  // A one-node worker rebuilds its table through the cluster-state call to itself.
  if (max_node_num == 1 && (my_node_flags & NODE_WORKER)) rebuild_pe_tab();
  start_event("starting");

  // 31. Task-check thread.
  self.busy = 1;
  make_task_chk_thd();

  // 32. Poll for the exit signal.
  for (;;) {
    // Monotonic: a wall clock set back must not delay the shutdown.
    thd_sem_wait_ms(&exit_sem, 100);
    if (exit_signal) break;
  }
  if (exit_by_signal) {
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "recieve sig(%d)", (int)exit_by_signal);
    xmsg_printf("System exit signal recved.\r\n");
  }
  exit_system(exit_state);
  return 0;
}
