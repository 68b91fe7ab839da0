// The start-up check of the doors (door_check.h).
#include "server/door_check.h"

#include <cstring>

#include "base/err.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/label_policy.h"
#include "catalog/auth/user_admin.h"
#include "catalog/auth/vpd_policy.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cscan_remote.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/depend/depend_items.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/listen/listener.h"
#include "catalog/parti/parti_if.h"
#include "catalog/seq/seq.h"
#include "catalog/statis/statis_ana_if.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/schema.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/modi_door.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/tab_temp.h"
#include "cluster/glock/gdl.h"
#include "cluster/glock/glock.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans.h"
#include "exec/exec_doors.h"
#include "net/login_if.h"
#include "net/sess_mgr.h"
#include "net/sess_rows.h"
#include "net/show_lists.h"
#include "net/tcp_pool.h"
#include "runtime/event_center.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/setup_file.h"
#include "runtime/sga.h"
#include "runtime/thd_mgr.h"
#include "sql/analyze/an_door.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan_door.h"
#include "stmt/ddl/ddl_doors.h"
#include "stmt/dispatch/dispatch_door.h"
#include "storage/block/block.h"
#include "storage/block/buff_io.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_undo.h"
#include "storage/btree/idx_row.h"
#include "storage/btree/tab_row.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/heap_rebuild.h"
#include "storage/iot/iot.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"
#include "storage/store/store_drop.h"
#include "storage/svc_if.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_kill.h"
#include "storage/txn/trans_pool.h"
#include "types/late_hooks.h"
#include "types/lob_type.h"
#include "types/sess_io.h"
#include "types/sess_lob_if.h"

// Ties an excuse to a member through offsetof, so it follows the member when the table is
// reordered, and a name that no longer exists stops the build. The owner text tells the reader
// what the slot waits for; the comparison below uses only the offset.
#define NOT_LANDED(T, slot, owner) NotLandedSlot{offsetof(T, slot), #slot, owner}

// Compares the bytes of a table as installed with the bytes of its defaults, one pointer-sized
// slot at a time, and returns a line for each slot that is equal in both and not excused. This
// expects a table made up of pointer-sized members, with a size that is a multiple of a pointer's:
// with 8-byte pointers, a table of 24 bytes is read at offsets 0, 8 and 16.
std::vector<std::string> door_slots_left_at_default(const DoorTableCheck &t) {
  std::vector<std::string> left;
  const unsigned char *cur = t.installed.data();
  for (size_t off = 0; off < t.size; off += sizeof(void *)) {
    // A slot that differs from its default counts as filled, whatever it now points to. This comes
    // before the excuses are looked at, so an excuse for a slot that has since been filled is not
    // reported and has to be removed by hand. A slot filled with the very function that is its
    // default looks the same as one never filled.
    if (memcmp(cur + off, t.defaults.data() + off, sizeof(void *)) != 0) continue;
    bool excused = false;
    // An excuse matches by exact offset and only within its own table, since the list travels with
    // the table's check. A member of the same name in another table needs its own entry.
    for (const NotLandedSlot &n : t.not_landed) excused = excused || n.offset == off;
    // Only excused slots carry a name, so a fault is given by position, counted from 0: with
    // 8-byte pointers, offset 40 in LoginIf would read "LoginIf slot #5". To find the member,
    // count the pointers in the struct's declaration.
    if (!excused) left.push_back(std::string(t.table) + " slot #" + std::to_string(off / sizeof(void *)));
  }
  return left;
}

