// The cluster setup file SETUP/cluster.ini and the node table built from it.
//
//   load_cluster_setups(install dir)   start-up step 4, before the transport:
//     no file   -> the one-node setup (node 1, flags 0x1d, 8192-byte
//                  messages, 2048 buffers)
//     a file    -> global keys in their fixed order, then node records;
//                  any error is traced under CLU_SETUP, shown on the
//                  console and in the error log (with its line) and ends
//                  the process with status 3
//   save_cluster_setups()              rewrites the file from memory
//
// File grammar (read_setup): key=value pairs; letters, digits, '.' and '_'
// are name bytes, a quoted value runs to its own quote, ';' skips the rest
// of its line, every other byte separates. Keys match without regard to
// case. Global keys, in this order: MAX_NODES, MASTER_GRPS, PROTOCOL,
// MSG_PORT_NUM, MAX_SEND_WIN, MSG_HAVE_CRC, MERGE_SMALL_MSG, MSG_SIZE,
// TIMEOUT, RPC_WINDOW, EJE_WINDOW, MAX_SHAKE_TIME, MY_NID, CHECK_RACK; then
// per node NID, RACK, PORTS, ROLE, LPU, STORE_WEIGHT, STATE. PROTOCOL IB is
// refused: its transport has no buffers in this system.
//
// The loader also replaces the runtime's one-node defaults (my_node_id,
// max_node_num, my_node_flags, msg_gate_num in runtime/) and fills the
// master-group door of storage/svc_if.h.
//
// Concurrency: everything here is written by the boot thread before any
// thread that reads it starts, except the live fields of a node entry
// (state, silence counters, gate alive flags, flags, loads, join time),
// which membership threads change later: those are atomics, each value on
// its own (relaxed is enough for a counter; state changes are seq_cst).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/sys_state.h"
#include "runtime/thd_bind.h"   // msg_gate_num (MSG_PORT_NUM)

inline constexpr int MSG_GATE_MAX = 16;

// Role flags of a node.
inline constexpr uint32_t NODE_MASTER = 0x01;   // M
inline constexpr uint32_t NODE_STANDBY = 0x02;  // second master of its group, not acting
inline constexpr uint32_t NODE_STORE = 0x04;    // S
inline constexpr uint32_t NODE_CLIENT = 0x08;   // Q: accepts client connections
inline constexpr uint32_t NODE_WORKER = 0x10;   // W: holds processing elements
inline constexpr uint32_t NODE_GATHER = 0x20;   // G: gathers the modify log

// Node states.
inline constexpr uint8_t NODE_UNSEEN = 0;       // file state DETECT
inline constexpr uint8_t NODE_ALIVE = 2;
inline constexpr uint8_t NODE_DEAD = 3;         // recovery under way
inline constexpr uint8_t NODE_INVALID = 4;      // file state INVALID, or recovery finished

// Transport protocols (clu_protocol).
inline constexpr int CLU_UDP = 1;
inline constexpr int CLU_TCP = 2;               // written, never read
inline constexpr int CLU_IB = 3;                // the TCP stream layer of msg/ib_net.h
inline constexpr int CLU_RDMA = 4;              // runs the UDP transport

struct CluGate {
  uint64_t addr;                 // IPv4, network byte order, upper half 0
  uint16_t port;                 // network byte order
  std::atomic<int16_t> silence;  // seconds without a message on this gate
  std::atomic<uint8_t> alive;
};

// One entry per possible node id (index id - 1).
struct CluNode {
  int32_t id;                    // 0: not defined
  std::atomic<uint32_t> flags;   // NODE_ bits
  CluGate gates[MSG_GATE_MAX];
  int8_t rack;
  // Set from the setup, and again from the node's own word when it joins,
  // while others read them to place work (sequentially consistent).
  std::atomic<uint8_t> lpu;      // logical processing units
  std::atomic<int8_t> weight;    // storage weight 1..10
  std::atomic<uint8_t> state;    // NODE_UNSEEN .. NODE_INVALID
  std::atomic<int16_t> hb_silence;  // heartbeat checks without a message
  std::atomic<uint8_t> repair;   // replayed its redo log at its last start
  std::atomic<int32_t> loads[3];
  std::atomic<int64_t> join_time;   // microseconds of the timing clock
};

