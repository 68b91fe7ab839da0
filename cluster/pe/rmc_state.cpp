// Senders and receivers of the multi-node operations on cluster state
// (see rmc_state.h).
#include "cluster/pe/rmc_state.h"

#include <vector>

#include "cluster/call/rmc.h"
#include "cluster/msg/ib_net.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"
#include "storage/door_fn.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"

// Most senders choose their nodes and go through call_listed, which builds one request, lets a
// writer add the arguments and passes on the answer buffer. The receiver under the same code reads
// the arguments in the order they were written, does the work and answers. Work of other
// subsystems is reached through four doors that may be empty, so each is tested before it is
// called. Join notices keep the node table and the count of alive storage servers current, and the
// first one for this node itself also sets my_proc_stage to 1.
std::atomic<int32_t> clu_joined_num{0};
std::atomic<int32_t> my_proc_stage{0};

namespace {

// Sender and receiver meet only through these numbers, so all nodes of a cluster must agree on
// them.
enum : uint16_t {
  RMC_BUILD_PE_TAB = 0,
  RMC_IB_CONNECT = 1,
  RMC_NODE_JOIN = 2,
  RMC_NODE_LOAD = 3,
  RMC_ACT_SESS = 4,
  RMC_SYNC_BARRIER = 45,
  RMC_FLUSH_XLOG = 47,
  RMC_PAUSE_MODI = 52,
  RMC_RESUME_MODI = 53,
  RMC_FLUSH_MODI = 54,
};

DoorFn<void (*)()> sync_barrier_fn;
DoorFn<void (*)(uint16_t)> pause_modi_fn;
DoorFn<void (*)(uint16_t)> resume_modi_fn;
DoorFn<void (*)()> poll_cfg_fn;

// One call with an optional one-value argument writer.
template <class Args>
void call_listed(const uint16_t *nodes, int n, uint16_t code, Args args, void *answers, int32_t size) {
  // Returns without touching answers, so the caller's array keeps what it held.
  if (n <= 0) return;
  RmcCtl *ctl;
  MsgBuff *req = rmc_new_req(nodes, n, &ctl);
  MsgHold hold(req);
  MsgBuff *w = req;
  args(&w);
  rmc_call(ctl, code, hold.release(), answers, size, size);
}

void call_plain(const uint16_t *nodes, int n, uint16_t code) {
  call_listed(nodes, n, code, [](MsgBuff **) {}, nullptr, 0);
}

// Alive nodes with the client role; best effort, errors up to level 3
// swallowed (a dead target must not stop the modify-log alignment).
void call_clients(uint16_t code) {
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = rmc_nodes_alive(nodes.data(), NODE_CLIENT, false, 0);
  if (n == 0) return;
  // Only ZMEx1 stops here; an exception of another type still reaches the caller.
  try {
    call_plain(nodes.data(), n, code);
  } catch (ZMEx1 &) {
  }
}

// Counts into a local and stores once, so a concurrent reader sees the old or the new total, not a
// partial one. With three servers and one down it stores 2.
void recount_stosrv() {
  int alive = 0;
  for (int i = 0; i < stosrv_num; ++i)
    if (clu_node_alive(stosrvs[i])) ++alive;
  stosrv_rnum.store(alive);
}

// Receivers.

void _rmc_build_pe_tab(MsgRmc *req) {
  build_pe_tab();
  rmc_answer(req, nullptr, 0);
}

void _rmc_notify_ib_connect(MsgRmc *req) {
  uint16_t n = (uint16_t)msg_get_i2(req);
  // A notice about this node or an unknown one, or under another protocol, connects nothing but is
  // still answered as done.
  if (clu_protocol == CLU_IB && n != (uint16_t)my_node_id && clu_node(n)) ib_connect_new_node(n);
  rmc_answer(req, nullptr, 0);
}

void _rmc_notify_node_join(MsgRmc *req) {
  // Joins are announced by the acting master of group 0, the node that
  // answers handshakes; from anyone else a notice would mark nodes alive
  // or change their roles on that node's word alone.
  int master = clu_acting_master(0);
  // With acting master 3, a notice from node 5 raises 570. When there is no acting master, only a
  // notice sent by this node itself passes.
  if (req->head.src != (uint16_t)(master > 0 ? master : my_node_id)) zm_raise2(ERROR, 570);
  uint16_t n = (uint16_t)msg_get_i2(req);
  CluNode *node = clu_node(n);
  if (!node) zm_raise2(ERROR, 570);
  // For its own join the node leaves the rest of the payload unread and takes its setup from the
  // poll.
  if (n == (uint16_t)my_node_id) {
    auto poll = poll_cfg_fn.get();
    if (!poll) zm_raise2(ERROR, ERR_NO_SUPPORT);
    // Runs before any state changes: if it raises, the join count stays as it was and a later
    // notice can still be the first.
    poll();
    node->state.store(NODE_ALIVE);
    if (CluNode *from = clu_node(req->head.src)) from->state.store(NODE_ALIVE);
    // fetch_add returns the old count, so just one notice sees 0 even if two run at once. Later
    // ones must not set the stage back to 1 when start-up has moved on.
    if (clu_joined_num.fetch_add(1) == 0) {
      my_proc_stage.store(1);
      recount_stosrv();
      xmsg_printf("Node %d joined.\r\n", my_node_id);
    }
  } else {
    // These reads mirror the puts in rmc_notify_node_join; a field moved on one side alone shifts
    // all that follow.
    uint32_t flags = msg_get_ui4(req);
    uint8_t repair, lpu;
    msg_get_any(req, &repair, 1);
    msg_get_any(req, &lpu, 1);
    int32_t weight = msg_get_i4(req);
    node->flags.store(flags);
    node->repair.store(repair);
    node->lpu = lpu;
    // The cast keeps values up to 127; 300 would become 44.
    node->weight = (int8_t)weight;
    // Set after the role flags and the other fields, and before the recount, which reads this
    // state.
    node->state.store(NODE_ALIVE);
    recount_stosrv();
    node->join_time.store(local_time_us());
    xmsg_printf("Node %d joined.\r\n", n);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d joined.", n);
  }
  rmc_answer(req, nullptr, 0);
}

void _rmc_get_node_load(MsgRmc *req) {
  // Goes out as raw bytes, so sender and receiver must share the layout of NodeLoad.
  NodeLoad l = {get_cpu_load(), (int32_t)get_store_num(), (int32_t)get_major_num()};
  rmc_answer(req, &l, sizeof l);
}

void _rmc_get_act_sess_num(MsgRmc *req) {
  int32_t db = msg_get_i4(req);
  int32_t user = msg_get_i4(req);
  // One nonzero value is enough for the form with arguments: db 5 and user 0 calls
  // get_act_sess_num(5, 0).
  int32_t count = db != 0 || user != 0 ? get_act_sess_num(db, user) : get_act_sess_num();
  rmc_answer(req, &count, sizeof count);
}

void _rmc_sync_barrier(MsgRmc *req) {
  // The door is read once, so the pointer tested is the one called even if the door is refilled
  // meanwhile.
  if (auto fn = sync_barrier_fn.get()) fn();
  rmc_answer(req, nullptr, 0);
}

void _rmc_flush_xlog(MsgRmc *req) {
  // Comes before the answer, so the caller's wait covers the flush.
  flush_redo_log(0);
  rmc_answer(req, nullptr, 0);
}

void _rmc_pause_modi_send(MsgRmc *req) {
  if (auto fn = pause_modi_fn.get()) fn(req->head.src);
  rmc_answer(req, nullptr, 0);
}

void _rmc_resume_modi_send(MsgRmc *req) {
  if (auto fn = resume_modi_fn.get()) fn(req->head.src);
  rmc_answer(req, nullptr, 0);
}

void _rmc_flush_modi_msgs(MsgRmc *req) { rmc_answer(req, nullptr, 0); }

}  // namespace

