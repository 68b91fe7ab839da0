// The call frame of remote row and tablet operations (rfc_frame.h).
#include "cluster/remote/rfc_frame.h"

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/trans.h"
#include "text/charset.h"

namespace {

TransCtl *active_trans() {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  return t && t->active ? t : nullptr;
}

// Adds `node` to the participants unless it is there or this node.
void join_stub(TransCtl *t, uint16_t node) {
  if (node == 0 || node == (uint16_t)my_node_id) return;
  TransStub *s = alloc_trans_stub();   // before the stripe: nothing nests in it
  {
    MutexLock g(trans_op_mutex(t));
    bool known = false;
    for (TransStub *q = t->participants; q && !known; q = q->next) known = q->node == node;
    if (!known) {
      s->node = node;
      s->next = t->participants;
      t->participants = s;
      s = nullptr;
    }
  }
  if (s) free_trans_stub(s);
}

// One named copy node: a participant (unless this node) and one more
// acknowledgement to wait for.
void expect_sync(TransCtl *t, uint16_t node) {
  join_stub(t, node);
  MutexLock g(trans_op_mutex(t));
  ++t->sync_want;
}

}  // namespace

void rfc_trans_join(uint16_t node) {
  TransCtl *t = active_trans();
  if (!t || node == (uint16_t)my_node_id) return;
  if (t->root_node == (uint16_t)my_node_id) {
    join_stub(t, node);
  } else if (node != t->root_node) {
    rfc_create_rtrans_stub(t->root_node, t->root_tid, node);
  }
}

void rfc_put_trans_head(MsgBuff **w) {
  uint64_t tid = 0, parent = 0, clock = 0;
  uint16_t node = 0;
  int16_t sp = 0, iso = 0;
  uint32_t cmd = 0;
  bool begin_ro = false, cmd_ro = false;
  if (TransCtl *t = active_trans()) {
    const bool root_here = t->root_node == (uint16_t)my_node_id;
    tid = root_here ? t->tid : t->root_tid;
    if (t->parent) parent = root_here ? t->parent->tid : t->parent->root_tid;
    node = t->root_node;
    sp = (int16_t)t->sp_level;
    cmd = (uint32_t)t->cmd_no;
    iso = (int16_t)t->iso_level;
    begin_ro = t->no_write != 0;
    cmd_ro = t->cmd_read_only != 0;
    clock = t->cmd_clock;
  }
  msg_put_i8(w, (int64_t)tid);
  msg_put_i8(w, (int64_t)parent);
  msg_put_i2(w, (int16_t)node);
  msg_put_i2(w, sp);
  msg_put_ui4(w, cmd);
  msg_put_i2(w, iso);
  msg_put_bool(w, begin_ro);
  msg_put_bool(w, cmd_ro);
  msg_put_i8(w, (int64_t)clock);
}

namespace {

constexpr int ERR_NODE_LOST = 1125;

}  // namespace

// Once a node is declared dead the death pass settles the proxies of its
// transactions here (aborted, or kept in doubt): a call still queued from
// it, or for a transaction rooted on it, joins an existing proxy only,
// since a new one would never be ended; without one it fails rather than
// run in the serving thread's own transaction.
bool rfc_touch_trans(uint16_t from, uint16_t root, uint64_t tid, uint64_t parent, int16_t sp, int32_t cmd,
                     int16_t iso, bool begin_ro, bool cmd_ro, uint64_t clock) {
  const uint16_t me = (uint16_t)my_node_id;
  if ((from != me && !clu_node_alive(from)) || (root != me && !clu_node_alive(root))) {
    if (try_touch_proxy_trans(from, root, tid, sp, cmd, iso, begin_ro, cmd_ro, clock)) return true;
    zm_raise(ERROR, ERR_NODE_LOST);
  }
  return touch_proxy_trans(from, root, tid, parent, sp, cmd, iso, begin_ro, cmd_ro, clock) != 0;
}

