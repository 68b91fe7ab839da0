// The stage registry, the stage message handlers, the stage task, start,
// cancel with its receipts, node loss and the kill of a waiting thread
// (see ej_registry.h).
#include "exec/stages/ej_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/call/rmc.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_doors.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_int.h"
#include "exec/stages/filter_ej.h"
#include "exec/stages/isrc_calls.h"
#include "exec/stages/with_ej.h"
#include "runtime/held_res.h"
#include "runtime/task_pool.h"
#include "runtime/thd_fault.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

int32_t eje_para_num = 1;
Mutex eje_mutex;

namespace {

DataEj *ej_hash_tab[EJ_BUCKETS];
Mutex eje_hash_spins[EJ_STRIPES_MAX];

// A cancel in progress: what each node announced and what came back.
struct Receipt {
  Receipt *prev, *next;
  int32_t expected_total;
  Thd *waiter;
  uint8_t ready;
  uint64_t tid;
  uint64_t token;                  // opaque, from cancel_seed
  std::vector<uint8_t> expected;   // by node id - 1
  std::vector<uint8_t> received;
};

Mutex cancel_recpt_spin;
Receipt cancel_recpt_list = {&cancel_recpt_list, &cancel_recpt_list, 0, nullptr, 0, 0, 0, {}, {}};
std::atomic<uint64_t> cancel_seed{0};

uint32_t stripe_of(uint32_t bucket) { return bucket % (uint32_t)eje_para_num; }

DataEj *find_in(uint32_t bucket, uint64_t tid, uint16_t step, uint8_t lpu) {
  for (DataEj *s = ej_hash_tab[bucket]; s; s = s->reg_next)
    if (s->tid == tid && s->step == step && s->lpu == lpu) return s;
  return nullptr;
}

// Received counts of the nodes that announced some reached the total.
// REQUIRES: cancel_recpt_spin.
bool receipts_done(const Receipt *r) {
  int sum = 0;
  for (size_t k = 0; k < r->expected.size(); ++k)
    if (r->expected[k]) sum += r->received[k];
  return sum >= r->expected_total;
}

Thd *first_waiter(DataEj *s) {
  for (int i = 0; i < s->in_num; ++i)
    if (Thd *w = s->in[i].waiter) {
      s->in[i].waiter = nullptr;
      return w;
    }
  for (int i = 0; i < s->out_pipes; ++i)
    if (Thd *w = s->out[i].waiter) {
      s->out[i].waiter = nullptr;
      return w;
    }
  return nullptr;
}

void post_task_msg(void *data) {
  MsgBuff *b = (MsgBuff *)data;
  udp_post_msg(b->head.dst, b);
}

void rmc_cancel_ejector_recv(MsgRmc *req) {
  uint64_t tid = (uint64_t)msg_get_i8(req);
  uint64_t token = (uint64_t)msg_get_i8(req);
  uint8_t count = 0;
  // Only the query's coordinator cancels its stages.
  if (req->head.src == ej_coordinator(tid)) count = (uint8_t)(on_cancel_ejector(tid, req->head.src, token) % 256);
  rmc_answer(req, &count, 1);
}

int32_t stage_rows(DataEj *s) {
  if (s->stage_kind == EJ_SUBQRY || s->stage_kind == EJ_SUBQRY_CHAINED) return ((SubQryEj *)s)->row_counter;
  return 0;
}

void send_ctl(uint16_t node, MsgBuff *b) { udp_post_msg(node, b); }

}  // namespace

// --- Registry -------------------------------------------------------------------

