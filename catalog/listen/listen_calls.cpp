/*
 * Carries listener registrations, DDL notices and the table copy between nodes, turning each
 * message into a call on the local registry or the notice code. A DDL notice makes two hops:
 * _rfc_ddl_notify on the acting master passes it to sys_ddl_notify, and _rmc_ddl_notify on a
 * listener hands it to the installed handler. Receivers do their work before they answer, so a
 * caller that gets its reply knows the step is done. The handler pointer is the state kept here.
 */
#include "catalog/listen/listen_calls.h"

#include <atomic>
#include <vector>

#include "base/err.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/listen/listener.h"
#include "catalog/listen/rnt_notice.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rmc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/sys_state.h"

namespace {

// Null until set_ddl_notice_handler runs. The release store there pairs with the acquire loads, so
// a receiver that sees the pointer also sees what was written before it was installed.
std::atomic<DdlNoticeFn> g_on_notice{nullptr};


void reg_call(int node, int code, int db_id, int obj_id) {
  MsgHold res(rfc_call_with((uint16_t)node, code, [&](MsgBuff **w) {
    msg_put_i4(w, db_id);
    msg_put_i4(w, obj_id);
  }));
}

void _rfc_reg_listener(MsgRfc *req) {
  int db = msg_get_i4(req), obj = msg_get_i4(req);
  sys_reg_listener(req->head.src, db, obj);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_unreg_listener(MsgRfc *req) {
  int db = msg_get_i4(req), obj = msg_get_i4(req);
  sys_unreg_listener(req->head.src, db, obj);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_get_listen_tab(MsgRfc *req) {
  int db = msg_get_i4(req), obj = msg_get_i4(req);
  std::vector<uint16_t> nodes;
  get_listen_tab(req->head.src, db, obj, nodes);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, (int32_t)nodes.size());
    for (uint16_t n : nodes) msg_put_i4(w, n);
  });
}

// The packed notice of a request; 570 when it does not hold together.
DdlNotice read_notice(MsgBuff *req) {
  // After a good unpack d.value may point into the request's bytes, so the notice must be used
  // before req is released; both receivers finish with it before they answer.
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  DdlNotice d{};
  if (!unpack_ddl_notice(p, (int)n, d)) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return d;
}

void _rfc_ddl_notify(MsgRfc *req) {
  DdlNotice d = read_notice(req);
  sys_ddl_notify(req->head.src, d.db_id, d.obj_id, d.action, d.arg, d.has_value ? &d.value : nullptr);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rmc_ddl_notify(MsgRmc *req) {
  DdlNotice d = read_notice(req);
  DdlNoticeFn f = g_on_notice.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(d.db_id, d.obj_id, d.action, d.arg, d.has_value ? &d.value : nullptr);
  rmc_answer(req, nullptr, 0);
}

void send_rfc_notice(int node, const uint8_t *msg, int len) {
  MsgHold res(rfc_call_with((uint16_t)node, RFC_DDL_NOTIFY, [&](MsgBuff **w) { msg_put_data(w, msg, (uint32_t)len); }));
}

void send_rmc_notice(const std::vector<uint16_t> &nodes, const uint8_t *msg, int len) {
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes.data(), (int)nodes.size(), &ctl);
  // Owns the request while the notice is written, so an error in msg_put_data does not leak it;
  // release() then gives it to rmc_call. The put may move w, while req still names the buffer to
  // send.
  MsgHold hold(req);
  MsgBuff *w = req;
  msg_put_data(&w, msg, (uint32_t)len);
  rmc_call(ctl, RMC_DDL_NOTIFY, hold.release(), nullptr, 0, 0);
}

}  // namespace

void rfc_reg_listener(int node, int db_id, int obj_id) { reg_call(node, RFC_REG_LISTENER, db_id, obj_id); }
void rfc_unreg_listener(int node, int db_id, int obj_id) { reg_call(node, RFC_UNREG_LISTENER, db_id, obj_id); }

void rfc_get_listen_tab(int node, int db_id, int obj_id, std::vector<uint16_t> &out) {
  MsgHold res(rfc_call_with((uint16_t)node, RFC_GET_LISTEN_TAB, [&](MsgBuff **w) {
    msg_put_i4(w, db_id);
    msg_put_i4(w, obj_id);
  }));
  int32_t n = msg_get_i4(res.b);
  // Every id is read through the length check, so a forged count stops at
  // the message's end (570).
  for (int32_t i = 0; i < n; ++i) out.push_back((uint16_t)msg_get_i4(res.b));
}

void other_listeners(int db_id, int obj_id, std::vector<uint16_t> &out) {
  int first = 0, second = 0;
  listen_masters(db_id, obj_id, first, second);
  // With no master found, or this node acting, the local table is read without a call. Skipping
  // my_node_id gives the same result as call 124, which skips its sender.
  if (first == 0 || first == my_node_id) {
    get_listen_tab((uint16_t)my_node_id, db_id, obj_id, out);
    return;
  }
  rfc_get_listen_tab(first, db_id, obj_id, out);
}

void sync_all_listener(uint16_t node) {
  // The caller's end sits on this thread's held resources: an error aborts
  // it when they are released.
  RpcPipe *p = rpc_begin(node, RPC_LOAD_LISTENERS);
  rpc_flush(p);
  for (;;) {
    uint16_t n = rpc_read_val<uint16_t>(p);
    // Node 0 is the end mark and has no db or obj behind it, so this test must come before those
    // reads.
    if (n == 0) break;
    int32_t db = rpc_read_val<int32_t>(p);
    int32_t obj = rpc_read_val<int32_t>(p);
    sys_reg_listener(n, db, obj);
  }
  // Sent once the last row is in the local table. The server keeps its own table locked until this
  // arrives, hence the flush right after it.
  rpc_send_val<uint16_t>(p, LISTEN_COPY_ACK);
  rpc_flush(p);
  rpc_stop(p);
}

void rbc_call_listens(void *ctl, uint64_t key, int rbc_id, const uint8_t *arg, int len, RbcAddFn add) {
  std::vector<uint16_t> nodes;
  get_key_listeners(key, nodes);
  // The nodes were copied out first, so add runs without listen_lock held.
  for (uint16_t n : nodes) add(ctl, n, rbc_id, arg, len);
}

void set_ddl_notice_handler(DdlNoticeFn fn) { g_on_notice.store(fn, std::memory_order_release); }

// init_listener_mgr calls this with listen_lock held for writing, so nothing done here may take
// that lock.
void init_listen_calls() {
  set_rfc_fn(RFC_REG_LISTENER, _rfc_reg_listener);
  set_rfc_fn(RFC_UNREG_LISTENER, _rfc_unreg_listener);
  set_rfc_fn(RFC_DDL_NOTIFY, _rfc_ddl_notify);
  set_rfc_fn(RFC_GET_LISTEN_TAB, _rfc_get_listen_tab);
  set_rmc_fn(RMC_DDL_NOTIFY, _rmc_ddl_notify);
  set_rpc_code_fn(RPC_LOAD_LISTENERS, _rpc_load_listeners);
  ListenRemoteIf lif{};
  lif.rfc_reg_listener = rfc_reg_listener;
  lif.rfc_unreg_listener = rfc_unreg_listener;
  set_listen_remote_if(lif);
  NoticeIf nif{};
  nif.rfc_ddl_notify = send_rfc_notice;
  nif.rmc_ddl_notify = send_rmc_notice;
  set_notice_if(nif);
  init_rnt_notices();
}

DdlNoticeFn ddl_notice_handler_now() { return g_on_notice.load(std::memory_order_acquire); }
