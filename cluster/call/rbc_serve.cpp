// The serving side of batched remote calls: the call-handler registry, the
// request service (task 5) and the registration of the kinds, the storage
// layer's handlers and the stores' batch door (see rbc.h).
#include <atomic>
#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/call/rfc_thd.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/task_pool.h"
#include "runtime/thd_fault.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"

namespace {

struct Handler {
  std::atomic<RbcFn> fn{nullptr};
  std::atomic<int> min_len{RBC_HEAD_SIZE};
};
Handler handlers[RBC_ID_NUM];

void post_err(const MsgBuff *req, int level, int no) {
  MsgBuff *b = alloc_udp_lbuff(-1);
  call_head_init(b, MSG_RBC_ERR);
  msg_set<uint32_t>(b, RBC_ERR_COUNTER_OFF, call_counter(req));
  msg_set<int16_t>(b, RBC_ERR_LEVEL_OFF, (int16_t)level);
  msg_set<int16_t>(b, RBC_ERR_NO_OFF, (int16_t)no);
  msg_set<uint64_t>(b, RBC_ERR_TOKEN_OFF, call_token(req));
  b->head.len = RBC_ERR_LEN;
  udp_post_msg(req->head.src, b);
}

struct Run {
  MsgBuff *req;
  MsgBuff *res;
};

// Steps 3-4: every record of the request in order, the reply records
// written behind each other (chained when they outgrow a buffer).
void run_records(void *arg) {
  Run *run = (Run *)arg;
  MsgBuff *req = run->req;
  int32_t n = msg_get<int32_t>(req, RBC_COUNT_OFF);
  if (n < 0) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  uint16_t caller = req->head.src;
  MsgBuff *w = run->res;
  uint8_t reply[RBC_REPLY_MAX];
  for (int32_t i = 0; i < n; ++i) {
    int16_t id = msg_get_i2(req);
    uint16_t len = (uint16_t)msg_get_i2(req);
    uint8_t argbuf[RBC_ARG_MAX];
    if (len > RBC_ARG_MAX || len < RBC_HEAD_SIZE) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    msg_get_any(req, argbuf, len);
    RbcFn fn = id > 0 && id < RBC_ID_NUM ? handlers[id].fn.load(std::memory_order_acquire) : nullptr;
    if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
    if (len < handlers[id].min_len.load(std::memory_order_relaxed)) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    // The handler reads only its own fields; the rest of the record is zero.
    memset(argbuf + len, 0, sizeof argbuf - len);
    memset(reply, 0, sizeof reply);
    int m = fn(caller, argbuf, reply);
    if (m < RBC_HEAD_SIZE || m > RBC_REPLY_MAX) zm_raise(ERROR, ERR_LEN_CONVER);
    memcpy(reply, argbuf, RBC_HEAD_SIZE);
    msg_put_i2(&w, id);
    msg_put_i2(&w, (int16_t)(uint16_t)m);
    msg_put_any(&w, reply, (uint32_t)m);
    msg_set<int32_t>(run->res, RBC_COUNT_OFF, msg_get<int32_t>(run->res, RBC_COUNT_OFF) + 1);
  }
}

// --- The stores' batch door: one batch that ignores errors per opening.

void *door_begin() { return new RbcCtl(false, true); }

void door_add(void *ctl, int node, int code, const uint8_t *arg, int len) {
  if (code <= 0 || code >= RBC_ID_NUM) zm_raise(ERROR, ERR_NO_SUPPORT);
  rbc_add_call(*(RbcCtl *)ctl, (uint16_t)node, (RbcID)code, arg, len);
}

void door_end(void *ctl) {
  std::unique_ptr<RbcCtl> c((RbcCtl *)ctl);
  rbc_call_end(*c);
}

void chk_used_ret(int node, const uint8_t *reply, int len, int) {
  if (len > 20) on_chk_store_used_ret(node, reply);
}

}  // namespace

bool set_rbc_fn(int id, RbcFn fn, int min_len) {
  if (id <= 0 || id >= RBC_ID_NUM || min_len < RBC_HEAD_SIZE || min_len > RBC_ARG_MAX) return false;
  handlers[id].min_len.store(min_len, std::memory_order_relaxed);
  handlers[id].fn.store(fn, std::memory_order_release);
  return true;
}

void rbc_req_handler(MsgBuff *b) {
  Thd *thd = curr_thd;
  struct End {
    Thd *t;
    bool on = false;
    ~End() {
      if (on) call_serve_end(t);
    }
  } end{thd};
  MsgHold req(b);
  if (b->next_frag) {
    MsgBuff *m = merge_udp_buffs(b);
    if (!m) {
      if (b->head.len >= MSG_CALL_HEAD_SIZE) post_err(b, ERROR, ERR_CALL_MSG_SHORT);
      return;
    }
    free_udp_buff(req.release());
    req.b = m;
  }
  MsgBuff *m = req.b;
  if (m->head.len < MSG_CALL_HEAD_SIZE) return;   // no token to answer
  call_serve_begin(thd);
  end.on = true;
  set_call_cursor(m, 0);
  MsgBuff *res = alloc_udp_lbuff(-1);
  call_thd_self()->pending = res;
  call_head_init(res, MSG_RBC_RES);
  memset(res->msg() + MSG_CALL_HEAD_SIZE, 0, 8);
  msg_set<uint32_t>(res, CALL_COUNTER_OFF, call_counter(m));
  msg_set<uint64_t>(res, CALL_TOKEN_OFF, call_token(m));
  try {
    Run run = {m, res};
    run_fault_guarded(run_records, &run);
  } catch (ZMEx &e) {
    // Bound back, latches and held resources released, the reply freed,
    // before the error answer goes out.
    call_serve_fail(thd, e.level);
    post_err(m, e.level, e.no);
    return;
  }
  MsgBuff *last = res;
  while (last->next_frag) last = last->next_frag;
  call_buff_close(last);
  call_thd_self()->pending = nullptr;
  udp_post_msg(m->head.src, res);
}

void init_rbc_system() {
  set_msg_task_fn(MSG_RBC_RES, on_msg_rbc_resp);
  set_msg_on_fn(MSG_RBC_ERR, on_msg_rbc_err);
  set_msg_req_handler(TASK_RBC, [](void *data) { rbc_req_handler((MsgBuff *)data); });
  set_rbc_fn(RBC_DROP_STORE, on_rbc_drop_store, 20);
  set_rbc_fn(RBC_CHK_STORE_USED, on_chk_store_used, CHK_USED_ARG);
  set_rbc_fn(RBC_ENCRY_STORE, on_rbc_encry_store, 24);
  set_rbc_reply_fn((int)CHK_USED_REPLY_NO, chk_used_ret);
  StoreCluIf cif = store_clu_if_now();
  cif.rbc_begin = door_begin;
  cif.rbc_add_call = door_add;
  cif.rbc_call_end = door_end;
  set_store_clu_if(cif);
}
