// Checks in order: the system database (188), SYSDBA (168), both
// arguments and a node of the cluster (578); then the own session (55) or
// transaction (45) on this node. The result is left NULL.
#include "pl/builtins/bldin_kill.h"

#include <cstdint>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "pl/builtins/bldin_util.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_kill.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_OWN_SESSION = 55;
constexpr int ERR_OWN_TRANS = 45;
constexpr int ERR_NO_ROOT_TRANS = 38;

// The node named by the low 16 bits of the first argument.
uint16_t checked_node(ZMVar *args) {
  bldin_need_sys_db();
  bldin_need_sysdba();
  if (var_is_null(&args[0]) || var_is_null(&args[1])) bldin_arg_error();
  uint16_t node = (uint16_t)(var_get<int32_t>(&args[0]) & 0xFFFF);
  if (node == 0 || node > clu_node_num) bldin_arg_error();
  return node;
}

uint32_t session_arg(ZMVar *args) { return (uint32_t)var_get<int32_t>(&args[1]); }

bool own_session(uint32_t serial) {
  DBC *s = curr_thd->dbc;
  return s != nullptr && s->session_id == serial;
}

}  // namespace

void bldin_kill_trans(ZMVar *args, ZMVar *) {
  uint16_t node = checked_node(args);
  uint64_t tid = (uint64_t)var_get<int64_t>(&args[1]);
  if (node != (uint16_t)my_node_id) {
    try {
      rfc_kill_root_trans(node, tid);
    } catch (ZMEx1 &e) {
      // Not a root there: this node may hold a proxy of it.
      if (e.no != ERR_NO_ROOT_TRANS) throw;
      clear_raised_error();
      abort_proxy_trans(node, tid);
    }
    return;
  }
  TransCtl *own = curr_thd->sto ? curr_thd->sto->curr_trans : nullptr;
  if (own != nullptr && own->tid != 0 && own->tid == tid) zm_raise(ERROR, ERR_OWN_TRANS);
  kill_root_trans(tid);
}

void bldin_kill_session(ZMVar *args, ZMVar *) {
  uint16_t node = checked_node(args);
  uint32_t serial = session_arg(args);
  if (node != (uint16_t)my_node_id) {
    rfc_kill_session(node, serial);
    return;
  }
  if (own_session(serial)) zm_raise(ERROR, ERR_OWN_SESSION);
  kill_session(serial);
}

void bldin_kill_session_trans(ZMVar *args, ZMVar *) {
  uint16_t node = checked_node(args);
  uint32_t serial = session_arg(args);
  if (node != (uint16_t)my_node_id) {
    rfc_kill_session_trans(node, serial);
    return;
  }
  if (own_session(serial)) zm_raise(ERROR, ERR_OWN_SESSION);
  kill_session_trans(serial);
}
