// Reading on a pipe end: rpc_read and the receipt rule (see rpc_pipe.h).
//
// The first buffer an end takes up is never acknowledged (it arms the
// receipts); every later one returns one credit to the peer end with a
// kind-44 message. A read that stays within its current buffer, or moves
// on to the next queued one, does not look at the end's failure; a read
// that finds no buffer raises it. On the called end of a whole request a
// read past it before the end has sent anything raises 570. A peer end
// silent for nio_timeout seconds ends the pipe with 572.
#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe_int.h"
#include "base/err.h"
#include "runtime/thd_wait.h"

namespace {

void rpc_send_receipt(RpcPipe *p) {
  if (p->peer_node == rpc_my_node()) {
    alignas(MsgBuff) uint8_t room[sizeof(MsgBuff) + RPC_RPT_LEN];
    memset(room, 0, sizeof room);
    MsgBuff *b = (MsgBuff *)room;
    rpc_fill_head(p, b, MSG_RPC_RPT, RPC_RPT_LEN);
    on_msg_rpc_receipt(b);
    return;
  }
  MsgBuff *b = alloc_udp_lbuff(-1);
  rpc_fill_head(p, b, MSG_RPC_RPT, RPC_RPT_LEN);
  udp_post_msg(p->peer_node, b);
}

// Receipt rule for a buffer just taken up.
void rpc_took_buffer(RpcPipe *p) {
  bool armed;
  {
    MutexLock g(rpc_stripe(p));
    armed = (p->window & RPC_WIN_ARMED) != 0;
    p->window |= RPC_WIN_ARMED;
  }
  if (armed) rpc_send_receipt(p);
}

// Waits for a queued buffer and makes it current; raises the end's
// failure once no buffer is current.
void rpc_take_next(RpcPipe *p) {
  Thd *thd = curr_thd;
  for (;;) {
    p->read_pos = 0;
    int level = 0, no = 0;
    Thd *other = nullptr;
    {
      MutexLock g(rpc_stripe(p));
      if (!p->recv_head && p->err_code == 0 && p->whole) {
        // The caller sent its whole request and waits for the answer:
        // reading past it would wait for ever.
        no = 570;
        level = ERROR;
      } else if (!p->recv_head && p->err_code == 0) {
        p->reader = thd;
        thd->wait_state.store(WAIT_RPC_DATA);
        g.unlock();
        int ended = rpc_wait_peer(p, thd);
        g.lock();
        if (p->reader == thd) p->reader = nullptr;   // a stale post, or the bound
        // A dead peer, or one silent for the whole bound, would hold this
        // thread for ever.
        if (ended && !p->recv_head && p->err_code == 0) rpc_fail_waited_locked(p, ended, &other);
      }
      if (p->recv_head) {
        p->recv_cur = p->recv_head;
        p->recv_head = p->recv_head->link;
        if (!p->recv_head) p->recv_tail = nullptr;
        p->recv_cur->link = nullptr;
      }
      if (no == 0) {
        level = p->err_class >> 2;
        no = p->err_code;
      }
    }
    rpc_wake(other);
    if (no != 0) zm_raise2(level, no);
    if (p->recv_cur) {
      rpc_took_buffer(p);
      return;
    }
  }
}

}  // namespace

void rpc_read(RpcPipe *p, void *dst, int len) {
  if (len <= 0) return;
  uint8_t *out = (uint8_t *)dst;
  while (len > 0) {
    if (!p->recv_cur) {
      rpc_take_next(p);
      continue;
    }
    MsgBuff *b = p->recv_cur;
    uint32_t data_len = b->head.len - RPC_HEAD_SIZE;
    const uint8_t *src = b->msg() + RPC_HEAD_SIZE + p->read_pos;
    if (p->read_pos + (uint32_t)len < data_len) {
      memcpy(out, src, (size_t)len);
      p->read_pos = (uint16_t)(p->read_pos + len);
      return;
    }
    uint32_t n = data_len - p->read_pos;
    memcpy(out, src, n);
    out += n;
    len -= (int)n;
    MsgBuff *next;
    {
      MutexLock g(rpc_stripe(p));
      next = p->recv_head;
      if (next) {
        p->recv_head = next->link;
        if (!p->recv_head) p->recv_tail = nullptr;
        next->link = nullptr;
      }
      p->recv_cur = next;
    }
    free_udp_buff(b);
    p->read_pos = 0;
    if (next) rpc_took_buffer(p);
  }
}