void init_eject_system() {
  static bool done = [] {
    eje_mutex.init();
    cancel_recpt_spin.init();
    eje_para_num = std::clamp<int32_t>(cata_parti_num, 1, EJ_STRIPES_MAX);
    for (int i = 0; i < eje_para_num; ++i) eje_hash_spins[i].init();
    set_msg_deliver_fn(MSG_EJE_DATA, deliver_eje_data);
    set_msg_on_fn(MSG_EJE_END, on_msg_eje_end);
    set_msg_on_fn(MSG_EJE_RPT, on_msg_eje_recpt);
    set_msg_on_fn(MSG_EJE_SIG, on_msg_eje_signal);
    set_msg_on_fn(MSG_EJE_CANCEL_RESP, on_msg_eje_cancel_resp);
    set_msg_on_fn(MSG_EJE_ERR, on_msg_eje_error);
    set_task_handler(TASK_EJECT, eje_task);
    set_task_handler(TASK_POST_MSG, post_task_msg);
    set_rmc_fn(RMC_CANCEL_EJECTOR, rmc_cancel_ejector_recv);
    init_ej_calls();
    return true;
  }();
  (void)done;
  ExecDoors d = exec_doors();
  d.stage_rows = stage_rows;
  set_exec_doors(d);
}

uint32_t ej_bucket(uint64_t tid, uint16_t step, uint8_t lpu) {
  return ((uint32_t)tid * 256u + lpu + (uint32_t)step * 16u) % EJ_BUCKETS;
}

Mutex &ej_stripe_mutex(uint32_t stripe) { return eje_hash_spins[stripe % EJ_STRIPES_MAX]; }

void reg_ejector(DataEj *s) {
  uint32_t b = ej_bucket(s->tid, s->step, s->lpu);
  s->stripe = stripe_of(b);
  MutexLock g(eje_hash_spins[s->stripe]);
  s->reg_next = ej_hash_tab[b];
  ej_hash_tab[b] = s;
}

void unreg_ejector(DataEj *s) {
  uint32_t b = ej_bucket(s->tid, s->step, s->lpu);
  MutexLock g(eje_hash_spins[stripe_of(b)]);
  for (DataEj **p = &ej_hash_tab[b]; *p; p = &(*p)->reg_next)
    if (*p == s) {
      *p = s->reg_next;
      s->reg_next = nullptr;
      return;
    }
}

DataEj *get_data_ej(uint64_t tid, uint16_t step, uint8_t lpu) {
  return find_in(ej_bucket(tid, step, lpu), tid, step, lpu);
}

void schedule_ejector(DataEj *s, uint32_t key) {
  if (s->scheduled.load(std::memory_order_relaxed)) return;
  s->scheduled.store(1, std::memory_order_relaxed);
  add_task(TASK_EJECT, s, 2, key);
}

int ej_registered_count() {
  int n = 0;
  for (uint32_t b = 0; b < EJ_BUCKETS; ++b) {
    MutexLock g(eje_hash_spins[stripe_of(b)]);
    for (DataEj *s = ej_hash_tab[b]; s; s = s->reg_next) ++n;
  }
  return n;
}

int ej_receipt_count() {
  MutexLock g(cancel_recpt_spin);
  int n = 0;
  for (Receipt *r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next) ++n;
  return n;
}

// --- Message handlers -------------------------------------------------------------

