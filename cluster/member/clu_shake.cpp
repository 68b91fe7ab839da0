// The handshake of a starting node and its answer, shake acks, node-state
// notices and their broadcast (see member.h).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/setup.h"   // node_dead_delay
#include "base/xmsg.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/recover/xrepair.h"

std::atomic<int32_t> tmp_clu_stage{0};
std::atomic<uint32_t> shake_version{SHAKE_VERSION};
// Time of the first admission on the steady clock; 0 means not admitted yet.
std::atomic<int64_t> member_since_ms{0};

namespace {

// Message lengths, with fields starting at offset 24. An ack is 24 plus a 4-byte stage, 28 in all.
// Handlers drop anything shorter before reading fields.
constexpr uint32_t SHAKE_LEN = 48;
constexpr uint32_t ACK_LEN = 28;
constexpr uint32_t STAT_LEN = 48;

// Carries the repair flag at offset 24 and the version at 28, which on_msg_handshake reads back
// from the same places.
void post_handshake(int to) {
  if (to <= 0 || to == my_node_id || !clu_node(to)) return;
  MsgBuff *b = member_msg(MSG_HAND_SHAKE, SHAKE_LEN);
  b->msg()[24] = g_b_repair.load() ? 1 : 0;
  msg_set<uint32_t>(b, 28, shake_version.load());
  udp_post_msg((uint16_t)to, b);
}

void post_ack(uint16_t to, int32_t stage) {
  MsgBuff *b = member_msg(MSG_SHAKE_ACK, ACK_LEN);
  msg_set<int32_t>(b, 24, stage);
  udp_post_msg(to, b);
}

[[noreturn]] void shake_failed() {
  xmsg_printf("\rHandshake failed,database version not matched\r");
  fflush(stdout);
  reg_sys_event("HANDSHAKE", "SYSTEM", "", "Handshake failed,database version not matched");
  sys_exit(3);
}

void print(const char *text) {
  xmsg_printf("%s", text);
  fflush(stdout);
}

// getch runs only when a key is waiting, so a round never blocks on the console. A key that
// doesn't match is used up.
bool key_pressed(int key) { return kbhit() && getch() == key; }

// The masters of group 0 and which of them this node is.
uint16_t grp0_first() { return master_grp_num > 0 && masters ? masters[0].first : 0; }
uint16_t grp0_second() { return master_grp_num > 0 && masters ? masters[0].second : 0; }

// Changes one bit atomically, leaving flags set by other threads at the same time intact.
void set_flag(uint16_t id, uint32_t bit, bool on) {
  CluNode *n = clu_node(id);
  if (!n) return;
  if (on)
    n->flags.fetch_or(bit);
  else
    n->flags.fetch_and(~bit);
}

bool standby(uint16_t id) {
  const CluNode *n = clu_node(id);
  return n && (n->flags.load() & NODE_STANDBY);
}

// The round of group 0's masters; true when the handshake is over.
bool master_round(int round, const char *ok_text) {
  // Once an answer has set the stage, the mirror is not asked again.
  if (tmp_clu_stage.load() == 0 && mirror_nid > 0) post_handshake(mirror_nid);
  sleep(1);
  int st = tmp_clu_stage.load();
  // A standby can't finish by itself: it waits for its mirror's ack, or for the operator to make
  // it the major master.
  if (standby((uint16_t)my_node_id)) {
    if (st > 0) {
      clu_proc_stage.store(st);
      print(ok_text);
      return true;
    }
    if (st < 0) shake_failed();
    if (round >= 5) {
      print("\rHandshaking...,press 'a' to major master mode    ");
      print("\r");
      if (key_pressed('a')) {
        // The takeover: this node gives itself stage 1, marks its mirror standby and invalid, and
        // drops its own standby flag. It returns false, so the next round goes on below as the
        // acting master and waits for the other nodes.
        tmp_clu_stage.store(1);
        clu_proc_stage.store(1);
        if (mirror_nid > 0) {
          set_flag((uint16_t)mirror_nid, NODE_STANDBY, true);
          clu_node(mirror_nid)->state.store(NODE_INVALID);
        }
        set_flag((uint16_t)my_node_id, NODE_STANDBY, false);
      }
    }
    return false;
  }
  if (st < 0) shake_failed();
  int alive = 0, unseen = 0;
  for (int id = 1; id <= clu_node_num; ++id) {
    const CluNode *n = clu_node(id);
    if (!n || n->id == 0) continue;
    uint8_t s = n->state.load();
    // A dead or invalid node is neither alive nor unseen, so it doesn't hold up the start. With
    // four nodes, this one, two alive and one invalid, the count is 3 alive and 0 unseen, and the
    // handshake ends.
    if (s == NODE_ALIVE || id == my_node_id) ++alive;
    if (s == NODE_UNSEEN && id != my_node_id) ++unseen;
  }
  char buf[128];
  if (unseen == 0) {
    snprintf(buf, sizeof buf, "\rHandshake ok,%d nodes detected                       \r\n", alive);
    print(buf);
    return true;
  }
  snprintf(buf, sizeof buf, "\rHandshaking...%d nodes detected,press 'x' to break ", alive);
  print(buf);
  print("\r");
  // The operator may start without the unseen nodes.
  if (key_pressed('x')) {
    snprintf(buf, sizeof buf, "\rHandshake ok,%d nodes detected                       \r\n", alive);
    print(buf);
    return true;
  }
  return false;
}

// The cluster has recovered from this node's death: its transactions there
// are settled and its windows reset, so it cannot go on as a member. It
// ends as after a crash (the watchdog starts it again, and it joins anew).
[[noreturn]] void leave_written_off(uint16_t src) {
  printf("\r\nNode %d was declared dead by node %d, restarting.\r\n", my_node_id, (int)src);
  fflush(stdout);
  reg_sys_trace("CLU_EVENT", "node(%d) declared dead by node(%d), restarting", my_node_id, (int)src);
  reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d was declared dead by node %d.", my_node_id, (int)src);
  sys_exit(1);
}

}  // namespace

