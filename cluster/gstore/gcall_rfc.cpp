// Single-node calls of the gstore calls (codes 22-26, 28, 30, 37, 38, 128)
// and the load pipe (code 7): senders, receivers on the master, and their
// registration.
//
// Payloads (little-endian, after the 48-byte call header):
//   code  request                                   reply
//    22   u64 owner, u32 number, i32 copies, i32 type   none
//    23   u64 owner, i32 copies, i32 type, i32 encryptor, i32 zone
//                                                   88-byte entry, u32 number
//    24   u32 head, u32 tail seen (0: any)          88-byte entry of the tail
//    25   u32 head                                  88-byte entry of the new tail
//    26   u32 head                                  none
//    28   u32 head                                  none
//    30   u32 number                                88-byte entry (zeros: none)
//    37   u32 number, u32 store                     i32 1 copy of the caller, else 0
//    38   u32 number                                88-byte entry (zeros: none)
//   128   u32 head, i32 encryptor                   none
// Pipe 7: u32 first number; the master answers each entry of the chain as
// 88 bytes, then 88 zero bytes.
#include <cstring>

#include "cluster/call/rfc.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gimport.h"
#include "cluster/gstore/gmstore.h"
#include "cluster/gstore/gcall_int.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gmirror.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/store_rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/sys_state.h"

namespace {

constexpr uint32_t ENTRY = sizeof(GStore);


// Requests are served by the acting master of the group alone: any other
// node (a former master, a forged request) would change or answer from a
// table that is not the group's. 3/1125 makes the caller look for the
// acting master again.
void as_master(int master) {
  if (master != my_node_id) zm_raise2(ERROR, 1125);
}

void answer_entry(MsgRfc *req, const GStore &e) {
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_any(w, &e, ENTRY); });
}

}  // namespace

// ---- senders ----

uint32_t rfc_create_gstore(uint16_t node, uint64_t obj_id, int copy_num, int type, int encry_id,
                           int zone_id, GStore &out) {
  MsgHold res(rfc_call_with(node, RFC_CREATE_GSTORE, [&](MsgBuff **w) {
    msg_put_i8(w, (int64_t)obj_id);
    msg_put_i4(w, copy_num);
    msg_put_i4(w, type);
    msg_put_i4(w, encry_id);
    msg_put_i4(w, zone_id);
  }));
  msg_get_any(res.b, &out, ENTRY);
  return msg_get_ui4(res.b);
}

void rfc_init_gstore(uint16_t node, uint64_t obj_id, uint32_t gsto_no, int copy_num, int type) {
  MsgHold res(rfc_call_with(node, RFC_INIT_GSTORE, [&](MsgBuff **w) {
    msg_put_i8(w, (int64_t)obj_id);
    msg_put_ui4(w, gsto_no);
    msg_put_i4(w, copy_num);
    msg_put_i4(w, type);
  }));
}

void rfc_append_gstore(uint16_t node, uint32_t head, uint32_t tail_seen, GStore &out) {
  MsgHold res(rfc_call_with(node, RFC_APPEND_GSTORE, [&](MsgBuff **w) {
    msg_put_ui4(w, head);
    msg_put_ui4(w, tail_seen);
  }));
  msg_get_any(res.b, &out, ENTRY);
}

void rfc_append_imp_gstore(uint16_t node, uint32_t head, GStore &out) {
  MsgHold res(rfc_call_with(node, RFC_APPEND_IMP_GSTORE, [&](MsgBuff **w) { msg_put_ui4(w, head); }));
  msg_get_any(res.b, &out, ENTRY);
}

void rfc_chain_call(uint16_t node, int code, uint32_t head, int encry_id) {
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) {
    msg_put_ui4(w, head);
    if (code == RFC_ENCRY_GSTORES) msg_put_i4(w, encry_id);
  }));
}

void rfc_get_entry(uint16_t node, int code, uint32_t n, GStore &out) {
  MsgHold res(rfc_call_with(node, code, [&](MsgBuff **w) { msg_put_ui4(w, n); }));
  msg_get_any(res.b, &out, ENTRY);
}

int rfc_check_store_used(uint16_t node, uint32_t n, uint32_t store_no) {
  MsgHold res(rfc_call_with(node, RFC_CHECK_STORE_USED, [&](MsgBuff **w) {
    msg_put_ui4(w, n);
    msg_put_ui4(w, store_no);
  }));
  return msg_get_i4(res.b);
}

int rpc_fetch_gstores(uint16_t node, uint32_t first) {
  RpcPipe *p = rpc_begin(node, RPC_LOAD_GSTORES);
  int got = 0;
  try {
    rpc_send_val<uint32_t>(p, first);
    rpc_flush(p);
    for (;;) {
      GStore e;
      rpc_read(p, &e, (int)ENTRY);
      if (!e.gsto_no) break;
      cache_renew_gstore(e);
      ++got;
    }
  } catch (ZMEx &) {
    rpc_abort(p);
    throw;
  }
  rpc_stop(p);
  return got;
}

// ---- receivers on the master ----

