// Gate upkeep, heartbeats, the fault-level rules, the cluster maintenance
// thread and the lost-node queue (see member.h).
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/msg/ib_net.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/udp_net.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/setup.h"   // node_dead_delay
#include "base/mutex.h"
#include "base/thd.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"

namespace {

// The silence counters are 16-bit and stop rising at this value, so a node that is off for days
// can't wrap its count to a negative one. A limit compared with them has to stay below 1000 to be
// exceeded.
constexpr int16_t SILENCE_CAP = 1000;

void raise_silence(std::atomic<int16_t> &c) {
  int16_t v = c.load(std::memory_order_relaxed);
  if (v < SILENCE_CAP) c.store((int16_t)(v + 1), std::memory_order_relaxed);
}

// True once this node is a working member; before that it neither answers detection nor watches
// others.
bool joined() { return my_proc_stage.load() > 0; }

// Asks on each gate, even one marked dead, because an answer over a single gate is enough to clear
// the node's silence.
void detect_on_every_gate(uint16_t node) {
  for (int g = 0; g < msg_gate_num; ++g) send_ctl(node, g, MSG_LIVE_ASK);
}

void sleep_ms(int ms) { usleep((useconds_t)ms * 1000); }

// Marks `node` dead after its silence and hands it to the lost-node queue.
void declare_lost(uint16_t node, bool standby) {
  CluNode *n = clu_node(node);
  // Raised before the state changes: on_msg_handshake admits nobody while this is non-zero, so no
  // node can slip in between the death and its recovery.
  deading_num.fetch_add(1);
  n->hb_silence.store(0, std::memory_order_relaxed);
  // The fault rules below read the states, so the dead node must be marked first to count as lost.
  n->state.store(NODE_DEAD);
  if (standby)
    ajust_spare_fault_level();
  else
    ajust_master_fault_level();
  report_node_lost(node);
}

// The lost-node queue.
struct LostEnt {
  // Entries are made by report_node_lost and deleted by the lost-node thread once unlinked. Head
  // and tail are null together when the queue is empty.
  LostEnt *next;
  uint16_t node;
};
Mutex lost_node_spin = {PTHREAD_MUTEX_INITIALIZER};
LostEnt *events_head GUARDED_BY(lost_node_spin) = nullptr;
LostEnt *events_tail GUARDED_BY(lost_node_spin) = nullptr;
sem_t lost_node_sema;
std::atomic<bool> lost_ready{false};

}  // namespace

// Sends a message that is only a head. On IB the buffer is filled by hand and freed here after the
// send; otherwise the UDP layer builds it.
void send_ctl(uint16_t node, int gate, uint8_t kind) {
  if (clu_protocol == CLU_IB) {
    MsgBuff *b = alloc_udp_sbuff(gate);
    memset(b->msg(), 0, MSG_HEAD_SIZE);
    b->head.kind = kind;
    b->head.len = MSG_HEAD_SIZE;
    b->head.frag_cnt = 1;
    b->head.dst = node;
    b->head.src = (uint16_t)my_node_id;
    // The gate goes in both halves of the byte, so gate 2 gives 0x22. Receivers take the upper
    // half as the gate to answer on.
    b->head.gate = (uint8_t)(gate << 4 | gate);
    ib_send_ctl(gate, b);
    free_udp_buff(b);
    return;
  }
  udp_send_ctl(node, gate, kind);
}

void ask_port_alive(uint16_t node, int gate) { send_ctl(node, gate, MSG_PORT_DET); }

// Adds one to the silence of every gate of every other defined node. From the second silent pass
// the gate is probed, and at node_dead_delay it is marked dead. Probing goes on after that, which
// is how a repaired gate comes back through gate_heard.
void maint_udp_gates() {
  int delay = node_dead_delay;
  for (int id = 1; id <= clu_node_num; ++id) {
    CluNode *n = clu_node(id);
    if (id == my_node_id || !n || n->id == 0) continue;
    for (int g = 0; g < msg_gate_num; ++g) {
      CluGate &gt = n->gates[g];
      int16_t s = gt.silence.load(std::memory_order_relaxed);
      // The local copy is raised too, so both tests below use the new count.
      if (s < SILENCE_CAP) gt.silence.store(++s, std::memory_order_relaxed);
      if (s > 1 || s >= SILENCE_CAP) ask_port_alive((uint16_t)id, g);
      if (s >= delay) gt.alive.store(0, std::memory_order_relaxed);
    }
  }
}

namespace {

// Kinds 1 and 2 clear the carrying gate's silence and mark it alive.
void gate_heard(MsgBuff *b) {
  CluNode *n = clu_node(b->head.src);
  int g = b->head.gate >> 4;
  // Half a byte can name gates up to 15, so the number is checked before it indexes the table.
  if (!n || n->id == 0 || g >= msg_gate_num) return;
  n->gates[g].silence.store(0, std::memory_order_relaxed);
  n->gates[g].alive.store(1, std::memory_order_relaxed);
}

}  // namespace

