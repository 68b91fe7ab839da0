// Processing elements and cluster-wide counts.
//
// A processing element (PE) is one logical processing unit of an alive
// worker node (role W). Every node builds the same table, unit-major:
// unit 0 of every worker in node-table order, then unit 1 of those that
// have two, and so on. Workers 1 (2 units), 2 (1) and 3 (3) give
// (1,0) (2,0) (3,0) (1,1) (3,1) (3,2).
//
//   init_clu_pe        start-up, right after the setup loader: the lock,
//                      and on a one-node setup the loader's table (its
//                      node's units, the same table build_pe_tab makes)
//   build_pe_tab       this node's table from its node table (rmc code 0)
//   rebuild_pe_tab     every alive node rebuilds (rmc code 0 to them all)
//   alloc_work_pe      a run of elements from a random start, wrapping
//   dump_pe_tab        a copy of the table
//   get_nodes_load     every node's load figures (rmc code 3); a node lost
//                      meanwhile is left out, its figures 0
//   count_active_sessions  cluster-wide session counts (rmc code 4)
//
// Concurrency: pe_op_rwlock prefers writers, so a rebuild is not starved
// by a stream of plan starts; readers share it.
#pragma once

#include <cstdint>

struct PE {
  uint16_t node;
  uint8_t lpu;
  uint8_t rsv;             // 0
};
static_assert(sizeof(PE) == 4);

void init_clu_pe();
void build_pe_tab();
void rebuild_pe_tab();
// Fills out[0 .. count-1] with table entries (start + i) mod PE_NUM and
// returns start: 0 when count >= PE_NUM, else random. An empty table hands
// out nothing and returns 0.
int alloc_work_pe(PE *out, int count);
// A copy in the current memory context; *num gets the entry count.
PE *dump_pe_tab(int *num);
int pe_tab_num();

void get_nodes_load();
int count_active_sessions();
int count_active_sessions(int db, int user);

// Ids of the defined, alive node entries in table order; returns the
// count (`out` has room for max_node_num ids).
int clu_alive_nodes(uint16_t *out);

// Door to the session layer's counts on this node (get_act_sess_num).
// Until the session layer fills it this node serves no session: 0.
// Filled by: net/net_init.cpp `init_net_front` (every slot).
struct ActSessIf {
  // Sessions executing or holding an open transaction.
  int (*active)();
  // Logged-in sessions of database db (of that user of it when user != 0).
  int (*of_db)(int db, int user);
};
void set_act_sess_if(const ActSessIf &sif);
// The installed table (the start-up check of the doors).
ActSessIf act_sess_if_now();
int get_act_sess_num();
int get_act_sess_num(int db, int user);
