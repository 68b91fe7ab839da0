// Rows of the routine table whose handlers come with other modules (session
// and transaction kills, file listing, text tokens, diagnostics, import,
// the modify log, backup plans, encryption, row-level policies, the table
// dump): each raises 245 naming its routine until its owner lands.
#pragma once

struct ZMVar;

void bldin_kill_trans(ZMVar *args, ZMVar *res);
void bldin_kill_session(ZMVar *args, ZMVar *res);
void bldin_kill_session_trans(ZMVar *args, ZMVar *res);
void dbms_file_list(ZMVar *args, ZMVar *res);
void ctx_doc_tokens1(ZMVar *args, ZMVar *res);
void ctx_doc_tokens2(ZMVar *args, ZMVar *res);
void bldin_test_sched1(ZMVar *args, ZMVar *res);
void bldin_test_ping_pong1(ZMVar *args, ZMVar *res);
void bldin_test_ping_pong2(ZMVar *args, ZMVar *res);
void bldin_test_ping_pong3(ZMVar *args, ZMVar *res);
void bldin_test_msg_send1(ZMVar *args, ZMVar *res);
void bldin_test_msg_send2(ZMVar *args, ZMVar *res);
void bldin_test_msg_send3(ZMVar *args, ZMVar *res);
void bldin_test_rpc_send(ZMVar *args, ZMVar *res);
void bldin_test_any(ZMVar *args, ZMVar *res);
void bldin_test_function_execute(ZMVar *args, ZMVar *res);
void bldin_check_index(ZMVar *args, ZMVar *res);
void bldin_import_table_from_txt(ZMVar *args, ZMVar *res);
void bldin_import_table_from_net(ZMVar *args, ZMVar *res);
void bldin_create_modify_source(ZMVar *args, ZMVar *res);
void bldin_drop_modify_source(ZMVar *args, ZMVar *res);
void bldin_create_subscriber(ZMVar *args, ZMVar *res);
void bldin_drop_subscriber(ZMVar *args, ZMVar *res);
void bldin_poll_modify_data(ZMVar *args, ZMVar *res);
void bldin_bak_create_plan(ZMVar *args, ZMVar *res);
void bldin_bak_modify_plan_state(ZMVar *args, ZMVar *res);
void bldin_bak_drop_plan(ZMVar *args, ZMVar *res);
void bldin_bak_add_bak_item(ZMVar *args, ZMVar *res);
void bldin_bak_add_inc_item(ZMVar *args, ZMVar *res);
void bldin_bak_add_exp_item(ZMVar *args, ZMVar *res);
void bldin_bak_add_file_item(ZMVar *args, ZMVar *res);
void bldin_bak_drop_item_by_no(ZMVar *args, ZMVar *res);
void bldin_bak_drop_item_by_objname(ZMVar *args, ZMVar *res);
void bldin_bak_modify_plan_curr_item(ZMVar *args, ZMVar *res);
void bldin_bak_modify_item_run_time(ZMVar *args, ZMVar *res);
void bldin_enctypt1(ZMVar *args, ZMVar *res);
void bldin_dectypt1(ZMVar *args, ZMVar *res);
void bldin_migrate_store(ZMVar *args, ZMVar *res);
void bldin_invalid_store(ZMVar *args, ZMVar *res);
void bldin_get_ov_blk(ZMVar *args, ZMVar *res);
void bldin_invalid_space(ZMVar *args, ZMVar *res);
void bldin_add_policy(ZMVar *args, ZMVar *res);
void bldin_enable_policy(ZMVar *args, ZMVar *res);
void bldin_drop_policy(ZMVar *args, ZMVar *res);
void bldin_get_time(ZMVar *args, ZMVar *res);
void bldin_format_error_backtrace(ZMVar *args, ZMVar *res);
void bldin_dump_table(ZMVar *args, ZMVar *res);
