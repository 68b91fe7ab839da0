// The global-lock service thread (thread kind 19) with its two queues, the
// delivery of kinds 26-39, the master's posts and the mirror record of a
// grant (remote call 150), and init_glock_mgr.
//
// The service thread survives every error a handler raises: the error is
// traced under "GLOCK", the thread's held resources and memory context are
// reset, the message is dropped and the loop goes on — one bad message must
// not end lock service for the whole cluster.
#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"

namespace {

struct MsgQueue {
  MsgBuff *first = nullptr;
  MsgBuff *last = nullptr;
};

Mutex gl_msg_spin;
MsgQueue main_queue GUARDED_BY(gl_msg_spin);
MsgQueue report_queue GUARDED_BY(gl_msg_spin);
sem_t gl_msg_sema;
std::atomic<bool> sema_made{false};   // release by init, acquire by the users

std::atomic<GlockPostFn> post_fn{nullptr};
std::atomic<bool> srv_quit{false};    // relaxed: only ends the loop
std::atomic<GdlMsgFn> gdl_fns[4];     // kinds 35-38

void push(MsgQueue &q, MsgBuff *b) {
  b->link = nullptr;
  if (q.last)
    q.last->link = b;
  else
    q.first = b;
  q.last = b;
}

MsgBuff *pop(MsgQueue &q) {
  MsgBuff *b = q.first;
  if (b) {
    q.first = b->link;
    if (!q.first) q.last = nullptr;
    b->link = nullptr;
  }
  return b;
}

// The thread's queued posts (GlockOutbox). A mirror record is queued with
// kind 0 and sent by remote call.
struct OutMsg {
  uint16_t node;
  uint8_t kind;
  uint8_t len;
  uint8_t body[24];
};
thread_local int out_depth = 0;
thread_local std::vector<OutMsg> out_msgs;

void send_post(uint16_t node, int kind, const uint8_t *body, int body_len);
void send_mirror_rec(uint16_t node, uint64_t id, int mode);

void queue_out(uint16_t node, int kind, const uint8_t *body, int body_len) {
  OutMsg m{node, (uint8_t)kind, (uint8_t)body_len, {}};
  memcpy(m.body, body, (size_t)body_len);
  out_msgs.push_back(m);
}

void send_out() {
  std::vector<OutMsg> v;
  v.swap(out_msgs);
  for (const OutMsg &m : v) {
    // The decisions are made and recorded: each message goes even when an
    // earlier one could not (out of buffers), as it would have unqueued.
    try {
      if (m.kind == 0) {
        uint16_t node;
        uint64_t id;
        int32_t mode;
        memcpy(&node, m.body, 2);
        memcpy(&id, m.body + 8, 8);
        memcpy(&mode, m.body + 16, 4);
        send_mirror_rec(node, id, mode);
      } else {
        send_post(m.node, m.kind, m.body, m.len);
      }
    } catch (ZMEx &e) {
      // Sent from the handler itself, such a failure was traced there.
      reg_sys_trace("GLOCK", "queued message kind %d to node %d not sent: error %d level %d", m.kind, (int)m.node, e.no,
                    e.level);
    }
  }
}

void call_gdl(int kind, MsgBuff *b) {
  if (GdlMsgFn fn = gdl_fns[kind - 35].load(std::memory_order_acquire)) fn(b);
}

// Who may send which kind: grants, revokes and deadlock kills come from
// the acting master; requests, returns and deadlock reports are served
// only by it; owner copies are kept only by its mirror. A message that
// fits none of these (a stale master, a forged sender) is dropped before
// it touches a table.
bool sender_fits(int kind, uint16_t src) {
  uint16_t master = glock_master_node();
  bool i_master = master == (uint16_t)my_node_id;
  switch (kind) {
    case MSG_GLOCK_GRANT:
    case MSG_GLOCK_REVOKE:
    case MSG_GLOCK_CANCEL_REVOKE:
    case 38:
      return src == master;
    case MSG_GLOCK_REQ:
    case MSG_GLOCK_CANCEL:
    case MSG_GLOCK_RETURN:
    case MSG_GDL_OWNED:
    case 36:
    case 37:
      return i_master;
    case MSG_GLOCK_OWN:
    case MSG_GLOCK_REL:
      return !i_master && src == master && mirror_nid == (int32_t)master;
    default:
      return false;
  }
}

// Acts on one message (borrowed).
void handle_msg(MsgBuff *b) {
  int kind = b->head.kind;
  uint16_t src = b->head.src;
  if (!sender_fits(kind, src)) {
    reg_sys_trace("GLOCK", "message kind %d from node %d dropped: wrong sender", kind, (int)src);
    return;
  }
  GlockOutbox out;   // sent once the table's lock is released
  if (kind >= MSG_GLOCK_REQ && kind <= MSG_GLOCK_RETURN && b->head.len < MSG_GLOCK_LEN) return;
  switch (kind) {
    case MSG_GLOCK_REQ:
    case MSG_GLOCK_CANCEL:
    case MSG_GLOCK_RETURN: {
      uint64_t id = msg_get<uint64_t>(b, 24);
      LockT m = (LockT)msg_get<int32_t>(b, 32);
      MutexLock g(glock_tab_spin);
      if (kind == MSG_GLOCK_REQ)
        sys_glock_i(src, id, m);
      else if (kind == MSG_GLOCK_CANCEL)
        sys_cancel_glock_i(src, id, m);
      else
        sys_gunlock_i(src, id, m);
      return;
    }
    case MSG_GLOCK_GRANT:
      on_grant_glock(msg_get<uint64_t>(b, 24), (LockT)msg_get<int32_t>(b, 32), msg_get<int32_t>(b, 36));
      return;
    case MSG_GLOCK_REVOKE:
      on_revoke_glock(msg_get<uint64_t>(b, 24), (LockT)msg_get<int32_t>(b, 32));
      return;
    case MSG_GLOCK_CANCEL_REVOKE:
      on_cancel_revoke_glock(msg_get<uint64_t>(b, 24), (LockT)msg_get<int32_t>(b, 32));
      return;
    case MSG_GLOCK_OWN:
      on_msg_own_glock(b);
      return;
    case MSG_GLOCK_REL:
      on_msg_rel_glock(b);
      return;
    case MSG_GDL_OWNED: {
      if (!b->next_frag) {
        call_gdl(kind, b);
        return;
      }
      MsgBuff *whole = merge_udp_buffs(b);
      if (!whole) return;
      MsgHold hold(whole);
      call_gdl(kind, whole);
      return;
    }
    case 36:
    case 37:
    case 38:
      call_gdl(kind, b);
      return;
    default:
      return;   // 26, 39: none in use
  }
}

void reset_mem(Thd *thd) {
  thd->parse_errors = nullptr;
  thd->own_mem.reset(&thd->own_mem);
  thd->curr_mem = &thd->own_mem;
}

// Takes the next message; null when both queues are empty.
MsgBuff *next_msg() {
  MutexLock g(gl_msg_spin);
  MsgBuff *b = pop(main_queue);
  return b ? b : pop(report_queue);
}

void rfc_sync_own_glock_recv(MsgRfc *req) {
  uint16_t node = (uint16_t)msg_get_i2(req);
  uint64_t id = (uint64_t)msg_get_i8(req);
  int32_t mode = msg_get_i4(req);
  on_sync_own_glock(node, id, mode);
  rfc_post_res(req, rfc_new_res(req));
}

}  // namespace

