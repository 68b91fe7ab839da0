// The calling side of batched remote calls: opening a batch, adding calls
// and posting full buffers within each node's window, the end wait, and
// the paths that account for posted buffers (reply, error answer, node
// death) (see rbc.h).
#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/call/rfc_thd.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/thd_wait.h"

namespace {

constexpr int ERR_NODE_LOST = 1125;

// Reply handlers by number; release by set_rbc_reply_fn, acquire by replies.
std::atomic<RbcReplyFn> reply_fns[RBC_REPLY_NUM];

uint32_t low(uint32_t v) { return v & RBC_SLOT_COUNT; }

bool slot_failed(const RbcSlot &s) { return (s.answered & RBC_SLOT_FLAG) != 0; }

// Step 1 of adding a call: the call is dropped.
bool dropped(const RbcCtl &c, const RbcSlot &s) { return slot_failed(s) || (!c.ignore_errors && c.err_no != 0); }

void record_err(RbcCtl &c, int level, int no) {
  c.err_level = level < USEREX ? ERROR : level;
  c.err_no = no ? no : ERR_NODE_LOST;
}

// The batch `r` has open, when it is `counter`'s; null otherwise.
// Batches nest (a call made while a batch is open may open its own): the
// open ones are chained from the innermost, which alone can be waiting.
RbcCtl *batch_of(CallThd *r, uint64_t tok, uint32_t counter) REQUIRES(r->mutex) {
  if (r->gen != call_token_gen(tok) || !r->thd || counter == 0) return nullptr;
  for (RbcCtl *c = r->bcall; c; c = c->prev)
    if (c->call == r && c->counter == counter) return c;
  return nullptr;
}

void wake(CallThd *r) REQUIRES(r->mutex) {
  r->wait = 0;
  r->wait_node = 0;
  Thd *t = r->thd;
  t->wait_item.store(0, std::memory_order_relaxed);
  t->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
  thd_wake(t);
}

// After a slot of c was accounted for: wakes the caller waiting for that
// slot's window, or for the whole batch once every buffer is accounted for.
void after_answer(CallThd *r, RbcCtl *c, RbcSlot &s) REQUIRES(r->mutex) {
  bool waiting = r->bcall == c;   // only the innermost batch waits
  if (s.sent & RBC_SLOT_FLAG) {
    s.sent &= RBC_SLOT_COUNT;
    if (waiting && r->wait == CALL_WAIT_RBC_WIN) wake(r);
    return;
  }
  if (waiting && (uint32_t)c->answered >= c->sent && r->wait == CALL_WAIT_RBC_END) {
    ++r->counter;
    wake(r);
  }
}

// Writes off the unanswered buffers of a slot whose node is gone.
bool write_off(RbcCtl *c, RbcSlot &s) {
  uint32_t left = low(s.sent) - low(s.answered);
  if (left == 0 && slot_failed(s)) return false;
  c->answered += (int32_t)left;
  s.answered = low(s.sent) | RBC_SLOT_FLAG;
  record_err(*c, ERROR, ERR_NODE_LOST);
  return true;
}

// Step 6: waits while the node's window is full. False when the call or
// buffer is to be dropped.
bool wait_window(RbcCtl &c, RbcSlot &s) {
  CallThd *r = c.call;
  MutexLock g(r->mutex);
  const int node = (int)(&s - c.slots.data()) + 1;
  for (;;) {
    if (dropped(c, s)) return false;
    uint32_t out = low(s.sent) - low(s.answered);
    bool full = c.strict ? out > 0 : out >= (uint32_t)RBC_WIN_NORMAL;
    if (!full) return true;
    // A node declared dead is written off here: its death's walk may wait
    // behind the recovery of another node that this batch belongs to.
    if (!clu_node_alive(node)) {
      write_off(&c, s);
      s.sent &= RBC_SLOT_COUNT;
      return false;
    }
    s.sent |= RBC_SLOT_FLAG;
    r->wait = CALL_WAIT_RBC_WIN;
    c.thd->wait_state.store(CALL_WAIT_RBC_WIN, std::memory_order_relaxed);
    g.unlock();
    thd_wait_until(c.thd, thd_deadline_ms(RBC_END_RECHECK_MS));
    g.lock();
    r->wait = 0;
    c.thd->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
  }
}

// Step 7: closes the slot's open buffer and posts it.
void post_open(RbcCtl &c, uint16_t node, RbcSlot &s, uint64_t tok) {
  MsgBuff *b = s.open;
  call_buff_close(b);
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, tok);
  CallThd *r = c.call;
  {
    MutexLock g(r->mutex);
    s.open = nullptr;
    s.sent = (s.sent & RBC_SLOT_FLAG) | (low(s.sent) + 1);
    ++c.sent;
  }
  try {
    udp_post_msg(node, b);
  } catch (ZMEx &e) {
    // Not sent: accounted for at once, as a failed node.
    MutexLock g(r->mutex);
    s.answered = (low(s.answered) + 1) | RBC_SLOT_FLAG;
    ++c.answered;
    record_err(c, e.level, e.no);
  }
}

