// First- and second-level dispatch of received messages, the answer to a
// ping and the pong figures (see msg_dispatch.h).
//
// The route table below fixes what msg_handler1 does with each kind; the
// handler slots are filled by the subsystems that own the kinds.
#include "cluster/msg/msg_dispatch.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_bind.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"

std::atomic<int64_t> space_error_msg_num{0};

namespace {

enum Route : uint8_t {
  R_TASK2,      // queued as task 2 (msg_handler2)
  R_INLINE,     // on_msg_ handler on the calling thread, then released
  R_DELIVER,    // deliver_ routine takes the buffer
  R_TASK,       // queued as the request task of its family (3 to 7)
  R_RELEASE,    // test messages
  R_SLIP,       // inline when the source is alive, else dropped
  R_PING,       // arrival time at 48; inline answer or task 2 by flag bit 0
  R_PONG,       // figures; inline completion or task 2 by flag bit 1
  R_STAT,       // node state notice: state 3 inline, else task 2
  R_GSTO,       // global-store notice: media-error count, then task 2
};

struct RouteEnt {
  Route route;
  uint8_t task;   // R_TASK: task type
};

constexpr RouteEnt route_of(int k) {
  switch (k) {
    case 1: case 2: case 3: case 4: case 6: case 11: case 12: case 41: case 44: case 45:
    case 48: case 50: case 51: case 54: case 56: case 57: case 58: case 59: case 60:
      return {R_INLINE, 0};
    case 7: return {R_SLIP, 0};
    case 8: case 14: case 15: return {R_RELEASE, 0};
    case 9: case 16: return {R_PING, 0};
    case 10: case 17: return {R_PONG, 0};
    case 18: return {R_STAT, 0};
    case 24: case 42: case 43: case 47: case 55: case 62: case 64: case 65: case 66:
      return {R_DELIVER, 0};
    case 25: return {R_GSTO, 0};
    case 46: return {R_TASK, TASK_RFC};
    case 49: return {R_TASK, TASK_RMC};
    case 52: return {R_TASK, TASK_RBC};
    default:
      if (k >= MSG_GLOCK_FIRST && k <= MSG_GLOCK_LAST) return {R_DELIVER, 0};
      return {R_TASK2, 0};   // 0, 5, 13, 19-23, 40, 53, 61, 63, 67 and above
  }
}

struct RouteTab {
  RouteEnt e[MSG_KIND_NUM];
  constexpr RouteTab() : e() {
    for (int k = 0; k < MSG_KIND_NUM; ++k) e[k] = route_of(k);
  }
};
constexpr RouteTab routes;

std::atomic<MsgOnFn> on_fns[MSG_KIND_NUM];
std::atomic<MsgDeliverFn> deliver_fns[MSG_KIND_NUM];
std::atomic<MsgOnFn> task_fns[MSG_KIND_NUM];
std::atomic<bool> req_ready[TASK_TYPE_NUM];
std::atomic<PongFn> pong_fn{nullptr};

constexpr int PING_SIZE = 104;

// The smallest length of a kind whose fields the dispatcher reads.
uint32_t min_len(int kind) {
  switch (routes.e[kind].route) {
    case R_PING:
    case R_PONG: return PING_SIZE;
    case R_STAT: return 32;
    case R_GSTO: return 28;
    default: return MSG_HEAD_SIZE;
  }
}

// Lengths and kinds of every fragment against the buffers that hold them.
bool well_formed(const MsgBuff *b) {
  int kind = b->head.kind;
  if (b->head.len < min_len(kind)) return false;
  for (const MsgBuff *f = b; f; f = f->next_frag)
    if (f->head.kind != kind || f->head.len < MSG_HEAD_SIZE || f->head.len > msg_capacity(f))
      return false;
  return true;
}

// Only the handshake kinds come from nodes not yet alive (they are what
// makes a node alive); anything else from an unknown, undefined or dead
// node would act on this node's state for a node that takes no part. What
// this node posts to itself is always taken, whatever others say of its
// state.
bool sender_known(int kind, uint16_t src) {
  if (kind >= MSG_PORT_DET && kind <= MSG_SHAKE_ACK) return true;
  return src != 0 && (src == (uint16_t)my_node_id || clu_node_alive(src));
}

void queue(int type, MsgBuff *b) { add_task(type, b, 2, (uint32_t)(b->head.gate >> 4)); }

void run_inline(MsgOnFn fn, MsgBuff *b) {
  // The handler borrows the buffer; it is released even when the handler raises.
  struct Release {
    MsgBuff *b;
    ~Release() { free_udp_buff(b); }
  } rel{b};
  if (fn) fn(b);
}

void send_back_pong(MsgBuff *ping) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  int g = (ping->head.gate >> 4) % gates;
  MsgBuff *b = alloc_udp_lbuff(g);
  memset(b->msg(), 0, PING_SIZE);
  b->head.kind = ping->msg()[36] ? MSG_PONG_SEQ : MSG_PONG;
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = ping->head.src;
  for (uint32_t off : {20u, 24u, 32u, 36u, 40u, 48u, 72u, 80u, 88u, 96u})
    memcpy(b->msg() + off, ping->msg() + off, off == 20 || off == 32 || off == 36 ? 4 : 8);
  msg_set<int64_t>(b, 56, get_sys_time());
  b->head.len = PING_SIZE;
  b->head.gate = (uint8_t)(g << 4 | g);
  udp_post_msg(ping->head.src, b);
}

