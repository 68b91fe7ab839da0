/*
 * Stateless arithmetic that clamps the partition count and derives each writer thread's partition,
 * role and peer.
 */
#include "tools/modi/modi_parti.h"

int modi_parti_count(int setting) { return setting < 1 ? 1 : setting > 256 ? 256 : setting; }

int modi_thd_count(int parts, int nodes) {
  if (nodes < 1) nodes = 1;
  int n = parts / nodes;
  if (n < 1) n = 1;
  return nodes >= 2 ? 2 * n : n;
}

ModiThdRole modi_thd_role(int t, int parts, int nodes, int k) {
  if (nodes <= 1) return ModiThdRole{t, true, -1};
  if (t % 2 == 0) return ModiThdRole{(t / 2) * nodes + k, true, (k + 1) % nodes};
  // With 6 partitions, 3 nodes and k 0, thread 1 gets -1, hence partition 5, peer 2.
  int p = (t / 2) * nodes + k - 1;
  return ModiThdRole{p < 0 ? parts - 1 : p, false, k == 0 ? nodes - 1 : k - 1};
}