int deliver_eje_data(MsgBuff *b) {
  if (b->head.len < (uint32_t)EJ_DATA_HEAD) {
    free_udp_buff(b);
    return 0;
  }
  uint64_t tid = msg_get<uint64_t>(b, EJ_TID_OFF);
  uint16_t step = msg_get<uint16_t>(b, 34);
  uint8_t lpu = msg_get<uint8_t>(b, 39);
  uint16_t input = msg_get<uint16_t>(b, 40);
  uint32_t bucket = ej_bucket(tid, step, lpu);
  uint32_t stripe = stripe_of(bucket);
  {
    MutexLock g(eje_hash_spins[stripe]);
    DataEj *s = find_in(bucket, tid, step, lpu);
    if (s && input >= 1 && input <= s->in_num) {
      schedule_ejector(s, s->stripe);
      EjInPipe &p = s->in[input - 1];
      b->link = nullptr;
      if (p.tail)
        p.tail->link = b;
      else
        p.head = b;
      p.tail = b;
      Thd *w = p.waiter;
      p.waiter = nullptr;
      g.unlock();
      if (w) ej_wake(w);
      return 0;
    }
  }
  // Nobody reads this stream here: the sender stops waiting for credits.
  uint16_t src = b->head.src;
  MsgBuff *r = ej_ctl_msg(MSG_EJE_RPT, EJ_RPT_LEN);
  msg_set<uint64_t>(r, 24, tid);
  msg_set<uint16_t>(r, 32, msg_get<uint16_t>(b, 32));
  msg_set<uint16_t>(r, 34, msg_get<uint16_t>(b, 36));
  msg_set<uint8_t>(r, 36, msg_get<uint8_t>(b, 38));
  msg_set<uint8_t>(r, 37, 1);
  free_udp_buff(b);
  if (src == (uint16_t)my_node_id) {
    udp_post_msg(src, r);
  } else {
    // A receive thread posts nothing itself: a worker sends it.
    r->head.dst = src;
    add_task(TASK_POST_MSG, r, 1, stripe);
  }
  return 0;
}

void on_msg_eje_end(MsgBuff *b) {
  if (b->head.len < (uint32_t)EJ_END_LEN) return;
  uint64_t tid = msg_get<uint64_t>(b, EJ_TID_OFF);
  uint16_t step = msg_get<uint16_t>(b, 34);
  uint8_t lpu = msg_get<uint8_t>(b, 37);
  uint16_t input = msg_get<uint16_t>(b, 38);
  uint32_t bucket = ej_bucket(tid, step, lpu);
  MutexLock g(eje_hash_spins[stripe_of(bucket)]);
  DataEj *s = find_in(bucket, tid, step, lpu);
  if (!s) return;
  schedule_ejector(s, s->stripe);
  if (msg_get<uint8_t>(b, 40)) s->early_end.store(1, std::memory_order_relaxed);
  if (input < 1 || input > s->in_num) return;
  EjInPipe &p = s->in[input - 1];
  if (p.open_senders > 0) --p.open_senders;
  if (p.open_senders == 0 && p.waiter) {
    Thd *w = p.waiter;
    p.waiter = nullptr;
    g.unlock();
    ej_wake(w);
  }
}

void on_msg_eje_recpt(MsgBuff *b) {
  if (b->head.len < (uint32_t)EJ_RPT_LEN) return;
  uint64_t tid = msg_get<uint64_t>(b, EJ_TID_OFF);
  uint16_t step = msg_get<uint16_t>(b, 32);
  uint16_t pipe = msg_get<uint16_t>(b, 34);
  uint8_t lpu = msg_get<uint8_t>(b, 36);
  uint32_t bucket = ej_bucket(tid, step, lpu);
  MutexLock g(eje_hash_spins[stripe_of(bucket)]);
  DataEj *s = find_in(bucket, tid, step, lpu);
  if (!s || pipe >= s->out_pipes) return;
  EjOutPipe &p = s->out[pipe];
  if (uint8_t d = msg_get<uint8_t>(b, 37)) p.discard.store(d, std::memory_order_relaxed);
  if (Thd *w = p.waiter) {
    p.waiter = nullptr;
    g.unlock();
    ej_wake(w);
    return;
  }
  if (p.credits < 255) ++p.credits;
}

void on_msg_eje_signal(MsgBuff *b) {
  if (b->head.len < (uint32_t)EJ_SIG_LEN) return;
  uint64_t tid = msg_get<uint64_t>(b, EJ_TID_OFF);
  if (b->head.src != ej_coordinator(tid)) return;
  uint16_t step = msg_get<uint16_t>(b, 32);
  uint8_t lpu = msg_get<uint8_t>(b, 36);
  int value = (int)msg_get<uint32_t>(b, 40);
  uint32_t bucket = ej_bucket(tid, step, lpu);
  MutexLock g(eje_hash_spins[stripe_of(bucket)]);
  DataEj *s = find_in(bucket, tid, step, lpu);
  if (!s || value == EJ_SIG_NONE) return;
  if (value == EJ_SIG_START)
    schedule_ejector(s, s->stripe);
  else
    s->on_signal(value);
}

