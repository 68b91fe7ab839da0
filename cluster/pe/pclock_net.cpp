// The pseudo clock's calls and message between nodes (pclock_net.h).
#include "cluster/pe/pclock_net.h"

#include <cstring>

#include "cluster/call/rfc.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/txn/pclock.h"

namespace {

// Connects the pseudo clock to the cluster: two calls fetch or synchronise a counter and return
// the resulting 64-bit value, and a one-way message carries a counter without a reply.
// init_pclock_net registers the receiving side and hands the sending functions to the clock
// through a table of function pointers, so the clock code reaches other nodes through that table.
constexpr int RFC_REQUEST_PCLOCK = 152;
constexpr int RFC_SYNC_PCLOCK = 153;

bool acting_master_here() { return clu_acting_master(0) == my_node_id; }

void request_recv(MsgRfc *req) {
  const uint64_t v = _rfc_request_global_pesudo_clock();
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)v); });
}

// The caller's value must be read before the answer is built; the reply carries what the clock
// returned, which need not be the value sent.
void sync_recv(MsgRfc *req) {
  const uint64_t theirs = (uint64_t)msg_get_i8(req);
  const uint64_t v = _rfc_sync_global_pesudo_clock(theirs);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)v); });
}

uint64_t request_call(int node) {
  MsgHold res(rfc_call_with((uint16_t)node, RFC_REQUEST_PCLOCK, [](MsgBuff **) {}));
  return (uint64_t)msg_get_i8(res.b);
}

uint64_t sync_call(int node, uint64_t value) {
  MsgHold res(rfc_call_with((uint16_t)node, RFC_SYNC_PCLOCK, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)value); }));
  return (uint64_t)msg_get_i8(res.b);
}

void post_clock(int node, const MsgPesudoClock *msg) {
  MsgBuff *b = alloc_udp_sbuff(0);
  // Cleared first, so that fields not set below travel as zeros; of *msg only clock is sent.
  memset(b->msg(), 0, sizeof *msg);
  b->gate = 0;
  b->head.kind = MSG_PCLOCK;
  b->head.gate = 0;
  b->head.src = (uint16_t)my_node_id;
  b->head.dst = (uint16_t)node;
  b->head.len = sizeof *msg;
  msg_set<uint64_t>(b, offsetof(MsgPesudoClock, clock), msg->clock);
  udp_post_msg((uint16_t)node, b);
}

void on_clock_msg(MsgBuff *b) {
  // The length is tested before the clock is read, so a short message is ignored.
  if (b->head.len < sizeof(MsgPesudoClock)) return;
  // Only a master's counter is taken: it is what the receiver adopts.
  const CluNode *from = clu_node(b->head.src);
  // An unknown sender gives a null entry and is ignored too.
  if (!from || !(from->flags.load() & NODE_MASTER)) return;
  MsgPesudoClock m;
  memset(&m, 0, sizeof m);
  m.clock = msg_get<uint64_t>(b, offsetof(MsgPesudoClock, clock));
  on_sync_global_pesudo_clock(&m);
}

}  // namespace

void init_pclock_net() {
  // On a one-node setup nothing is registered and the clock's table is not filled from here.
  if (max_node_num <= 1) return;
  set_rfc_fn(RFC_REQUEST_PCLOCK, request_recv);
  set_rfc_fn(RFC_SYNC_PCLOCK, sync_recv);
  set_msg_on_fn(MSG_PCLOCK, on_clock_msg);
  PClockNetIf nif{};
  // Asks for this node's master role, which several nodes may hold; the next entry asks whether it
  // is the acting master of group 0.
  nif.is_master = [] { return (my_node_flags & NODE_MASTER) != 0; };
  nif.is_acting_master = acting_master_here;
  nif.acting_master = [] { return clu_acting_master(0); };
  nif.mirror_nid = [] { return (int)mirror_nid; };
  nif.node_alive = [](int node) { return clu_node_alive(node); };
  nif.deading_num = [] { return (int)deading_num.load(); };
  nif.rfc_request = request_call;
  nif.rfc_sync = sync_call;
  nif.post = post_clock;
  set_pclock_net_if(nif);
}