MsgBuff *member_msg(uint8_t kind, uint32_t len) {
  MsgBuff *b = alloc_udp_lbuff(-1);
  memset(b->msg(), 0, len);
  b->head.kind = kind;
  b->head.len = len;
  return b;
}

bool i_am_act_master() { return clu_acting_master(0) == my_node_id; }

// Node 0 is ruled out first, because the group lookups give 0 when there is no master table.
bool is_grp0_master(uint16_t node) { return node != 0 && (node == grp0_first() || node == grp0_second()); }

// Runs one round a second, up to max_shake_time of them. Masters of group 0 use master_round;
// other nodes ask until an ack sets the stage. A positive stage is taken over, a negative one ends
// the process, and running out of rounds returns with clu_proc_stage as it was.
void shake_rounds(const char *start_text, const char *ok_text) {
  print(start_text);
  print("\r");
  if (CluNode *me = clu_node(my_node_id)) me->state.store(NODE_ALIVE);
  bool grp0 = is_grp0_master((uint16_t)my_node_id);
  for (int round = 0; round < max_shake_time; ++round) {
    if (grp0) {
      if (master_round(round, ok_text)) return;
      continue;
    }
    if (tmp_clu_stage.load() == 0) {
      // Both masters are asked, since this node can't know which one is acting; the other ignores
      // the request.
      post_handshake(grp0_first());
      post_handshake(grp0_second());
    }
    sleep(1);
    int st = tmp_clu_stage.load();
    if (st > 0) {
      clu_proc_stage.store(st);
      print(ok_text);
      return;
    }
    if (st < 0) shake_failed();
  }
}

void udp_handshake() { shake_rounds("Handshaking...", "\rHandshake ok\r"); }

void on_msg_handshake(MsgBuff *b) {
  if (b->head.len < SHAKE_LEN) return;
  // No answer is sent here, so the starting node's stage stays 0 and it asks again a second later.
  // This holds admissions back during a fault or a recovery.
  if (!i_am_act_master() || cluster_fault_level.load() != 0 || deading_num.load() != 0) return;
  uint16_t src = b->head.src;
  CluNode *n = clu_node(src);
  if (!n || n->id == 0 || src == (uint16_t)my_node_id) return;
  if (msg_get<uint32_t>(b, 28) != SHAKE_VERSION) {
    // The refusal makes the starting node end itself in shake_failed.
    post_ack(src, -1);
    return;
  }
  // The stage as it was on arrival: above 1 the cluster is running, below 2 it is still forming.
  // The tests further down depend on this old value.
  int s = clu_proc_stage.load();
  if (s < 2) clu_proc_stage.store(1);
  uint8_t was = n->state.load();
  // In a running cluster, a node still held alive or dead must wait until its recovery has moved
  // it to another state. Admitting it earlier would mix its new run with the clean-up of the old
  // one.
  if (s > 1 && (was == NODE_ALIVE || was == NODE_DEAD)) return;
  reg_sys_trace("HANDSHAKE", "recv node(%d) handshake msg", (int)src);
  // Silence is cleared before the state turns alive; otherwise the maintenance thread could see an
  // alive node with its old count and declare it lost at once.
  n->hb_silence.store(0, std::memory_order_relaxed);
  for (int g = 0; g < msg_gate_num; ++g) {
    n->gates[g].silence.store(0, std::memory_order_relaxed);
    n->gates[g].alive.store(1, std::memory_order_relaxed);
  }
  n->state.store(NODE_ALIVE);
  n->join_time.store(get_sys_time());
  n->repair.store(b->msg()[24]);
  post_ack(src, clu_proc_stage.load());
  if (s > 1 && was != NODE_ALIVE) {
    // Only a running cluster is told about the newcomer. An error up to level 3 is swallowed and
    // the setups are still saved; a higher one goes to the caller.
    try {
      rmc_notify_node_join(src);
    } catch (ZMEx &e) {
      if (e.level > 3) throw;
    }
    save_cluster_setups();
  }
}

