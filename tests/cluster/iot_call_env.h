// Set-up shared by the remote index-organised-row tests and benchmark, all
// calls going to this node: the receivers of the iotlet calls, the split's
// request (86) and its pipe (30) run in task workers given storage's state
// first (the workers start before init_sto_thd); the calling thread's
// transaction begun at READ COMMITTED with a command open; the record of
// a non-key update.
#pragma once

#include <string>

#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_iot.h"
#include "cluster/remote/rfc_iot_chk.h"
#include "cluster/remote/rfc_iot_split.h"
#include "cluster/remote/rpc_iot_build.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "types/zm_var.h"

namespace iot_test {

inline constexpr int kIotCodes[] = {67, 68, 69, 75, 77, 79, 81, 83};

inline RfcFn iot_rfc_real[87];
inline void iot_rfc_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  iot_rfc_real[call_code(req)](req);
}
// The receiver registered for `code` runs in a worker with storage's state.
inline void wrap_iot_call(int code) {
  iot_rfc_real[code] = rfc_fn_now(code);
  set_rfc_fn(code, iot_rfc_wrapped);
}

// Pipe 30's receiver and the receiver of 86, in such workers.
inline void wrap_iot_split() {
  init_rfc_iot_split();
  init_rpc_system(2047);
  set_rpc_code_fn(RPC_BUILD_IOT, [](RpcPipe *p) {
    ensure_worker_sto();
    _rpc_build_iot(p);
  });
  wrap_iot_call(RFC_SPLIT_IOTLET);
}
inline void unwrap_iot_split() {
  set_rfc_fn(RFC_SPLIT_IOTLET, nullptr);
  set_rpc_code_fn(RPC_BUILD_IOT, nullptr);
}

// The calling thread's transaction, begun at READ COMMITTED with a
// command open.
inline TransCtl *begin_iot_trans() {
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  init_trans(t, false);
  t->iso_level = 1;
  begin_command(false);
  return t;
}

// A record of two columns whose second, and only it, is set to `val`.
struct ValUpdate {
  ZMVar vals[2]{};
  Record rec{2, vals};
  explicit ValUpdate(const std::string &val) : v_(val) {
    var_point_bytes(&vals[1], v_.data(), (uint32_t)v_.size());
    vals[1].cap |= CF_CHANGED;
  }
  ValUpdate(const ValUpdate &) = delete;
  ValUpdate &operator=(const ValUpdate &) = delete;

 private:
  std::string v_;
};

}  // namespace iot_test
