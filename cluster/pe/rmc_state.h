// Multi-node operations on cluster state: the senders and receivers of
// multi-node call codes 0-4, 45, 47 and 52-54 (rmc.h gives the mechanism).
//
//   code sender                    targets            receiver runs        answer
//    0   rmc_build_pe_tab          listed             build_pe_tab         empty
//    1   rmc_notify_ib_connect     alive, not me/node ib_connect_new_node  empty
//    2   rmc_notify_node_join      alive, me too      join notice          empty
//    3   rmc_get_node_load         listed             NodeLoad             12 bytes
//    4   rmc_get_act_sess_num      listed             get_act_sess_num     i32
//   45   rmc_sync_barrier_nodes    listed             sync_barrier         empty
//   47   rmc_flush_xlog            listed             flush_redo_log(0)    empty
//   52   rmc_pause_modi_send       alive Q nodes      pause_modi_send      empty
//   53   rmc_resume_modi_send      alive Q nodes      resume_modi_send     empty
//   54   rmc_flush_modi_msgs       alive Q nodes      nothing              empty
// Listed forms raise 3/1125 before sending when a listed node is not
// alive. Senders of 52-54 swallow errors up to level 3 (best effort); the
// sync barrier and the redo flush pass every failure on to their callers,
// which must not go on as if the replicas or logs were in step.
//
// Join notice payload: u16 node, u32 role flags, u8 repair flag, u8 LPU
// count, i32 storage weight (low byte kept).
//
// Services of subsystems not built here are reached through doors: the
// replica-sync lines (sync_barrier), the modify-log sender (pause/resume)
// and the joining node's setup poll. Until filled, this node has no sync
// lines and no modify-log sending, so there is nothing to wait for or
// pause; a join notice to itself, which needs the poll, is refused (3/245).
#pragma once

#include <atomic>
#include <cstdint>

struct NodeLoad {
  int32_t cpu_load;
  int32_t mirror_num;      // local stores that are mirror copies
  int32_t major_num;       // local stores that are major copies
};
static_assert(sizeof(NodeLoad) == 12);

// Senders.
void rmc_build_pe_tab(const uint16_t *nodes, int n);
void rmc_notify_ib_connect(uint16_t node);
void rmc_notify_node_join(uint16_t node);
void rmc_get_node_load(const uint16_t *nodes, int n, NodeLoad *loads);
void rmc_get_act_sess_num(const uint16_t *nodes, int n, int *counts, int db = 0, int user = 0);
void rmc_sync_barrier_nodes(const uint16_t *nodes, int n);
void rmc_flush_xlog(const uint16_t *nodes, int n);
void rmc_pause_modi_send();
void rmc_resume_modi_send();
void rmc_flush_modi_msgs();

// Registers the receivers with the multi-node call service.
void init_rmc_state();

// Doors (see above).
// Filled by: cluster/member/clu_poll.cpp `init_clu_poll`
//  (poll_cluster_config, through set_poll_cluster_config);
//  cluster/dsync/dsync_msg.cpp `init_dsync` (sync_barrier: raises 1125
//  when a line did not drain in time); tools/modi/modi_start.cpp
//  `init_modi_sender_doors` (pause_modi_send, resume_modi_send).
struct CluStateIf {
  void (*sync_barrier)();               // replica-sync lines drained
  void (*pause_modi_send)(uint16_t node);
  void (*resume_modi_send)(uint16_t node);
  void (*poll_cluster_config)();        // fetch and save the master's setup
};
void set_clu_state_if(const CluStateIf &cif);
// The installed table (the start-up check of the doors).
CluStateIf clu_state_if_now();
// Copies the acting master's setup through the door; false (nothing done)
// while the door is empty.
bool poll_cluster_config();
// Fills the setup-poll door alone (cluster/member/clu_poll.cpp).
void set_poll_cluster_config(void (*fn)());
bool poll_cluster_config_ready();

// Join notices addressed to this node itself (the first one starts the
// node's processing stage).
extern std::atomic<int32_t> clu_joined_num;
// This node's own start-up stage (1 joined, 2 stores loaded, 3 started).
extern std::atomic<int32_t> my_proc_stage;
