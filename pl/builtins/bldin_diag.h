// Diagnostics and test built-ins: throughput and latency of the cluster
// transport, the remote-call pipes and the task pool; a B-tree check;
// forced store migration and simulated media errors; a store's overflow
// chain; the clock; the text of the last error; a function called through
// SQL text; a placeholder.
//
// The routines that disturb or load the system (the transport, pipe and
// task-pool tests, MIGRATE_STORE, INVALID_STORE, INVALID_SPACE) need SYSDBA
// in the system database (168, 188). Refused arguments answer INTEGER 0
// (or the "ERR:para error." text of MIGRATE_STORE), never an error.
//
// Ping and pong messages (kinds 9/16 and 10/17) carry at offset 24 a token
// of the waiting call; the pong handling finds the call's record by it in
// a table, so a pong that comes after its call gave up (30 s) finds
// nothing and is dropped. Offsets 72 to 96 carry no addresses.
#pragma once

struct ZMVar;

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
void bldin_migrate_store(ZMVar *args, ZMVar *res);
void bldin_invalid_store(ZMVar *args, ZMVar *res);
void bldin_get_ov_blk(ZMVar *args, ZMVar *res);
void bldin_invalid_space(ZMVar *args, ZMVar *res);
void bldin_get_time(ZMVar *args, ZMVar *res);
void bldin_format_error_backtrace(ZMVar *args, ZMVar *res);
// Check handlers without a table row: they do nothing.
void bldin_check_encrypt(ZMVar *args, ZMVar *res);
void bldin_check_copy_lsn(ZMVar *args, ZMVar *res);
void bldin_check_copy_data(ZMVar *args, ZMVar *res);
void bldin_check_buffer(ZMVar *args, ZMVar *res);
// Registers the pong handling with the transport (start-up).
void install_diag_pong();