// Figures of an arrived pong; `now` also goes to offset 64.
PongTimes pong_times(MsgBuff *b) {
  PongTimes t;
  t.now = get_sys_time();
  msg_set<int64_t>(b, 64, t.now);
  t.responder = msg_get<int64_t>(b, 56) - msg_get<int64_t>(b, 48);
  t.round_trip = t.now - msg_get<int64_t>(b, 40);
  return t;
}

void complete_pong(MsgBuff *b, bool inline_call) {
  PongFn fn = pong_fn.load(std::memory_order_acquire);
  PongTimes t = {msg_get<int64_t>(b, 56) - msg_get<int64_t>(b, 48),
                 msg_get<int64_t>(b, 64) - msg_get<int64_t>(b, 40), msg_get<int64_t>(b, 64)};
  if (fn && fn(b, t, inline_call)) return;
  free_udp_buff(b);
}

}  // namespace

int64_t get_sys_time() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

void set_msg_on_fn(int kind, MsgOnFn fn) {
  if (kind >= 0 && kind < MSG_KIND_NUM) on_fns[kind].store(fn, std::memory_order_release);
}

void set_msg_deliver_fn(int kind, MsgDeliverFn fn) {
  if (kind >= 0 && kind < MSG_KIND_NUM) deliver_fns[kind].store(fn, std::memory_order_release);
}

void set_msg_task_fn(int kind, MsgOnFn fn) {
  // The kinds msg_handler2 serves; any other is reported as MsgErr.
  switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 13: case 18: case 19: case 20:
    case 21: case 22: case 23: case 25: case 53: case 61: case 63: case 68: case 69:
      task_fns[kind].store(fn, std::memory_order_release);
      break;
    default:
      break;
  }
}

void set_msg_req_handler(int task_type, TaskHandler fn) {
  if (task_type < TASK_RFC || task_type > TASK_RPC_MSG) return;
  set_task_handler(task_type, fn);
  req_ready[task_type].store(fn != nullptr, std::memory_order_release);
}

void set_pong_fn(PongFn fn) { pong_fn.store(fn, std::memory_order_release); }

int msg_handler1(MsgBuff *b) {
  // The single entry of received messages. The network side calls it only
  // after it has checked the source node against the node table's address
  // of the gate that carried the message, and authenticated it; a source
  // that takes no part in the cluster is dropped here all the same.
  int kind = b->head.kind;
  if (!well_formed(b) || !sender_known(kind, b->head.src)) {
    free_udp_buff(b);
    return 0;
  }
  if (b->head.src != (uint16_t)my_node_id) count_recv_msg();
  const RouteEnt &r = routes.e[kind];
  switch (r.route) {
    case R_TASK2:
      queue(TASK_MSG, b);
      return 0;
    case R_INLINE:
      run_inline(on_fns[kind].load(std::memory_order_acquire), b);
      return 0;
    case R_DELIVER:
      if (MsgDeliverFn fn = deliver_fns[kind].load(std::memory_order_acquire)) return fn(b);
      free_udp_buff(b);
      return 0;
    case R_TASK:
      if (req_ready[r.task].load(std::memory_order_acquire)) queue(r.task, b);
      else free_udp_buff(b);
      return 0;
    case R_RELEASE:
      free_udp_buff(b);
      return 0;
    case R_SLIP:
      run_inline(on_fns[kind].load(std::memory_order_acquire), b);
      return 0;
    case R_PING:
      msg_set<int64_t>(b, 48, get_sys_time());
      if (b->msg()[32] & 1) run_inline(send_back_pong, b);
      else queue(TASK_MSG, b);
      return 0;
    case R_PONG: {
      pong_times(b);
      if (b->msg()[32] & 2) complete_pong(b, true);
      else queue(TASK_MSG, b);
      return 0;
    }
    case R_STAT:
      if (msg_get<uint32_t>(b, 28) == NODE_DEAD)
        run_inline(on_fns[kind].load(std::memory_order_acquire), b);
      else
        queue(TASK_MSG, b);
      return 0;
    case R_GSTO:
      if (msg_get<uint32_t>(b, 24) == 6) space_error_msg_num.fetch_add(1, std::memory_order_relaxed);
      queue(TASK_MSG, b);
      return 0;
  }
  free_udp_buff(b);
  return 0;
}

void msg_handler2(MsgBuff *b) {
  struct Release {
    MsgBuff *b;
    ~Release() {
      if (b) free_udp_buff(b);
    }
  } rel{b};
  int kind = b->head.kind;
  switch (kind) {
    case MSG_PING:
    case MSG_PING_SEQ:
      send_back_pong(b);
      return;
    case MSG_PONG:
    case MSG_PONG_SEQ:
      rel.b = nullptr;
      complete_pong(b, false);
      return;
    case MSG_TEST_SEQ1:
    case MSG_TEST_SEQ2:
      return;
    case MSG_RBC_RES:
      if (b->next_frag) {
        MsgBuff *m = merge_udp_buffs(b);
        if (!m) return;   // a chain that does not join is dropped
        free_udp_buff(b);
        rel.b = b = m;
      }
      break;
    default:
      break;
  }
  MsgOnFn fn = task_fns[kind].load(std::memory_order_acquire);
  if (!fn) {
    printf("MsgErr(%d) \r\n", kind);
    fflush(stdout);
    return;
  }
  fn(b);
  if (kind == MSG_BLD_IDX) {
    // The index build may leave the worker bound to another transaction
    // (after a failure the task pool's fail hook binds it back).
    Thd *thd = curr_thd;
    StoThd *st = thd ? thd->sto : nullptr;
    if (st && st->own_trans && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
  }
}

void init_msg_dispatch() {
  set_task_handler(TASK_MSG, [](void *data) { msg_handler2((MsgBuff *)data); });
}
