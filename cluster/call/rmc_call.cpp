// The sending side of multi-node remote calls: candidate lists, the
// request and its copies per target, the wait, and the answer paths that
// close slots (answer, error answer, node death) (see rmc.h).
#include <semaphore.h>

#include <cerrno>
#include <cstring>

#include "cluster/call/rfc_thd.h"
#include "cluster/call/rmc.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "runtime/thd_wait.h"

namespace {

constexpr int ERR_NODE_LOST = 1125;
constexpr int RMC_DEAD_RECHECK_MS = 100;

void set_rerr(CallThd *r, int level, int no) REQUIRES(r->mutex) {
  // Only numbered errors of level 2 and above are raised again.
  r->rerr_level = level < USEREX ? ERROR : level;
  r->rerr_no = no ? no : ERR_NODE_LOST;
}

// Closes slot i of the call r waits for; wakes r when it was the last.
void close_slot(CallThd *r, RmcCtl *ctl, int i) REQUIRES(r->mutex) {
  ctl->slots[i].node = 0;
  ctl->slots[i].rsv = 0;
  if (++ctl->answered >= ctl->count) call_thd_wake(r);
}

// The answer's call: r still belongs to the caller, waits for this
// multi-node call with this counter, and the slot is open for `src`.
RmcCtl *rmc_matches(CallThd *r, uint64_t tok, const MsgBuff *b) REQUIRES(r->mutex) {
  if (r->gen != call_token_gen(tok) || !r->thd || r->wait != CALL_WAIT_RMC) return nullptr;
  RmcCtl *ctl = r->mcall;
  if (!ctl || ctl->thd != r || r->counter != call_counter(b)) return nullptr;
  uint16_t slot = call_slot(b);
  // A duplicate or forged answer must not close another target's slot.
  if (slot >= ctl->count || ctl->slots[slot].node == 0 || ctl->slots[slot].node != b->head.src)
    return nullptr;
  return ctl;
}

void node_dead_one(CallThd *r, void *arg) {
  r->mutex.assert_held();
  uint16_t node = *(const uint16_t *)arg;
  RmcCtl *ctl = r->mcall;
  if (r->wait != CALL_WAIT_RMC || !ctl) return;
  for (int i = 0; i < ctl->count && r->mcall; ++i) {
    if (ctl->slots[i].node != node) continue;
    set_rerr(r, ERROR, ERR_NODE_LOST);
    close_slot(r, ctl, i);
  }
}

}  // namespace

int rmc_nodes_one_or_all(uint16_t node, uint16_t *out) {
  if (node != 0) {
    if (!clu_node_alive(node)) zm_raise(ERROR, ERR_NODE_LOST);
    out[0] = node;
    return 1;
  }
  return rmc_nodes_alive(out, 0, false, 0);
}

int rmc_nodes_alive(uint16_t *out, uint32_t flags, bool skip_self, uint16_t skip) {
  int n = 0;
  for (int id = 1; id <= max_node_num; ++id) {
    if (!clu_node_alive(id)) continue;
    if (skip_self && id == my_node_id) continue;
    if (skip && id == skip) continue;
    if (flags && (clu_node(id)->flags.load(std::memory_order_relaxed) & flags) != flags) continue;
    out[n++] = (uint16_t)id;
  }
  return n;
}

MsgBuff *rmc_new_req(const uint16_t *nodes, int n, RmcCtl **ctlp) {
  size_t sz = sizeof(RmcCtl) + (size_t)(n > 1 ? n - 1 : 0) * sizeof(RmcSlot);
  RmcCtl *ctl = (RmcCtl *)mc_alloc0(curr_mem(), (uint32_t)sz);
  CallThd *r = call_thd_self();
  MutexLock g(r->mutex);
  r->rerr_level = 0;
  r->rerr_no = 0;
  for (int i = 0; i < n; ++i) {
    if (nodes[i] != 0 && clu_node_alive(nodes[i]))
      ctl->slots[ctl->count++].node = nodes[i];
    else
      set_rerr(r, ERROR, ERR_NODE_LOST);
  }
  g.unlock();
  MsgBuff *b = alloc_udp_lbuff(-1);
  call_head_init(b, MSG_RMC_REQ);
  memset(b->msg() + MSG_CALL_HEAD_SIZE, 0, 8);
  *ctlp = ctl;
  return b;
}

