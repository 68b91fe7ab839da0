// The sending side of single-node remote calls: the request, the wait,
// the answer paths that end it (result, error answer, node death) and the
// raising of what came back (see rfc.h).
#include <semaphore.h>

#include <cerrno>

#include "cluster/call/rfc.h"
#include "cluster/call/rfc_thd.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/thd.h"
#include "runtime/thd_wait.h"

namespace {

constexpr int RFC_DEAD_RECHECK_MS = 100;

constexpr int ERR_NODE_LOST = 1125;

// Ends an armed wait whose request could not be posted. When an answer
// already ended it, its wake-up is taken off the semaphore and its
// result freed.
void disarm(CallThd *r, Thd *thd, uint32_t counter) EXCLUDES(r->mutex) {
  MsgBuff *late = nullptr;
  {
    MutexLock g(r->mutex);
    if (r->wait == CALL_WAIT_RFC && r->counter == counter) {
      ++r->counter;
      r->wait = 0;
      r->wait_node = 0;
      thd->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
      return;
    }
    late = r->reply;
    r->reply = nullptr;
  }
  thd_wait(thd);
  if (late) free_udp_buff(late);
}

// The answer path's test: the record named by the token still belongs to
// its caller, which waits for an rfc answer from `src` with this counter.
bool rfc_matches(CallThd *r, uint64_t tok, const MsgBuff *b) REQUIRES(r->mutex) {
  return r->gen == call_token_gen(tok) && r->thd && r->wait == CALL_WAIT_RFC &&
         r->wait_node == b->head.src && r->counter == call_counter(b);
}

void node_dead_one(CallThd *r, void *arg) {
  r->mutex.assert_held();
  uint16_t node = *(const uint16_t *)arg;
  if (r->wait != CALL_WAIT_RFC || r->wait_node != node) return;
  r->rerr_level = ERROR;
  r->rerr_no = ERR_NODE_LOST;
  call_thd_wake(r);
}

}  // namespace

MsgHold::~MsgHold() {
  if (!b) return;
  call_thd_forget_pending(b);
  free_udp_buff(b);
}

MsgBuff *rfc_new_req() {
  CallThd *r = call_thd_self();
  MsgBuff *b = alloc_udp_lbuff(-1);
  call_head_init(b, MSG_RFC_REQ);
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_thd_token(r));
  return b;
}

MsgBuff *rfc_call(uint16_t node, uint16_t code, MsgBuff *req) {
  MsgHold hold(req);
  MsgBuff *last = req;
  while (last->next_frag) last = last->next_frag;
  call_buff_close(last);
  Thd *thd = curr_thd;
  CallThd *r = call_thd_self();
  {
    MutexLock g(r->mutex);
    r->reply = nullptr;
  }
  if (node == 0 || !clu_node_alive(node)) zm_raise(ERROR, ERR_NODE_LOST);

  uint32_t counter;
  {
    MutexLock g(r->mutex);
    msg_set<uint16_t>(req, CALL_CODE_OFF, code);
    r->thd = thd;
    r->wait = CALL_WAIT_RFC;
    r->wait_node = node;
    counter = r->counter;
    msg_set<uint32_t>(req, CALL_COUNTER_OFF, counter);
    r->rerr_no = 0;
    thd->wait_state.store(CALL_WAIT_RFC, std::memory_order_relaxed);
  }
  try {
    udp_post_msg(node, hold.release());
  } catch (ZMEx &) {
    disarm(r, thd, counter);
    throw;
  }
  // A node declared dead fails the call at once: its death's walk may wait
  // behind another node's recovery, or behind a lock this caller holds.
  while (!thd_wait_until(thd, thd_deadline_ms(RFC_DEAD_RECHECK_MS))) {
    MutexLock g(r->mutex);
    // Woken meanwhile: the wake-up is on the semaphore.
    if (r->wait != CALL_WAIT_RFC || r->counter != counter || clu_node_alive(node)) continue;
    r->rerr_level = ERROR;
    r->rerr_no = ERR_NODE_LOST;
    ++r->counter;   // a late answer no longer matches
    r->wait = 0;
    r->wait_node = 0;
    thd->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
    break;
  }

  MsgBuff *res;
  int32_t level, no;
  {
    MutexLock g(r->mutex);
    res = r->reply;
    r->reply = nullptr;
    level = r->rerr_level;
    no = r->rerr_no;
  }
  if (!res) {
    if (no) zm_raise2(level, no);
    // Woken with neither a result nor an error: not this call's wake-up.
    thd_sem_drain(&thd->sem);
    zm_raise(ERROR, ERR_NODE_LOST);
  }
  if (no) {
    free_udp_buff(res);
    zm_raise2(level, no);
  }
  if (res->next_frag) {
    // A result of several buffers is read as one.
    MsgBuff *m = merge_udp_buffs(res);
    free_udp_buff(res);
    if (!m) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    res = m;
  }
  set_call_cursor(res, 0);
  return res;
}

int deliver_rfc_res(MsgBuff *b) {
  if (b->head.len >= MSG_CALL_HEAD_SIZE) {
    uint64_t tok = call_token(b);
    if (CallThd *r = call_thd_find(tok)) {
      MutexLock g(r->mutex);
      if (rfc_matches(r, tok, b)) {
        r->reply = b;
        call_thd_wake(r);
        return 0;
      }
    }
  }
  // Forged, stray or late (its call already ended): dropped.
  free_udp_buff(b);
  return 0;
}

void on_msg_rfc_err(MsgRfcErr *b) {
  if (b->head.len < MSG_CALL_HEAD_SIZE) return;
  uint64_t tok = call_token(b);
  CallThd *r = call_thd_find(tok);
  if (!r) return;
  MutexLock g(r->mutex);
  if (!rfc_matches(r, tok, b)) return;
  r->rerr_level = msg_get<int16_t>(b, CALL_ERR_LEVEL_OFF);
  r->rerr_no = msg_get<int16_t>(b, CALL_ERR_NO_OFF);
  // An answer without a number would read as a stray wake-up, one below
  // level 2 would not be raised: neither comes from a receiver's error.
  if (r->rerr_no == 0) r->rerr_no = ERR_NODE_LOST;
  if (r->rerr_level < USEREX) r->rerr_level = ERROR;
  call_thd_wake(r);
}

void rfc_on_node_dead(uint16_t node) { call_thd_walk(node_dead_one, &node); }
