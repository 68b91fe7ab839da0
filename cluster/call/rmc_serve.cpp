// The serving side of multi-node remote calls: the code registry, the
// request service (task 4) and the answers of receivers (see rmc.h). The
// worker's preparation and clean-up are those of single-node calls
// (rfc_serve.cpp).
#include <atomic>
#include <cstring>

#include "cluster/call/rfc_thd.h"
#include "cluster/call/rmc.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"

namespace {

// Release by set_rmc_fn, acquire by the service.
std::atomic<RmcFn> rmc_fns[RMC_CODE_NUM];

}  // namespace

bool set_rmc_fn(int code, RmcFn fn) {
  if (code < 0 || code >= RMC_CODE_NUM) return false;
  rmc_fns[code].store(fn, std::memory_order_release);
  return true;
}

void rmc_answer(MsgRmc *req, const void *result, uint32_t size) {
  uint32_t cap = msg_data_size > 0 ? (uint32_t)msg_data_size : 0;
  if (size > cap) zm_raise(ERROR, ERR_LEN_CONVER);
  MsgBuff *b = alloc_udp_lbuff(-1);
  CallThd *r = call_thd_self();
  r->pending = b;
  call_head_init(b, MSG_RMC_RES);
  memset(b->msg() + MSG_CALL_HEAD_SIZE, 0, 8);
  msg_set<uint16_t>(b, CALL_SLOT_OFF, call_slot(req));
  msg_set<uint32_t>(b, CALL_COUNTER_OFF, call_counter(req));
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_token(req));
  b->head.len = RMC_NO_RESULT_LEN;
  if (size > 0) {
    memcpy(b->msg() + MSG_CALL_HEAD_SIZE, result, size);
    b->head.len = MSG_CALL_HEAD_SIZE + size;
  }
  StoThd *st = curr_thd->sto;
  if (st && st->own_trans && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
  r->pending = nullptr;
  udp_post_msg(req->head.src, b);
}

void rmc_post_err(MsgRmc *req, int no) { call_post_err(req, MSG_RMC_ERR, ERROR, no); }

void rmc_req_handler(MsgBuff *b) {
  call_serve(b, MSG_RMC_ERR, [](uint16_t code) -> CallFn {
    return code < RMC_CODE_NUM ? rmc_fns[code].load(std::memory_order_acquire) : nullptr;
  });
}

void init_rmc_system() {
  set_msg_on_fn(MSG_RMC_RES, on_msg_rmc_resp);
  set_msg_on_fn(MSG_RMC_ERR, on_msg_rmc_err);
  set_msg_req_handler(TASK_RMC, [](void *data) { rmc_req_handler((MsgBuff *)data); });
}
