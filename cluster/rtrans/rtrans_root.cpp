// The root's side of remote transactions: sending an action to the
// participants, their answers, liveness questions, replica-sync
// acknowledgements; the remote calls 7, 9 and 10; and the start-up that
// fills the doors of the lifecycle, pipes, redo writer and deadlock check.
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/glock/gdl.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans_int.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrollback.h"
#include "storage/sto_thd.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"

namespace {

// Finds the root transaction `tid` of this node (by its local id).
TransCtl *root_trans(uint64_t tid) {
  TransCtl *t = get_trans_ctl(tid);
  return t && t->root_node == (uint16_t)my_node_id ? t : nullptr;
}

void add_stub(TransCtl *t, uint16_t node) {
  TransStub *s = alloc_trans_stub();   // before the stripe: nothing nests in it
  {
    MutexLock g(trans_op_mutex(t));
    bool known = false;
    for (TransStub *q = t->participants; q; q = q->next) known = known || q->node == node;
    if (!known) {
      s->node = node;
      s->next = t->participants;
      t->participants = s;
      s = nullptr;
    }
  }
  if (s) free_trans_stub(s);
}

// Code 7: u64 root id, u16 worker node.
void rfc_create_rtrans_stub_recv(MsgRfc *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  uint16_t peer = (uint16_t)msg_get_i2(req);
  TransCtl *t = root_trans(tid);
  if (!t) zm_raise(ERROR, 38);
  if (peer != (uint16_t)my_node_id && peer != 0) add_stub(t, peer);
  rfc_post_res(req, rfc_new_res(req));
}

// Codes 9 and 10: u64 root id; the root is the caller.
void rfc_kill_proxy_thds_recv(MsgRfc *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  kill_xtrans_thds(req->head.src, tid);
  rfc_post_res(req, rfc_new_res(req));
}

void rfc_kill_proxy_trans_recv(MsgRfc *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  abort_proxy_trans(req->head.src, tid);
  rfc_post_res(req, rfc_new_res(req));
}

// The participants of `t` (a copy, under its lock).
std::vector<uint16_t> participant_nodes(TransCtl *t) {
  std::vector<uint16_t> v;
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->participants; s; s = s->next)
    if (s->node) v.push_back(s->node);
  return v;
}

}  // namespace

void rt_wake(Thd *w) {
  if (!w) return;
  w->wait_state.store(1, std::memory_order_relaxed);
  w->wait_item.store(0, std::memory_order_relaxed);
  thd_wake(w);
}

void rtrans_send_ctls(TransCtl *t, int action, int arg) {
  std::vector<uint16_t> to;
  {
    MutexLock g(trans_op_mutex(t));
    t->rt_sent = t->rt_done = 0;
    for (TransStub *s = t->participants; s; s = s->next) {
      s->stub_state = 0;
      if (s->node == 0 || !clu_node_alive(s->node)) continue;
      s->stub_state = 1;
      ++t->rt_sent;
      to.push_back(s->node);
    }
  }
  // Counted before any is sent: an answer that comes back at once finds
  // the whole count.
  for (uint16_t n : to) send_rtrans_ctl(n, t->tid, action, arg, 0, 0, action == RT_COMMIT ? t->commit_clock : 0);
}

void check_rtrans_alive(uint16_t node, uint64_t tid) {
  TransCtl *t = root_trans(tid);
  bool listed = false;
  if (t) {
    MutexLock g(trans_op_mutex(t));
    for (TransStub *s = t->participants; s && !listed; s = s->next) listed = s->node == node;
  }
  if (!listed) send_rtrans_ctl(node, tid, RT_ABORT, 0);
}

void on_proxy_resp(uint16_t node, uint64_t tid, int arg) {
  TransCtl *t = root_trans(tid);
  if (!t) return;
  Thd *w = nullptr;
  {
    MutexLock g(trans_op_mutex(t));
    TransStub *s = t->participants;
    while (s && s->node != node) s = s->next;
    // Only the first stub of the node counts, and only once per action.
    if (!s || s->stub_state != 1) return;
    s->stub_state = arg ? STUB_ANSWERED : STUB_REFUSED;
    ++t->rt_done;
    if (t->rt_done >= t->rt_sent && t->rt_waiter) {
      w = t->rt_waiter;
      t->rt_waiter = nullptr;
    }
  }
  rt_wake(w);
}

void on_modi_srv_resp(uint16_t node, uint64_t tid, int arg) {
  TransCtl *t = root_trans(tid);
  if (!t) return;
  Thd *w = nullptr;
  {
    MutexLock g(trans_op_mutex(t));
    TransStub *s = t->modi_stubs;
    while (s && s->node != node) s = s->next;
    if (!s || s->stub_state != 1) return;
    s->stub_state = arg == 0 ? STUB_ANSWERED : STUB_REFUSED;
    ++t->modi_done;
    if (t->modi_done >= t->modi_sent && t->modi_waiter) {
      w = t->modi_waiter;
      t->modi_waiter = nullptr;
    }
  }
  rt_wake(w);
}

