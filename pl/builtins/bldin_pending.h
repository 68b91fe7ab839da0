// Rows of the routine table whose handlers come with other modules (text
// tokens, diagnostics, the modify log, enabling a row-level policy, the
// table dump): each raises 245 naming its routine until its owner lands.
#pragma once

struct ZMVar;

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
void bldin_create_modify_source(ZMVar *args, ZMVar *res);
void bldin_drop_modify_source(ZMVar *args, ZMVar *res);
void bldin_create_subscriber(ZMVar *args, ZMVar *res);
void bldin_drop_subscriber(ZMVar *args, ZMVar *res);
void bldin_poll_modify_data(ZMVar *args, ZMVar *res);
void bldin_migrate_store(ZMVar *args, ZMVar *res);
void bldin_invalid_store(ZMVar *args, ZMVar *res);
void bldin_get_ov_blk(ZMVar *args, ZMVar *res);
void bldin_invalid_space(ZMVar *args, ZMVar *res);
void bldin_get_time(ZMVar *args, ZMVar *res);
void bldin_format_error_backtrace(ZMVar *args, ZMVar *res);
// BLDIN_DUMP_TABLE's row: forwards to the handler the dumps install,
// bldin_dump_table of tools/backup/dump_sql.h (245 until then).
// Filled by: tools/tools_doors.cpp `tools_fill_doors`.
void bldin_dump_table_door(ZMVar *args, ZMVar *res);
void set_dump_table_fn(void (*fn)(ZMVar *args, ZMVar *res));
