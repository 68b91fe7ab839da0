// Sending on a pipe end: rpc_send, rpc_flush, the credit window, handing
// a filled buffer to the peer end, and rpc_err (see rpc_pipe.h).
//
// A data buffer is never left exactly full: reaching msg_data_size sends
// it. Every buffer sent takes one credit; with none left the writer sleeps
// (wait state 20) until a receipt brings one or the end fails.
#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_wait.h"

namespace {

int rpc_gate(const RpcPipe *p) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  return (int)((p->pipe_id >> 1) % (uint64_t)gates);
}

// Takes one credit, sleeping while there is none; raises the end's
// failure (the buffer stays the end's, released with it).
void rpc_take_credit(RpcPipe *p) {
  Thd *thd = curr_thd;
  Thd *other = nullptr;
  {
    MutexLock g(rpc_stripe(p));
    while ((p->window & RPC_WIN_CREDITS) == 0 && p->err_code == 0) {
      p->writer = thd;
      thd->wait_state.store(WAIT_RPC_CREDIT);
      g.unlock();
      int ended = rpc_wait_peer(p, thd);
      g.lock();
      // A waker cleared `writer`; a stale post leaves it set: loop on.
      if (p->writer == thd) p->writer = nullptr;
      // The peer died, or sent no receipt for the whole bound.
      if (ended && (p->window & RPC_WIN_CREDITS) == 0 && p->err_code == 0) rpc_fail_waited_locked(p, ended, &other);
    }
    if (p->err_code == 0) p->window = (uint8_t)((p->window & ~RPC_WIN_CREDITS) | ((p->window & RPC_WIN_CREDITS) - 1));
  }
  rpc_wake(other);
  rpc_raise_failed(p);
}

// Hands a filled buffer to the peer end: the receiving routines directly
// when the peer is this node, else the transport.
void rpc_hand_over(RpcPipe *p, MsgBuff *b) {
  if (p->peer_node == rpc_my_node()) {
    if (b->head.kind == MSG_RPC_OPEN) create_rpc_pipe(b);
    else deliver_rpc_data(b);
    return;
  }
  udp_post_msg(p->peer_node, b);
}

// Sends the send buffer as kind 42 (first message) or 43.
void rpc_send_buf(RpcPipe *p, bool whole) {
  MsgBuff *b = p->send_buf;
  int kind = MSG_RPC_DATA;
  {
    // Receipts change the credit bits of the same byte meanwhile.
    MutexLock g(rpc_stripe(p));
    if (p->window & RPC_WIN_FIRST) {
      kind = MSG_RPC_OPEN;
      p->window &= (uint8_t)~RPC_WIN_FIRST;
    }
  }
  rpc_fill_head(p, b, kind, (uint32_t)(RPC_HEAD_SIZE + p->send_len));
  msg_set<uint32_t>(b, RPC_OFF_FLAGS, whole && kind == MSG_RPC_OPEN ? RPC_FLAG_WHOLE : 0);
  rpc_take_credit(p);
  p->send_buf = nullptr;
  p->send_len = 0;
  rpc_hand_over(p, b);
}

}  // namespace

void rpc_fill_head(RpcPipe *p, MsgBuff *b, int kind, uint32_t len) {
  memset(b->msg(), 0, RPC_OFF_FLAGS);
  int g = b->gate & 0x0F;
  b->head.kind = (uint8_t)kind;
  b->head.gate = (uint8_t)(g << 4 | g);
  b->head.frag_cnt = 1;
  b->head.src = rpc_my_node();
  b->head.dst = p->peer_node;
  b->head.len = len;
  msg_set<int32_t>(b, RPC_OFF_OWNER, p->owner_node);
  msg_set<uint64_t>(b, RPC_OFF_ID, p->pipe_id ^ 1);
}

void rpc_send(RpcPipe *p, const void *data, int len) {
  if (len <= 0) return;
  p->whole = false;   // answered: the caller may go on with the conversation
  rpc_raise_failed(p);
  const uint8_t *src = (const uint8_t *)data;
  uint32_t room = (uint32_t)msg_data_size;
  while (len > 0) {
    if (!p->send_buf) p->send_buf = alloc_udp_lbuff(rpc_gate(p));
    uint8_t *dst = p->send_buf->msg() + RPC_HEAD_SIZE + p->send_len;
    if (p->send_len + (uint32_t)len < room) {
      memcpy(dst, src, (size_t)len);
      p->send_len = (uint16_t)(p->send_len + len);
      return;
    }
    uint32_t n = room - p->send_len;
    memcpy(dst, src, n);
    p->send_len = (uint16_t)room;
    rpc_send_buf(p, false);
    src += n;
    len -= (int)n;
    if (len > 0) rpc_raise_failed(p);
  }
}

bool rpc_no_credit(RpcPipe *p) {
  MutexLock g(rpc_stripe(p));
  return (p->window & RPC_WIN_CREDITS) == 0;
}

void rpc_flush(RpcPipe *p) {
  if (!p->send_buf || p->send_len == 0) return;
  rpc_send_buf(p, true);
}

void rpc_err(RpcPipe *p, int level, int no) {
  if (p->peer_node == rpc_my_node()) {
    // Handed over in place: a header built on the stack.
    alignas(MsgBuff) uint8_t room[sizeof(MsgBuff) + RPC_ERR_LEN];
    memset(room, 0, sizeof room);
    MsgBuff *b = (MsgBuff *)room;
    rpc_fill_head(p, b, MSG_RPC_ERR, RPC_ERR_LEN);
    msg_set<int32_t>(b, RPC_OFF_ERR_LEVEL, level);
    msg_set<int32_t>(b, RPC_OFF_ERR_NO, no);
    on_msg_rpc_err(b);
    return;
  }
  MsgBuff *b = alloc_udp_lbuff(-1);
  rpc_fill_head(p, b, MSG_RPC_ERR, RPC_ERR_LEN);
  msg_set<int32_t>(b, RPC_OFF_ERR_LEVEL, level);
  msg_set<int32_t>(b, RPC_OFF_ERR_NO, no);
  udp_post_msg(p->peer_node, b);
}
