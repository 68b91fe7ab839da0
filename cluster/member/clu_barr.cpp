// Barriers, halting the cluster, joining at start-up, the gather-node
// table and the registration of the membership handlers (see member.h).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/msg/ib_net.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/udp_post.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"

// Keeps the nodes in step at start-up and during recovery, and stops them together. At a barrier
// the other nodes send a token to the acting master, which waits until every live node has arrived
// and then returns each token as the release. The slots hold the arrivals on the acting master,
// the waiter table this node's own waiting threads. join_cluster uses barrier 1 to order the first
// start and finally fills the gather-node table. init_clu_member binds the message handlers and
// makes the slots that barriers need.
ModiSrv modi_srv_tab[2];
int32_t modi_node_num = 0;

namespace {

constexpr uint32_t BARR_LEN = 40;
constexpr uint32_t HALT_LEN = 28;

// Barrier slots: the token of the thread waiting at barrier n on node id.
std::atomic<uint64_t> *barr_thds[BARR_NUM];
int32_t barr_nodes = 0;

// This node's threads waiting for a release (kind 22), by token.
struct BarrWaiter {
  // 0 marks a free record; a waiting thread owns its record until it sets this back to 0.
  uint64_t token;
  Thd *thd;
  bool released;
};
constexpr int WAITER_MAX = 64;
Mutex waiters_mu = {PTHREAD_MUTEX_INITIALIZER};
BarrWaiter waiters[WAITER_MAX] GUARDED_BY(waiters_mu);
uint64_t token_seq GUARDED_BY(waiters_mu) = 0;

uint64_t new_token() REQUIRES(waiters_mu) {
  // Tokens are never addresses: a random start, then a counter.
  if (token_seq == 0) token_seq = std::random_device{}() | 1;
  // Setting the lowest bit makes the start nonzero, since 0 has to stay free to mean "not arrived"
  // in a slot and "free" in a record. A random 6 becomes 7, so the first token is 8.
  return ++token_seq;
}

std::atomic<uint64_t> &slot(int n, int id) { return barr_thds[n][id]; }

void post_barr(uint16_t to, uint8_t kind, uint64_t token, int n) {
  MsgBuff *b = member_msg(kind, BARR_LEN);
  msg_set<uint64_t>(b, 24, token);
  msg_set<int32_t>(b, 32, n);
  udp_post_msg(to, b);
}

bool all_arrived(int n) {
  // Absent and dead nodes are skipped, so a node that dies on its way to the barrier does not hold
  // up the rest. The second bound keeps the index inside the slot arrays, which init_clu_barr
  // sizes once.
  for (int id = 1; id <= clu_node_num && id <= barr_nodes; ++id) {
    const CluNode *nd = clu_node(id);
    if (!nd || nd->id == 0 || !clu_node_alive(id)) continue;
    if (slot(n, id).load() == 0) return false;
  }
  return true;
}

}  // namespace

void init_clu_barr() {
  if (barr_thds[0]) return;
  barr_nodes = max_node_num;
  // Node ids start at 1, so one element more than nodes is made: 8 nodes give indexes 0 to 8, with
  // 0 unused. The empty parentheses zero them, which reads as not arrived.
  for (int n = 0; n < BARR_NUM; ++n) barr_thds[n] = new std::atomic<uint64_t>[(size_t)barr_nodes + 1]();
}