// A rack's storage servers.
struct StoZone {
  uint32_t unused;
  int32_t num;
  uint16_t nodes[16];
};

// A master group: first and second master (0: none).
struct MasterGrp {
  uint16_t first;
  uint16_t second;
};

extern CluNode *clu_nodes;       // max_node_num entries
extern MasterGrp *masters;       // master_grp_num entries
extern uint16_t *stosrvs;        // storage servers in file order
extern int32_t stosrv_num;
extern std::atomic<int32_t> stosrv_rnum;   // of them alive
extern StoZone *sto_zones;       // by rack number, 0 .. max_node_num + 1
extern int32_t sto_zones_num;
extern int32_t clu_node_num;     // highest node id defined
extern int32_t master_grp_num;
extern int32_t mirror_nid;       // on a master, the other master of its group
extern int32_t clu_protocol;
extern int32_t msg_dev_num;
extern int32_t msg_thd_num;
extern int32_t max_send_win;
extern int32_t msg_have_crc;
extern int32_t g_merge_small_msg;
extern int32_t max_msg_size;     // whole message, header included
extern int32_t msg_data_size;    // largest payload a sender puts in one message
extern std::atomic<int32_t> msg_timeout;  // microseconds; a transport tick is a tenth (SET changes it)
extern int32_t rpc_wind_num;
extern int32_t eje_wind_num;
extern int32_t max_shake_time;
extern int32_t check_rack;
extern int32_t msg_buff_num;     // pooled buffers of each size
extern std::string cfg_path;     // where save_cluster_setups writes

// Membership state that the layers below the membership code read
// (cluster/member/ writes them; seq_cst, each value on its own):
//   clu_proc_stage       0 before the handshake, 1 while a freshly started
//                        acting master forms the cluster, 2 once it runs
//   deading_num          node deaths announced whose recovery has not ended
//   cluster_fault_level  0 normally, 1 when this node concluded that it is
//                        cut off (it then refuses handshakes, and the
//                        dispatcher refuses statements with 1210); SET
//                        CLUSTER_FAULT_LEVEL sets any value
extern std::atomic<int32_t> clu_proc_stage;
extern std::atomic<int64_t> deading_num;
extern std::atomic<int32_t> cluster_fault_level;

// Reads the setup of `dir` (null: the working directory's parent) as
// "<dir>/../SETUP/cluster.ini"; see the sketch above.
void load_cluster_setups(const char *dir);
// Rewrites the file at cfg_path; false (errno set) when it cannot be
// written completely.
bool save_cluster_setups();

// The loader's steps, for callers that handle the error themselves:
// loads `path`; returns false with the message in `err` (a missing file
// gives err empty and *missing true) and, when given, in *line the line of
// the pair the error was found at (0: a fault of the whole file). On
// failure the tables are left as they were.
bool clu_setup_load(const char *path, std::string *err, bool *missing, int *line = nullptr);
// The one-node setup used when there is no file.
void clu_setup_single();
// Writes the setup to an open file; false on a write error.
bool clu_setup_write(FILE *f);

// Reads the next key=value pair from `*pos` within [.., end); true when
// both are non-empty. Keys and values longer than their room (256 and
// 1024 bytes) make the pair fail.
bool read_setup(const char **pos, const char *end, std::string *key, std::string *value);
// Fills node `nid`'s gates from a PORTS value; true when well formed.
bool parse_node_ports(uint16_t nid, const char *value);

// Node helpers.
inline CluNode *clu_node(int nid) {   // null outside 1..max_node_num
  return (clu_nodes && nid >= 1 && nid <= max_node_num) ? &clu_nodes[nid - 1] : nullptr;
}
bool clu_node_alive(int nid);
// The acting master of group g (from 0; first unless it carries the standby flag).
int clu_acting_master(int g);

