// The index scans' pipe calls served by this node's task workers, for
// tests that call a remote form against this node: the pipe layer, the
// receivers registered (workers that started before storage's thread
// state get it first), and a count of the ends left in the pipe table.
// Make it before the scan environment (the first one sets the message
// environment's node table up, which a cluster made earlier would lose)
// and start it after (storage's thread state and the lock manager come
// after the scan environment's own).
#pragma once

#include "cluster/pipe/rpc_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "tests/cluster/call_env.h"

namespace scan_rpc_env {

template <void (*Fn)(RpcPipe *)>
void on_worker(RpcPipe *p) {
  ensure_worker_sto();
  Fn(p);
}

struct ScanRpcEnv {
  ScanRpcEnv() { ensure_msg_env(); }
  void start() {
    ensure_call_env();
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS, on_worker<_rpc_get_bt_rowposs>);
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS3, on_worker<_rpc_get_bt_rowposs3>);
    set_rpc_code_fn(RPC_UIOT_SCAN, on_worker<_rpc_uiot_scan>);
    set_rpc_code_fn(RPC_UIOT_ISCAN, on_worker<_rpc_uiot_iscan>);
    ends = rpc_pipe_num();
  }
  ~ScanRpcEnv() {
    for (int c : {RPC_GET_BT_ROWPOSS, RPC_GET_BT_ROWPOSS3, RPC_UIOT_SCAN, RPC_UIOT_ISCAN}) set_rpc_code_fn(c, nullptr);
  }
  // The called end releases its record after its end answer: wait a
  // little for it before counting.
  int ends_left() const {
    for (int i = 0; i < 200 && rpc_pipe_num() != ends; ++i) usleep(5000);
    return rpc_pipe_num() - ends;
  }
  int ends = 0;
};

}  // namespace scan_rpc_env
