// The clock check's messages (tclock_net.h; layouts in
// storage/txn/trans_clock_chk.h).
#include "cluster/pe/tclock_net.h"

#include <cstring>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/txn/trans_clock_chk.h"

namespace {

// Carries the clock check's three small messages. The send functions go through send_ctl, which
// picks a gate, fills the head and posts the buffer; the on_ functions check the length and hand
// the values to storage. Values start at byte 24, so a request ends at 24 + 4 = 28 and a notice at
// 24 + 8 = 32, while a response uses 36 of its 40 bytes. init_tclock_net registers the receivers
// before it installs the send table.
constexpr uint32_t REQ_LEN = 28, RES_LEN = 40, NOT_LEN = 32;

// The first gate up towards the node; -1 when none is.
int gate_up_to(int node) {
  const CluNode *n = clu_node(node);
  if (!n) return -1;
  // Gate 0 is tried even when msg_gate_num is 0.
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  for (int g = 0; g < gates && g < MSG_GATE_MAX; ++g)
    if (n->gates[g].alive.load()) return g;
  return -1;
}

void send_ctl(int node, uint8_t kind, uint32_t len, void (*fill)(MsgBuff *, uint64_t, int32_t), uint64_t v,
              int32_t seq) {
  int g = gate_up_to(node);
  // With no gate up the message is dropped and the caller is not told.
  if (g < 0) return;
  MsgBuff *b = alloc_udp_sbuff(g);
  // Must precede the writes below; bytes left unfilled, such as 36 to 39 of a response, go out as
  // zero.
  memset(b->msg(), 0, len);
  b->gate = (uint8_t)g;
  b->head.kind = kind;
  // Both halves hold the gate: gate 2 gives 0x22.
  b->head.gate = (uint8_t)(g << 4 | g);
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = (uint16_t)node;
  b->head.frag_cnt = 1;
  b->head.len = len;
  fill(b, v, seq);
  udp_post_msg((uint16_t)node, b);
}

void send_req(int node, int32_t seq) {
  send_ctl(node, MSG_TCLOCK_REQ, REQ_LEN, [](MsgBuff *b, uint64_t, int32_t s) { msg_set<int32_t>(b, 24, s); }, 0,
           seq);
}

void send_res(int node, uint64_t clock, int32_t seq) {
  send_ctl(
      node, MSG_TCLOCK_RES, RES_LEN,
      [](MsgBuff *b, uint64_t v, int32_t s) {
        msg_set<uint64_t>(b, 24, v);
        msg_set<int32_t>(b, 32, s);
      },
      clock, seq);
}

void send_not(int node, uint64_t clock) {
  send_ctl(node, MSG_TCLOCK_NOT, NOT_LEN, [](MsgBuff *b, uint64_t v, int32_t) { msg_set<uint64_t>(b, 24, v); },
           clock, 0);
}

void on_req(MsgBuff *b) {
  // A message that is too short is dropped without a reply.
  if (b->head.len >= REQ_LEN) on_trans_clock_request(b->head.src, msg_get<int32_t>(b, 24));
}

void on_res(MsgBuff *b) {
  if (b->head.len >= RES_LEN)
    on_trans_clock_response(b->head.src, msg_get<uint64_t>(b, 24), msg_get<int32_t>(b, 32));
}

// Only a master's minimum is taken: it bounds which versions every node
// may give up.
void on_not(MsgBuff *b) {
  const CluNode *from = clu_node(b->head.src);
  if (b->head.len < NOT_LEN || !from || !(from->flags.load() & NODE_MASTER)) return;
  on_trans_clock_notify(msg_get<uint64_t>(b, 24));
}

bool is_check_node() {
  // Either master of group 0 qualifies, acting or not.
  return master_grp_num > 0 && masters &&
         (masters[0].first == (uint16_t)my_node_id || masters[0].second == (uint16_t)my_node_id);
}

bool in_service() {
  return clu_node_alive(my_node_id) && cluster_fault_level.load() == 0;
}

}  // namespace

void init_tclock_net() {
  if (max_node_num <= 1) return;
  set_msg_on_fn(MSG_TCLOCK_REQ, on_req);
  set_msg_on_fn(MSG_TCLOCK_RES, on_res);
  set_msg_task_fn(MSG_TCLOCK_NOT, on_not);
  TClockNetIf nif{};
  nif.is_check_node = is_check_node;
  nif.in_service = in_service;
  nif.node_alive = [](int node) { return clu_node_alive(node); };
  nif.send_req = send_req;
  nif.send_res = send_res;
  nif.send_not = send_not;
  set_tclock_net_if(nif);
}
