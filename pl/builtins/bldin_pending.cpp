// Rows of the routine table whose handlers come with other modules (the
// modify log, the
// table dump): each raises 245 naming its routine until its owner lands.
#include "pl/builtins/bldin_pending.h"

#include "pl/builtins/bldin_util.h"

#include <atomic>

void bldin_create_modify_source(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CREATE_MODIFY_SOURCE"); }
void bldin_drop_modify_source(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DROP_MODIFY_SOURCE"); }
void bldin_create_subscriber(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CREATE_SUBSCRIBER"); }
void bldin_drop_subscriber(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DROP_SUBSCRIBER"); }
void bldin_poll_modify_data(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_POLL_MODIFY_DATA"); }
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
