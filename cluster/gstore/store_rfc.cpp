// Single-node calls on another node's local stores (store_rfc.h): senders,
// receivers and their registration.
#include "cluster/gstore/store_rfc.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/btree/tab_row.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/trans_ctl.h"

namespace {

// Runs single operations on local stores that another node holds. A sender packs its arguments,
// blocks for the reply and unpacks it; the receiver registered for the same code unpacks the
// request, calls the local store function and answers. The two sides agree only through the order
// and width of the fields, so a change to one must be made to the other. init_store_rfc binds the
// codes to the receivers and hands two of the senders to the chain and gstore code.
constexpr uint32_t STORE_IMAGE = sizeof(Store);

// An answer without payload is still needed: the sender blocks until one arrives.
void answer_empty(MsgRfc *req) {
  rfc_answer_with(req, [](MsgBuff **) {});
}

MsgBuff *call_store(uint16_t node, int code, uint32_t store_no) {
  return rfc_call_with(node, code, [&](MsgBuff **w) { msg_put_ui4(w, store_no); });
}

// Null without a thread, without its storage part or when the transaction is not active;
// rfc_get_store_row_num then sends an all-zero transaction header.
TransCtl *current_active_trans() {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  return t && t->active ? t : nullptr;
}

// ---- receivers ----

void _rfc_get_node_type(MsgRfc *req) {
  CluNode *me = clu_node(my_node_id);
  // on_node_dead moves NODE_STANDBY between nodes in the node table, so the table's flags come
  // first and my_node_flags serves only while this node has no entry.
  uint32_t flags = me ? me->flags.load() : (uint32_t)my_node_flags;
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_ui4(w, flags); });
}

void _rfc_delay_drop_store(MsgRfc *req) {
  delay_drop_store(msg_get_ui4(req));
  answer_empty(req);
}

void _rfc_create_store(MsgRfc *req) {
  // Each field is read in a statement of its own: C++ leaves the evaluation order of call
  // arguments open, and the fields must come off in the order they were written.
  uint32_t gsto_no = msg_get_ui4(req);
  int type = msg_get_i4(req);
  int state = msg_get_i4(req);
  int encry = msg_get_i4(req);
  // A node still loading its stores would hand out a slot its own load
  // is about to fill.
  while (my_proc_stage.load(std::memory_order_acquire) < 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Store *sto = create_store(gsto_no, type, state, encry, 0, 0, -1);
  uint32_t no = sto ? sto->store_no : 0;
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_ui4(w, no); });
}

void _rfc_drop_store(MsgRfc *req) {
  drop_store(msg_get_ui4(req));
  answer_empty(req);
}

void _rfc_zero_store(MsgRfc *req) {
  zero_store(msg_get_ui4(req));
  answer_empty(req);
}

void _rfc_get_store_lsn(MsgRfc *req) {
  uint64_t lsn = get_store_lsn(msg_get_ui4(req));
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)lsn); });
}

void _rfc_set_store_state(MsgRfc *req) {
  uint32_t no = msg_get_ui4(req);
  int state = msg_get_i4(req);
  set_store_state(no, state);
  answer_empty(req);
}

void _rfc_set_store_mirror(MsgRfc *req) {
  uint32_t no = msg_get_ui4(req);
  int states = msg_get_i4(req);
  uint32_t n1 = 0, n2 = 0;
  const uint8_t *pn = msg_get_data(req, &n1);
  uint16_t nodes[3];
  // The length sent must match exactly, 3 * 2 = 6 bytes here and 3 * 4 = 12 below, before anything
  // is copied into the fixed arrays. A mismatch raises, and rfc_set_store_mirror on the calling
  // node turns that into false.
  if (n1 != sizeof nodes) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  memcpy(nodes, pn, sizeof nodes);
  const uint8_t *ps = msg_get_data(req, &n2);
  uint32_t stores[3];
  if (n2 != sizeof stores) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  // In the payload the store numbers begin at byte 18 (4 + 4 + 2 + 6 + 2), which is not a multiple
  // of 4, so they are copied out and not read in place through a uint32_t pointer.
  memcpy(stores, ps, sizeof stores);
  uint64_t mask = (uint64_t)msg_get_i8(req);
  set_store_mirror(no, states, nodes, stores, mask);
  answer_empty(req);
}