void cluster_barrier(int n) {
  if (n < 0 || n >= BARR_NUM || !barr_thds[0] || clu_node_num <= 1) return;
  Thd *thd = curr_thd;
  int act = clu_acting_master(0);
  if (act == my_node_id) {
    slot(n, my_node_id).store(1);
    while (!all_arrived(n)) usleep(1000);
    slot(n, my_node_id).store(0);
    for (int id = 1; id <= clu_node_num && id <= barr_nodes; ++id) {
      if (id == my_node_id) continue;
      // The slot is emptied before the release goes out. A released node may come straight back to
      // the same barrier, as in join_cluster with barrier 1 on CLU_IB, and its new token must not
      // be wiped.
      uint64_t tok = slot(n, id).exchange(0);
      if (tok && clu_node_alive(id)) post_barr((uint16_t)id, MSG_BARR_OUT, tok, n);
    }
    return;
  }
  int at = -1;
  uint64_t tok;
  {
    MutexLock g(waiters_mu);
    for (int i = 0; i < WAITER_MAX; ++i)
      if (waiters[i].token == 0) {
        at = i;
        break;
      }
    if (at < 0) zm_raise2(ERROR, 64);
    tok = new_token();
    waiters[at] = {tok, thd, false};
  }
  // Sent only once the record is in the table, since the release could arrive at once and
  // on_msg_barr_out would find no match.
  post_barr((uint16_t)act, MSG_BARR_IN, tok, n);
  for (;;) {
    {
      MutexLock g(waiters_mu);
      if (waiters[at].released) {
        waiters[at] = {0, nullptr, false};
        // The release posted under this mutex; a wait that had just timed
        // out left that post behind, which would end the thread's next wait.
        if (thd) thd_sem_drain(&thd->sem);
        return;
      }
    }
    // The acting master may die while this node waits: the barrier then
    // starts again at the new one, which knows nothing of this arrival.
    if (clu_acting_master(0) != act) {
      {
        MutexLock g(waiters_mu);
        waiters[at] = {0, nullptr, false};
      }
      // With the old record freed, a late release carrying the old token matches nothing. The new
      // call looks up the acting master again and takes the master's branch if that is now this
      // node.
      cluster_barrier(n);
      return;
    }
    if (thd)
      thd_wait_until(thd, thd_deadline_ms(100));
    else
      usleep(1000);
  }
}

void on_msg_barr_in(MsgBuff *b) {
  if (b->head.len < BARR_LEN || !i_am_act_master()) return;
  int n = msg_get<int32_t>(b, 32);
  uint16_t src = b->head.src;
  uint64_t tok = msg_get<uint64_t>(b, 24);
  // src indexes the slot array and a zero token would read as not arrived, so both are checked
  // before the store.
  if (n < 0 || n >= BARR_NUM || src == 0 || src > barr_nodes || tok == 0 || !barr_thds[0]) return;
  slot(n, src).store(tok);
}

void on_msg_barr_out(MsgBuff *b) {
  if (b->head.len < BARR_LEN || b->head.src != (uint16_t)clu_acting_master(0)) return;
  uint64_t tok = msg_get<uint64_t>(b, 24);
  if (tok == 0) return;
  // The mutex is held through the wake, so the waiter cannot clear its record and leave while its
  // Thd is still being used here.
  MutexLock g(waiters_mu);
  for (BarrWaiter &w : waiters)
    if (w.token == tok && !w.released) {
      w.released = true;
      if (w.thd) {
        w.thd->wait_state.store(1, std::memory_order_relaxed);
        thd_wake(w.thd);
      }
      return;
    }
}

namespace {

void post_halt(uint16_t to, uint8_t kind, bool restart, bool flag2) {
  MsgBuff *b = member_msg(kind, HALT_LEN);
  b->msg()[24] = restart ? 1 : 0;
  b->msg()[25] = flag2 ? 1 : 0;
  udp_post_msg(to, b);
}

}  // namespace

void halt_cluster(bool restart, bool flag2) {
  int act = clu_acting_master(0);
  // Other nodes only ask; they exit when the acting master's order reaches them. Without a known
  // master (act not above 0) this node gives the orders itself.
  if (act != my_node_id && act > 0) {
    post_halt((uint16_t)act, MSG_HALT_REQ, restart, flag2);
    return;
  }
  for (int id = 1; id <= clu_node_num; ++id)
    if (id != my_node_id && clu_node_alive(id)) post_halt((uint16_t)id, MSG_HALT_ORD, restart, flag2);
  signal_exit(restart ? 1 : 3);
}

void on_msg_halt_notify(MsgBuff *b) {
  if (b->head.len < HALT_LEN) return;
  bool restart = b->msg()[24] != 0, flag2 = b->msg()[25] != 0;
  if (b->head.kind == MSG_HALT_REQ) {
    if (i_am_act_master()) halt_cluster(restart, flag2);
    return;
  }
  if (b->head.src != (uint16_t)clu_acting_master(0)) return;
  signal_exit(restart ? 1 : 3);
}