bool glock_mirror_up() { return mirror_nid > 0 && clu_node_alive(mirror_nid); }

GlockOutbox::GlockOutbox() { ++out_depth; }

GlockOutbox::~GlockOutbox() {
  if (--out_depth == 0 && !out_msgs.empty()) send_out();
}

void GlockOutbox::flush() {
  if (out_depth == 1 && !out_msgs.empty()) {
    // Sending may post to this node itself: nothing it reaches queues here.
    out_depth = 0;
    send_out();
    out_depth = 1;
  }
}

void glock_sync_mirror(uint16_t node, uint64_t id, int mode) {
  if (!glock_mirror_up()) return;
  uint8_t body[24] = {};
  memcpy(body, &node, 2);
  memcpy(body + 8, &id, 8);
  memcpy(body + 16, &mode, 4);
  if (out_depth > 0) {
    queue_out((uint16_t)mirror_nid, 0, body, 24);
    return;
  }
  send_mirror_rec(node, id, mode);
}

namespace {

void send_mirror_rec(uint16_t node, uint64_t id, int mode) {
  if (!glock_mirror_up()) return;
  if (GlockPostFn fn = post_fn.load(std::memory_order_acquire)) {
    // A capture sees the record in the owner-record layout (kind 33).
    uint8_t body[24] = {};
    memcpy(body, &node, 2);
    memcpy(body + 8, &id, 8);
    memcpy(body + 16, &mode, 4);
    fn((uint16_t)mirror_nid, MSG_GLOCK_OWN, body, 24);
    return;
  }
  try {
    MsgBuff *req = rfc_new_req();
    MsgHold hold(req);
    MsgBuff *w = req;
    msg_put_i2(&w, (int16_t)node);
    msg_put_i8(&w, (int64_t)id);
    msg_put_i4(&w, mode);
    MsgHold res(rfc_call((uint16_t)mirror_nid, 150, hold.release()));
  } catch (ZMEx &) {
    // Best effort: the mirror's copy is rebuilt when it takes over.
  }
}

void send_post(uint16_t node, int kind, const uint8_t *body, int body_len) {
  if (GlockPostFn fn = post_fn.load(std::memory_order_acquire)) {
    fn(node, kind, body, body_len);
    return;
  }
  MsgBuff *b = alloc_udp_lbuff(0);
  memset(b->msg(), 0, (size_t)MSG_HEAD_SIZE + (size_t)body_len);
  b->head.kind = (uint8_t)kind;
  b->head.len = (uint32_t)(MSG_HEAD_SIZE + body_len);
  b->head.gate = 0;
  memcpy(b->msg() + MSG_HEAD_SIZE, body, (size_t)body_len);
  udp_post_msg(node, b);
}

}  // namespace