void tell_written_off(uint16_t node) { post_ack(node, SHAKE_WRITTEN_OFF); }

int64_t member_now_ms() {
  // The steady clock doesn't move when the system time is set, so the waiting time in
  // written_off_by holds.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void note_admitted() {
  int64_t none = 0;
  // Only the first admission is kept; a repeated ack doesn't restart the time.
  member_since_ms.compare_exchange_strong(none, member_now_ms());
}

// Accepts a written-off notice only from a master that watches this node, and only node_dead_delay
// seconds after admission. With a delay of 10, notices in the first 10,000 ms are ignored, as they
// may concern this node's earlier run.
bool written_off_by(uint16_t src) {
  const CluNode *n = clu_node(src);
  if (!n || !(n->flags.load() & NODE_MASTER) || !watches_node(src, (uint16_t)my_node_id)) return false;
  const int64_t since = member_since_ms.load();
  return since != 0 && member_now_ms() - since >= (int64_t)node_dead_delay * 1000;
}

void on_msg_shake_ack(MsgBuff *b) {
  if (b->head.len < ACK_LEN) return;
  uint16_t src = b->head.src;
  CluNode *n = clu_node(src);
  if (!n || n->id == 0) return;
  int32_t st = msg_get<int32_t>(b, 24);
  if (st == SHAKE_WRITTEN_OFF) {
    // Outside the handshake: the stage it waits for is left alone.
    if (written_off_by(src)) leave_written_off(src);
    return;
  }
  tmp_clu_stage.store(st);
  if (st < 0) return;
  if (st > 0) note_admitted();
  n->state.store(NODE_ALIVE);
  // An ack from the second master of group 0 means that it is the acting one, so the first is
  // marked standby.
  if (src == grp0_second() && grp0_first() != 0) {
    set_flag(src, NODE_STANDBY, false);
    set_flag(grp0_first(), NODE_STANDBY, true);
  }
  CluNode *me = clu_node(my_node_id);
  uint32_t fl = me ? me->flags.load() : 0;
  // A stage above 1 means the cluster was already running without this node, so a master that
  // starts with its configured acting role yields it to its mirror. The flags are read after the
  // swap above, so a first master already made standby there is passed over.
  if ((fl & NODE_MASTER) && !(fl & NODE_STANDBY) && st > 1 && mirror_nid > 0) {
    set_flag((uint16_t)my_node_id, NODE_STANDBY, true);
    set_flag((uint16_t)mirror_nid, NODE_STANDBY, false);
  }
}

void on_msg_stat_notify(MsgBuff *b) {
  if (b->head.len < STAT_LEN || !is_grp0_master(b->head.src)) return;
  uint32_t node = msg_get<uint32_t>(b, 24);
  uint32_t state = msg_get<uint32_t>(b, 28);
  CluNode *n = clu_node((int)node);
  if (!n || n->id == 0 || node == (uint32_t)my_node_id) return;
  uint8_t st = n->state.load();
  if (state == NODE_DEAD) {
    // Only the step from alive to dead counts, so a repeated notice can't raise deading_num twice.
    if (st != NODE_ALIVE) return;
    deading_num.fetch_add(1);
    n->state.store(NODE_DEAD);
    if (clu_protocol != CLU_IB) udp_on_node_dead((uint16_t)node);
    return;
  }
  if (state == NODE_INVALID) {
    // An alive node is recovered here as well, which covers a missed dead notice. A node in
    // another state has nothing to recover and is only marked.
    if (st == NODE_ALIVE || st == NODE_DEAD)
      on_node_dead((uint16_t)node);
    else
      n->state.store(NODE_INVALID);
  }
}

void broadcast_node_state_msg(uint16_t node, int state) {
  for (int id = 1; id <= clu_node_num; ++id) {
    if (id == my_node_id || id == node || !clu_node_alive(id)) continue;
    // Each receiver gets its own buffer, as posting hands it to the transport.
    MsgBuff *b = member_msg(MSG_STAT_NOT, STAT_LEN);
    msg_set<uint32_t>(b, 24, node);
    msg_set<uint32_t>(b, 28, (uint32_t)state);
    udp_post_msg((uint16_t)id, b);
  }
}
