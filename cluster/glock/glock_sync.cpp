// The restart copy of the global-lock owner table from the mirror master
// (pipe code 1): the mirror streams its owner records while it holds its
// table, the restarting master applies them as the mirror's own copies of
// grants (kind 33) and answers 99 (see glock.h).
#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "cluster/pipe/rpc_pipe.h"
#include "base/err.h"

namespace {

constexpr uint16_t LOAD_DONE = 99;

void send_owner_mode(void *ctx, uint16_t node, uint64_t id, int mode) {
  RpcPipe *p = (RpcPipe *)ctx;
  rpc_send_val<uint16_t>(p, node);
  rpc_send_val<uint64_t>(p, id);
  rpc_send_val<int32_t>(p, mode);
}

}  // namespace

void _rpc_load_glocks(RpcPipe *p) {
  // The table stays as streamed until the restarting node has applied it;
  // an error (a failed pipe) unlocks through the guard and goes on.
  MutexLock g(glock_tab_spin);
  glock_each_owner_mode(send_owner_mode, p);
  rpc_send_val<uint16_t>(p, 0);
  rpc_flush(p);
  (void)rpc_read_val<uint16_t>(p);
}

void sync_all_glocks(uint16_t mirror) {
  // The pipe end is on this thread's held resources: an error aborts it
  // when the caller's handler releases them.
  RpcPipe *p = rpc_begin(mirror, RPC_LOAD_GLOCKS);
  rpc_flush(p);
  for (;;) {
    uint16_t node = rpc_read_val<uint16_t>(p);
    if (node == 0) break;
    uint64_t id = rpc_read_val<uint64_t>(p);
    int32_t mode = rpc_read_val<int32_t>(p);
    on_sync_own_glock(node, id, mode);
  }
  rpc_send_val<uint16_t>(p, LOAD_DONE);
  rpc_flush(p);
  rpc_stop(p);
}