bool rfc_touch_trans_head(MsgBuff *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  uint64_t parent = (uint64_t)msg_get_i8(req);
  uint16_t node = (uint16_t)msg_get_i2(req);
  int16_t sp = msg_get_i2(req);
  uint32_t cmd = msg_get_ui4(req);
  int16_t iso = msg_get_i2(req);
  bool begin_ro = msg_get_bool(req);
  bool cmd_ro = msg_get_bool(req);
  uint64_t clock = (uint64_t)msg_get_i8(req);
  if (tid == 0) return false;
  if (node == 0 || node > max_node_num || iso < 0 || iso > 4 || sp < 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return rfc_touch_trans(req->head.src, node, tid, parent, sp, (int32_t)cmd, iso, begin_ro, cmd_ro, clock);
}
bool rpc_touch_trans_head(RpcPipe *p) {
  uint64_t tid = rpc_read_val<uint64_t>(p);
  if (tid == 0) return false;
  uint64_t parent = rpc_read_val<uint64_t>(p);
  uint16_t node = rpc_read_val<uint16_t>(p);
  int16_t sp = rpc_read_val<int16_t>(p);
  int32_t cmd = rpc_read_val<int32_t>(p);
  int16_t iso = rpc_read_val<int16_t>(p);
  uint8_t begin_ro = rpc_read_val<uint8_t>(p);
  uint8_t cmd_ro = rpc_read_val<uint8_t>(p);
  uint64_t clock = rpc_read_val<uint64_t>(p);
  if (node == 0 || node > max_node_num || iso < 0 || iso > 4 || sp < 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return rfc_touch_trans(p->peer_node, node, tid, parent, sp, cmd, iso, begin_ro != 0, cmd_ro != 0, clock);
}

void rfc_put_charset(MsgBuff **w) {
  // A thread without a character set of its own works in the server's.
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  if (!cs) cs = call_default_charset();
  msg_put_i4(w, cs ? (int32_t)cs->registry_index : 0);
}

void rfc_read_charset(MsgBuff *req) {
  int32_t id = msg_get_i4(req);
  const CharSet *cs = id > 0 ? charset_by_index((uint32_t)id) : nullptr;
  if (!cs) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  curr_thd->client_cs = cs;
}

Store *rfc_get_store(MsgBuff *req) {
  uint32_t no = msg_get_ui4(req);
  Store *s = get_store(no);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}

void rfc_put_sync_report(MsgBuff **w) {
  StoThd *st = curr_thd->sto;
  int32_t n = st ? st->sync_num : 0;
  if (n < 0 || n > 2) n = 0;
  msg_put_i4(w, n);
  if (n) msg_put_data(w, st->sync_nodes, 4);
  msg_put_i8(w, st ? (int64_t)st->dup_node_mask : 0);
}

void rfc_merge_sync_report(MsgBuff *res) {
  int32_t n = msg_get_i4(res);
  uint16_t nodes[2] = {0, 0};
  if (n < 0 || n > 2) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  if (n) {
    uint32_t len = 0;
    const uint8_t *p = msg_get_data(res, &len);
    if (len != 4) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    __builtin_memcpy(nodes, p, 4);
  }
  rfc_merge_sync(res->head.src, n, nodes, (uint64_t)msg_get_i8(res));
}

void rfc_merge_sync(uint16_t from, int32_t n, const uint16_t nodes[2], uint64_t mask) {
  TransCtl *t = active_trans();
  if (!t) return;
  for (int i = 0; i < n && i < 2; ++i)
    if (nodes[i]) expect_sync(t, nodes[i]);
  for (int i = 0; i < 64; ++i)
    if (mask >> i & 1) expect_sync(t, (uint16_t)(i + 1));
  if (t->root_node == (uint16_t)my_node_id) trans_note_change_holders(t, from, nodes, n < 2 ? n : 2);
}
