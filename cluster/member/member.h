// Cluster membership: which gates and nodes are alive, the admission of a
// starting node (handshake), heartbeats and the declaration of a lost node,
// the fault level, cluster-wide barriers, halting the cluster, and the
// recovery that every survivor runs after a node's death.
//
//   clu_maint_daem (thread 0x0b, once a second)
//     maint_udp_gates          port detection (1/2) per silent gate
//     heartbeats (4)           node -> acting master of its group,
//                              master -> its mirror
//     standby / acting master  every second check: detection (3) to
//                              silent nodes; a node silent past
//                              node_dead_delay is marked dead (3),
//                              the fault rule applied, report_node_lost
//     heartbeat (or, at group  answered with shake ack -2 (written off);
//     0's acting master, port  the node, stalled past its death, ends
//     traffic) from a node     with status 1 and starts again
//     held dead
//   report_node_lost -> queue -> clu_node_lost_daem (0x21)
//     -> report_node_dead (runtime: notice 3, event 1; the event
//        broadcasts notice 4 and runs on_node_dead here)
//   on_node_dead(d)            24 logged steps (tag CLU_EVENT), barrier 2
//                              between phases, hooks of later subsystems
//                              through NodeDeadIf
//
//   join_cluster (start-up)    udp_handshake / ib_handshake, then the
//                              running-cluster wait for the join notice or
//                              the forming path (barrier 1, setup copy,
//                              processing-element table, my_proc_stage 1)
//
// Peers: kinds 20 and 22 are taken only from the acting master of group 0,
// 21 only at it, 18 only from group 0's masters, 19 only at the acting
// master. Barrier tokens are opaque ids checked in this node's table of
// waiting threads. The transport binds every datagram to its sender's gate
// address; the protocol carries no secret, so the cluster network must be
// private.
//
// Concurrency: node-table counters are single 8/16-bit atomics written by
// the maintenance thread, the receiving threads and handlers; the fault
// level, deading_num and the stages are atomics (seq_cst). The barrier
// slots are atomics; the table of waiting threads and the lost-node queue
// have their own mutexes, leaves of every lock order.
#pragma once

#include <atomic>
#include <cstdint>

struct MsgBuff;
struct Thd;

inline constexpr uint32_t SHAKE_VERSION = 22001;
inline constexpr int BARR_NUM = 3;

extern std::atomic<int32_t> tmp_clu_stage;     // stage of the last shake ack, -1 refused

// Registers the handlers of kinds 1-6 and 18-22, the thread bodies, the
// event handler of a dead node and the state broadcast; makes the barrier
// tables and the lost-node queue. Once, after init_upd_comm.
void init_clu_member();
void init_clu_barr();
void init_clu_lost();

// Gates and heartbeats.
void maint_udp_gates();
void ask_port_alive(uint16_t node, int gate);
void on_msg_port_detect(MsgBuff *b);
void on_msg_port_res(MsgBuff *b);
void on_msg_heart_detect(MsgBuff *b);
void on_msg_heart_beat(MsgBuff *b);
void ajust_master_fault_level();
void ajust_spare_fault_level();
void clu_maint_daem(Thd *thd);

// Handshake and node-state notices.
void udp_handshake();
void on_msg_handshake(MsgBuff *b);
void on_msg_shake_ack(MsgBuff *b);
void on_msg_stat_notify(MsgBuff *b);
void broadcast_node_state_msg(uint16_t node, int state);

// Joining, barriers, halt.
void join_cluster();
void cluster_barrier(int n);
void on_msg_barr_in(MsgBuff *b);
void on_msg_barr_out(MsgBuff *b);
void halt_cluster(bool restart, bool flag2);
void on_msg_halt_notify(MsgBuff *b);
void build_modi_node_tab();
// The node is set while the table is built; alive flips on node death and
// return while sessions read it to pick where change items go (relaxed: a
// stale flag only sends one item to a node the send checks again).
struct ModiSrv {
  uint16_t node = 0;
  std::atomic<uint8_t> alive{0};
  ModiSrv() = default;
  ModiSrv(uint16_t n, uint8_t a) : node(n), alive(a) {}
  ModiSrv(const ModiSrv &o) : node(o.node), alive(o.alive.load(std::memory_order_relaxed)) {}
  ModiSrv &operator=(const ModiSrv &o) {
    set(o.node, o.is_alive());
    return *this;
  }
  void set(uint16_t n, bool a) {
    node = n;
    alive.store(a ? 1 : 0, std::memory_order_relaxed);
  }
  bool is_alive() const { return alive.load(std::memory_order_relaxed) != 0; }
};
extern ModiSrv modi_srv_tab[2];
extern int32_t modi_node_num;

// Node loss and recovery.
void report_node_lost(uint16_t node);
void clu_node_lost_daem(Thd *thd);
void on_node_dead(uint16_t d);
void node_dead_proc_aux();

// Hooks of the recovery owned by layers above or subsystems not yet built
// (filled by their owners; a null one is a logged step that does nothing):
// net/ (enable_net_trans), catalog/listen (rnt_on_node_dead), the replica
// sync, global stores, transactions, stages, modify log.
struct NodeDeadIf {
  void (*enable_net_trans)(bool on);
  void (*sync_barrier)();
  void (*gstore_on_node_dead)(uint16_t d);
  void (*mark_dead_proxy)(uint16_t d);
  void (*sync_on_node_dead)(uint16_t d);
  void (*eje_on_node_dead)(uint16_t d);
  void (*rnt_on_node_dead)(uint16_t d);
  void (*modi_on_node_dead)(uint16_t d);
  void (*trans_on_node_dead)(uint16_t d);
};
void set_node_dead_if(const NodeDeadIf &nif);
// Sleeps of the recovery (2, 5 and 2 seconds) in milliseconds; tests of the
// sequence shorten them.
extern std::atomic<int32_t> node_dead_sleep_ms[3];

// Console keys (raw terminal on stdin; no terminal: never a key).
int kbhit();
int getch();
