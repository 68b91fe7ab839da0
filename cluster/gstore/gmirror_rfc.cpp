// Single-node calls between the two masters of a group (codes 1-6, 33-36,
// 129) and the calls to the acting master chosen by the sender (31, 32)
// or named by the caller (27): senders, the partner's receivers, and the
// members of the gstore doors they fill.
//
// Payloads (little-endian, after the 48-byte call header; E = an 88-byte
// entry):
//   code  request                                  reply
//     1   E entry 0, E head, E old tail, E new, u32 id   none
//     2   E, E, u32 id                             none
//     3   E, u32 id                                none
//     4   E, u32 id                                none
//     5   E, u32 id                                none
//     6   u32 id                                   none
//    17   i32 space number                         u8 1 extended, 0 not
//    27   u32 head                                 none
//    31   u32 number, u16 node                     u8
//    32   u32 number, u16 node                     u8
//    33   E entry 0, E new                         none
//    34   u32 head                                 none
//    35   E                                        none
//    36   u32 number, u64 mask                     none
//   129   u32 head, i32 encryptor                  none
//
// Registrations (1-6) go on without the partner after any error up to
// level 3: the operation runs unregistered, as when no partner lives.
// The syncs (33-36, 129) pass over only 3/1125 (the partner died; it
// copies the area when it comes back): any other failure means the
// partner would take over from an area that differs, so the change fails
// and is rolled back by its caller.
#include "cluster/gstore/gmirror.h"

#include <cstring>

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/setup/clu_setup.h"
#include "storage/file/space_tab.h"
#include "storage/space/space.h"

namespace {

constexpr uint32_t GM_ENTRY = sizeof(GStore);

bool partner_gone(const ZMEx &e) { return e.level == ERROR && e.no == 1125; }

// Sends to the partner when it lives; false when nothing was sent. The
// partner is read again when the request is posted (3/1125 when it left
// in between).
template <class Fill>
bool to_partner(int code, Fill fill) {
  if (!gstore_live_mirror()) return false;
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  MsgBuff *w = req;
  fill(&w);
  MsgHold res(rfc_call((uint16_t)gstore_live_mirror(), (uint16_t)code, hold.release()));
  return true;
}

template <class Fill>
void registration(int code, Fill fill) {
  try {
    to_partner(code, fill);
  } catch (ZMEx1 &) {
  }
}

template <class Fill>
void mirror_sync(int code, Fill fill) {
  try {
    to_partner(code, fill);
  } catch (ZMEx &e) {
    if (!partner_gone(e)) throw;
  }
}

uint32_t reg_entries(int code, std::initializer_list<const GStore *> es) {
  if (!gstore_live_mirror()) return 0;
  uint32_t id = take_sys_op_id();
  registration(code, [&](MsgBuff **w) {
    for (const GStore *e : es) msg_put_any(w, e, GM_ENTRY);
    msg_put_ui4(w, id);
  });
  return id;
}

// The acting master of n's group, chosen here with no fallback.
uint16_t acting_master_of(uint32_t n) {
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num <= 0) zm_raise(ERROR, 847);
  return (uint16_t)gstore_acting_master(gstore_grp(n, master_grp_num));
}

// ---- receivers on the partner ----

// Only the partner changes this node's copy of the area; a request from
// any other node (a former partner, a forged request) is refused.
void from_partner(const MsgRfc *req) {
  if (mirror_nid < 1 || req->head.src != (uint16_t)mirror_nid) zm_raise2(ERROR, 1125);
}

void gm_get_entry(MsgBuff *req, GStore &e) { msg_get_any(req, &e, GM_ENTRY); }

void gm_answer_empty(MsgRfc *req) {
  rfc_answer_with(req, [](MsgBuff **) {});
}

void recv_reg_append(MsgRfc *req) {
  from_partner(req);
  GStore e[4];
  for (GStore &x : e) gm_get_entry(req, x);
  uint32_t id = msg_get_ui4(req);
  on_reg_append_gstore(id, e[0], e[1], e[2], e[3]);
  gm_answer_empty(req);
}

