// Receivers of the pipe kinds: 42 opens the called end (or, with bit 31,
// queues the whole request as task 7), 43 queues data, 44 returns a
// credit, 45 fails the end; and task 7's set-up of the called end.
//
// Checks before anything is used (a message failing one is dropped, its
// buffer released, no answer): the length fits the kind (42/43 at least
// 44 and their data within what a sender puts in one message, 44 at least
// 40, 45 at least 48); pipe messages travel whole, never as chains; the
// end exists here and the message comes from its peer node. A kind 42
// must come from the owner node it names, for an odd (called-end) id that
// is not hashed yet.
#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/pipe/rpc_pipe_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/task_pool.h"

namespace {

bool data_msg_ok(const MsgBuff *b) {
  uint32_t len = b->head.len;
  uint32_t most = (uint32_t)(msg_data_size < 65535 ? msg_data_size : 65535);
  return !b->next_frag && len >= (uint32_t)RPC_HEAD_SIZE && len - RPC_HEAD_SIZE <= most;
}

uint16_t msg_owner(const MsgBuff *b) { return (uint16_t)msg_get<int32_t>(b, RPC_OFF_OWNER); }
uint64_t msg_id(const MsgBuff *b) { return msg_get<uint64_t>(b, RPC_OFF_ID); }

// Fills a called end from its first message `b` (which becomes its first
// queued buffer) and hashes it; false (nothing hashed) when the end exists.
bool setup_called_end(RpcPipe *p, MsgBuff *b) {
  p->window = (uint8_t)(rpc_wind_num & RPC_WIN_CREDITS);
  p->peer_node = b->head.src;
  p->owner_node = msg_owner(b);
  p->pipe_id = msg_id(b);
  b->link = nullptr;
  p->recv_head = p->recv_tail = b;
  uint32_t bucket = rpc_bucket(p->owner_node, p->pipe_id);
  p->stripe = bucket % (uint32_t)rpc_spin_num;
  RpcLink *head = &rpc_hash_tab[bucket];
  MutexLock g(rpc_stripe(p));
  if (rpc_find(bucket, p->owner_node, p->pipe_id)) return false;
  p->hash.prev = head->prev;
  p->hash.next = head;
  head->prev->next = &p->hash;
  head->prev = &p->hash;
  return true;
}

// Where the end a kind 43-45 names lives.
struct EndRef {
  uint32_t bucket;
  Mutex *mu;
};

EndRef end_ref(const MsgBuff *b) {
  uint32_t bucket = rpc_bucket(msg_owner(b), msg_id(b));
  return {bucket, &rpc_op_spin[bucket % (uint32_t)rpc_spin_num]};
}

// The end, when hashed here and the message comes from its peer; else null.
RpcPipe *find_end(const EndRef &e, const MsgBuff *b) REQUIRES(*e.mu) {
  RpcPipe *p = rpc_find(e.bucket, msg_owner(b), msg_id(b));
  return p && p->peer_node == b->head.src ? p : nullptr;
}

bool first_msg_ok(const MsgBuff *b) {
  return rpc_hash_tab && data_msg_ok(b) && msg_owner(b) == b->head.src && (msg_id(b) & 1) == 1 &&
         b->head.src != 0;
}

}  // namespace

int create_rpc_pipe(MsgBuff *b) {
  if (!first_msg_ok(b)) {
    free_udp_buff(b);
    return 0;
  }
  uint32_t key = (uint32_t)(b->head.gate >> 4);
  if (msg_get<uint32_t>(b, RPC_OFF_FLAGS) & RPC_FLAG_WHOLE) {
    add_task(TASK_RPC_MSG, b, 2, key);
    return 0;
  }
  RpcPipe *p = (RpcPipe *)mc_alloc(rpc_mem_ctx(), sizeof(RpcPipe));
  memset((void *)p, 0, sizeof *p);
  if (!setup_called_end(p, b)) {
    mc_free(rpc_mem_ctx(), p);
    free_udp_buff(b);
    return 0;
  }
  add_task(TASK_RPC, p, 2, key);
  return 0;
}

int deliver_rpc_data(MsgBuff *b) {
  if (!rpc_hash_tab || !data_msg_ok(b)) {
    free_udp_buff(b);
    return 0;
  }
  EndRef e = end_ref(b);
  Thd *r = nullptr;
  bool queued = false;
  {
    MutexLock g(*e.mu);
    if (RpcPipe *p = find_end(e, b)) {
      b->link = nullptr;
      if (p->recv_tail) p->recv_tail->link = b;
      else p->recv_head = b;
      p->recv_tail = b;
      r = p->reader;
      p->reader = nullptr;
      queued = true;
    }
  }
  if (!queued) free_udp_buff(b);   // a late message for a released end
  rpc_wake(r);
  return 0;
}

void on_msg_rpc_receipt(MsgBuff *b) {
  if (!rpc_hash_tab || b->head.len < (uint32_t)RPC_RPT_LEN) return;
  EndRef e = end_ref(b);
  Thd *w = nullptr;
  {
    MutexLock g(*e.mu);
    RpcPipe *p = find_end(e, b);
    if (!p) return;
    uint8_t credits = (uint8_t)(((p->window & RPC_WIN_CREDITS) + 1) & RPC_WIN_CREDITS);
    p->window = (uint8_t)((p->window & ~RPC_WIN_CREDITS) | credits);
    w = p->writer;
    p->writer = nullptr;
  }
  rpc_wake(w);
}

void on_msg_rpc_err(MsgBuff *b) {
  if (!rpc_hash_tab || b->head.len < (uint32_t)RPC_ERR_LEN) return;
  int level = msg_get<int32_t>(b, RPC_OFF_ERR_LEVEL);
  int no = msg_get<int32_t>(b, RPC_OFF_ERR_NO);
  // A failure must raise on the next operation: a level below 2 would
  // only be recorded, a number 0 reads as healthy.
  if (level < USEREX || level > 63) level = ERROR;
  if (no <= 0 || no > INT16_MAX) no = 1125;
  EndRef e = end_ref(b);
  Thd *t = nullptr;
  {
    MutexLock g(*e.mu);
    RpcPipe *p = find_end(e, b);
    if (!p) return;
    p->err_class = (uint8_t)((p->err_class & 3) | (level << 2));
    p->err_code = (int16_t)no;
    // The writer if one waits, else the reader.
    t = p->writer;
    if (t) {
      p->writer = nullptr;
    } else {
      t = p->reader;
      p->reader = nullptr;
    }
  }
  rpc_wake(t);
}

void rpc_msg_handler(MsgBuff *b) {
  RpcPipe *p = rpc_new_pipe();
  p->whole = true;
  if (!setup_called_end(p, b)) {
    rpc_release(p);
    return;
  }
  rpc_req_handler(p);
}
