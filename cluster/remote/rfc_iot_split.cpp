// The split of a full iotlet between nodes (rfc_iot_split.h).
#include "cluster/remote/rfc_iot_split.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rpc_iot_build.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"

namespace {

constexpr uint32_t ENTRY = sizeof(GStore);
constexpr int MAX_TYPE_ID = 48;

void put_types(MsgBuff **w, const uint8_t *types, int k) { msg_put_data(w, types, (uint32_t)(k > 0 ? k : 0)); }

// The key types of a key of k columns, checked.
const uint8_t *read_types(MsgBuff *req, int k) {
  if (k < 1 || k > RFC_KEY_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  const uint8_t *p = rfc_read_key_desc(req, k);
  for (int i = 0; i < k; ++i)
    if ((p[i] & 0x7F) >= MAX_TYPE_ID) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return p;
}

void recv_split(MsgRfc *req) {
  rfc_read_charset(req);
  uint32_t sto = msg_get_ui4(req);
  GStore first, second;
  msg_get_any(req, &first, ENTRY);
  msg_get_any(req, &second, ENTRY);
  int32_t k = msg_get_i4(req);
  const uint8_t *types = read_types(req, k);
  uint8_t *d = split_iotlet_pipes(sto, first, second, k, types);
  struct Free {
    uint8_t *d;
    ~Free() { mc_free(mc_owner(d), d); }
  } fr{d};
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_btlet(w, d); });
}

}  // namespace

void rfc_sys_split_iotlet(uint16_t node, int db_id, int tab_id, int idx_id, int parti_no, uint32_t head_no,
                          uint32_t gsto_no, uint32_t split_num, int copy_num, int key_num, const uint8_t *key_desc) {
  MsgHold res(rfc_call_with(node, RFC_SYS_SPLIT_IOTLET, [&](MsgBuff **w) {
    msg_put_i4(w, db_id);
    msg_put_i4(w, tab_id);
    msg_put_i4(w, idx_id);
    msg_put_i4(w, parti_no);
    msg_put_ui4(w, head_no);
    msg_put_ui4(w, gsto_no);
    msg_put_ui4(w, split_num);
    msg_put_i4(w, copy_num);
    msg_put_i4(w, key_num);
    put_types(w, key_desc, key_num);
  }));
}

uint8_t *rfc_split_iotlet(uint16_t node, uint32_t sto_no, const GStore &first, const GStore &second, int key_num,
                          const uint8_t *key_desc) {
  MsgHold res(rfc_call_with(node, RFC_SPLIT_IOTLET, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_any(w, &first, ENTRY);
    msg_put_any(w, &second, ENTRY);
    msg_put_i4(w, key_num);
    put_types(w, key_desc, key_num);
  }));
  const uint8_t *p = rfc_read_btlet(res.b);
  uint32_t n = (uint32_t)bt_desc_len(p);
  uint8_t *d = (uint8_t *)mc_alloc(curr_mem(), n);
  memcpy(d, p, n);
  return d;
}

void init_rfc_iot_split() { set_rfc_fn(RFC_SPLIT_IOTLET, recv_split); }