void recv_reg_drop(MsgRfc *req) {
  from_partner(req);
  GStore a, b;
  gm_get_entry(req, a);
  gm_get_entry(req, b);
  uint32_t id = msg_get_ui4(req);
  on_reg_drop_gstore(id, a, b);
  gm_answer_empty(req);
}

template <void (*On)(uint32_t, const GStore &)>
void recv_one_entry(MsgRfc *req) {
  from_partner(req);
  GStore e;
  gm_get_entry(req, e);
  uint32_t id = msg_get_ui4(req);
  On(id, e);
  gm_answer_empty(req);
}

void recv_unreg(MsgRfc *req) {
  from_partner(req);
  on_unreg_sys_oper(msg_get_ui4(req));
  gm_answer_empty(req);
}

void recv_sync_create(MsgRfc *req) {
  from_partner(req);
  GStore e0, n;
  gm_get_entry(req, e0);
  gm_get_entry(req, n);
  on_sync_create_gstore(e0, n);
  gm_answer_empty(req);
}

void recv_sync_drop(MsgRfc *req) {
  from_partner(req);
  on_sync_drop_gstores(msg_get_ui4(req));
  gm_answer_empty(req);
}

void recv_sync_save(MsgRfc *req) {
  from_partner(req);
  GStore e;
  gm_get_entry(req, e);
  sys_save_gstore(e, false);
  gm_answer_empty(req);
}

// The same system space as the partner's, grown with it.
void recv_append_sys_space(MsgRfc *req) {
  from_partner(req);
  int32_t no = msg_get_i4(req);
  uint8_t done = 0;
  Tablespace *ts = no >= 1 && no < MAX_SPACES ? all_spaces[no].load(std::memory_order_acquire) : nullptr;
  if (ts) {
    MutexLock mu(ts->mutex);
    done = append_sys_space(ts) ? 1 : 0;
  }
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_any(w, &done, 1); });
}

void recv_sync_encry(MsgRfc *req) {
  from_partner(req);
  uint32_t h = msg_get_ui4(req);
  int x = msg_get_i4(req);
  on_sync_encry_gstores(h, x);
  gm_answer_empty(req);
}

// The door's form: a partner that died meanwhile copies the area when it
// comes back, so its growth is not needed.
bool partner_append_sys_space(uint16_t node, int32_t space) {
  try {
    return rfc_append_sys_space(node, space);
  } catch (ZMEx &e) {
    if (!partner_gone(e)) throw;
  }
  return true;
}

}  // namespace

uint32_t rfc_reg_append_gstore(const GStore &e0, const GStore &first, const GStore &last, const GStore &n) {
  return reg_entries(RFC_REG_APPEND_GSTORE, {&e0, &first, &last, &n});
}
uint32_t rfc_reg_drop_gstore(const GStore &a, const GStore &b) { return reg_entries(RFC_REG_DROP_GSTORE, {&a, &b}); }
uint32_t rfc_reg_trunc_gstore(const GStore &e) { return reg_entries(RFC_REG_TRUNC_GSTORE, {&e}); }
uint32_t rfc_reg_modify_gstore(const GStore &e) { return reg_entries(RFC_REG_MODIFY_GSTORE, {&e}); }

void rfc_rereg_modify_gstore(uint32_t id, const GStore &e) {
  registration(RFC_REREG_MODIFY_GSTORE, [&](MsgBuff **w) {
    msg_put_any(w, &e, GM_ENTRY);
    msg_put_ui4(w, id);
  });
}

void rfc_unreg_sys_oper(uint32_t id) {
  registration(RFC_UNREG_SYS_OPER, [&](MsgBuff **w) { msg_put_ui4(w, id); });
}

void rfc_sync_create_gstore(const GStore &e0, const GStore &n) {
  mirror_sync(RFC_SYNC_CREATE_GSTORE, [&](MsgBuff **w) {
    msg_put_any(w, &e0, GM_ENTRY);
    msg_put_any(w, &n, GM_ENTRY);
  });
}

void rfc_sync_drop_gstores(uint32_t head) {
  mirror_sync(RFC_SYNC_DROP_GSTORES, [&](MsgBuff **w) { msg_put_ui4(w, head); });
}

