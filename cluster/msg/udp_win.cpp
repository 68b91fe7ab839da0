// Send and receive windows of the UDP transport: numbering and posting
// with the wait for room, in-order delivery with fragments gathered,
// acknowledgement and discard slips, applying slips with the round-trip
// estimate, resends, and the reset at a node's death (udp_net_int.h).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "runtime/thd_wait.h"

// Keeps a send window and a receive window per peer node and gate, with slots indexed by the low
// bits of the message number. A posted buffer stays in its send slot until a slip acknowledges it,
// so it can be resent. An arriving buffer waits in its receive slot until its fragments are
// complete and the numbers before it are delivered. Slips move the peer's send window on and feed
// its timeout estimate. The window's mutex guards this state, while the *_pub copies let periodic
// checks skip idle windows without locking. A node's death sets both directions back to number 0.
std::atomic<uint64_t> total_resend_num{0};
std::atomic<uint64_t> total_req_resend_num{0};
std::atomic<uint64_t> total_discard_num{0};

namespace {

// Both arrays have one entry per possible gate, not per configured gate, so a gate below
// MSG_GATE_MAX can index them directly.
struct NodeWins {
  int gates;
  SendWin *send;
  RecvWin *recv;
};

// One entry for each value of a uint16_t, so a node id from a message head cannot index past the
// table.
constexpr int NODE_TAB = 65536;
std::atomic<NodeWins *> node_wins[NODE_TAB];
Mutex wins_alloc_mu = {PTHREAD_MUTEX_INITIALIZER};

void init_send(SendWin &w) NO_THREAD_SAFETY_ANALYSIS {
  // Not yet published: no other thread sees it.
  uint32_t win = max_send_win < 1 ? 1 : (uint32_t)max_send_win;
  // The size is held between 1 and WIN_MAX; a setting of 0 gives 1, as a window of 0 would never
  // let a post through.
  w.win_size = win > WIN_MAX ? WIN_MAX : win;
  w.rto = RTO_MAX;
}

NodeWins *make_wins(uint16_t node) {
  MutexLock g(wins_alloc_mu);
  // Looked up again under the lock: two threads may both have found the entry empty, and the
  // second must take the first one's windows instead of replacing them.
  NodeWins *nw = node_wins[node].load(std::memory_order_acquire);
  if (nw) return nw;
  nw = new NodeWins;
  nw->gates = MSG_GATE_MAX;
  nw->send = new SendWin[MSG_GATE_MAX]();
  nw->recv = new RecvWin[MSG_GATE_MAX]();
  for (int g2 = 0; g2 < MSG_GATE_MAX; ++g2) {
    nw->send[g2].mu.init();
    nw->recv[g2].mu.init();
    init_send(nw->send[g2]);
  }
  // The release store comes last, so a thread that loads the pointer with acquire sees initialised
  // mutexes and window sizes.
  node_wins[node].store(nw, std::memory_order_release);
  return nw;
}

// Windows are made at the first use of a node. Callers that must not create them ask wins_made
// first.
NodeWins *wins_of(uint16_t node) {
  if (node == 0 || (int)node > max_node_num) return nullptr;
  NodeWins *nw = node_wins[node].load(std::memory_order_acquire);
  return nw ? nw : make_wins(node);
}

void release(MsgBuff *m) {
  // Acknowledged buffers go to the releasing thread's cache first: the
  // receiving threads use one for every message.
  if (!msg_cache_put(m, 32)) free_udp_buff(m);
}

// frag_cnt in a slot's front is a countdown, not the total: gather lowers it for each other
// fragment held. A count of 1 on fragment 0 therefore means that nothing is missing.
bool complete(const MsgBuff *m) { return m->head.frag_cnt == 1 && m->head.frag_no == 0; }

// Number of fragments in a slot's chain behind its front.
int behind_front(const MsgBuff *m) {
  int n = 0;
  for (const MsgBuff *f = m->next_frag; f; f = f->next_frag) ++n;
  return n;
}

// Puts fragment f into the chain of slot `at`; false when it was dropped.
bool gather(MsgBuff *&at, MsgBuff *f) {
  // On false the caller still owns f and must free it. On true f is either linked or already
  // freed, and the slot itself may have been emptied, so the caller has to read the slot again.
  f->next_frag = nullptr;
  if (!at) {
    at = f;
    return true;
  }
  uint8_t no = f->head.frag_no;
  MsgBuff *front = at;
  if (no == 0) {
    if (front->head.frag_no == 0) return false;   // a second first fragment
    int present = 0;
    bool bad = false;
    for (MsgBuff *x = front; x; x = x->next_frag) {
      ++present;
      // Until fragment 0 arrives the total is unknown, so fragments were taken without a range
      // check; they are checked here against its count.
      if (x->head.frag_no >= f->head.frag_cnt) bad = true;
    }
    if (bad || present >= f->head.frag_cnt) {
      // Fragments that do not belong to a chain of this count: the whole
      // slot goes, the sender resends it.
      free_udp_buff(at);
      at = nullptr;
      free_udp_buff(f);
      total_trunc_err.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    // Example: fragments 2 and 1 of a message of 3 came first, so present is 2 and the count
    // becomes 1, which is complete. With only fragment 2 held it would become 2.
    f->head.frag_cnt = (uint8_t)(f->head.frag_cnt - present);
    f->next_frag = front;
    at = f;
    return true;
  }
  if (front->head.frag_no == 0) {
    // The original total is the countdown plus the fragments already behind the front: a count of
    // 2 with one fragment behind it gives 3, so the valid numbers are 0 to 2.
    int orig = front->head.frag_cnt + behind_front(front);
    if (no >= orig) {
      total_trunc_err.fetch_add(1, std::memory_order_relaxed);
      free_udp_buff(f);
      return true;
    }
  }
  // In fragment-number order; a number already there is a duplicate.
  MsgBuff **link = &at;
  while (*link && (*link)->head.frag_no < no) link = &(*link)->next_frag;
  if (*link && (*link)->head.frag_no == no) return false;
  f->next_frag = *link;
  *link = f;
  if (at->head.frag_no == 0 && at != f) at->head.frag_cnt = (uint8_t)(at->head.frag_cnt - 1);
  return true;
}

// Works in scaled integers: srtt8 is eight times the smoothed time. A first sample of 10 ticks
// sets srtt8 to 80, mdev4 and rttvar to 20, and the timeout to 20 + 10 = 30. A second sample of 18
// gives err 8, srtt8 88, mdev4 and rttvar 23, and a timeout of 23 + 11 = 34, both subject to the
// RTO_MAX cap.
void rtt_sample(SendWin *w, uint32_t num, uint64_t t0, uint64_t sent, uint8_t delay) REQUIRES(w->mu) {
  // The receiver's holding time is taken off, so that a late slip does not count as network delay.
  int64_t sample = (int64_t)(t0 - sent) - delay;
  if (sample <= 0) sample = 1;
  if (w->srtt8 == 0) {
    w->srtt8 = (uint32_t)(8 * sample);
    w->mdev4 = (uint32_t)(2 * sample);
    uint32_t d = (uint32_t)(2 * sample) > 4 ? (uint32_t)(2 * sample) : 4;
    w->mdev_max = w->rttvar = d;
    w->rtt_seq = w->seq;
  } else {
    int64_t err = sample - (int64_t)(w->srtt8 / 8);
    w->srtt8 = (uint32_t)((int64_t)w->srtt8 + err);
    int64_t e;
    if (err < 0) {
      e = -err - (int64_t)(w->mdev4 / 4);
      // When the time falls, a growing deviation counts only an eighth, so a sudden improvement
      // does not lengthen the timeout.
      if (e > 0) e /= 8;
    } else {
      e = err - (int64_t)(w->mdev4 / 4);
    }
    w->mdev4 = (uint32_t)((int64_t)w->mdev4 + e);
    if (w->mdev4 > w->mdev_max) {
      w->mdev_max = w->mdev4;
      if (w->mdev_max > w->rttvar) w->rttvar = w->mdev_max;
    }
    // Runs about once per round trip, when a message numbered after the last mark is acknowledged.
    // rttvar then drops a quarter of the way to the peak of that round: 40 with a peak of 20
    // becomes 35.
    if (seq_after(num, w->rtt_seq)) {
      if (w->rttvar > w->mdev_max) w->rttvar -= (w->rttvar - w->mdev_max) / 4;
      w->rtt_seq = w->seq;
      w->mdev_max = 4;
    }
  }
  uint32_t rto = w->rttvar + w->srtt8 / 8;
  w->rto = rto > RTO_MAX ? RTO_MAX : rto;
}

void wake_waiters(WinWaiter *w) {
  while (w) {
    // The record lives on the waiter's stack and may vanish once woken is set, so next and thd are
    // read before that.
    WinWaiter *next = w->next;
    Thd *t = w->thd;
    if (t) t->wait_state.store(1, std::memory_order_relaxed);
    w->woken = true;
    if (t) thd_wake(t);
    w = next;
  }
}

void resend_slot(SendWin *w, int gate, uint32_t idx, uint64_t now) REQUIRES(w->mu) {
  MsgBuff *m = w->slot[idx];
  // Stops at 127 because slips echo the attempt in seven bits, and on_msg_slip compares the two
  // values.
  if (m->attempts < 127) ++m->attempts;
  w->send_tick[idx] = now;
  // Each slot keeps the timeout in force when it was sent; later estimates do not change it until
  // the next resend.
  w->tmo[idx] = (uint8_t)w->rto;
  m->in_flight.store(1, std::memory_order_release);
  udp_send_buff(gate, m);
  m->in_flight.store(0, std::memory_order_release);
}

// A handler runs under its window's lock; a node death it hears of resets
// that node's windows only once the lock is let go (another receive
// thread may hold those while it waits for this one, and the dead node
// may be the sender itself).
thread_local bool t_delivering = false;
thread_local std::vector<uint16_t> t_dead_later;

void deliver_one(MsgBuff *m) {
  // The handler owns the buffer; an error it raises must not end the
  // receiving thread.
  t_delivering = true;
  try {
    msg_handler1(m);
  } catch (ZMEx &) {
  }
  t_delivering = false;
}

// The gate to answer a window on: its own when alive, else the first alive.
int answer_gate(uint16_t node, int gate) {
  // A result below 0 means that no gate can be used, and send_slip then sends nothing.
  if (gate_alive(node, gate)) return gate;
  return first_alive_gate(node);
}

}  // namespace

SendWin *send_win(uint16_t node, int gate) {
  if (gate < 0 || gate >= MSG_GATE_MAX) return nullptr;
  NodeWins *nw = wins_of(node);
  return nw ? &nw->send[gate] : nullptr;
}

RecvWin *recv_win(uint16_t node, int gate) {
  if (gate < 0 || gate >= MSG_GATE_MAX) return nullptr;
  NodeWins *nw = wins_of(node);
  return nw ? &nw->recv[gate] : nullptr;
}

bool wins_made(uint16_t node) { return node_wins[node].load(std::memory_order_acquire) != nullptr; }

// Takes over b on every path and returns 0 even when the buffer was dropped because the node is
// dead or has no window.
int udp_win_post(uint16_t dst, MsgBuff *b) {
  int gates = msg_gate_num < 1 ? 1 : msg_gate_num;
  // The window is chosen by the configured gates: gate 5 with 4 gates uses window 1. Line-up with
  // the receiver depends on b->gate being rewritten below.
  int gate = (b->gate & 0x0F) % gates;
  SendWin *w = send_win(dst, gate);
  if (!w) {
    free_udp_buff(b);
    return 0;
  }
  Thd *thd = curr_thd;
  MutexLock g(w->mu);
  for (;;) {
    // Tested again on each pass, because reset_send wakes the waiters when the node dies.
    if (!clu_node_alive(dst)) {
      g.unlock();
      free_udp_buff(b);
      return 0;
    }
    // The unsigned difference stays right when the numbers wrap. With seq 20, acked 4 and a size
    // of 16 the window is full; one more acknowledgement gives room.
    if (w->seq - w->acked < w->win_size) break;
    if (!thd) {
      // A thread without a record has no semaphore: it looks again soon.
      g.unlock();
      usleep(1000);
      g.lock();
      continue;
    }
    // This stack record may stay linked only while the thread waits; wakers detach the whole list
    // before they set woken.
    WinWaiter me{nullptr, thd, false};
    if (w->wait_tail)
      w->wait_tail->next = &me;
    else
      w->wait_head = &me;
    w->wait_tail = &me;
    uint16_t was = thd->wait_state.load(std::memory_order_relaxed);
    thd->wait_state.store(WAIT_SEND_WIN, std::memory_order_relaxed);
    g.unlock();
    while (!me.woken) thd_wait(thd);
    thd->wait_state.store(was, std::memory_order_relaxed);
    // Being woken does not promise room, since all waiters are woken together, so the loop tests
    // again under the lock.
    g.lock();
  }
  // The first number after a start or reset is 1, which the receiver expects as its delivered
  // count starts at 0.
  uint32_t s = ++w->seq;
  w->seq_pub.store(s, std::memory_order_relaxed);
  b->head.seq = s;
  b->gate = (uint8_t)((b->gate & 0xF0) | gate);
  uint32_t idx = s & WIN_MASK;
  b->in_flight.store(1, std::memory_order_release);
  w->slot[idx] = b;
  w->send_tick[idx] = udp_tick();
  w->tmo[idx] = (uint8_t)w->rto;
  udp_send_buff(gate, b);
  b->in_flight.store(0, std::memory_order_release);
  return 0;
}

// The caller holds w->mu. A discard slip only reports acked and changes nothing in the window; it
// lets a sender that missed an earlier slip release what that one covered.
void send_slip(uint16_t node, int gate, RecvWin *w, uint8_t type, uint64_t now) {
  uint8_t m[SLIP_SIZE];
  memset(m, 0, sizeof m);
  MsgHead *h = (MsgHead *)m;
  h->kind = MSG_SLIP;
  h->gate = (uint8_t)(gate & 0x0F);
  h->frag_cnt = 1;
  h->len = SLIP_SIZE;
  m[SLIP_TYPE_OFF] = type;
  if (type == SLIP_DISCARD) {
    h->seq = w->acked;
    memcpy(m + SLIP_FROM_OFF, &w->acked, 4);
  } else {
    h->seq = w->delivered;
    memcpy(m + SLIP_FROM_OFF, &w->acked, 4);
    uint32_t j = 0;
    // Compared with != so that it also works across the wrap of the numbers. Numbers beyond
    // SLIP_ACKS are still acknowledged, but without attempt and delay.
    for (uint32_t num = w->acked + 1; num != w->delivered + 1; ++num, ++j) {
      uint32_t idx = num & WIN_MASK;
      if (j < (uint32_t)SLIP_ACKS) {
        m[SLIP_ATTEMPT_OFF + j] = (uint8_t)(w->attempt[idx] & 0x7F);
        m[SLIP_DELAY_OFF + j] = (uint8_t)((now - w->arr_tick[idx]) & 0xFF);
      }
      w->attempt[idx] = 0;
      w->arr_tick[idx] = 0;
    }
    w->acked = w->delivered;
    w->ack_pub.store(w->acked, std::memory_order_relaxed);
    w->ack_tick = now;
  }
  int g2 = answer_gate(node, gate);
  if (g2 >= 0) udp_send_raw(g2, node, m, SLIP_SIZE);
}

static void win_recv(MsgBuff *b) {
  int kind = b->head.kind;
  uint16_t src = b->head.src;
  int wg = b->head.gate & 0x0F;
  // Kinds up to MSG_BARR_OUT are accepted even from a node not marked alive.
  if ((!clu_node_alive(src) && kind > MSG_BARR_OUT) || wg >= (msg_gate_num < 1 ? 1 : msg_gate_num)) {
    free_udp_buff(b);
    return;
  }
  RecvWin *w = recv_win(src, wg);
  if (!w) {
    free_udp_buff(b);
    return;
  }
  uint64_t now = udp_tick();
  MutexLock g(w->mu);
  uint32_t v = b->head.seq;
  // Already delivered, so the sender has probably missed an acknowledgement; the slip answers it
  // and the copy is dropped.
  if (!seq_after(v, w->delivered)) {
    total_discard_num.fetch_add(1, std::memory_order_relaxed);
    send_slip(src, wg, w, SLIP_DISCARD, now);
    g.unlock();
    free_udp_buff(b);
    return;
  }
  if (v - w->delivered > WIN_MAX) {
    xmsg_printf("MsgSnErr(%d %d %d %d %d)\r\n", (int)src, kind, (int)w->delivered, (int)w->highest, (int)v);
    fflush(stdout);
    g.unlock();
    free_udp_buff(b);
    return;
  }
  uint32_t idx = v & WIN_MASK;
  if (complete(b)) {
    if (w->slot[idx]) {
      total_discard_num.fetch_add(1, std::memory_order_relaxed);
      g.unlock();
      free_udp_buff(b);
      return;
    }
    b->next_frag = nullptr;
    w->slot[idx] = b;
  } else if (!gather(w->slot[idx], b)) {
    total_discard_num.fetch_add(1, std::memory_order_relaxed);
    g.unlock();
    free_udp_buff(b);
    return;
  }
  MsgBuff *front = w->slot[idx];
  // Fragments are still missing, or gather emptied the slot; either way there is nothing to
  // deliver yet.
  if (!front || !complete(front)) return;
  w->arr_tick[idx] = now;
  w->attempt[idx] = front->head.attempt;
  if (seq_after(v, w->highest)) w->highest = v;
  // Out of order: with 4 delivered, number 6 stays in its slot. When 5 arrives, the loop below
  // delivers 5 and then 6.
  if (v != w->delivered + 1) return;
  for (;;) {
    uint32_t next = w->delivered + 1;
    uint32_t at = next & WIN_MASK;
    MsgBuff *m = w->slot[at];
    if (!m || !complete(m)) break;
    // The slot is emptied and the count moved on before the handler runs, because the handler
    // takes the buffer over.
    w->slot[at] = nullptr;
    w->delivered = next;
    w->dlv_pub.store(next, std::memory_order_relaxed);
    w->dlv_tick = now;
    deliver_one(m);
    // A long run is acknowledged at every 32nd number; the remainder waits for udp_win_ack_due.
    if (next % 32 == 0) send_slip(src, wg, w, SLIP_ACK, now);
  }
}

void udp_win_recv(int, MsgBuff *b) {
  win_recv(b);
  // win_recv has released its window lock by now, so the resets put off during delivery can take
  // the locks they need.
  while (!t_dead_later.empty()) {
    uint16_t node = t_dead_later.back();
    t_dead_later.pop_back();
    udp_on_node_dead(node);
  }
}

void on_msg_slip(MsgBuff *b) {
  if (b->head.len < SLIP_SIZE) return;
  uint16_t src = b->head.src;
  int wg = b->head.gate & 0x0F;
  // Keeps a slip from a node without windows from creating them.
  if (!wins_made(src)) return;
  SendWin *w = send_win(src, wg);
  if (!w) return;
  uint64_t t0 = udp_tick();
  uint32_t from = msg_get<uint32_t>(b, SLIP_FROM_OFF);
  uint32_t through = msg_get<uint32_t>(b, SLIP_THROUGH_OFF);
  WinWaiter *woken;
  {
    MutexLock g(w->mu);
    // A slip that acknowledges numbers never given out is not about this
    // window's messages (a window reset on one side only): ignored.
    if (seq_after(from, w->seq) || seq_after(through, w->seq)) return;
    // Makes up for a lost slip. If the sender stands at 10 and a slip has from 14 and through 17,
    // 11 to 14 are released here without samples, and the echoed values then line up with 15 to
    // 17.
    if (seq_after(from, w->acked)) {
      for (uint32_t num = w->acked + 1; num != from + 1; ++num) {
        uint32_t idx = num & WIN_MASK;
        if (MsgBuff *m = w->slot[idx]) {
          w->slot[idx] = nullptr;
          release(m);
        }
      }
      w->acked = from;
    }
    if (seq_after(through, w->acked)) {
      uint32_t j = 0;
      for (uint32_t num = w->acked + 1; num != through + 1; ++num, ++j) {
        uint32_t idx = num & WIN_MASK;
        MsgBuff *m = w->slot[idx];
        if (!m) continue;
        // An equal attempt number shows which transmission the slip answers; otherwise the time
        // could be measured from the wrong send.
        if (j <= 31 && (j & 1) && b->msg()[SLIP_ATTEMPT_OFF + j] == (m->attempts & 0x7F))
          rtt_sample(w, num, t0, w->send_tick[idx], b->msg()[SLIP_DELAY_OFF + j]);
        w->slot[idx] = nullptr;
        release(m);
      }
      w->acked = through;
    }
    int sel = b->msg()[SLIP_SEL_NUM_OFF];
    if (sel > SLIP_SEL_MAX) sel = SLIP_SEL_MAX;
    for (int j = 0; j < sel; ++j) {
      uint32_t num = w->acked + 1 + (uint32_t)j;
      if (seq_after(num, w->seq)) break;
      uint32_t idx = num & WIN_MASK;
      MsgBuff *m = w->slot[idx];
      if (!m) continue;
      // Two bits per number, four numbers to a byte: j = 5 reads byte 1 shifted right by 2. Bit 1
      // releases the message, bit 2 asks for it again.
      uint8_t bits = b->msg()[SLIP_SEL_OFF + j / 4] >> (2 * (j % 4));
      if (bits & 1) {
        // Leaves a hole without moving acked, which is why the loops over slots skip empty ones.
        w->slot[idx] = nullptr;
        release(m);
      } else if ((bits & 2) && !m->in_flight.load(std::memory_order_acquire)) {
        resend_slot(w, wg, idx, t0);
        total_req_resend_num.fetch_add(1, std::memory_order_relaxed);
      }
    }
    w->acked_pub.store(w->acked, std::memory_order_relaxed);
    // The list is detached under the lock but woken after it, as the woken threads take the same
    // lock at once.
    woken = w->wait_head;
    w->wait_head = w->wait_tail = nullptr;
  }
  wake_waiters(woken);
}

void udp_win_ack_due(uint16_t node, int gate, uint64_t now) {
  RecvWin *w = recv_win(node, gate);
  // An unlocked glance at the published copies; a stale value only delays the slip to a later
  // call, and the real test follows under the lock.
  if (!w || w->dlv_pub.load(std::memory_order_relaxed) == w->ack_pub.load(std::memory_order_relaxed)) return;
  MutexLock g(w->mu);
  if (w->acked != w->delivered && now - w->ack_tick >= 2) send_slip(node, gate, w, SLIP_ACK, now);
}

void udp_win_resend_due(uint16_t node, int gate, uint64_t now) {
  SendWin *w = send_win(node, gate);
  if (!w || w->seq_pub.load(std::memory_order_relaxed) == w->acked_pub.load(std::memory_order_relaxed)) return;
  MutexLock g(w->mu);
  uint32_t pending = w->seq - w->acked;
  if (pending > (uint32_t)SLIP_ACKS) pending = SLIP_ACKS;
  for (uint32_t k = 0; k < pending; ++k) {
    uint32_t idx = (w->acked + 1 + k) & WIN_MASK;
    MsgBuff *m = w->slot[idx];
    // Due only once more than the timeout has passed: sent at tick 100 with a timeout of 30, it
    // goes again from tick 131.
    if (!m || w->send_tick[idx] + w->tmo[idx] >= now || m->in_flight.load(std::memory_order_acquire)) continue;
    resend_slot(w, gate, idx, now);
    total_resend_num.fetch_add(1, std::memory_order_relaxed);
  }
}

namespace {

// Waiting posters are released as well; they look at the node's state again and drop their buffer
// if it is dead.
void reset_send(SendWin *w) {
  WinWaiter *woken;
  {
    MutexLock g(w->mu);
    woken = w->wait_head;
    w->wait_head = w->wait_tail = nullptr;
    for (uint32_t i = 0; i < WIN_SLOTS; ++i) {
      if (MsgBuff *m = w->slot[i]) {
        w->slot[i] = nullptr;
        free_udp_buff(m);
      }
      w->send_tick[i] = 0;
      w->tmo[i] = 0;
    }
    w->seq = w->acked = 0;
    w->seq_pub.store(0, std::memory_order_relaxed);
    w->acked_pub.store(0, std::memory_order_relaxed);
    w->srtt8 = w->mdev4 = w->mdev_max = w->rttvar = w->rtt_seq = 0;
    w->win_size = WIN_AFTER_DEATH;
    w->rto = RTO_MAX;
  }
  wake_waiters(woken);
}

// Must go together with reset_send: both directions restart at 0, and undelivered messages,
// complete or partial, are freed.
void reset_recv(RecvWin *w) {
  MutexLock g(w->mu);
  w->highest = w->delivered = w->acked = 0;
  w->dlv_pub.store(0, std::memory_order_relaxed);
  w->ack_pub.store(0, std::memory_order_relaxed);
  w->ack_tick = w->dlv_tick = 0;
  for (uint32_t i = 0; i < WIN_SLOTS; ++i) {
    if (MsgBuff *m = w->slot[i]) {
      w->slot[i] = nullptr;
      free_udp_buff(m);
    }
    w->arr_tick[i] = 0;
    w->attempt[i] = 0;
  }
}

}  // namespace

void udp_on_node_dead(uint16_t node) {
  // This thread holds a window lock during delivery, so the node is only noted here and
  // udp_win_recv resets it afterwards.
  if (t_delivering) {
    t_dead_later.push_back(node);
    return;
  }
  if (node == 0 || !wins_made(node)) return;
  NodeWins *nw = node_wins[node].load(std::memory_order_acquire);
  for (int g2 = 0; g2 < nw->gates; ++g2) {
    reset_send(&nw->send[g2]);
    reset_recv(&nw->recv[g2]);
  }
}

void udp_wins_reset_all() {
  udp_forget_runs();
  for (int n = 1; n < NODE_TAB; ++n) {
    NodeWins *nw = node_wins[n].load(std::memory_order_acquire);
    if (!nw) continue;
    for (int g2 = 0; g2 < nw->gates; ++g2) {
      reset_send(&nw->send[g2]);
      reset_recv(&nw->recv[g2]);
      MutexLock g(nw->send[g2].mu);
      // reset_send leaves the size at WIN_AFTER_DEATH; this puts the configured size back.
      init_send(nw->send[g2]);
    }
  }
}