void on_dsync_resp(uint16_t node, uint64_t tid) {
  TransCtl *t = get_trans_ctl(tid);
  if (!t) return;
  if (node != (uint16_t)my_node_id) add_stub(t, node);
  Thd *w = nullptr;
  {
    MutexLock g(trans_op_mutex(t));
    ++t->sync_done;
    if (t->sync_done >= t->sync_want && t->sync_waiter) {
      w = t->sync_waiter;
      t->sync_waiter = nullptr;
    }
  }
  rt_wake(w);
}

void add_modi_srv_stub(uint16_t node) {
  std::vector<TransStub *> spare;
  MutexLock g(trans_act_lock);
  for (TransCtl *t = active_trans_list.first; t; t = t->act_link.next) {
    if (t->root_node != (uint16_t)my_node_id) continue;
    MutexLock o(trans_op_mutex(t));
    bool known = false;
    for (TransStub *s = t->modi_stubs; s && !known; s = s->next) known = s->node == node;
    if (known) continue;
    TransStub *s = alloc_trans_stub();   // stub_pool_spin is innermost
    s->node = node;
    s->next = t->modi_stubs;
    t->modi_stubs = s;
  }
}

void rfc_create_rtrans_stub(uint16_t root, uint64_t tid, uint16_t peer) {
  MsgHold res(rfc_call_with(root, 7, [&](MsgBuff **w) {
    msg_put_i8(w, (int64_t)tid);
    msg_put_i2(w, (int16_t)peer);
  }));
}

void rfc_kill_proxy_thds(uint16_t node, uint64_t tid) {
  try {
    MsgHold res(rfc_call_with(node, 9, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)tid); }));
  } catch (ZMEx1 &) {
  }
}

void rfc_kill_proxy_trans(uint16_t node, uint64_t tid) {
  try {
    MsgHold res(rfc_call_with(node, 10, [&](MsgBuff **w) { msg_put_i8(w, (int64_t)tid); }));
  } catch (ZMEx1 &) {
  }
}

void kill_proxy_workers(TransCtl *t, uint64_t tid) {
  std::vector<uint16_t> live;
  for (uint16_t n : participant_nodes(t))
    if (clu_node_alive(n)) {
      rfc_kill_proxy_thds(n, tid);
      live.push_back(n);
    }
  if (!live.empty()) rmc_sync_barrier_nodes(live.data(), (int)live.size());
}

void kill_proxy_transs(TransCtl *t, uint64_t tid) {
  for (uint16_t n : participant_nodes(t)) rfc_kill_proxy_trans(n, tid);
}

void init_trans_proxy(int table_size, int lines) {
  init_proxy_tab(table_size);
  init_rtrans_lines(lines);
  set_msg_deliver_fn(MSG_RTRANS, deliver_rtrans_msg);
  set_rfc_fn(7, rfc_create_rtrans_stub_recv);
  set_rfc_fn(9, rfc_kill_proxy_thds_recv);
  set_rfc_fn(10, rfc_kill_proxy_trans_recv);
  init_rtrans_rfc();
  RtransIf rif{};
  rif.send_rtrans_ctls = rtrans_send_ctls;
  rif.node_alive = [](uint16_t n) { return clu_node_alive(n); };
  rif.sync_barrier = rmc_sync_barrier_nodes;
  set_rtrans_if(rif);
  set_rtrans_stub_fn(rfc_create_rtrans_stub);
  set_rtrans_commited_fn(on_rtrans_commited);
  set_gdl_rtrans_fn([](uint16_t node, int action, uint64_t tid, uint16_t from, int32_t thd, uint16_t seq) {
    send_rtrans_ctl(node, tid, action, from, thd, seq);
  });
  RepairClusterIf cif{};
  cif.tell_commits = rtrans_tell_commits;
  cif.start_stage = [] { return (int)clu_proc_stage.load(); };
  cif.node_alive = [](uint16_t n) { return clu_node_alive(n); };
  // A restart asks for a bounded time: a root transaction left open by an
  // idle session would otherwise hold the start for as long as it stays
  // open. Its proxy did not prepare (a prepared one is decided within the
  // root's commit), so its root cannot commit this node's work any more.
  cif.chk_mtrans_commit = [](uint16_t n, uint64_t tid) { return rfc_chk_mtrans_commit_for(n, tid, 60000); };
  set_repair_cluster_if(cif);
}