void rfc_sync_save_gstore(const GStore &e) {
  mirror_sync(RFC_SYNC_SAVE_GSTORE, [&](MsgBuff **w) { msg_put_any(w, &e, GM_ENTRY); });
}

void rfc_sync_dupli_gstore(uint32_t n, uint64_t mask) {
  mirror_sync(RFC_SYNC_DUPLI_GSTORE, [&](MsgBuff **w) {
    msg_put_ui4(w, n);
    msg_put_i8(w, (int64_t)mask);
  });
}

void rfc_sync_encry_gstores(uint32_t head, int encry_id) {
  mirror_sync(RFC_SYNC_ENCRY_GSTORES, [&](MsgBuff **w) {
    msg_put_ui4(w, head);
    msg_put_i4(w, encry_id);
  });
}

bool rfc_append_sys_space(uint16_t node, int32_t space) {
  MsgHold res(rfc_call_with(node, RFC_APPEND_SYS_SPACE, [&](MsgBuff **w) { msg_put_i4(w, space); }));
  uint8_t done = 0;
  msg_get_any(res.b, &done, 1);
  return done != 0;
}

void rfc_drop_gstores_dup(uint16_t node, uint32_t head) {
  MsgHold res(rfc_call_with(node, RFC_DROP_GSTORES_DUP, [&](MsgBuff **w) { msg_put_ui4(w, head); }));
}

uint8_t rfc_build_gstore_dup(uint32_t n, uint16_t node) {
  MsgHold res(rfc_call_with(acting_master_of(n), RFC_BUILD_GSTORE_DUP, [&](MsgBuff **w) {
    msg_put_ui4(w, n);
    msg_put_i2(w, (int16_t)node);
  }));
  uint8_t r = 0;
  msg_get_any(res.b, &r, 1);
  return r;
}

uint8_t rfc_remove_gstore_dup(uint32_t n, uint16_t node) {
  MsgHold res(rfc_call_with(acting_master_of(n), RFC_REMOVE_GSTORE_DUP, [&](MsgBuff **w) {
    msg_put_ui4(w, n);
    msg_put_i2(w, (int16_t)node);
  }));
  uint8_t r = 0;
  msg_get_any(res.b, &r, 1);
  return r;
}

void init_gmirror_calls() {
  init_sys_cooperation();
  set_rfc_fn(RFC_REG_APPEND_GSTORE, recv_reg_append);
  set_rfc_fn(RFC_REG_DROP_GSTORE, recv_reg_drop);
  set_rfc_fn(RFC_REG_TRUNC_GSTORE, recv_one_entry<on_reg_trunc_gstore>);
  set_rfc_fn(RFC_REG_MODIFY_GSTORE, recv_one_entry<on_reg_modify_gstore>);
  set_rfc_fn(RFC_REREG_MODIFY_GSTORE, recv_one_entry<on_rereg_modify_gstore>);
  set_rfc_fn(RFC_UNREG_SYS_OPER, recv_unreg);
  set_rfc_fn(RFC_SYNC_CREATE_GSTORE, recv_sync_create);
  set_rfc_fn(RFC_SYNC_DROP_GSTORES, recv_sync_drop);
  set_rfc_fn(RFC_SYNC_SAVE_GSTORE, recv_sync_save);
  set_rfc_fn(RFC_SYNC_ENCRY_GSTORES, recv_sync_encry);
  set_rfc_fn(RFC_APPEND_SYS_SPACE, recv_append_sys_space);

  GStoreRemoteIf rif = gstore_remote_if();
  rif.sync_create_gstore = rfc_sync_create_gstore;
  rif.sync_save_gstore = rfc_sync_save_gstore;
  rif.append_sys_space = partner_append_sys_space;
  set_gstore_remote_if(rif);
  GChainRemoteIf cif = gchain_remote_if();
  cif.reg_append_gstore = rfc_reg_append_gstore;
  cif.unreg_sys_oper = rfc_unreg_sys_oper;
  cif.sync_drop_gstores = rfc_sync_drop_gstores;
  cif.sync_encry_gstores = rfc_sync_encry_gstores;
  set_gchain_remote_if(cif);
}
