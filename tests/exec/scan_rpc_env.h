// The index scans' pipe calls served by this node's task workers, for
// tests that call a remote form against this node: the pipe layer, the
// receivers registered (workers that started before storage's thread
// state get it first), and a count of the ends left in the pipe table.
// Make it before the scan environment (the first one sets the message
// environment's node table up, which a cluster made earlier would lose)
// and start it after (storage's thread state and the lock manager come
// after the scan environment's own).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "exec/scan/scan_rpc.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/sto_thd_scope.h"

namespace scan_rpc_env {

template <void (*Fn)(RpcPipe *)>
void on_worker(RpcPipe *p) {
  ensure_worker_sto();
  Fn(p);
}

struct ScanRpcEnv {
  ScanRpcEnv() { ensure_msg_env(); }
  void start() {
    ensure_call_env();
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS, on_worker<_rpc_get_bt_rowposs>);
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS1, on_worker<_rpc_get_bt_rowposs1>);
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS2, on_worker<_rpc_get_bt_rowposs2>);
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS3, on_worker<_rpc_get_bt_rowposs3>);
    set_rpc_code_fn(RPC_LOAD_BTLETS, on_worker<_rpc_load_btlets>);
    set_rpc_code_fn(RPC_UIOT_SCAN, on_worker<_rpc_uiot_scan>);
    set_rpc_code_fn(RPC_UIOT_ISCAN, on_worker<_rpc_uiot_iscan>);
    set_rpc_code_fn(RPC_USEQ_SCAN, on_worker<_rpc_useq_scan>);
    set_rpc_code_fn(RPC_UIDX_SCAN, on_worker<_rpc_uidx_scan>);
    set_rpc_code_fn(RPC_UISRC_SCAN, on_worker<_rpc_uisrc_scan>);
    set_rpc_code_fn(RPC_USROW_SCAN, on_worker<_rpc_usrow_scan>);
    set_rpc_code_fn(RPC_USYNC_SCAN, on_worker<_rpc_usync_scan>);
    set_rpc_code_fn(RPC_UISYNC_SCAN, on_worker<_rpc_uisync_scan>);
    ends = rpc_pipe_num();
  }
  ~ScanRpcEnv() {
    for (int c : {RPC_GET_BT_ROWPOSS, RPC_GET_BT_ROWPOSS1, RPC_GET_BT_ROWPOSS2, RPC_GET_BT_ROWPOSS3, RPC_LOAD_BTLETS,
                  RPC_UIOT_SCAN, RPC_UIOT_ISCAN, RPC_USEQ_SCAN, RPC_UIDX_SCAN,
                  RPC_UISRC_SCAN, RPC_USROW_SCAN, RPC_USYNC_SCAN, RPC_UISYNC_SCAN})
      set_rpc_code_fn(c, nullptr);
  }
  // The called end releases its record after its end answer: wait a
  // little for it before counting.
  int ends_left() const {
    for (int i = 0; i < 200 && rpc_pipe_num() != ends; ++i) usleep(5000);
    return rpc_pipe_num() - ends;
  }
  int ends = 0;
};

// Node 2 as a second name of this node: what is posted to node 2 comes
// back in as node 2's message, on a thread of its own, so a piece whose
// copy is recorded on node 2 is read through the pipe the remote branch
// opens, served here. Node 1 keeps the flags it had.
class LoopNode {
 public:
  LoopNode() : saved_nodes_(clu_nodes), saved_max_(max_node_num) {
    for (int i = 0; i < 2; ++i) {
      nodes_[i].id = i + 1;
      nodes_[i].flags = saved_nodes_[0].flags.load();
      nodes_[i].state = NODE_ALIVE;
    }
    clu_nodes = nodes_;
    max_node_num = 2;
    self_ = this;
    set_udp_net_if({nullptr, &LoopNode::post, nullptr});
    pump_ = std::thread([this] { run(); });
  }
  ~LoopNode() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    pump_.join();
    set_udp_net_if({nullptr, nullptr, nullptr});
    for (MsgBuff *b : queue_) free_udp_buff(b);
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    self_ = nullptr;
  }
  LoopNode(const LoopNode &) = delete;
  LoopNode &operator=(const LoopNode &) = delete;
  // Messages posted to node 2 so far.
  int posted() const { return posted_.load(); }
  // Node 2's state in the node table (NODE_ALIVE, NODE_DEAD, ...).
  void set_state(uint8_t st) { nodes_[1].state = st; }

 private:
  static int post(uint16_t, MsgBuff *b) {
    {
      std::lock_guard<std::mutex> g(self_->mu_);
      self_->queue_.push_back(b);
    }
    self_->posted_.fetch_add(1);
    self_->cv_.notify_one();
    return 0;
  }
  void run() {
    StoThdScope thd;
    for (;;) {
      MsgBuff *b;
      {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        b = queue_.front();
        queue_.pop_front();
      }
      // A pipe is owned by its opening node: ends this node opened go to
      // node 2 as node 1's, and node 2's own come back to it, so the
      // caller's end (1, even id) and the called end (2, odd id) stay
      // apart although both live here.
      if (b->head.kind >= MSG_RPC_OPEN && b->head.kind <= MSG_RPC_ERR) {
        bool to_called = msg_get<uint64_t>(b, RPC_OFF_ID) & 1;
        int32_t owner = msg_get<int32_t>(b, RPC_OFF_OWNER);
        if (to_called && owner == my_node_id) msg_set<int32_t>(b, RPC_OFF_OWNER, 2);
        if (!to_called && owner == 2) msg_set<int32_t>(b, RPC_OFF_OWNER, my_node_id);
      }
      b->head.src = 2;
      b->head.dst = (uint16_t)my_node_id;
      b->head.seq = 0;
      msg_number_frags(b);
      msg_handler1(b);
    }
  }
  static inline LoopNode *self_ = nullptr;
  CluNode nodes_[2]{};
  CluNode *saved_nodes_;
  int32_t saved_max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<MsgBuff *> queue_;
  bool stop_ = false;
  std::atomic<int> posted_{0};
  std::thread pump_;
};

}  // namespace scan_rpc_env