void _rfc_init_gstore(MsgBuff *req) {
  uint64_t obj_id = (uint64_t)msg_get_i8(req);
  uint32_t n = msg_get_ui4(req);
  int copies = msg_get_i4(req);
  int type = msg_get_i4(req);
  as_master(gstore_master_of(n));
  sys_init_gstore(obj_id, n, copies, type);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_create_gstore(MsgBuff *req) {
  uint64_t obj_id = (uint64_t)msg_get_i8(req);
  int copies = msg_get_i4(req);
  int type = msg_get_i4(req);
  int encry = msg_get_i4(req);
  int zone = msg_get_i4(req);
  as_master(gstore_master_of_obj(obj_id));
  GStore e;
  memset(&e, 0, sizeof e);
  uint32_t n;
  {
    TxLock grp(GSTO_GRP_LOCK | (uint64_t)gstore_obj_grp(obj_id, master_grp_num), LOCK_IX);
    n = sys_create_gstore(req->head.src, obj_id, 0, copies, type, &e, encry, zone);
  }
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_any(w, &e, ENTRY);
    msg_put_ui4(w, n);
  });
}

void _rfc_append_gstore(MsgBuff *req) {
  uint32_t head = msg_get_ui4(req);
  uint32_t tail = msg_get_ui4(req);
  as_master(gstore_master_of(head));
  GStore e;
  memset(&e, 0, sizeof e);
  sys_append_gstore(head, tail, &e, true);
  answer_entry(req, e);
}

void _rfc_append_imp_gstore(MsgBuff *req) {
  uint32_t head = msg_get_ui4(req);
  as_master(gstore_master_of(head));
  GStore e;
  memset(&e, 0, sizeof e);
  sys_append_imp_gstore(head, &e, true);
  answer_entry(req, e);
}

void _rfc_drop_gstores(MsgBuff *req) {
  uint32_t head = msg_get_ui4(req);
  as_master(gstore_master_of(head));
  if (auto dups = gchain_remote_if().drop_gstores_dups) dups(head);
  sys_drop_gstores(head);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_trunc_gstores(MsgBuff *req) {
  uint32_t head = msg_get_ui4(req);
  as_master(gstore_master_of(head));
  if (auto dups = gchain_remote_if().drop_gstores_dups) dups(head);
  sys_trunc_gstores(head);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_encry_gstores(MsgBuff *req) {
  uint32_t head = msg_get_ui4(req);
  int encry = msg_get_i4(req);
  as_master(gstore_master_of(head));
  if (auto dups = gchain_remote_if().drop_gstores_dups) dups(head);
  sys_encry_gstores(head, encry);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void _rfc_get_gstore(MsgBuff *req) {
  uint32_t n = msg_get_ui4(req);
  as_master(gstore_master_of(n));
  GStore e;
  if (!lock_cache_get_gstore(n, e)) memset(&e, 0, sizeof e);
  answer_entry(req, e);
}

void _rfc_reget_gstore(MsgBuff *req) { _rfc_get_gstore(req); }

void _rfc_check_store_used(MsgBuff *req) {
  uint32_t n = msg_get_ui4(req);
  uint32_t sto = msg_get_ui4(req);
  as_master(gstore_master_of(n));
  int used = gstore_copy_used(n, req->head.src, sto);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, used); });
}

void _rpc_load_gstores(RpcPipe *p) {
  uint32_t n = rpc_read_val<uint32_t>(p);
  as_master(gstore_master_of(n));
  GStore e;
  while (n && n <= GSTO_MAX_NO && lock_cache_get_gstore(n, e)) {
    rpc_send(p, &e, (int)ENTRY);
    n = e.next_no;
  }
  memset(&e, 0, sizeof e);
  rpc_send(p, &e, (int)ENTRY);
}

void init_gcall_system() {
  init_gstore_rbc();
  init_store_rfc();
  init_gcopy();
  init_gmirror_calls();
  set_rfc_fn(RFC_INIT_GSTORE, _rfc_init_gstore);
  set_rfc_fn(RFC_CREATE_GSTORE, _rfc_create_gstore);
  set_rfc_fn(RFC_APPEND_GSTORE, _rfc_append_gstore);
  set_rfc_fn(RFC_APPEND_IMP_GSTORE, _rfc_append_imp_gstore);
  set_rfc_fn(RFC_DROP_GSTORES, _rfc_drop_gstores);
  set_rfc_fn(RFC_TRUNC_GSTORES, _rfc_trunc_gstores);
  set_rfc_fn(RFC_GET_GSTORE, _rfc_get_gstore);
  set_rfc_fn(RFC_CHECK_STORE_USED, _rfc_check_store_used);
  set_rfc_fn(RFC_REGET_GSTORE, _rfc_reget_gstore);
  set_rfc_fn(RFC_ENCRY_GSTORES, _rfc_encry_gstores);
  set_rpc_code_fn(RPC_LOAD_GSTORES, _rpc_load_gstores);
  init_gimport_calls();
  init_gmstore();
  install_store_clu_doors();
}