namespace {

// These texts say who would fill an excused slot. They are for the reader of the list and do not
// change the outcome: a slot excused with one text is passed over just as with another.
constexpr const char *kPl = "the procedural language (pl/)";
constexpr const char *kCluster = "the cluster's remote calls";
// A seam's default is the real code; only tests replace it.
constexpr const char *kSeam = "none: a seam";
// Used for a single slot, new_ej_collector of PlanDoor.
constexpr const char *kStages = "the distributed stages";
// A column row names its domain by id only when a loader other than
// CREATE TABLE wrote it; CREATE TABLE copies the domain into the column
// (stmt/ddl/ddl_domain.cpp `apply_column_domain`), so no reader by id.
constexpr const char *kDomainById = "domains read by id from a column row";
// The session's temporary tables are emptied at the end of each
// transaction by the callbacks of catalog/table/tab_temp.cpp
// `temp_rows_end_with_trans`; a second emptying here would be a second road.
constexpr const char *kTempRowsEnd = "none: temp_rows_end_with_trans empties them";

// Lists each door table with its present content, its defaults and its excused slots. The getters
// run when this function is called, so the list shows the doors as they stand at that moment;
// called before the install functions have run, it would give slots that are merely not filled
// yet. Nothing finds tables by itself: a new door table is checked only once it has a line here.
std::vector<DoorTableCheck> start_door_tables() {
  std::vector<DoorTableCheck> v;
  // An empty last argument excuses nothing, so any slot of the table still at its default is
  // reported. Where the defaults come from a function, as here, the baseline is what that function
  // returns; elsewhere it is a value-initialised table, in which a pointer without an initialiser
  // of its own is null.
  v.push_back(door_table_check("TabDdlIf", tab_ddl_if(), tab_ddl_if_defaults(),
                               {}));
  v.push_back(door_table_check("ConsExprIf", cons_expr_if(), cons_expr_if_defaults(), {}));
  v.push_back(door_table_check("StatisAnaIf", statis_ana_if(), statis_ana_if_defaults(), {}));
  v.push_back(door_table_check("PartiIf", parti_if(), parti_if_defaults(), {}));
  // The log_ddl slot of this table is set by open_command_log in server/cmd_log.cpp and has no
  // excuse here, so the command log has to be opened before the check, even when the logging of
  // requests is off. Only the trigger depth may stay at its default.
  v.push_back(door_table_check("DdlDoors", ddl_doors(), ddl_doors_defaults(),
                               {NOT_LANDED(DdlDoors, trig_depth, kPl)}));
  // The excused slots deal with user functions, constructors, records, collections and objects. A
  // new member of ExecDoors is not covered by them: until something fills it or it gets an entry
  // here, it is reported at each check.
  v.push_back(door_table_check("ExecDoors", exec_doors(), ExecDoors{},
                               {NOT_LANDED(ExecDoors, user_func, kPl), NOT_LANDED(ExecDoors, construct, kPl),
                                NOT_LANDED(ExecDoors, rec_member, kPl),
                                NOT_LANDED(ExecDoors, unpack_udt, kPl),
                                NOT_LANDED(ExecDoors, coll_count, kPl), NOT_LANDED(ExecDoors, coll_exists, kPl),
                                NOT_LANDED(ExecDoors, coll_elem, kPl), NOT_LANDED(ExecDoors, object_members, kPl)}));
  // What fill_dispatch_doors sets, such as plan_stmt and parse_first, has no excuse, so a start
  // that leaves those at their defaults shows up here. That function begins with a copy of the
  // current table, so slots filled by others before it are kept.
  v.push_back(door_table_check("DispatchDoors", dispatch_doors(), DispatchDoors{},
                               {NOT_LANDED(DispatchDoors, in_trigger, kPl), NOT_LANDED(DispatchDoors, in_proc, kPl),
                                NOT_LANDED(DispatchDoors, in_func, kPl),
                                NOT_LANDED(DispatchDoors, run_proc, kPl),
                                NOT_LANDED(DispatchDoors, halt_cluster, "the cluster-wide stop")}));
  v.push_back(door_table_check("NoticeIf", notice_if_now(), NoticeIf{}, {}));
  v.push_back(door_table_check("ListenRemoteIf", listen_remote_if_now(), ListenRemoteIf{}, {}));
  v.push_back(door_table_check("UserSessIf", user_sess_if_now(), UserSessIf{}, {}));
  v.push_back(door_table_check("VpdIf", vpd_if_now(), VpdIf{},
                               {NOT_LANDED(VpdIf, find_function, kPl)}));
  v.push_back(door_table_check("AuditIf", audit_if_now(), AuditIf{}, {}));
  v.push_back(door_table_check("PolicyIf", policy_if_now(), PolicyIf{}, {}));
  v.push_back(door_table_check("SeqRemoteIf", seq_remote_if_now(), SeqRemoteIf{}, {}));
  // install_cata_login_if fills close_db_sessions, the way by which the catalog ends the sessions
  // of a database; no slot of this table is excused.
  v.push_back(door_table_check("SysDbIf", sys_db_if_now(), SysDbIf{}, {}));
  v.push_back(door_table_check("DbDropIf", db_drop_if_now(), DbDropIf{}, {}));
  v.push_back(door_table_check("SchemaIf", schema_if_now(), SchemaIf{}, {}));
  v.push_back(door_table_check("DependTextIf", depend_text_if_now(), DependTextIf{}, {}));
  // The three excused slots belong together: each would serve a column that names its domain by
  // id. If a loader that writes such columns is added, all three excuses have to be looked at
  // again, not just one.
  v.push_back(door_table_check("TabFieldIf", tab_field_if_now(), tab_field_if_defaults(),
                               {NOT_LANDED(TabFieldIf, get_domain, kDomainById),
                                NOT_LANDED(TabFieldIf, make_check_val, kDomainById),
                                NOT_LANDED(TabFieldIf, add_constraint, kDomainById)}));
  v.push_back(door_table_check("IdxFuncIf", idx_func_if_now(), idx_func_if_defaults(), {}));
  v.push_back(door_table_check("TabRowOpIf", tab_row_op_if_now(), TabRowOpIf{}, {}));
  v.push_back(door_table_check("TmpStoreIf", tmp_store_if_now(), TmpStoreIf{}, {}));
  v.push_back(door_table_check("TransKillIf", trans_kill_if_now(), TransKillIf{},
                               {NOT_LANDED(TransKillIf, abort_call_waiter, kCluster)}));
  v.push_back(door_table_check("RtransIf", rtrans_if_now(), RtransIf{}, {}));
  v.push_back(door_table_check("ModiRowIf", modi_row_if_now(), ModiRowIf{}, {}));
  // The has_session, strict_commit and auto_commit slots come from fill_dispatch_doors and are
  // deliberately not excused: with them at their defaults, implicit transactions would stay
  // uncommitted at the end of a command. The two excused slots have different reasons, and
  // truncate_commit_tmps is meant to stay at its default for good, because another road already
  // does its work.
  v.push_back(door_table_check("TransSessIf", trans_sess_if_now(), TransSessIf{},
                               {NOT_LANDED(TransSessIf, truncate_commit_tmps, kTempRowsEnd),
                                NOT_LANDED(TransSessIf, clear_compile_ctx, kPl)}));
  // The excuses cover only the calls that reach other nodes. Any further slot of the table is
  // expected to be filled, also on a server that runs as a single node, since the check does not
  // look at the configuration.
  v.push_back(door_table_check("StoreCluIf", store_clu_if_now(), StoreCluIf{},
                               {NOT_LANDED(StoreCluIf, node_count, kCluster),
                                NOT_LANDED(StoreCluIf, msg_room, kCluster),
                                NOT_LANDED(StoreCluIf, post_msg, kCluster)}));
  v.push_back(door_table_check("IotChainIf", iot_chain_if_now(), IotChainIf{}, {}));
  v.push_back(door_table_check("IotRemoteIf", iot_remote_if_now(), IotRemoteIf{}, {}));
  v.push_back(door_table_check("BtChainIf", bt_chain_if_now(), BtChainIf{}, {}));
  v.push_back(door_table_check("IdxExprIf", idx_expr_if_now(), IdxExprIf{}, {}));
  v.push_back(door_table_check("HeapExprIf", heap_expr_if_now(), HeapExprIf{}, {}));
  v.push_back(door_table_check("ActSessIf", act_sess_if_now(), ActSessIf{}, {}));
  // Here too the excuses name single slots, not the table: whatever else CataIf holds must be
  // filled at start.
  v.push_back(door_table_check("CataIf", cata_if_now(), CataIf{},
                               {NOT_LANDED(CataIf, db_id_master, kCluster),
                                NOT_LANDED(CataIf, mirror_node, kCluster),
                                NOT_LANDED(CataIf, node_running, kCluster),
                                NOT_LANDED(CataIf, send_sync_db_id, kCluster)}));
  v.push_back(door_table_check("LobValIf", lob_val_if_now(), LobValIf{}, {}));
  v.push_back(door_table_check("SessLobIf", sess_lob_if_now(), SessLobIf{}, {}));
  v.push_back(door_table_check("GLockIf", glock_if_now(), GLockIf{}, {}));
  v.push_back(door_table_check("SessIO", sess_io_now(), SessIO{}, {}));
  v.push_back(door_table_check("SetupTimeHooks", setup_time_hooks_now(), SetupTimeHooks{}, {}));
  v.push_back(door_table_check("ThdHooks", thd_hooks_now(), ThdHooks{}, {}));
  // Filled as a whole by install_cata_login_if: database lookup, label policy, encryptor id and
  // logon trigger. With no excuses, a member added to LoginIf is reported until that function or
  // another one sets it.
  v.push_back(door_table_check("LoginIf", login_if_now(), LoginIf{}, {}));
  v.push_back(door_table_check("SeqHooks", seq_hooks_now(), SeqHooks{}, {}));
  v.push_back(door_table_check("AuthHooks", auth_hooks_now(), AuthHooks{}, {}));
  v.push_back(door_table_check("SessVarHooks", sess_var_hooks_now(), SessVarHooks{}, {}));
  v.push_back(door_table_check("CancelHooks", cancel_hooks_now(), CancelHooks{}, {}));
  v.push_back(door_table_check("LabelHooks", label_hooks_now(), LabelHooks{}, {}));
  v.push_back(door_table_check("GuidHooks", guid_hooks_now(), GuidHooks{}, {}));
  v.push_back(door_table_check("BackupHooks", backup_hooks_now(), BackupHooks{}, {}));
  v.push_back(door_table_check("BtPieceIf", bt_piece_if(), BtPieceIf{}, {}));
  v.push_back(door_table_check("BtRemoteIf", bt_remote_if(), BtRemoteIf{}, {}));
  v.push_back(door_table_check("GStoreRemoteIf", gstore_remote_if(), GStoreRemoteIf{},
                               {NOT_LANDED(GStoreRemoteIf, sync_create_gstore, kCluster),
                                NOT_LANDED(GStoreRemoteIf, sync_save_gstore, kCluster),
                                NOT_LANDED(GStoreRemoteIf, append_sys_space, kCluster)}));
  // Each of these slots would tell other nodes of a change to a chain or store. When the remote
  // calls are filled in, remove the matching excuses here, or a later loss of one of them would
  // pass unnoticed.
  v.push_back(door_table_check("GChainRemoteIf", gchain_remote_if(), GChainRemoteIf{},
                               {NOT_LANDED(GChainRemoteIf, reg_append_gstore, kCluster),
                                NOT_LANDED(GChainRemoteIf, unreg_sys_oper, kCluster),
                                NOT_LANDED(GChainRemoteIf, sync_drop_gstores, kCluster),
                                NOT_LANDED(GChainRemoteIf, sync_encry_gstores, kCluster),
                                NOT_LANDED(GChainRemoteIf, drop_gstores_dups, kCluster),
                                NOT_LANDED(GChainRemoteIf, drop_dup_notice, kCluster)}));
  // The analyser's door, like those of the optimiser and the planner below, is read straight from
  // its global object instead of through a getter. Its defaults function may return working code,
  // so for an entry marked kSeam being equal to the default is the normal state, not a gap.
  v.push_back(door_table_check("AnDoor", g_an_door, an_door_defaults(),
                               {NOT_LANDED(AnDoor, parse_select, kSeam),
                                NOT_LANDED(AnDoor, compute_expr_once, kSeam)}));
  v.push_back(door_table_check("OptDoor", g_opt_door, opt_door_defaults(),
                               {NOT_LANDED(OptDoor, count_is_snapshot, kSeam)}));
  v.push_back(door_table_check("HashRowSource", hash_row_source_now(), HashRowSource{}, {}));
  // Three kinds of excuse meet in this table. The seams run their default code in a normal server,
  // while routine_ids and new_ej_collector wait for parts that would fill them. Do not mark a slot
  // as a seam unless its default does the real work, since that text tells the reader that nothing
  // is left to do.
  v.push_back(door_table_check("PlanDoor", g_plan_door, plan_door_defaults(),
                               {NOT_LANDED(PlanDoor, pullup_subqry, kSeam),
                                NOT_LANDED(PlanDoor, pullup_sublinks, kSeam),
                                NOT_LANDED(PlanDoor, simplify_where_clause, kSeam),
                                NOT_LANDED(PlanDoor, path_one_qry, kSeam),
                                NOT_LANDED(PlanDoor, path_setop, kSeam),
                                NOT_LANDED(PlanDoor, plan_query, kSeam),
                                NOT_LANDED(PlanDoor, plan_with_item, kSeam),
                                NOT_LANDED(PlanDoor, check_above_depend, kSeam),
                                NOT_LANDED(PlanDoor, get_under_attr, kSeam),
                                NOT_LANDED(PlanDoor, pick_expr_fields, kSeam),
                                NOT_LANDED(PlanDoor, new_sublk, kSeam),
                                NOT_LANDED(PlanDoor, set_sublk, kSeam),
                                NOT_LANDED(PlanDoor, new_sync_scan, kSeam),
                                NOT_LANDED(PlanDoor, row_ver_expr, kSeam),
                                NOT_LANDED(PlanDoor, view_info, kSeam),
                                NOT_LANDED(PlanDoor, get_view_check_func, kSeam),
                                NOT_LANDED(PlanDoor, view_key_tables, kSeam),
                                NOT_LANDED(PlanDoor, view_col_check, kSeam),
                                NOT_LANDED(PlanDoor, view_base_col, kSeam),
                                NOT_LANDED(PlanDoor, schema_name, kSeam),
                                NOT_LANDED(PlanDoor, seq_ids, kSeam),
                                NOT_LANDED(PlanDoor, adjust_path_expr, kSeam),
                                NOT_LANDED(PlanDoor, routine_ids, kPl),
                                NOT_LANDED(PlanDoor, new_ej_collector, kStages)}));
  v.push_back(door_table_check("XlogChkptIf", xlog_chkpt_if_now(), XlogChkptIf{}, {}));
  v.push_back(door_table_check("StoreChkptIf", store_chkpt_if_now(), StoreChkptIf{}, {}));
  v.push_back(door_table_check("LockIf", lock_if_now(), LockIf{}, {}));
  v.push_back(door_table_check("RedoIf", redo_if_now(), RedoIf{}, {}));
  // Only the checkpoint across the cluster is excused; the local slots of the table must be filled
  // before the check runs.
  v.push_back(door_table_check("ChkptIf", chkpt_if_now(), ChkptIf{},
                               {NOT_LANDED(ChkptIf, cluster_checkpoint, kCluster)}));
  v.push_back(door_table_check("CluStateIf", clu_state_if_now(), CluStateIf{},
                               {}));
  // One-function doors, named by their setters.
  v.push_back(door_table_check("set_ddl_notice_handler", ddl_notice_handler_now(), decltype(ddl_notice_handler_now()){}, {}));
  // For these doors the baseline is a value-initialised object of the type the getter returns,
  // which is null for a function pointer. A door that holds one pointer has just one slot, so when
  // unset this one is reported as "set_temp_list_fn slot #0", and the text leads straight to the
  // setter that was not called.
  v.push_back(door_table_check("set_temp_list_fn", temp_list_fn_now(), decltype(temp_list_fn_now()){}, {}));
  v.push_back(door_table_check("set_resend_printer", resend_printer_now(), decltype(resend_printer_now()){}, {}));
  v.push_back(door_table_check("set_dead_dbc_job", dead_dbc_job_now(), decltype(dead_dbc_job_now()){}, {}));
  v.push_back(door_table_check("set_buff_latch_release", buff_latch_release_now(), decltype(buff_latch_release_now()){}, {}));
  v.push_back(door_table_check("set_log_session_hook", log_session_hook_now(), decltype(log_session_hook_now()){}, {}));
  v.push_back(door_table_check("set_sga_shrink", sga_shrink_now(), decltype(sga_shrink_now()){}, {}));
  v.push_back(door_table_check("set_dbc_close_hook", dbc_close_hook_now(), decltype(dbc_close_hook_now()){}, {}));
  v.push_back(door_table_check("set_sess_sql_walk", sess_sql_walk_now(), decltype(sess_sql_walk_now()){}, {}));
  v.push_back(door_table_check("set_trans_killer", trans_killer_now(), decltype(trans_killer_now()){}, {}));
  v.push_back(door_table_check("set_cursor_walk", cursor_walk_now(), decltype(cursor_walk_now()){}, {}));
  v.push_back(door_table_check("set_chkpt_free_dropped", chkpt_free_dropped_now(), decltype(chkpt_free_dropped_now()){}, {}));
  v.push_back(door_table_check("set_master_groups_fn", master_groups_fn_now(), decltype(master_groups_fn_now()){}, {}));
  v.push_back(door_table_check("set_free_ov_blks_fn", free_ov_blks_fn_now(), decltype(free_ov_blks_fn_now()){}, {}));
  v.push_back(door_table_check("set_loblet_init_bmp_fn", loblet_init_bmp_fn_now(), decltype(loblet_init_bmp_fn_now()){}, {}));
  v.push_back(door_table_check("set_trans_reuse_fn", trans_reuse_fn_now(), decltype(trans_reuse_fn_now()){}, {}));
  v.push_back(door_table_check("set_trans_end_fn", trans_end_fn_now(), decltype(trans_end_fn_now()){}, {}));
  v.push_back(door_table_check("set_lbuff_wb_end", lbuff_wb_end_now(), decltype(lbuff_wb_end_now()){}, {}));
  v.push_back(door_table_check("set_encrypt_key_fn", encrypt_key_fn_now(), decltype(encrypt_key_fn_now()){}, {}));
  v.push_back(door_table_check("set_iot_rec_id_fn", iot_rec_id_fn_now(), decltype(iot_rec_id_fn_now()){}, {}));
  v.push_back(door_table_check("set_iot_split_fn", iot_split_fn_now(), decltype(iot_split_fn_now()){}, {}));
  // Unlike its neighbours this is a table with a type of its own, so it goes by the type's name
  // and can have more than one slot reported.
  v.push_back(door_table_check("TabRowRemoteIf", tab_row_remote_if(), TabRowRemoteIf{}, {}));
  v.push_back(door_table_check("set_major_store_fn", major_store_fn_now(), decltype(major_store_fn_now()){}, {}));
  v.push_back(door_table_check("set_err_log_hook", err_log_hook_now(), decltype(err_log_hook_now()){}, {}));
  v.push_back(door_table_check("set_gdl_rtrans_fn", gdl_rtrans_fn_now(), decltype(gdl_rtrans_fn_now()){}, {}));
  v.push_back(door_table_check("set_sess_kill_fns", sess_kill_fn_now(), decltype(sess_kill_fn_now()){}, {}));
  v.push_back(door_table_check("set_rtrans_stub_fn", rtrans_stub_fn_now(), decltype(rtrans_stub_fn_now()){}, {}));
  v.push_back(door_table_check("set_rtrans_commited_fn", rtrans_commited_fn_now(), decltype(rtrans_commited_fn_now()){}, {}));
  v.push_back(door_table_check("set_gdl_cancel_fn", gdl_cancel_fn_now(), decltype(gdl_cancel_fn_now()){}, {}));
  v.push_back(door_table_check("set_tmp_gstore_info_fn", tmp_gstore_info_fn_now(), decltype(tmp_gstore_info_fn_now()){}, {}));
  v.push_back(door_table_check("set_btidx_open_fn", btidx_open_fn_now(), decltype(btidx_open_fn_now()){}, {}));
  v.push_back(door_table_check("set_bt_rowposs_fn", bt_rowposs_fn_now(), decltype(bt_rowposs_fn_now()){}, {}));
  v.push_back(door_table_check("set_cscan_remote_seq_fn", cscan_remote_seq_fn_now(), decltype(cscan_remote_seq_fn_now()){}, {}));
  return v;
}

}  // namespace

// Gathers the faults of all listed tables in the order of the list, and within a table by offset.
// It neither raises nor logs anything; the caller decides what a fault means. The list is built
// anew at each call, so a second call sees doors filled since the first.
std::vector<std::string> check_start_doors() {
  std::vector<std::string> faults;
  for (const DoorTableCheck &t : start_door_tables()) {
    std::vector<std::string> left = door_slots_left_at_default(t);
    faults.insert(faults.end(), left.begin(), left.end());
  }
  // Empty when each slot of the listed tables is either changed from its default or excused. It
  // says nothing about whether a filled slot holds the right function.
  return faults;
}