void rmc_call(RmcCtl *ctl, uint16_t code, MsgBuff *req, void *answers, int32_t size,
              int32_t stride) {
  MsgHold hold(req);
  // Every target gets a copy of this one buffer.
  if (req->next_frag) zm_raise(ERROR, ERR_LEN_CONVER);
  ctl->answers = answers;
  ctl->answer_size = answers ? size : 0;
  ctl->answer_stride = stride;
  Thd *thd = curr_thd;
  CallThd *r = call_thd_self();
  {
    MutexLock g(r->mutex);
    int32_t level = r->rerr_level, no = r->rerr_no;
    if (no && level > 1) {
      g.unlock();
      zm_raise2(level, no);
    }
  }
  int n = ctl->count;
  if (n == 0) return;

  call_buff_close(req);
  req->head.dst = ctl->slots[0].node;
  msg_set<uint16_t>(req, CALL_SLOT_OFF, 0);
  msg_set<uint64_t>(req, CALL_TOKEN_OFF, call_thd_token(r));
  msg_set<uint16_t>(req, CALL_CODE_OFF, code);
  // The copies are taken before the wait is armed, so running out of
  // buffers sends nothing rather than leave slots that nobody answers.
  MsgBuff **copies = nullptr;
  if (n > 1) {
    copies = (MsgBuff **)mc_alloc0(curr_mem(), (uint32_t)((n - 1) * sizeof(MsgBuff *)));
    try {
      for (int i = 1; i < n; ++i) copies[i - 1] = alloc_udp_lbuff(-1);
    } catch (ZMEx &) {
      for (int i = 1; i < n; ++i)
        if (copies[i - 1]) free_udp_buff(copies[i - 1]);
      throw;
    }
  }
  {
    MutexLock g(r->mutex);
    msg_set<uint32_t>(req, CALL_COUNTER_OFF, r->counter);
    ctl->thd = r;
    r->thd = thd;
    r->mcall = ctl;
    r->rerr_level = 0;
    r->rerr_no = 0;
    r->wait = CALL_WAIT_RMC;
    thd->wait_state.store(CALL_WAIT_RMC, std::memory_order_relaxed);
  }
  for (int i = 1; i < n; ++i) {
    MsgBuff *c = copies[i - 1];
    copies[i - 1] = nullptr;
    uint8_t g = c->gate & 0x0F;
    memcpy(c->msg(), req->msg(), req->head.len);
    c->head.gate = (uint8_t)(g << 4 | g);
    msg_set<uint16_t>(c, CALL_SLOT_OFF, (uint16_t)i);
    c->head.dst = ctl->slots[i].node;
    try {
      udp_post_msg(ctl->slots[i].node, c);
    } catch (ZMEx &e) {
      // The targets not reached yet are closed with the error; the wait
      // still ends when the reached ones have answered.
      for (int j = i + 1; j < n; ++j) free_udp_buff(copies[j - 1]);
      MutexLock g2(r->mutex);
      for (int j = i; j < n && r->mcall == ctl; ++j) {
        if (!ctl->slots[j].node) continue;
        set_rerr(r, e.level, e.no);
        close_slot(r, ctl, j);
      }
      hold.release();
      free_udp_buff(req);
      req = nullptr;
      break;
    }
  }
  if (req) {
    try {
      udp_post_msg(ctl->slots[0].node, hold.release());
    } catch (ZMEx &e) {
      MutexLock g2(r->mutex);
      if (r->mcall == ctl && ctl->slots[0].node) {
        set_rerr(r, e.level, e.no);
        close_slot(r, ctl, 0);
      }
    }
  }
  // A target that died is closed here: the death pass closes it only late
  // (after its store switch), and a caller may hold a lock that pass
  // waits for.
  while (!thd_wait_until(thd, thd_deadline_ms(RMC_DEAD_RECHECK_MS))) {
    MutexLock g(r->mutex);
    if (r->mcall != ctl || r->wait != CALL_WAIT_RMC) continue;
    for (int i = 0; i < ctl->count && r->mcall == ctl; ++i) {
      if (ctl->slots[i].node == 0 || clu_node_alive(ctl->slots[i].node)) continue;
      set_rerr(r, ERROR, ERR_NODE_LOST);
      close_slot(r, ctl, i);
    }
  }
  int32_t level, no;
  {
    MutexLock g(r->mutex);
    level = r->rerr_level;
    no = r->rerr_no;
  }
  if (no) zm_raise2(level, no);
}

void on_msg_rmc_resp(MsgRmc *b) {
  if (b->head.len < MSG_CALL_HEAD_SIZE) return;
  uint64_t tok = call_token(b);
  CallThd *r = call_thd_find(tok);
  if (!r) return;
  MutexLock g(r->mutex);
  RmcCtl *ctl = rmc_matches(r, tok, b);
  if (!ctl) return;
  uint16_t slot = call_slot(b);
  if (ctl->answers && ctl->answer_size > 0) {
    if (b->head.len >= MSG_CALL_HEAD_SIZE + (uint32_t)ctl->answer_size)
      memcpy((uint8_t *)ctl->answers + (size_t)slot * (size_t)ctl->answer_stride,
             b->msg() + MSG_CALL_HEAD_SIZE, (size_t)ctl->answer_size);
    else
      set_rerr(r, ERROR, ERR_CALL_MSG_SHORT);   // the answer lacks its result
  }
  close_slot(r, ctl, slot);
}

void on_msg_rmc_err(MsgRmcErr *b) {
  if (b->head.len < MSG_CALL_HEAD_SIZE) return;
  uint64_t tok = call_token(b);
  CallThd *r = call_thd_find(tok);
  if (!r) return;
  MutexLock g(r->mutex);
  RmcCtl *ctl = rmc_matches(r, tok, b);
  if (!ctl) return;
  set_rerr(r, msg_get<int16_t>(b, CALL_ERR_LEVEL_OFF), msg_get<int16_t>(b, CALL_ERR_NO_OFF));
  close_slot(r, ctl, call_slot(b));
}

void rmc_on_node_dead(uint16_t node) { call_thd_walk(node_dead_one, &node); }