uint64_t token_of(RbcCtl &c) { return call_thd_token(c.call); }

// Takes an ended batch off its thread's chain.
void unlink_batch(CallThd *r, RbcCtl *c) REQUIRES(r->mutex) {
  for (RbcCtl **pp = &r->bcall; *pp; pp = &(*pp)->prev)
    if (*pp == c) {
      *pp = c->prev;
      break;
    }
  c->counter = 0;
}

}  // namespace

bool set_rbc_reply_fn(int no, RbcReplyFn fn) {
  if (no <= 0 || no >= RBC_REPLY_NUM) return false;
  reply_fns[no].store(fn, std::memory_order_release);
  return true;
}

RbcCtl::RbcCtl(bool strict_, bool ignore) : thd(curr_thd), strict(strict_), ignore_errors(ignore) {
  node_num = max_node_num > 0 ? max_node_num : 1;
  slots.resize((size_t)node_num);
  call = call_thd_self();
  MutexLock g(call->mutex);
  call->thd = thd;
  counter = ++call->counter;
  if (counter == 0) counter = ++call->counter;   // 0 is an ended batch
  prev = call->bcall;
  call->bcall = this;
  call->rerr_level = 0;
  call->rerr_no = 0;
  thd->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
}

RbcCtl::~RbcCtl() {
  {
    MutexLock g(call->mutex);
    if (counter != 0) unlink_batch(call, this);   // ended without rbc_call_end: late replies find nothing
  }
  for (RbcSlot &s : slots)
    if (s.open) {
      free_udp_buff(s.open);
      s.open = nullptr;
    }
}

void rbc_add_call(RbcCtl &c, uint16_t node, RbcID id, const void *arg, int len) {
  if (len < RBC_HEAD_SIZE || len > RBC_ARG_MAX) zm_raise(ERROR, ERR_LEN_CONVER);
  CallThd *r = c.call;
  RbcSlot *sp = node >= 1 && node <= c.node_num ? &c.slots[node - 1] : nullptr;
  {
    MutexLock g(r->mutex);
    if (sp && dropped(c, *sp)) return;
    if (!sp && !c.ignore_errors && c.err_no) return;
    if (!sp || !clu_node_alive(node)) {
      if (sp) sp->answered |= RBC_SLOT_FLAG;
      record_err(c, ERROR, ERR_NODE_LOST);
      return;
    }
  }
  RbcSlot &s = *sp;
  if (!s.open) {
    MsgBuff *b = alloc_udp_lbuff(-1);
    call_head_init(b, MSG_RBC_REQ);
    memset(b->msg() + MSG_CALL_HEAD_SIZE, 0, 8);
    msg_set<uint32_t>(b, CALL_COUNTER_OFF, c.counter);
    s.open = b;
  }
  MsgBuff *b = s.open;
  msg_set<int32_t>(b, RBC_COUNT_OFF, msg_get<int32_t>(b, RBC_COUNT_OFF) + 1);
  MsgBuff *w = b;
  msg_put_i2(&w, (int16_t)id);
  msg_put_i2(&w, (int16_t)(uint16_t)len);
  msg_put_any(&w, arg, (uint32_t)len);
  RbcHead h;
  memcpy(&h, arg, sizeof h);
  {
    MutexLock g(r->mutex);
    ++s.heads[h];
  }
  int32_t lim = msg_data_size - RBC_SEND_ROOM;
  if (call_cursor(w) < lim) return;
  if (!wait_window(c, s)) return;
  post_open(c, node, s, token_of(c));
}

void rbc_call_end(RbcCtl &c) {
  CallThd *r = c.call;
  uint64_t tok = token_of(c);
  for (int n = 1; n <= c.node_num; ++n) {
    RbcSlot &s = c.slots[n - 1];
    {
      MutexLock g(r->mutex);
      if (!s.open || dropped(c, s)) continue;
    }
    if (c.strict && !wait_window(c, s)) continue;
    post_open(c, (uint16_t)n, s, tok);
  }
  {
    MutexLock g(r->mutex);
    while ((uint32_t)c.answered < c.sent) {
      // A node that left between its liveness test and the post is
      // written off here: its death's walk may have come first.
      for (int n = 1; n <= c.node_num; ++n) {
        RbcSlot &s = c.slots[n - 1];
        if (low(s.answered) < low(s.sent) && !clu_node_alive(n)) write_off(&c, s);
      }
      if ((uint32_t)c.answered >= c.sent) break;
      r->wait = CALL_WAIT_RBC_END;
      c.thd->wait_state.store(CALL_WAIT_RBC_END, std::memory_order_relaxed);
      g.unlock();
      thd_wait_until(c.thd, thd_deadline_ms(RBC_END_RECHECK_MS));
      g.lock();
    }
    unlink_batch(r, &c);
    r->wait = 0;
    c.thd->wait_state.store(CALL_RUNNING, std::memory_order_relaxed);
  }
  thd_sem_drain(&c.thd->sem);
  if (c.err_no && !c.ignore_errors) zm_raise2(c.err_level, c.err_no);
}

