// Recovery after a node's death, its hooks, the periodic clean-up of calls
// towards dead nodes, and the console keys (see member.h).
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "cluster/call/rfc.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rmc.h"
#include "cluster/glock/glock.h"
#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/msg/ib_net.h"
#include "cluster/msg/udp_net.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "base/xmsg.h"
#include "runtime/log.h"
#include "runtime/task_pool.h"
#include "storage/door_fn.h"

// Brings the surviving nodes through the death of one node. on_node_dead marks the node dead,
// moves the master role if needed, stops new transactions while the stores are switched, then
// cleans up the locks and calls tied to the dead node. Barrier 2 separates the stages so that the
// nodes pass through them together, and the hooks given to set_node_dead_if do the work of other
// modules. node_dead_proc_aux repeats part of the clean-up, and two console helpers deal with
// single keys.
std::atomic<int32_t> node_dead_sleep_ms[3] = {2000, 5000, 2000};

namespace {

DoorFn<void (*)(bool)> enable_net_trans_fn;
DoorFn<void (*)()> sync_barrier_fn;
DoorFn<void (*)(uint16_t)> gstore_dead_fn, proxy_dead_fn, sync_dead_fn, eje_dead_fn, rnt_dead_fn,
    modi_dead_fn, trans_dead_fn;

void ev(const char *fmt, int a = 0, int b = 0) { reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", fmt, a, b); }

void barrier() { cluster_barrier(2); }

void call(DoorFn<void (*)(uint16_t)> &door, uint16_t d) {
  if (auto fn = door.get()) fn(d);
}

// Index 0 is the pause before the message clean-up, 1 the one after new transactions are stopped,
// 2 the one after they are allowed again. The defaults add up to 2 + 5 + 2 = 9 s per death. The
// value is read at each pause, so a change takes effect at the next one.
void nap(int which) { usleep((useconds_t)node_dead_sleep_ms[which].load() * 1000); }

// The other master of d's group, from the group table.
uint16_t partner_of(uint16_t d) {
  for (int g = 0; g < master_grp_num && masters; ++g) {
    if (masters[g].first == d) return masters[g].second;
    if (masters[g].second == d) return masters[g].first;
  }
  return 0;
}

}  // namespace

void set_node_dead_if(const NodeDeadIf &nif) {
  enable_net_trans_fn = nif.enable_net_trans;
  sync_barrier_fn = nif.sync_barrier;
  gstore_dead_fn = nif.gstore_on_node_dead;
  proxy_dead_fn = nif.mark_dead_proxy;
  sync_dead_fn = nif.sync_on_node_dead;
  eje_dead_fn = nif.eje_on_node_dead;
  rnt_dead_fn = nif.rnt_on_node_dead;
  modi_dead_fn = nif.modi_on_node_dead;
  trans_dead_fn = nif.trans_on_node_dead;
}

void on_node_dead(uint16_t d) {
  CluNode *n = clu_node(d);
  if (!n || n->id == 0) return;
  xmsg_printf("Node %d deaded.\r\n", (int)d);
  fflush(stdout);
  ev("Node %d deaded.", d);
  // Up to 100 waits of 50 ms, about 5 s, give the state notice time to set NODE_DEAD; after that
  // the state is set here regardless.
  for (int i = 0; i < 100 && n->state.load() != NODE_DEAD; ++i) {
    xmsg_printf("%s:msg stat notify(node sta dead) been processed first!!!\r\n", "on_node_dead");
    fflush(stdout);
    usleep(50000);
  }
  n->state.store(NODE_DEAD);
  ev("-------1 set sta_err.");
  if (n->flags.load() & NODE_STORE) {
    // Counting afresh after the state is set leaves d out, and stays right if another server has
    // died meanwhile.
    int alive = 0;
    for (int i = 0; i < stosrv_num; ++i)
      if (clu_node_alive(stosrvs[i])) ++alive;
    stosrv_rnum.store(alive);
  }
  uint32_t fl = n->flags.load();
  // A dead standby moves no role. When the active master dies, its partner loses the standby bit
  // and d gets it, so the two swap roles.
  if ((fl & NODE_MASTER) && !(fl & NODE_STANDBY)) {
    uint16_t p = partner_of(d);
    if (CluNode *pn = clu_node(p)) {
      pn->flags.fetch_and(~NODE_STANDBY);
      n->flags.fetch_or(NODE_STANDBY);
      xmsg_printf("Switch master from node %d to node %d.\r\n", (int)d, (int)p);
      fflush(stdout);
      reg_sys_event("CLU_EVENT", "SYSTEM", "Master", "Switch master from node %d to node %d.", (int)d, (int)p);
    }
  }
  ev("-------2 wait 2s.");
  nap(0);
  ev("-------3 msg op.");
  if (clu_protocol == CLU_IB)
    ib_on_node_dead(d);
  else
    udp_on_node_dead(d);
  ev("-------3 msg op end ,goto barrier.");
  barrier();
  ev("-------4 disable new trans wait 5s.");
  if (auto fn = enable_net_trans_fn.get()) fn(false);
  nap(1);
  ev("-------5 sync barrier.");
  if (auto fn = sync_barrier_fn.get()) fn();
  ev("-------5 sync barrie end ,goto barrier.");
  barrier();
  ev("-------6 store switch.");
  // The store switch lies between two barriers while new transactions are stopped: no live node
  // begins it before the others have finished the sync step, and none goes on before all have
  // switched.
  call(gstore_dead_fn, d);
  ev("-------6 store switch end ,goto barrier.");
  barrier();
  ev("-------7 sync barrier.");
  if (auto fn = sync_barrier_fn.get()) fn();
  ev("-------7 sync barrie end ,goto barrier.");
  barrier();
  ev("-------8 mark_dead_proxy.");
  call(proxy_dead_fn, d);
  ev("-------8 mark_dead_proxy end goto barrier.");
  barrier();
  ev("-------9 enable new trans wait 2s.");
  if (auto fn = enable_net_trans_fn.get()) fn(true);
  nap(2);
  ev("------10 pending new trans.");
  add_pending();
  ev("------11 release_node_glocks.");
  release_node_glocks(d);
  ev("------12 lock_on_node_dead.");
  lock_on_node_dead();
  ev("------13 sync_on_node_dead.");
  call(sync_dead_fn, d);
  ev("------14 rpc_on_node_dead.");
  rpc_on_node_dead(d);
  ev("------15 rfc_on_node_dead.");
  rfc_on_node_dead(d);
  ev("------16 rmc_on_node_dead.");
  rmc_on_node_dead(d);
  ev("------17 rbc_on_node_dead.");
  rbc_on_node_dead(d);
  ev("------18 eje_on_node_dead.");
  call(eje_dead_fn, d);
  ev("------19 rnt_on_node_dead.");
  call(rnt_dead_fn, d);
  ev("------20 modi_on_node_dead,goto barrier.");
  call(modi_dead_fn, d);
  barrier();
  ev("------21 trans_on_node_dead.");
  call(trans_dead_fn, d);
  ev("------21 trans_on_node_dead end,goto barrier.");
  barrier();
  ev("------22 save_cluster_setups.");
  if (clu_proc_stage.load() != 0) save_cluster_setups();
  ev("------23 IsActMaster rebuild_pe_tab.");
  if (i_am_act_master()) rebuild_pe_tab();
  xmsg_printf("On node(%d) dead done.\r\n", (int)d);
  fflush(stdout);
  n->state.store(NODE_INVALID);
  deading_num.fetch_sub(1);
  ev("------24 end all,goto barrier.");
  barrier();
  ev("Node %d deaded done.", d);
}

void node_dead_proc_aux() {
  for (int id = 1; id <= clu_node_num; ++id) {
    const CluNode *n = clu_node(id);
    if (!n || n->id == 0) continue;
    uint8_t st = n->state.load();
    if (st != NODE_DEAD && st != NODE_INVALID) continue;
    // Calls towards the node may have been started after on_node_dead swept them, so the sweep is
    // repeated while the node stays dead or invalid. These handlers therefore have to bear running
    // again for the same node.
    rpc_on_node_dead((uint16_t)id);
    rfc_on_node_dead((uint16_t)id);
    rmc_on_node_dead((uint16_t)id);
    rbc_on_node_dead((uint16_t)id);
    call(rnt_dead_fn, (uint16_t)id);
  }
}

int kbhit() {
  struct termios old;
  if (tcgetattr(0, &old) != 0) return 0;
  struct termios raw = old;
  // Without ICANON a key counts before Enter is pressed, and without ECHO it does not show on the
  // screen. The zero timeout makes poll return at once, and the old mode is then put back.
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  tcsetattr(0, TCSANOW, &raw);
  struct pollfd p = {0, POLLIN, 0};
  int r = poll(&p, 1, 0);
  tcsetattr(0, TCSANOW, &old);
  return r > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int getch() {
  struct termios old;
  if (tcgetattr(0, &old) != 0) return -1;
  struct termios raw = old;
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &raw) != 0) return -1;
  unsigned char c = 0;
  ssize_t r = read(0, &c, 1);
  if (tcsetattr(0, TCSANOW, &old) != 0) return -1;
  // c is unsigned, so byte 0xFF comes back as 255 and is not mistaken for the -1 of end of file or
  // error.
  return r == 1 ? c : -1;
}
