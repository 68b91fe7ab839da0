// ALTER CLUSTER: adding a node with its settings, setting a node offline,
// dropping a node, as a change message that every live node applies to
// its node table and setup file.
//
// Change message payload (machine byte order):
//   0  i32  kind: 1 ADD NODE, 2 SET NODE OFFLINE, 3 DROP NODE
//   4  i32  node id
//   8  u16  settings length n (ADD NODE only)
//  10  n    settings text, no terminator
//
// Settings of ADD NODE, in this order: RACK (1-3), PORTS (as in the setup
// file), the roles item (any name; M mirror, only while the cluster has
// one node; S storage server; Q; W), LPU, STORE_WEIGHT (1-10), STATE
// (INVALID, DETECT or anything else to keep). Every refusal is 1134, an
// ADD of a node in use 1161.
//
// Posting to other nodes needs the system-sync message receiver, which is
// not in the tree: alter_cluster refuses (245) while another node is live
// rather than change this node alone, and runs here on a one-node cluster.
// The cluster protocol 3 has no transport here: 1134.
//
// Concurrency: runs on the statement's thread; the node table fields it
// writes are the ones the setup loader writes, read by membership threads
// only for nodes that are live, which a node being added or dropped is not.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int CLU_ALTER_ADD = 1, CLU_ALTER_OFFLINE = 2, CLU_ALTER_DROP = 3;
inline constexpr int SETUP_NAME_MAX = 139, SETUP_VALUE_MAX = 511;

// Reads one NAME=VALUE item of `text` from *pos into name (room for
// SETUP_NAME_MAX + 1) and value (SETUP_VALUE_MAX + 1); *pos is left after
// the last character read. True for a valid item.
bool get_setup(const char *text, int *pos, char *name, char *value);

std::vector<uint8_t> pack_alter_system(int kind, int node, const char *settings);
// Applies a change message; raises 1134 on a bad one. Setting this node
// offline or dropping it ends the process with status 2.
void on_msg_alter_system(const uint8_t *payload, int len);
// The statement: checks, posts to the live nodes, applies here.
void alter_cluster(int kind, int node, const char *settings);

// What a change runs beyond the node table: the node-death recovery of
// another node (report_node_dead by default) and the end of this process
// (sys_exit). Null members keep the defaults; tests stand in for both.
// Filled by: none: a seam; null members keep the defaults, and only
// tests replace them.
struct CluAlterHooks {
  void (*node_dead)(int32_t node);
  void (*exit_self)(int status);
};
void set_clu_alter_hooks(const CluAlterHooks &h);