void on_msg_eje_cancel_resp(MsgBuff *b) {
  if (b->head.len < (uint32_t)EJ_CANCEL_RESP_LEN) return;
  uint64_t tid = msg_get<uint64_t>(b, EJ_TID_OFF);
  uint64_t token = msg_get<uint64_t>(b, 32);
  uint16_t src = b->head.src;
  MutexLock g(cancel_recpt_spin);
  for (Receipt *r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next) {
    if (r->token != token || r->tid != tid) continue;
    if (src >= 1 && src <= r->received.size()) ++r->received[src - 1];
    if (r->ready && r->waiter && receipts_done(r)) {
      Thd *w = r->waiter;
      r->waiter = nullptr;
      g.unlock();
      ej_wake(w);
    }
    return;
  }
}

void on_msg_eje_error(MsgBuff *b) {
  if (b->head.len < (uint32_t)EJ_ERR_LEN) return;
  uint64_t tid = msg_get<uint64_t>(b, EJ_TID_OFF);
  uint16_t step = msg_get<uint16_t>(b, 34);
  uint8_t lpu = msg_get<uint8_t>(b, 36);
  uint32_t bucket = ej_bucket(tid, step, lpu);
  MutexLock g(eje_hash_spins[stripe_of(bucket)]);
  DataEj *s = find_in(bucket, tid, step, lpu);
  if (!s) return;
  schedule_ejector(s, s->stripe);
  // A cancelled stage stays cancelled: its canceller waits for its receipt.
  if (s->err_no.load(std::memory_order_relaxed) != ERR_EJ_CANCELLED) {
    s->err_level.store((int8_t)msg_get<uint8_t>(b, 37), std::memory_order_relaxed);
    s->err_no.store((int16_t)msg_get<uint16_t>(b, 38), std::memory_order_relaxed);
  }
  if (Thd *w = first_waiter(s)) {
    g.unlock();
    ej_wake(w);
  }
}

// --- The stage task ----------------------------------------------------------------

namespace {

// A stage of a reading command reads in a stand-in record with the
// transaction's ids, isolation level, snapshot clock and clock-check id,
// never in the record it was bound to: a cursor's stages outlive the
// command that opened them, and that record is reset once the transaction
// ends (in autocommit at that command's end) and then reused by the next
// one (the session's next statement, another root's proxy). The record
// carries the command's snapshot: the transaction's later commands may
// change rows a cursor's stages have not reached yet, and those changes
// stay hidden as from the serial cursor. Without the record's undo marks
// the version's command is read from its undo item; an insert is placed
// by what the stage's creation found (DataEj::ins_mark, rec_mark).
TransCtl *bind_stand_in(const DataEj &s, const BoundTrans &b) {
  const EjTransHead &h = s.trans;
  TransCtl *t = take_trans_ctl(h.root);
  t->tid = b.tid;
  t->root_tid = h.trans_id;
  t->iso_level = h.attr2;
  t->sp_level = h.attr1;
  t->cmd_no = h.cmd_no;
  t->cmd_clock = h.attr64;
  t->check_tid = b.check_tid;
  // undo_num never matches the stand-in's own (it writes nothing), so the
  // own versions are always judged.
  t->snap = CmdSnap{h.cmd_no, 0, ~0ull, s.rec_mark, 0, -1};
  {
    MutexLock g(trans_op_mutex(t));
    t->own_ins = s.ins_mark;
  }
  t->no_write = 1;
  t->cmd_read_only = t->stmt_read_only = 1;
  bind_trans(t);
  return t;
}

void give_back_stand_in(TransCtl *t) {
  {
    // Lent, in the stage's memory.
    MutexLock g(trans_op_mutex(t));
    t->own_ins = nullptr;
  }
  free_trans_locks(t);
  give_trans_ctl(t);
}

}  // namespace