void _rfc_get_store(MsgRfc *req) {
  Store s;
  get_store(msg_get_ui4(req), s);
  // The struct is sent as raw memory and copied as such into the caller's Store, so both nodes
  // must be built with the same Store layout.
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_any(w, &s, STORE_IMAGE); });
}

void _rfc_remove_dup_mask(MsgRfc *req) {
  uint32_t no = msg_get_ui4(req);
  uint16_t node = (uint16_t)msg_get_i2(req);
  bool had = remove_dup_mask(no, node);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_bool(w, had); });
}

void _rfc_get_store_row_num(MsgRfc *req) {
  // The first eight reads take the 28-byte transaction header (8 + 2 + 2 + 4 + 2 + 1 + 1 + 8); the
  // store number follows it. They run even when tid is 0, as the sender writes the header in
  // either case.
  uint64_t tid = (uint64_t)msg_get_i8(req);
  uint16_t root = (uint16_t)msg_get_i2(req);
  int16_t sp = msg_get_i2(req);
  uint32_t cmd = msg_get_ui4(req);
  int16_t iso = msg_get_i2(req);
  bool begin_ro = msg_get_bool(req);
  bool cmd_ro = msg_get_bool(req);
  uint64_t clock = (uint64_t)msg_get_i8(req);
  uint32_t no = msg_get_ui4(req);
  // No transaction known here is no reason to refuse: the count is the
  // committed one either way.
  if (tid != 0 && root >= 1 && root <= max_node_num && iso >= 0 && iso <= 4 && sp >= 0)
    try_touch_proxy_trans(req->head.src, root, tid, sp, (int32_t)cmd, iso, begin_ro, cmd_ro, clock);
  Store *sto = get_store(no);
  int32_t rows = sto ? get_store_rownum(sto, false) : 0;
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, rows); });
}

}  // namespace

// ---- senders ----

uint32_t rfc_get_node_type(uint16_t node) {
  MsgHold res(rfc_call_with(node, RFC_GET_NODE_TYPE, [](MsgBuff **) {}));
  return msg_get_ui4(res.b);
}

uint32_t rfc_alloc_db_id(uint16_t node) {
  MsgHold res(rfc_call_with(node, RFC_ALLOC_DB_ID, [](MsgBuff **) {}));
  return msg_get_ui4(res.b);
}

void rfc_delay_drop_store(uint16_t node, uint32_t store_no) {
  // The drop is re-issued for a node that comes back; nothing to do now.
  if (node == 0 || !clu_node_alive(node)) return;
  MsgHold res(call_store(node, RFC_DELAY_DROP_STORE, store_no));
}

uint32_t rfc_create_store(uint16_t node, uint32_t gsto_no, int type, int copy_state, int encry_id) {
  MsgHold res(rfc_call_with(node, RFC_CREATE_STORE, [&](MsgBuff **w) {
    msg_put_ui4(w, gsto_no);
    msg_put_i4(w, type);
    msg_put_i4(w, copy_state);
    msg_put_i4(w, encry_id);
  }));
  return msg_get_ui4(res.b);
}

void rfc_drop_store(uint16_t node, uint32_t store_no) { MsgHold res(call_store(node, RFC_DROP_STORE, store_no)); }

void rfc_zero_store(uint16_t node, uint32_t store_no) { MsgHold res(call_store(node, RFC_ZERO_STORE, store_no)); }

uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store_no) {
  MsgHold res(call_store(node, RFC_GET_STORE_LSN, store_no));
  return (uint64_t)msg_get_i8(res.b);
}

void rfc_set_store_state(uint16_t node, uint32_t store_no, int state) {
  MsgHold res(rfc_call_with(node, RFC_SET_STORE_STATE, [&](MsgBuff **w) {
    msg_put_ui4(w, store_no);
    msg_put_i4(w, state);
  }));
}