void on_msg_rbc_resp(MsgRbc *b) {
  if (b->head.len < MSG_CALL_HEAD_SIZE) return;
  uint64_t tok = call_token(b);
  CallThd *r = call_thd_find(tok);
  if (!r) return;
  uint32_t counter = call_counter(b);
  uint16_t src = b->head.src;
  int32_t n = msg_get<int32_t>(b, RBC_COUNT_OFF);
  // Records whose heads this batch sent to `src`, taken off the slot's
  // list under the mutex and handed to their handlers without it.
  struct Rec {
    const uint8_t *p;
    int len;
    int id;
    RbcReplyFn fn;
  };
  std::vector<Rec> run;
  {
    MutexLock g(r->mutex);
    RbcCtl *c = batch_of(r, tok, counter);
    if (!c || src < 1 || src > c->node_num) return;
    RbcSlot &s = c->slots[src - 1];
    if (low(s.answered) >= low(s.sent)) return;   // nothing of this node outstanding
    const uint8_t *p = b->msg() + MSG_CALL_HEAD_SIZE, *end = b->msg() + b->head.len;
    for (int32_t i = 0; i < n && end - p >= 4; ++i) {
      int16_t id;
      uint16_t m;
      memcpy(&id, p, 2);
      memcpy(&m, p + 2, 2);
      p += 4;
      if (end - p < m) break;
      const uint8_t *rec = p;
      p += m;
      if (id <= 0 || m < RBC_HEAD_SIZE) continue;
      RbcHead h;
      memcpy(&h, rec, sizeof h);
      auto it = s.heads.find(h);
      if (it == s.heads.end()) continue;   // not a head this batch sent there
      if (--it->second == 0) s.heads.erase(it);
      if (h.reply_fn == 0 || h.reply_fn >= (uint64_t)RBC_REPLY_NUM) continue;
      RbcReplyFn fn = reply_fns[h.reply_fn].load(std::memory_order_acquire);
      if (fn) run.push_back({rec, (int)m, (int)id, fn});
    }
  }
  for (const Rec &x : run) x.fn(src, x.p, x.len, x.id);
  MutexLock g(r->mutex);
  RbcCtl *c = batch_of(r, tok, counter);
  if (!c) return;
  RbcSlot &s = c->slots[src - 1];
  if (low(s.answered) >= low(s.sent)) return;
  s.answered = (s.answered & RBC_SLOT_FLAG) | (low(s.answered) + 1);
  ++c->answered;
  after_answer(r, c, s);
}

void on_msg_rbc_err(MsgRbcErr *b) {
  if (b->head.len < RBC_ERR_LEN) return;
  uint64_t tok = msg_get<uint64_t>(b, RBC_ERR_TOKEN_OFF);
  CallThd *r = call_thd_find(tok);
  if (!r) return;
  uint16_t src = b->head.src;
  MutexLock g(r->mutex);
  RbcCtl *c = batch_of(r, tok, msg_get<uint32_t>(b, RBC_ERR_COUNTER_OFF));
  if (!c || src < 1 || src > c->node_num) return;
  RbcSlot &s = c->slots[src - 1];
  if (low(s.answered) >= low(s.sent)) return;
  s.answered = (low(s.answered) + 1) | RBC_SLOT_FLAG;
  record_err(*c, msg_get<int16_t>(b, RBC_ERR_LEVEL_OFF), msg_get<int16_t>(b, RBC_ERR_NO_OFF));
  ++c->answered;
  after_answer(r, c, s);
}

namespace {

void node_dead_one(CallThd *r, void *arg) {
  r->mutex.assert_held();
  uint16_t node = *(const uint16_t *)arg;
  // Every open batch, waiting or not: one that is still adding calls
  // would otherwise wait at its end for buffers nobody answers.
  for (RbcCtl *c = r->bcall; c; c = c->prev) {
    if (c->counter == 0 || node < 1 || node > c->node_num) continue;
    RbcSlot &s = c->slots[node - 1];
    if (low(s.answered) >= low(s.sent)) continue;
    write_off(c, s);
    after_answer(r, c, s);
  }
}

}  // namespace

void rbc_on_node_dead(uint16_t node) { call_thd_walk(node_dead_one, &node); }