void eje_task(void *data) {
  DataEj *s = (DataEj *)data;
  Thd *thd = curr_thd;
  char *frame = nullptr;
  const CharSet *cs = thd->client_cs;
  int level = 0, no = 0;
  TransCtl *stand_in = nullptr;
  try {
    if (s->frame_len > 0) frame = (char *)mc_alloc0(curr_mem(), s->frame_len + 8);
    ej_rebind_own();
    // Bound for the coordinator that made the stage, under the rule of
    // remote requests.
    if (s->trans.trans_id) {
      BoundTrans bound{};
      touch_proxy_trans(s->owner_node, s->trans.root, s->trans.trans_id, s->trans.main_id, s->trans.attr1,
                        s->trans.cmd_no, s->trans.attr2, s->trans.begin_mode != 0, s->trans.cmd_mode != 0,
                        s->trans.attr64, &bound);
      // A writing command's stages end before it does, and hide its own
      // changes through the record's own snapshot: those stay bound. A
      // transaction that ended before the stage got to it is read as when
      // it is not found.
      if (s->trans.cmd_mode) {
        if (bound.tid)
          stand_in = bind_stand_in(*s, bound);
        else
          ej_rebind_own();
      }
    }
    if (s->charset_id >= 1 && s->charset_id <= SYS_CHARSET_NUM && sys_charsets[s->charset_id - 1])
      thd->client_cs = sys_charsets[s->charset_id - 1];
    if (s->chain) reg_ejector(s->chain);
    s->execute(frame);
  } catch (ZMEx &e) {
    level = e.level;
    no = e.no;
    // Latches go first; the held resources after the stage's clear, which
    // frees its own (spill files, work memory) and would free them again.
    FreeAllRs(thd);
    if (level == SYSEX || level == MEMER) set_signal_handler();
    thd->curr_mem = &thd->own_mem;
  }
  ej_rebind_own();
  if (stand_in) give_back_stand_in(stand_in);
  thd->client_cs = cs;
  unreg_ejector(s);
  // A stage task never lets an error escape: it goes down the pipeline.
  try {
    if (no && no != ERR_EJ_CANCELLED) s->eject_error(level, no);
  } catch (ZMEx &) {
  }
  try {
    if (s->err_no.load(std::memory_order_relaxed) == ERR_EJ_CANCELLED)
      send_cancel_receipt(s->cancel_node ? s->cancel_node : s->owner_node, s->tid, s->cancel_token);
    s->clear(frame);
  } catch (ZMEx &) {
  }
  if (no) run_held_res(thd);
  delete s;
  if (frame) mc_free(mc_owner(frame), frame);
  if (no) clear_error();
}

// --- Start and cancel ----------------------------------------------------------------

void fire_ejectors(EjeList &nodes, uint64_t tid) {
  for (uint32_t i = 0; i < nodes.count(); ++i) {
    const EjeNode &n = nodes[i];
    MsgBuff *b = ej_ctl_msg(MSG_EJE_SIG, EJ_SIG_LEN);
    msg_set<uint64_t>(b, 24, tid);
    msg_set<uint16_t>(b, 32, n.step);
    msg_set<uint8_t>(b, 36, n.lpu);
    msg_set<uint32_t>(b, 40, (uint32_t)EJ_SIG_START);
    send_ctl(n.node, b);
  }
}

void on_fire_ejector(uint64_t tid, uint16_t step, uint8_t lpu) {
  uint32_t bucket = ej_bucket(tid, step, lpu);
  MutexLock g(eje_hash_spins[stripe_of(bucket)]);
  if (DataEj *s = find_in(bucket, tid, step, lpu)) schedule_ejector(s, s->stripe);
}

