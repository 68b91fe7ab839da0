// Remote R-tree piece operations (rfc_rtlet.h): stubs and the receivers of
// the storage-side codes.
#include "cluster/remote/rfc_rtlet.h"

#include <cstring>
#include <optional>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gsys_oper.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rpc_rt_build.h"
#include "cluster/setup/clu_setup.h"
#include "storage/btree/btlet.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Moves R-tree piece operations between nodes. Each stub packs its fields into a request and reads
// the reply, and the receiver of that code takes the fields out in the same order, runs the
// storage routine and answers. The order of the puts is therefore the wire format, and a stub and
// its receiver must change together. A split comes down to split_rtlet_at_major, which works in
// place when both new major copies are on this node and over build pipes otherwise. Descriptors
// handed to callers are fresh copies, while those read by receivers stay inside the request.
constexpr uint32_t RT_ENTRY = sizeof(GStore);

// Callers test the length for equality, so a run that is too long ends here as well as one that is
// too short.
void rt_bad() { zm_raise(ERROR, ERR_CALL_MSG_SHORT); }

// The source lies inside a reply that the stub's MsgHold lets go on return, so the caller needs
// bytes of its own.
uint8_t *rt_copy(const uint8_t *p) {
  uint8_t *d = (uint8_t *)mc_alloc(curr_mem(), RTLET_DESC_LEN);
  memcpy(d, p, RTLET_DESC_LEN);
  return d;
}

// recv_rt_reg_split reads these four back in exactly this order.
void rt_put_place(MsgBuff **w, int db, int tab, int idx, int parti) {
  msg_put_i4(w, db);
  msg_put_i4(w, tab);
  msg_put_i4(w, idx);
  msg_put_i4(w, parti);
}

void rt_put_desc(MsgBuff **w, const uint8_t *d) { msg_put_data(w, d, RTLET_DESC_LEN); }

// Frees a descriptor when the receiver ends, also when building the answer raises. It goes through
// the owning context, which need not be the current one, and a null pointer is left alone.
struct RtDescHold {
  uint8_t *d;
  ~RtDescHold() {
    if (d) mc_free(mc_owner(d), d);
  }
};

// Null means that the major copy is on another node or that its store is not found here.
// split_rtlet_at_major takes either as the sign to use pipes.
Store *rt_major_here(const GStore &e) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR && e.node_id[i] == (uint16_t)my_node_id) return get_store(e.store_no[i]);
  return nullptr;
}

// ---- receivers ----------------------------------------------------------

void recv_rt_info(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  RtDescHold d{get_rtlet_info((uint16_t)my_node_id, sto)};
  uint8_t made[RTLET_DESC_LEN] = {};
  if (!d.d) {
    // No record: the store's global store number and zeros, as a split
    // makes one.
    Store *s = get_store(sto);
    if (!s) zm_raise(SYSEX, 847);
    memcpy(made, &s->gsto_no, 4);
  }
  // The callback captures by reference, so the record must live until the answer is built. That is
  // why d frees it at the end of the function and not earlier.
  rfc_answer_with(req, [&](MsgBuff **w) { rt_put_desc(w, d.d ? d.d : made); });
}

void recv_rt_split(MsgRfc *req) {
  uint32_t sto = msg_get_ui4(req);
  GStore first, second;
  // The two entries are read raw to match msg_put_any in rfc_split_rtlet. The registration sends
  // its entries with msg_put_data instead, and the two forms cannot be mixed.
  msg_get_any(req, &first, RT_ENTRY);
  msg_get_any(req, &second, RT_ENTRY);
  // The asker is on another node, so the store lock has to be taken here, hence true.
  RtDescHold d{split_rtlet_at_major(sto, first, second, true)};
  rfc_answer_with(req, [&](MsgBuff **w) { rt_put_desc(w, d.d); });
}

void recv_rt_insert(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  // Checked before the memcpy, which reads RT_LROW bytes whatever the run's length is.
  if (n != (uint32_t)RT_LROW) rt_bad();
  RtLRow e;
  memcpy(&e, p, RT_LROW);
  // The result goes back as a number, so a full piece or a copy that is no longer major reaches
  // the caller as a return value and not as an error.
  int r = rtlet_insert(s, e);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, r); });
}

// Code 100 on the partner master: queued until the acting master
// unregisters it. Only the partner may register.
void recv_rt_reg_split(MsgRfc *req) {
  // Tested before the body is read. With mirror_nid below 1 there is no partner, and every sender
  // is refused.
  if (mirror_nid < 1 || req->head.src != (uint16_t)mirror_nid) zm_raise2(ERROR, 1125);
  // Declarators in one declaration are initialised from left to right, so the reads follow the
  // wire order. As arguments of a single call their order would not be fixed.
  int db = msg_get_i4(req), tab = msg_get_i4(req), idx = msg_get_i4(req), parti = msg_get_i4(req);
  (void)msg_get_ui4(req);   // the full rtlet's number: the first entry keeps it
  // Points into the request and is valid only as long as the request is.
  const uint8_t *desc = rfc_read_rtlet(req);
  GStore first, second;
  rfc_read_gstore(req, first);
  rfc_read_gstore(req, second);
  uint32_t op_id = msg_get_ui4(req);
  on_reg_split_tablet(SYS_OP_SPLIT_RT, op_id, db, tab, idx, parti, desc, RTLET_DESC_LEN, first, second);
  // The answer carries no fields, but it follows the registration, so a stub that returns normally
  // knows the operation is queued here.
  rfc_answer_with(req, [](MsgBuff **) {});
}

}  // namespace