// Answers whether or not this node has joined, since it tells about the link and not about
// membership.
void on_msg_port_detect(MsgBuff *b) {
  gate_heard(b);
  if (!clu_node(b->head.src)) return;
  send_ctl(b->head.src, b->head.gate >> 4, MSG_PORT_RES);
  if (answers_written_off(b->head.src, false)) tell_written_off(b->head.src);
}

void on_msg_port_res(MsgBuff *b) {
  gate_heard(b);
  if (answers_written_off(b->head.src, false)) tell_written_off(b->head.src);
}

// A node that has not joined stays silent, so its silence keeps growing at the master that asks.
// The answer is the same kind as an unasked heartbeat.
void on_msg_heart_detect(MsgBuff *b) {
  if (!joined()) return;
  send_ctl(b->head.src, b->head.gate >> 4, MSG_LIVE_NOT);
}

void on_msg_heart_beat(MsgBuff *b) {
  const uint16_t src = b->head.src;
  CluNode *n = clu_node(src);
  if (!n || n->id == 0) return;
  // Only the silence is cleared. A node held dead stays dead here; the handshake is what makes it
  // alive again.
  n->hb_silence.store(0, std::memory_order_relaxed);
  // Only a joined node sends heartbeats, and a node that starts again is
  // alive from its handshake on: one from a node held dead comes from a
  // process stalled past its death, which still holds every node alive.
  if (answers_written_off(src, true)) tell_written_off(src);
}

// Decides whether this node should tell the sender that it was declared dead. It must be a joined
// master holding the sender dead or invalid. For a heartbeat it must also be a watcher of that
// node, and for port traffic the acting master of group 0.
bool answers_written_off(uint16_t src, bool heartbeat) {
  const CluNode *n = clu_node(src);
  if (!n || n->id == 0 || src == (uint16_t)my_node_id) return false;
  const uint8_t st = n->state.load();
  if (st != NODE_DEAD && st != NODE_INVALID) return false;
  const CluNode *me = clu_node(my_node_id);
  if (!joined() || !me || !(me->flags.load() & NODE_MASTER)) return false;
  return heartbeat ? watches_node((uint16_t)my_node_id, src) : i_am_act_master();
}

void ajust_master_fault_level() {
  // With two nodes, losing the single other one would always look like losing all, so the rule
  // starts at three.
  if (cluster_fault_level.load() != 0 || clu_node_num <= 2) return;
  int delay = node_dead_delay;
  int others = 0, lost = 0;
  for (int id = 1; id <= clu_node_num; ++id) {
    CluNode *n = clu_node(id);
    if (id == my_node_id || !n || n->id == 0) continue;
    ++others;
    // Half the limit is enough here: when this node is cut off, the others fall silent together
    // but are declared one at a time. With a delay of 10, a silence of 6 already counts as lost.
    if (n->hb_silence.load(std::memory_order_relaxed) > delay / 2 || n->state.load() != NODE_ALIVE) ++lost;
  }
  if (others > 0 && lost == others) {
    cluster_fault_level.store(1);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Cluster fault level %d.", 1);
  }
}

// Run by a standby after its mirror's death, to learn whether it is itself cut off. Each alive
// node's silence is raised by one and probed four times over 120 ms; a heartbeat meanwhile sets it
// to 0, which counts as reachable. Otherwise the raise is taken back, and if nobody answered the
// fault level becomes 1.
void ajust_spare_fault_level() {
  if (cluster_fault_level.load() != 0) return;
  int reachable = 0;
  for (int id = 1; id <= clu_node_num; ++id) {
    CluNode *n = clu_node(id);
    if (id == my_node_id || !n || n->id == 0) continue;
    if (n->state.load() != NODE_ALIVE) continue;
    raise_silence(n->hb_silence);
    detect_on_every_gate((uint16_t)id);
    sleep_ms(10);
    detect_on_every_gate((uint16_t)id);
    sleep_ms(100);
    detect_on_every_gate((uint16_t)id);
    sleep_ms(10);
    detect_on_every_gate((uint16_t)id);
    int16_t s = n->hb_silence.load(std::memory_order_relaxed);
    if (s > 0) {
      n->hb_silence.store((int16_t)(s - 1), std::memory_order_relaxed);
      continue;
    }
    ++reachable;
  }
  if (reachable == 0) {
    cluster_fault_level.store(1);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Cluster fault level %d.", 1);
  }
}

