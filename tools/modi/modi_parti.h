// Partitions of the modify log over the modify-log nodes and their writer
// threads. With P partitions (at most 256) and N nodes, partition p has
// its major at node index p mod N and its mirror at (p + 1) mod N. A node
// runs P div N writer threads (at least 1), twice that with two or more
// nodes; thread t of the node at index k serves
//   N = 1:   partition t, major, no peer;
//   t even:  partition (t div 2) * N + k, major, peer index (k + 1) mod N;
//   t odd:   partition (t div 2) * N + k - 1 (P - 1 for -1), mirror, peer
//            index k - 1 (N - 1 for k = 0).
// P must be a multiple of N, else some partition would lack a thread on a
// node its items are sent to: start-up refuses such a setting.
#pragma once

#include <cstdint>

// modify_log_parti_num as used: 1 to 256.
int modi_parti_count(int setting);
int modi_thd_count(int parts, int nodes);

struct ModiThdRole {
  int parti;
  bool is_major;
  int peer_index;   // -1: no peer
};
ModiThdRole modi_thd_role(int t, int parts, int nodes, int k);