uint8_t *split_rtlet_at_major(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock) {
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  Store *lo = rt_major_here(first), *hi = rt_major_here(second);
  // Leaves before the lock below is taken, because split_rtlet_pipes gets take_lock and does its
  // own locking.
  if (!lo || !hi) return split_rtlet_pipes(sto_no, first, second, take_lock);
  // The optional keeps the lock until the function returns. Without take_lock it stays empty and
  // the caller's lock must cover the split.
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  uint8_t *d = split_rtlet(from, lo, hi);
  // Done while x is still held, so a writer that was waiting for the lock finds the store no
  // longer major.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return d;
}

const uint8_t *rfc_read_rtlet(MsgBuff *req) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (n != (uint32_t)RTLET_DESC_LEN) rt_bad();
  return p;
}

// ---- stubs --------------------------------------------------------------

uint8_t *rfc_get_rtlet_info(uint16_t node, uint32_t sto_no) {
  MsgHold res(rfc_call_with(node, RFC_GET_RTLET_INFO, [&](MsgBuff **w) { msg_put_ui4(w, sto_no); }));
  return rt_copy(rfc_read_rtlet(res.b));
}

void rfc_notify_rtlet_split(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                            const uint8_t *desc, const GStore &first, const GStore &second) {
  MsgHold res(rfc_call_with(node, RFC_NOTIFY_RTLET_SPLIT, [&](MsgBuff **w) {
    rt_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, gsto_no);
    rt_put_desc(w, desc);
    msg_put_data(w, &first, RT_ENTRY);
    msg_put_data(w, &second, RT_ENTRY);
  }));
}

void rfc_sys_split_rtlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                         uint32_t gsto_no, uint32_t split_num, int copy_num) {
  MsgHold res(rfc_call_with(node, RFC_SYS_SPLIT_RTLET, [&](MsgBuff **w) {
    rt_put_place(w, db_id, tab_id, idx_id, parti_no);
    msg_put_ui4(w, head_no);
    msg_put_ui4(w, gsto_no);
    msg_put_ui4(w, split_num);
    msg_put_i4(w, copy_num);
  }));
}

uint32_t rfc_reg_split_rtlet(int db_id, int tab_id, int idx_id, int parti_no, uint32_t gsto_no,
                             const uint8_t *desc, const GStore &first, const GStore &second) {
  if (gstore_live_mirror() == 0) return 0;
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  // The put functions can move w to another buffer, so req keeps the start of the message for
  // sending.
  MsgBuff *w = req;
  rt_put_place(&w, db_id, tab_id, idx_id, parti_no);
  msg_put_ui4(&w, gsto_no);
  rt_put_desc(&w, desc);
  msg_put_data(&w, &first, RT_ENTRY);
  msg_put_data(&w, &second, RT_ENTRY);
  // Drawn after the first mirror check, so no number is used up when there is nobody to register
  // with.
  uint32_t op_id = next_sys_op_id();
  msg_put_ui4(&w, op_id);
  // Asked again because the mirror may have left while the request was built. On the raise, hold
  // still owns the request and frees it.
  int m = gstore_live_mirror();
  if (m == 0) zm_raise(ERROR, 1125);
  // release hands the request over to rfc_call, so hold no longer frees it.
  MsgHold res(rfc_call((uint16_t)m, RFC_REG_SPLIT_RTLET, hold.release()));
  return op_id;
}

uint8_t *rfc_split_rtlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second) {
  MsgHold res(rfc_call_with(node, RFC_SPLIT_RTLET, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_any(w, &first, RT_ENTRY);
    msg_put_any(w, &second, RT_ENTRY);
  }));
  return rt_copy(rfc_read_rtlet(res.b));
}

int rfc_rtlet_insert(uint16_t node, uint32_t sto_no, const RtLRow &e) {
  MsgHold res(rfc_call_with(node, RFC_RTLET_INSERT, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    // The struct's bytes are sent as they lie in memory, so both nodes must share the layout of
    // RtLRow.
    msg_put_data(w, &e, RT_LROW);
  }));
  return msg_get_i4(res.b);
}

void init_rfc_rtlet() {
  set_rfc_fn(RFC_GET_RTLET_INFO, recv_rt_info);
  set_rfc_fn(RFC_REG_SPLIT_RTLET, recv_rt_reg_split);
  set_rfc_fn(RFC_SPLIT_RTLET, recv_rt_split);
  set_rfc_fn(RFC_RTLET_INSERT, recv_rt_insert);
  init_rpc_rt_build();
}