namespace {

// One node watched by a master: detection while silent, loss past the limit.
void watch(uint16_t id, int limit, bool standby) {
  CluNode *n = clu_node(id);
  raise_silence(n->hb_silence);
  int16_t s = n->hb_silence.load(std::memory_order_relaxed);
  bool alive = n->state.load() == NODE_ALIVE;
  if (s > 1 && alive) {
    detect_on_every_gate(id);
    sleep_ms(10);
    detect_on_every_gate(id);
  }
  // The count was read before the probes, so an answer to them takes effect at the next check.
  // With a limit of 10 the loss comes at count 11, about 22 passes, as checks run every second
  // pass.
  if (s > limit && alive) declare_lost(id, standby);
}

void heart_beat_to(int id) {
  if (id <= 0 || id == my_node_id) return;
  // With no gate alive, no heartbeat is sent until port detection revives one.
  int g = first_gate_of((uint16_t)id);
  if (g >= 0) send_ctl((uint16_t)id, g, MSG_LIVE_NOT);
}

}  // namespace

// Group 0's masters watch everyone, and a master of another group is watched by its own group.
// Other nodes are spread by number: with 3 groups, node 5 belongs to group (5 - 1) % 3 = 1.
// Heartbeats in clu_maint_once use the same formula, and the two must agree.
bool watches_node(uint16_t master, uint16_t node) {
  if (master == 0 || master_grp_num <= 0 || !masters) return false;
  auto in_grp = [&](int g) { return masters[g].first == master || masters[g].second == master; };
  if (in_grp(0)) return true;
  for (int g = 0; g < master_grp_num; ++g)
    if (masters[g].first == node || masters[g].second == node) return in_grp(g);
  return in_grp((node - 1) % master_grp_num);
}

int first_gate_of(uint16_t node) {
  const CluNode *n = clu_node(node);
  if (!n) return -1;
  for (int g = 0; g < msg_gate_num; ++g)
    if (n->gates[g].alive.load(std::memory_order_relaxed)) return g;
  return -1;
}

void clu_maint_once(int64_t k) {
  // Gate upkeep runs even before joining, since the handshake needs working gates.
  if (clu_protocol == CLU_IB)
    maint_ib_gates();
  else
    maint_udp_gates();
  if (!joined()) return;
  CluNode *me = clu_node(my_node_id);
  if (!me) return;
  uint32_t fl = me->flags.load();
  bool master = fl & NODE_MASTER;
  int delay = node_dead_delay;
  if (!master && master_grp_num > 0) {
    heart_beat_to(clu_acting_master((my_node_id - 1) % master_grp_num));
  }
  if (master && mirror_nid > 0) heart_beat_to(mirror_nid);
  if (k % 2 != 0) return;
  if (master && (fl & NODE_STANDBY)) {
    // The standby watches only its mirror, and five counts longer than an acting master would.
    if (mirror_nid > 0 && clu_node(mirror_nid)) watch((uint16_t)mirror_nid, delay + 5, true);
  } else if (master) {
    for (int id = 1; id <= clu_node_num; ++id) {
      CluNode *n = clu_node(id);
      if (id == my_node_id || !n || n->id == 0) continue;
      watch((uint16_t)id, delay, false);
    }
  }
}

void clu_maint_daem(Thd *thd) {
  int64_t k = 0;
  // Until the process ends: the shutdown barrier needs the cluster.
  for (;;) {
    ++k;
    // An error ends this pass only; the thread must keep running, or heartbeats would stop and
    // others would declare this node lost.
    try {
      clu_maint_once(k);
    } catch (ZMEx &) {
    }
    thd->loops.fetch_add(1, std::memory_order_relaxed);
    sleep_ms(1000);
  }
}

void init_clu_lost() {
  if (lost_ready.exchange(true)) return;
  sem_init(&lost_node_sema, 0, 0);
  make_node_lost_aux_thd();
}

void report_node_lost(uint16_t node) {
  if (clu_protocol == CLU_IB)
    ib_on_node_dead(node);
  else
    udp_on_node_dead(node);
  // The transport has been told already, on the caller's thread; the longer recovery work is left
  // to the queue.
  auto *e = new LostEnt{nullptr, node};
  {
    MutexLock g(lost_node_spin);
    if (events_tail)
      events_tail->next = e;
    else
      events_head = e;
    events_tail = e;
  }
  if (lost_ready.load()) sem_post(&lost_node_sema);
}

void clu_node_lost_daem(Thd *thd) {
  // Until the process ends: the shutdown barrier needs the cluster.
  for (;;) {
    thd->run_state.store(0, std::memory_order_relaxed);
    // The timeout has the queue looked at each second even without a post, which picks up entries
    // added before the semaphore was ready.
    thd_sem_wait_ms(&lost_node_sema, 1000);
    try {
      for (;;) {
        LostEnt *e;
        {
          // The lock covers only the unlinking, so new losses can be queued while report_node_dead
          // runs.
          MutexLock g(lost_node_spin);
          e = events_head;
          if (!e) break;
          events_head = e->next;
          if (!events_head) events_tail = nullptr;
        }
        thd->run_state.store(1, std::memory_order_relaxed);
        uint16_t node = e->node;
        delete e;
        report_node_dead(node);
      }
    } catch (ZMEx &) {
      // The rest of the round waits for the next one.
    }
  }
}