void build_modi_node_tab() {
  int n = 0;
  for (int id = 1; id <= clu_node_num; ++id) {
    const CluNode *nd = clu_node(id);
    if (nd && nd->id != 0 && (nd->flags.load() & NODE_GATHER)) ++n;
  }
  // Counted before filling, as modi_srv_tab has room for two entries.
  if (n > 2) {
    xmsg_printf("The number of gather nodes cannot be greater than %u.\r\n", 2u);
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "The number of gather nodes cannot be greater than %u.", 2u);
    sys_exit(3);
  }
  modi_node_num = 0;
  for (int id = 1; id <= clu_node_num; ++id) {
    const CluNode *nd = clu_node(id);
    if (nd && nd->id != 0 && (nd->flags.load() & NODE_GATHER))
      modi_srv_tab[modi_node_num++].set((uint16_t)id, clu_node_alive(id));
  }
}

void join_cluster() {
  if (clu_protocol == CLU_IB) {
    ib_connect_others();
    shake_rounds("Handsharking...", "\rHandshake ok                                               \r");
  } else {
    udp_handshake();
  }
  // Above 1 the cluster is already up: this node takes no part in start barriers and waits until
  // another thread raises its stage from 0.
  if (clu_proc_stage.load() > 1) {
    while (my_proc_stage.load() == 0 && !g_b_exiting) usleep(10000);
    xmsg_printf("Join cluster ok.\r");
    fflush(stdout);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d joined.", my_node_id);
  } else {
    bool act = i_am_act_master();
    if (act) {
      for (int id = 1; id <= clu_node_num; ++id) {
        CluNode *n = clu_node(id);
        if (n && n->id != 0 && n->state.load() == NODE_UNSEEN) n->state.store(NODE_INVALID);
      }
      clu_node(my_node_id)->join_time.store(get_sys_time());
    }
    cluster_barrier(1);
    if (act) {
      save_cluster_setups();
    } else if (poll_cluster_config_ready()) {
      xmsg_printf("Poll cluster configs....");
      fflush(stdout);
      poll_cluster_config();
      xmsg_printf(" ok\r");
      fflush(stdout);
    }
    if (clu_protocol == CLU_IB) {
      cluster_barrier(1);
      ib_cross_connect();
    }
    build_pe_tab();
    note_admitted();
    // Set once the PE table is built; the receiver that creates stores goes on waiting until stage
    // 2.
    my_proc_stage.store(1);
  }
  build_modi_node_tab();
}

namespace {

void on_dead_event(const SysEvent *ev) { on_node_dead((uint16_t)ev->op[0]); }
void stat_broadcast(int32_t node, int32_t state) { broadcast_node_state_msg((uint16_t)node, state); }

}  // namespace

void init_clu_member() {
  set_msg_on_fn(MSG_PORT_DET, on_msg_port_detect);
  set_msg_on_fn(MSG_PORT_RES, on_msg_port_res);
  set_msg_on_fn(MSG_LIVE_ASK, on_msg_heart_detect);
  set_msg_on_fn(MSG_LIVE_NOT, on_msg_heart_beat);
  set_msg_on_fn(MSG_SHAKE_ACK, on_msg_shake_ack);
  set_msg_task_fn(MSG_HAND_SHAKE, on_msg_handshake);
  set_msg_on_fn(MSG_STAT_NOT, on_msg_stat_notify);
  set_msg_task_fn(MSG_STAT_NOT, on_msg_stat_notify);
  set_msg_task_fn(MSG_HALT_REQ, on_msg_halt_notify);
  set_msg_task_fn(MSG_HALT_ORD, on_msg_halt_notify);
  set_msg_task_fn(MSG_BARR_IN, on_msg_barr_in);
  set_msg_task_fn(MSG_BARR_OUT, on_msg_barr_out);
  set_thd_body(THD_CLU_MAINT, clu_maint_daem);
  set_thd_body(THD_NODE_LOST, clu_node_lost_daem);
  set_event_handler(EV_NODE_DEAD, on_dead_event);
  set_node_state_broadcast(stat_broadcast);
  init_clu_barr();
  init_clu_poll();
}