void send_cancel_receipt(uint16_t node, uint64_t tid, uint64_t token) {
  MsgBuff *b = ej_ctl_msg(MSG_EJE_CANCEL_RESP, EJ_CANCEL_RESP_LEN);
  msg_set<uint64_t>(b, 24, tid);
  msg_set<uint64_t>(b, 32, token);
  send_ctl(node, b);
}

void cancel_ejectors(EjeList &nodes, int pe_num, const PE *pes, uint64_t tid) {
  std::vector<uint16_t> list;
  auto add = [&](uint16_t n) {
    if (n == 0 || !clu_node_alive(n)) return;
    if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
  };
  for (uint32_t i = 0; i < nodes.count(); ++i) add(nodes[i].node);
  for (int i = 0; i < pe_num; ++i) add(pes[i].node);

  Receipt *r = new Receipt{};
  size_t slots = (size_t)std::max<int32_t>(max_node_num, 1);
  r->expected.assign(slots, 0);
  r->received.assign(slots, 0);
  r->tid = tid;
  r->token = cancel_seed.fetch_add(1, std::memory_order_relaxed) + 1;
  {
    MutexLock g(cancel_recpt_spin);
    r->prev = cancel_recpt_list.prev;
    r->next = &cancel_recpt_list;
    cancel_recpt_list.prev->next = r;
    cancel_recpt_list.prev = r;
  }
  std::vector<uint8_t> answers(list.size() + 1, 0);
  std::vector<uint16_t> targets;
  if (!list.empty()) {
    try {
      RmcCtl *ctl;
      MsgBuff *req = rmc_new_req(list.data(), (int)list.size(), &ctl);
      MsgHold hold(req);
      for (int i = 0; i < ctl->count; ++i) targets.push_back(ctl->slots[i].node);
      MsgBuff *w = req;
      msg_put_i8(&w, (int64_t)tid);
      msg_put_i8(&w, (int64_t)r->token);
      rmc_call(ctl, RMC_CANCEL_EJECTOR, hold.release(), answers.data(), 1, 1);
    } catch (ZMEx &) {
      // A node without an answer announces nothing.
      clear_error();
    }
  }
  Thd *thd = curr_thd;
  MutexLock g(cancel_recpt_spin);
  for (size_t i = 0; i < targets.size(); ++i) {
    uint16_t n = targets[i];
    if (n < 1 || n > slots) continue;
    r->expected[n - 1] = answers[i];
    r->expected_total += answers[i];
  }
  r->ready = 1;
  if (!receipts_done(r)) {
    // Woken once: by the last receipt, the node loss that completes the
    // count, or a kill of the transaction.
    r->waiter = thd;
    thd->wait_state.store(WAIT_EJ_CANCEL, std::memory_order_relaxed);
    g.unlock();
    thd_wait(thd);
    g.lock();
  }
  r->prev->next = r->next;
  r->next->prev = r->prev;
  g.unlock();
  delete r;
}

int on_cancel_ejector(uint64_t tid, uint16_t node, uint64_t token) {
  int count = 0;
  for (uint32_t b = 0; b < EJ_BUCKETS; ++b) {
    MutexLock g(eje_hash_spins[stripe_of(b)]);
    for (DataEj **p = &ej_hash_tab[b]; *p;) {
      DataEj *s = *p;
      if (s->tid != tid || s->stage_kind == EJ_WITHQRY || s->stage_kind == EJ_RESULT || s->failed()) {
        p = &s->reg_next;
        continue;
      }
      if (!s->scheduled.load(std::memory_order_relaxed)) {
        // Never started: nothing of it runs, so it goes now.
        *p = s->reg_next;
        delete s;
        continue;
      }
      s->cancel_node = node;
      s->cancel_token = token;
      s->abort(ERR_EJ_CANCELLED);
      if (s->stage_kind != EJ_SUBQRY_CHAINED) ++count;
      p = &s->reg_next;
    }
  }
  return count;
}

// --- Node loss and kills --------------------------------------------------------------

