// Set-up shared by the remote-call tests: the message environment of
// clu_env.h with the call families registered, storage's thread state and
// lock manager for receivers that take locks, a made-up node table of
// three alive nodes, and a network door that keeps what is posted to the
// other nodes so a test can answer in their place through msg_handler1
// (calls by answer_as, another root's transaction control by rt_from).
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/call/rfc_thd.h"
#include "cluster/call/rmc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/rtrans/rtrans.h"
#include "base/err.h"
#include "base/setup.h"
#include "storage/txn/lock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"
#include "tests/cluster/clu_env.h"
#include "tests/storage/sto_thd_scope.h"

inline void ensure_call_env() {
  static bool done = [] {
    ensure_thd_mgr();
    init_sto_thd();   // threads started from now on get storage's state
    init_lock_mgr(lock_hash_size);
    ensure_msg_env();
    init_rfc_system();
    init_rmc_system();
    return true;
  }();
  (void)done;
}

// Gives a task worker started before init_sto_thd storage's state and its
// own transaction record, as the server's workers have from their start.
inline void ensure_worker_sto() {
  Thd *thd = curr_thd;
  if (thd->sto) return;
  thd->sto = new StoThd();   // lives as long as the worker, like its Thd
  thd_take_trans(thd, my_node_id);
}

// The test thread: a thread record with storage's state and a transaction.
class CallThdScope {
 public:
  CallThdScope() { thd_take_trans(scope_.get(), my_node_id); }
  ~CallThdScope() { thd_give_trans(scope_.get()); }
  Thd *get() { return scope_.get(); }

 private:
  bool env_ = (ensure_call_env(), true);   // before the thread record
  StoThdScope scope_;
};

// (level, number) that `stmt` raised; {0, 0} when none.
using CallErr = std::pair<int, int>;
#define CALL_ERR(stmt)            \
  [&]() -> CallErr {              \
    try {                         \
      stmt;                       \
    } catch (ZMEx & e_) {         \
      return CallErr(e_.level, e_.no); \
    }                             \
    return CallErr(0, 0);         \
  }()

// Ends the pipe call `p` whose steps gave `err`: aborted, quietly, when
// they failed, else stopped; `err` is handed back.
inline CallErr rpc_end_call(RpcPipe *p, const CallErr &err) {
  if (err.second) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
  } else {
    rpc_stop(p);
  }
  return err;
}

// Nodes 1 (this one), 2 and 3 alive while in scope; what is posted to 2
// and 3 is kept in `sent` instead of leaving the node.
class ThreeNodes {
 public:
  ThreeNodes() {
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    for (int i = 0; i < 3; ++i) {
      nodes_[i].id = i + 1;
      nodes_[i].state = NODE_ALIVE;
      nodes_[i].flags = NODE_WORKER;
    }
    clu_nodes = nodes_;
    max_node_num = 3;
    self_ = this;
    set_udp_net_if({nullptr, &ThreeNodes::post, nullptr});
  }
  ~ThreeNodes() {
    set_udp_net_if({nullptr, nullptr, nullptr});
    for (MsgBuff *b : sent) free_udp_buff(b);
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    self_ = nullptr;
  }
  void set_state(int nid, uint8_t st) { nodes_[nid - 1].state = st; }
  size_t sent_count() {
    std::lock_guard<std::mutex> g(mu);
    return sent.size();
  }
  // The kept request to `nid`, or null.
  MsgBuff *sent_to(int nid) {
    std::lock_guard<std::mutex> g(mu);
    for (MsgBuff *b : sent)
      if (b->head.dst == nid) return b;
    return nullptr;
  }

  std::mutex mu;
  std::vector<MsgBuff *> sent;

 private:
  static int post(uint16_t, MsgBuff *b) {
    std::lock_guard<std::mutex> g(self_->mu);
    self_->sent.push_back(b);
    return 0;
  }
  static inline ThreeNodes *self_ = nullptr;
  CluNode nodes_[3]{};
  CluNode *saved_nodes_;
  int32_t saved_max_;
};

// An answer of `kind` to the request `req` as node `src` would send it,
// handed to msg_handler1 as the network side does. `result` fills the
// payload (kind 47/50) or (level, number) the error fields (48/51).
inline void answer_as(int src, const MsgBuff *req, int kind, const void *result = nullptr,
                      uint32_t size = 0, int level = 0, int no = 0) {
  MsgBuff *b = alloc_udp_lbuff(0);
  call_head_init(b, (uint8_t)kind);
  b->head.src = (uint16_t)src;
  b->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(b, CALL_SLOT_OFF, call_slot(req));
  msg_set<uint32_t>(b, CALL_COUNTER_OFF, call_counter(req));
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_token(req));
  b->head.len = MSG_CALL_HEAD_SIZE;
  if (level) {
    msg_set<int16_t>(b, CALL_ERR_LEVEL_OFF, (int16_t)level);
    msg_set<int16_t>(b, CALL_ERR_NO_OFF, (int16_t)no);
  } else {
    __builtin_memset(b->msg() + MSG_CALL_HEAD_SIZE, 0, 8);
    b->head.len = MSG_CALL_HEAD_SIZE + (size ? size : 8);
    if (size) __builtin_memcpy(b->msg() + MSG_CALL_HEAD_SIZE, result, size);
  }
  b->head.frag_cnt = 1;
  msg_handler1(b);
}

// A control message of `root` for its transaction `tid` (kind 24), handed
// to the dispatcher as the transport does.
inline void rt_from(uint16_t root, uint64_t tid, int action, int arg = 0, uint64_t clock = 0) {
  MsgBuff *b = make_msg(MSG_RTRANS, RT_MSG_LEN);
  b->head.src = root;
  b->head.dst = (uint16_t)my_node_id;
  b->head.frag_cnt = 1;
  msg_set<int32_t>(b, RT_ACTION_OFF, action);
  msg_set<int32_t>(b, RT_ARG_OFF, arg);
  msg_set<uint64_t>(b, RT_TID_OFF, tid);
  msg_set<uint64_t>(b, RT_CLOCK_OFF, clock);
  msg_handler1(b);
}
