// The serving side of single-node remote calls: the code registry, the
// request service (task 3), the receivers' result helpers and the worker
// preparation and clean-up that the other call families share (rfc.h).
//
// Clean-up after a receiver raised, in order: the worker is bound back to
// its own transaction record, its held latches are released and its held
// resources run, the pending reply is freed, the locks of its own record
// are released, fault handling is re-armed after a level-7 error, and only
// then is the error answer sent, so the caller that raises it finds
// nothing of the call still held. After every request the
// request is freed and the own record's locks released again.
#include <atomic>
#include <cstring>

#include "cluster/call/rfc.h"
#include "cluster/call/rfc_thd.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/setup.h"
#include "runtime/held_res.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_fault.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

// Filled by the owning subsystems at start-up, read by workers: release
// by set_rfc_fn, acquire by the service.
std::atomic<RfcFn> rfc_fns[RFC_CODE_NUM];
std::atomic<void (*)()> answer_fn{nullptr};   // set at start-up; acquire/release

void before_answer() {
  if (auto fn = answer_fn.load(std::memory_order_acquire)) fn();
}

bool no_receiver(int code) { return code == 0 || code == 85 || code == 103; }

void bind_own(Thd *thd) {
  StoThd *st = thd->sto;
  if (st && st->own_trans && st->curr_trans != st->own_trans) bind_trans(st->own_trans);
}

struct Run {
  CallFn fn;
  MsgBuff *req;
};

void run_receiver(void *arg) {
  Run *r = (Run *)arg;
  r->fn(r->req);
}

}  // namespace

bool set_rfc_fn(int code, RfcFn fn) {
  if (code < 0 || code >= RFC_CODE_NUM || no_receiver(code)) return false;
  rfc_fns[code].store(fn, std::memory_order_release);
  return true;
}

RfcFn rfc_fn_now(int code) {
  if (code < 0 || code >= RFC_CODE_NUM) return nullptr;
  return rfc_fns[code].load(std::memory_order_acquire);
}

void call_serve_begin(Thd *thd) {
  thd->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
  thd->wait_item.store(0, std::memory_order_relaxed);
  // No call inherits the last caller's character set (a call that carries
  // none compares in the server's), nor its sync report.
  thd->client_cs = call_default_charset();
  if (StoThd *st = thd->sto) {
    st->cancel_code.store(0, std::memory_order_release);
    st->sync_num = 0;
    st->dup_node_mask = 0;
  }
  CallThd *r = call_thd_self();
  {
    MutexLock g(r->mutex);
    r->reply = nullptr;
  }
  r->pending = nullptr;
  thd->rcall = 1;
}

const CharSet *call_default_charset() {
  const CharSet *cs = load_charset(def_charset);
  return cs ? cs : err_cset;
}

void call_serve_fail(Thd *thd, int level) {
  bind_own(thd);
  FreeAllRs(thd);
  run_held_res(thd);
  CallThd *r = call_thd_self();
  if (r->pending) {
    free_udp_buff(r->pending);
    r->pending = nullptr;
  }
  // Before the error answer, so the caller that raises it finds them free.
  StoThd *st = thd->sto;
  if (st && st->own_trans) free_trans_locks(st->own_trans);
  if (level == SYSEX) set_signal_handler();
}

void set_call_answer_fn(void (*fn)()) { answer_fn.store(fn, std::memory_order_release); }

void call_serve_end(Thd *thd) {
  before_answer();
  CallThd *r = call_thd_self();
  if (r->pending) {
    // A receiver that took a reply and returned without posting it.
    free_udp_buff(r->pending);
    r->pending = nullptr;
  }
  thd->rcall = 0;
  bind_own(thd);
  StoThd *st = thd->sto;
  if (st && st->own_trans) free_trans_locks(st->own_trans);
}

void call_post_err(const MsgBuff *req, uint8_t kind, int level, int no) {
  before_answer();
  MsgBuff *b = alloc_udp_lbuff(-1);
  call_head_init(b, kind);
  msg_set<uint16_t>(b, CALL_SLOT_OFF, call_slot(req));
  msg_set<uint32_t>(b, CALL_COUNTER_OFF, call_counter(req));
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_token(req));
  msg_set<int16_t>(b, CALL_ERR_LEVEL_OFF, (int16_t)level);
  msg_set<int16_t>(b, CALL_ERR_NO_OFF, (int16_t)no);
  b->head.len = MSG_CALL_HEAD_SIZE;
  udp_post_msg(req->head.src, b);
}

MsgBuff *rfc_new_res(MsgRfc *req) {
  MsgBuff *b = alloc_udp_lbuff(-1);
  call_head_init(b, MSG_RFC_RES);
  msg_set<uint32_t>(b, CALL_COUNTER_OFF, call_counter(req));
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_token(req));
  call_thd_self()->pending = b;
  return b;
}

void rfc_post_res(MsgRfc *req, MsgBuff *res) {
  before_answer();
  bind_own(curr_thd);
  // A result of several buffers is joined by the caller (rfc_call).
  MsgBuff *last = res;
  while (last->next_frag) last = last->next_frag;
  call_buff_close(last);
  CallThd *r = call_thd_self();
  if (r->pending == res) r->pending = nullptr;
  udp_post_msg(req->head.src, res);
}

void call_serve(MsgBuff *b, uint8_t err_kind, CallFn (*find)(uint16_t code)) {
  Thd *thd = curr_thd;
  // Destroyed last: the request is freed before the worker is cleaned.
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
      // A chain that does not join: answered from its first header.
      if (b->head.len >= MSG_CALL_HEAD_SIZE) call_post_err(b, err_kind, ERROR, ERR_CALL_MSG_SHORT);
      return;
    }
    free_udp_buff(req.release());
    req.b = m;
  }
  MsgBuff *m = req.b;
  if (m->head.len < MSG_CALL_HEAD_SIZE) return;   // no token to answer
  call_serve_begin(thd);
  end.on = true;
  CallFn fn = find(call_code(m));
  if (!fn) {
    // No receiver: an answer all the same, so the caller does not wait
    // for one that will never come.
    call_post_err(m, err_kind, ERROR, ERR_NO_SUPPORT);
    return;
  }
  set_call_cursor(m, 0);
  try {
    Run run = {fn, m};
    run_fault_guarded(run_receiver, &run);
  } catch (ZMEx &e) {
    call_serve_fail(thd, e.level);
    call_post_err(m, err_kind, e.level, e.no);
  }
}

void rfc_req_handler(MsgBuff *b) {
  call_serve(b, MSG_RFC_ERR, [](uint16_t code) -> CallFn {
    return code < RFC_CODE_NUM ? rfc_fns[code].load(std::memory_order_acquire) : nullptr;
  });
}

void init_rfc_system() {
  set_msg_deliver_fn(MSG_RFC_RES, deliver_rfc_res);
  set_msg_on_fn(MSG_RFC_ERR, on_msg_rfc_err);
  set_msg_req_handler(TASK_RFC, [](void *data) { rfc_req_handler((MsgBuff *)data); });
}
