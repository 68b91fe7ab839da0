// Rows of the routine table whose handlers come with other modules (text
// tokens, diagnostics, the modify log, enabling a row-level policy, the
// table dump): each raises 245 naming its routine until its owner lands.
#include "pl/builtins/bldin_pending.h"

#include "pl/builtins/bldin_util.h"

#include <atomic>

void ctx_doc_tokens1(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TOKENS1"); }
void ctx_doc_tokens2(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TOKENS2"); }
void bldin_test_sched1(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_SCHED1"); }
void bldin_test_ping_pong1(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_PING_PONG1"); }
void bldin_test_ping_pong2(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_PING_PONG2"); }
void bldin_test_ping_pong3(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_PING_PONG3"); }
void bldin_test_msg_send1(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_MSG_SEND1"); }
void bldin_test_msg_send2(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_MSG_SEND2"); }
void bldin_test_msg_send3(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_MSG_SEND3"); }
void bldin_test_rpc_send(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_RPC_SEND"); }
void bldin_test_any(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_ANY"); }
void bldin_test_function_execute(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_TEST_FUNCTION_EXECUTE"); }
void bldin_check_index(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CHECK_INDEX"); }
void bldin_create_modify_source(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CREATE_MODIFY_SOURCE"); }
void bldin_drop_modify_source(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DROP_MODIFY_SOURCE"); }
void bldin_create_subscriber(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CREATE_SUBSCRIBER"); }
void bldin_drop_subscriber(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DROP_SUBSCRIBER"); }
void bldin_poll_modify_data(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_POLL_MODIFY_DATA"); }
void bldin_migrate_store(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_MIGRATE_STORE"); }
void bldin_invalid_store(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_INVALID_STORE"); }
void bldin_get_ov_blk(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET_OV_BLK"); }
void bldin_invalid_space(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_INVALID_SPACE"); }
void bldin_get_time(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET_TIME"); }
void bldin_format_error_backtrace(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_FORMAT_ERROR_BACKTRACE"); }
namespace {
// Set once at start-up (release), read per call (acquire).
std::atomic<void (*)(ZMVar *, ZMVar *)> g_dump_table{nullptr};
}  // namespace

void set_dump_table_fn(void (*fn)(ZMVar *, ZMVar *)) { g_dump_table.store(fn, std::memory_order_release); }

void bldin_dump_table_door(ZMVar *args, ZMVar *res) {
  auto fn = g_dump_table.load(std::memory_order_acquire);
  if (!fn) bldin_not_built("BLDIN_DUMP_TABLE");
  fn(args, res);
}