void rmc_build_pe_tab(const uint16_t *nodes, int n) { call_plain(nodes, n, RMC_BUILD_PE_TAB); }

void rmc_notify_ib_connect(uint16_t node) {
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = rmc_nodes_alive(nodes.data(), 0, true, node);
  call_listed(nodes.data(), n, RMC_IB_CONNECT, [node](MsgBuff **w) { msg_put_i2(w, (int16_t)node); }, nullptr, 0);
}

void rmc_notify_node_join(uint16_t node) {
  CluNode *e = clu_node(node);
  if (!e) zm_raise2(ERROR, 1125);
  std::vector<uint16_t> nodes((size_t)(max_node_num > 0 ? max_node_num : 1));
  int n = rmc_nodes_alive(nodes.data(), 0, false, 0);
  auto args = [node, e](MsgBuff **w) {
    msg_put_i2(w, (int16_t)node);
    msg_put_ui4(w, e->flags.load());
    // msg_put_any takes an address, so the values are first copied into plain bytes.
    uint8_t repair = e->repair.load(), lpu = e->lpu;
    msg_put_any(w, &repair, 1);
    msg_put_any(w, &lpu, 1);
    msg_put_i4(w, e->weight);
  };
  call_listed(nodes.data(), n, RMC_NODE_JOIN, args, nullptr, 0);
}