bool rfc_set_store_mirror(uint16_t node, uint32_t store_no, int states, const uint16_t nodes[3],
                          const uint32_t stores[3], uint64_t mask) {
  try {
    MsgHold res(rfc_call_with(node, RFC_SET_STORE_MIRROR, [&](MsgBuff **w) {
      msg_put_ui4(w, store_no);
      msg_put_i4(w, states);
      msg_put_data(w, nodes, 3 * sizeof(uint16_t));
      msg_put_data(w, stores, 3 * sizeof(uint32_t));
      msg_put_i8(w, (int64_t)mask);
    }));
    return true;
  } catch (ZMEx1 &) {
    clear_error();
    return false;
  }
}

void rfc_get_store(uint16_t node, uint32_t store_no, Store &out) {
  try {
    MsgHold res(call_store(node, RFC_GET_STORE, store_no));
    msg_get_any(res.b, &out, STORE_IMAGE);
  } catch (ZMEx1 &) {
    clear_error();
    // The image may be untouched or partly written when the call fails. Zeroing it gives the same
    // result as for a store that does not exist, so the caller cannot tell a failed call from a
    // missing store.
    memset(&out, 0, sizeof out);
  }
}

bool rfc_remove_dup_mask(uint16_t node, uint32_t store_no, uint16_t dup_node) {
  MsgHold res(rfc_call_with(node, RFC_REMOVE_DUP_MASK, [&](MsgBuff **w) {
    msg_put_ui4(w, store_no);
    msg_put_i2(w, (int16_t)dup_node);
  }));
  return msg_get_bool(res.b);
}

uint32_t rfc_get_store_row_num(uint16_t node, uint32_t store_no) {
  uint64_t tid = 0, clock = 0;
  uint16_t root = 0;
  int16_t sp = 0, iso = 0;
  uint32_t cmd = 0;
  bool begin_ro = false, cmd_ro = false;
  if (TransCtl *t = current_active_trans()) {
    const bool root_here = t->root_node == (uint16_t)my_node_id;
    // The receiver is given the main node and the transaction's id there. On the main node that is
    // t->tid; elsewhere root_tid is sent instead.
    tid = root_here ? t->tid : t->root_tid;
    root = t->root_node;
    sp = (int16_t)t->sp_level;
    cmd = (uint32_t)t->cmd_no;
    iso = (int16_t)t->iso_level;
    begin_ro = t->no_write != 0;
    cmd_ro = t->cmd_read_only != 0;
    clock = t->cmd_clock;
  }
  MsgHold res(rfc_call_with(node, RFC_GET_STORE_ROW_NUM, [&](MsgBuff **w) {
    msg_put_i8(w, (int64_t)tid);
    msg_put_i2(w, (int16_t)root);
    msg_put_i2(w, sp);
    msg_put_ui4(w, cmd);
    msg_put_i2(w, iso);
    msg_put_bool(w, begin_ro);
    msg_put_bool(w, cmd_ro);
    msg_put_i8(w, (int64_t)clock);
    msg_put_ui4(w, store_no);
  }));
  return msg_get_ui4(res.b);
}

void init_store_rfc() {
  set_rfc_fn(RFC_GET_NODE_TYPE, _rfc_get_node_type);
  set_rfc_fn(RFC_DELAY_DROP_STORE, _rfc_delay_drop_store);
  set_rfc_fn(RFC_CREATE_STORE, _rfc_create_store);
  set_rfc_fn(RFC_DROP_STORE, _rfc_drop_store);
  set_rfc_fn(RFC_ZERO_STORE, _rfc_zero_store);
  set_rfc_fn(RFC_GET_STORE_LSN, _rfc_get_store_lsn);
  set_rfc_fn(RFC_SET_STORE_STATE, _rfc_set_store_state);
  set_rfc_fn(RFC_SET_STORE_MIRROR, _rfc_set_store_mirror);
  set_rfc_fn(RFC_GET_STORE, _rfc_get_store);
  set_rfc_fn(RFC_REMOVE_DUP_MASK, _rfc_remove_dup_mask);
  set_rfc_fn(RFC_GET_STORE_ROW_NUM, _rfc_get_store_row_num);
  // Read, change one member, write back: the other members of the interface keep what was set
  // before. The gstore interface below is handled the same way.
  GChainRemoteIf rif = gchain_remote_if();
  rif.zero_store = rfc_zero_store;
  set_gchain_remote_if(rif);
  GStoreRemoteIf gif = gstore_remote_if();
  gif.create_store = rfc_create_store;
  set_gstore_remote_if(gif);
}
