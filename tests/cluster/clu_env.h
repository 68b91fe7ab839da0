// Set-up shared by the message tests: the one-node setup, small pools
// (64 buffers of each size, 1 KiB messages, two gates) made once per
// process, the task pool of the runtime tests and the message dispatch.
#pragma once

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_env.h"

inline constexpr int ENV_BUFF_NUM = 64;
inline constexpr int ENV_MSG_SIZE = 1024;

inline void ensure_msg_env() {
  ensure_task_pool();
  static bool done = [] {
    clu_setup_single();
    msg_gate_num = 2;
    max_msg_size = ENV_MSG_SIZE;
    msg_buff_num = ENV_BUFF_NUM;
    init_upd_comm();
    return true;
  }();
  (void)done;
}

// A large buffer of `kind` whose message is `len` bytes (payload zeroed).
inline MsgBuff *make_msg(int kind, uint32_t len, int gate = 0) {
  MsgBuff *b = alloc_udp_lbuff(gate);
  __builtin_memset(b->msg(), 0, len);
  b->head.kind = (uint8_t)kind;
  b->head.len = len;
  b->head.gate = (uint8_t)(gate << 4 | gate);
  return b;
}