void rmc_get_node_load(const uint16_t *nodes, int n, NodeLoad *loads) {
  call_listed(nodes, n, RMC_NODE_LOAD, [](MsgBuff **) {}, loads, (int32_t)sizeof(NodeLoad));
}

void rmc_get_act_sess_num(const uint16_t *nodes, int n, int *counts, int db, int user) {
  auto args = [db, user](MsgBuff **w) {
    msg_put_i4(w, db);
    msg_put_i4(w, user);
  };
  // The receiver answers an int32_t, so this relies on int being 4 bytes wide.
  call_listed(nodes, n, RMC_ACT_SESS, args, counts, (int32_t)sizeof(int));
}

// Passes failures on: a caller must not take unsynced replicas or an
// unwritten redo log for done.
void rmc_sync_barrier_nodes(const uint16_t *nodes, int n) { call_plain(nodes, n, RMC_SYNC_BARRIER); }

void rmc_flush_xlog(const uint16_t *nodes, int n) { call_plain(nodes, n, RMC_FLUSH_XLOG); }

void rmc_pause_modi_send() { call_clients(RMC_PAUSE_MODI); }
void rmc_resume_modi_send() { call_clients(RMC_RESUME_MODI); }
void rmc_flush_modi_msgs() { call_clients(RMC_FLUSH_MODI); }

void init_rmc_state() {
  set_rmc_fn(RMC_BUILD_PE_TAB, _rmc_build_pe_tab);
  set_rmc_fn(RMC_IB_CONNECT, _rmc_notify_ib_connect);
  set_rmc_fn(RMC_NODE_JOIN, _rmc_notify_node_join);
  set_rmc_fn(RMC_NODE_LOAD, _rmc_get_node_load);
  set_rmc_fn(RMC_ACT_SESS, _rmc_get_act_sess_num);
  set_rmc_fn(RMC_SYNC_BARRIER, _rmc_sync_barrier);
  set_rmc_fn(RMC_FLUSH_XLOG, _rmc_flush_xlog);
  set_rmc_fn(RMC_PAUSE_MODI, _rmc_pause_modi_send);
  set_rmc_fn(RMC_RESUME_MODI, _rmc_resume_modi_send);
  set_rmc_fn(RMC_FLUSH_MODI, _rmc_flush_modi_msgs);
}

// Replaces all four doors, and a null member empties its door, the setup poll included. To change
// only some, start from clu_state_if_now().
void set_clu_state_if(const CluStateIf &cif) {
  sync_barrier_fn = cif.sync_barrier;
  pause_modi_fn = cif.pause_modi_send;
  resume_modi_fn = cif.resume_modi_send;
  poll_cfg_fn = cif.poll_cluster_config;
}

bool poll_cluster_config() {
  auto poll = poll_cfg_fn.get();
  if (!poll) return false;
  poll();
  return true;
}

bool poll_cluster_config_ready() { return poll_cfg_fn.get() != nullptr; }

void set_poll_cluster_config(void (*fn)()) { poll_cfg_fn = fn; }

CluStateIf clu_state_if_now() {
  return {sync_barrier_fn.get(), pause_modi_fn.get(), resume_modi_fn.get(), poll_cfg_fn.get()};
}