void eje_on_node_dead(uint16_t dead) {
  for (uint32_t b = 0; b < EJ_BUCKETS; ++b) {
    MutexLock g(eje_hash_spins[stripe_of(b)]);
    for (DataEj **p = &ej_hash_tab[b]; *p;) {
      DataEj *s = *p;
      if (ej_coordinator(s->tid) == dead) {
        if (s->stage_kind == EJ_WITHQRY) {
          // Its readers may still run: the last of them frees it then.
          *p = s->reg_next;
          s->reg_next = nullptr;
          ((WithQryEj *)s)->drop_unlinked();
          continue;
        }
        s->abort(ERR_EJ_NODE_LOST);
        schedule_ejector(s, b);
      } else if (s->stage_kind == EJ_WITHQRY) {
        // A share still filling may wait for senders on the lost node, and
        // the coordinator waits for every share's prepare: it stops, the
        // statement fails and its clean frees the stage. A stage does not
        // know where its senders run, so any loss stops it.
        if (!((WithQryEj *)s)->prepared) s->abort(ERR_EJ_NODE_LOST);
      } else if (s->stage_kind == EJ_RESULT) {
        EjResult *res = (EjResult *)s;
        bool hit = false;
        if (res->nodes)
          for (uint32_t i = 0; i < res->nodes->count() && !hit; ++i) hit = (*res->nodes)[i].node == dead;
        for (int i = 0; i < res->pe_num && !hit; ++i) hit = res->pes[i].node == dead;
        if (hit) s->abort(ERR_EJ_NODE_LOST);
      }
      p = &s->reg_next;
    }
  }
  MutexLock g(cancel_recpt_spin);
  std::vector<Thd *> wake;
  for (Receipt *r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next) {
    if (dead < 1 || dead > r->expected.size()) continue;
    r->received[dead - 1] = r->expected[dead - 1];
    if (r->ready && r->waiter && receipts_done(r)) {
      wake.push_back(r->waiter);
      r->waiter = nullptr;
    }
  }
  g.unlock();
  for (Thd *w : wake) ej_wake(w);
  // Spool files kept for a dead node's index build: only it took or
  // dropped them, so they would hold temporary space until a restart.
  (void)isrc_spool_on_node_dead(dead);
}

void abort_eje_waiter(Thd *thd, uint64_t) {
  for (uint32_t b = 0; b < EJ_BUCKETS; ++b) {
    MutexLock g(eje_hash_spins[stripe_of(b)]);
    for (DataEj *s = ej_hash_tab[b]; s; s = s->reg_next) {
      Thd **slot = nullptr;
      for (int i = 0; i < s->in_num && !slot; ++i)
        if (s->in[i].waiter == thd) slot = &s->in[i].waiter;
      for (int i = 0; i < s->out_pipes && !slot; ++i)
        if (s->out[i].waiter == thd) slot = &s->out[i].waiter;
      if (!slot) continue;
      s->err_level.store(4, std::memory_order_relaxed);
      s->err_no.store(ERR_EJ_KILLED, std::memory_order_relaxed);
      *slot = nullptr;
      ej_wake(thd);
      break;
    }
  }
}

void abort_eje_cancel_waiter(Thd *thd, uint64_t trans_id) {
  MutexLock g(cancel_recpt_spin);
  for (Receipt *r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next) {
    if (r->waiter != thd) continue;
    // The thread sleeps, so its binding holds still.
    const TransCtl *t = thd->sto ? thd->sto->curr_trans : nullptr;
    if (t && t->tid != trans_id && t->root_tid != trans_id) continue;
    r->waiter = nullptr;
    ej_wake(thd);
  }
}

void abort_stage_waiter(Thd *thd, uint64_t trans_id) {
  if (thd->wait_state.load(std::memory_order_relaxed) == WAIT_EJ_CANCEL)
    abort_eje_cancel_waiter(thd, trans_id);
  else
    abort_eje_waiter(thd, trans_id);
}
