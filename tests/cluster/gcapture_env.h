// Captures what the calls under test post to other nodes, so a test can
// answer in their place (answer_as, call_env.h), and hands this node a
// request as the network side would.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cluster/call/rfc.h"
#include "tests/cluster/call_env.h"

// Keeps what is posted to other nodes.

class Captured {
 public:
  Captured() {
    self_ = this;
    set_udp_net_if({nullptr, &Captured::post, nullptr});
  }
  ~Captured() {
    set_udp_net_if({nullptr, nullptr, nullptr});
    std::lock_guard<std::mutex> g(mu_);
    for (MsgBuff *b : reqs_) free_udp_buff(b);
    self_ = nullptr;
  }
  // Waits for the next request not yet taken; null after `ms`.
  MsgBuff *next(int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (taken_ < reqs_.size()) return reqs_[taken_++];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu_);
    return reqs_.size();
  }

 private:
  static int post(uint16_t, MsgBuff *b) {
    std::lock_guard<std::mutex> g(self_->mu_);
    self_->reqs_.push_back(b);
    return 0;
  }
  static inline Captured *self_ = nullptr;
  std::mutex mu_;
  std::vector<MsgBuff *> reqs_;
  size_t taken_ = 0;
};

// A request of `code` from node `src` to this node, its payload written
// by `fill(MsgBuff **w)`.
template <class Fill>
void post_req_from(int src, uint16_t code, Fill fill) {
  MsgBuff *req = alloc_udp_lbuff(0);
  call_head_init(req, MSG_RFC_REQ);
  req->head.src = (uint16_t)src;
  req->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(req, CALL_CODE_OFF, code);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, 91);
  MsgBuff *w = req;
  fill(&w);
  call_buff_close(req);
  req->head.frag_cnt = 1;
  msg_handler1(req);
}