void glock_post(uint16_t node, int kind, const uint8_t *body, int body_len) {
  if (out_depth > 0) {
    queue_out(node, kind, body, body_len);
    return;
  }
  send_post(node, kind, body, body_len);
}

void set_glock_post_fn(GlockPostFn fn) { post_fn.store(fn, std::memory_order_release); }

void set_gdl_msg_fn(int kind, GdlMsgFn fn) {
  if (kind >= 35 && kind <= 38) gdl_fns[kind - 35].store(fn, std::memory_order_release);
}

int deliver_glock_msg(MsgBuff *b) {
  if (!sema_made.load(std::memory_order_acquire)) {
    free_udp_buff(b);
    return 0;
  }
  {
    MutexLock g(gl_msg_spin);
    int kind = b->head.kind;
    push(kind == 35 || kind == 36 ? report_queue : main_queue, b);
  }
  sem_post(&gl_msg_sema);
  return 0;
}

void glock_msg_handle_daem(Thd *thd) {
  thd->wait_state = 0;
  int64_t handled = 0;
  // Lock service is needed until the process ends: transactions rolled
  // back during shutdown still wait for grants.
  while (!srv_quit.load(std::memory_order_relaxed)) {
    thd_sem_wait(&gl_msg_sema);
    MsgBuff *b = next_msg();
    if (!b) continue;
    ++thd->loops;
    thd->wait_state = 1;
    thd->wait_item = 0;
    int kind = b->head.kind;
    try {
      handle_msg(b);
    } catch (ZMEx &e) {
      reg_sys_trace("GLOCK", "message kind %d from node %d dropped: error %d level %d", kind, (int)b->head.src,
                    e.no, e.level);
      FreeAllRs(thd);
      run_held_res(thd);
      reset_mem(thd);
    } catch (std::exception &e) {
      reg_sys_trace("GLOCK", "message kind %d from node %d dropped: %s", kind, (int)b->head.src, e.what());
      FreeAllRs(thd);
      run_held_res(thd);
      reset_mem(thd);
    }
    free_udp_buff(b);
    if (++handled % 1000 == 0) reset_mem(thd);
    thd->wait_state = 0;
  }
  srv_quit.store(false, std::memory_order_relaxed);
}

void glock_srv_stop() {
  srv_quit.store(true, std::memory_order_relaxed);
  if (sema_made.load(std::memory_order_acquire)) sem_post(&gl_msg_sema);
}

void init_glock_mgr(int size) {
  glock_master_init(size);
  if (!sema_made.load(std::memory_order_acquire)) {
    sem_init(&gl_msg_sema, 0, 0);
    sema_made.store(true, std::memory_order_release);
  }
  // Again (tests): what was queued for the old tables goes.
  while (MsgBuff *b = next_msg()) free_udp_buff(b);
  thd_sem_drain(&gl_msg_sema);
  for (int k = MSG_GLOCK_FIRST; k <= MSG_GLOCK_LAST; ++k) set_msg_deliver_fn(k, deliver_glock_msg);
  set_rfc_fn(150, rfc_sync_own_glock_recv);
  set_rpc_code_fn(RPC_LOAD_GLOCKS, _rpc_load_glocks);
  set_thd_body(THD_GLOCK_SERVER, glock_msg_handle_daem);
  glock_node_init();
}
