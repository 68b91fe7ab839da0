/*
 * Renders the role of each thread on a node as one string and compares it with a table, so a wrong
 * partition, role or peer shows in its place. The roles of two nodes are then counted together, to
 * show that their maps fit.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/modi/modi_parti.h"

namespace {

std::string roles(int parts, int nodes, int k) {
  std::string s;
  for (int t = 0; t < modi_thd_count(parts, nodes); ++t) {
    ModiThdRole r = modi_thd_role(t, parts, nodes, k);
    // One token is the partition, M or m for the role, and the peer index unless it is negative:
    // 7m1 on node 0 pairs with 7M0 on node 1.
    s += (s.empty() ? "" : " ") + std::to_string(r.parti) + (r.is_major ? "M" : "m") +
         (r.peer_index < 0 ? "" : std::to_string(r.peer_index));
  }
  return s;
}

// The partition map as one table: threads, partitions served, role and
// peer index per node.
TEST(ModiPartiTest, ThreadRule) {
  struct Case {
    int setting, nodes, k;
    int threads;
    const char *roles;
  } cases[] = {
      {8, 1, 0, 8, "0M 1M 2M 3M 4M 5M 6M 7M"},
      {8, 2, 0, 8, "0M1 7m1 2M1 1m1 4M1 3m1 6M1 5m1"},
      {8, 2, 1, 8, "1M0 0m0 3M0 2m0 5M0 4m0 7M0 6m0"},
      {1, 2, 0, 2, "0M1 0m1"},
  };
  for (const Case &c : cases) {
    int p = modi_parti_count(c.setting);
    EXPECT_EQ(modi_thd_count(p, c.nodes), c.threads) << c.setting << "/" << c.nodes;
    EXPECT_EQ(roles(p, c.nodes, c.k), c.roles) << c.setting << "/" << c.nodes << "/" << c.k;
  }
  EXPECT_EQ(modi_parti_count(300), 256);
  EXPECT_EQ(modi_parti_count(0), 1);
  EXPECT_EQ(modi_thd_count(256, 1), 256);
  // P = 8, N = 2: every partition has one major and one mirror thread.
  std::multiset<std::string> all;
  // A multiset keeps doubles, so a role held twice fails the counts below just as a missing one
  // does.
  for (int k = 0; k < 2; ++k)
    for (int t = 0; t < 8; ++t) {
      ModiThdRole r = modi_thd_role(t, 8, 2, k);
      all.insert(std::to_string(r.parti) + (r.is_major ? "M" : "m"));
    }
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(all.count(std::to_string(p) + "M"), 1u);
    EXPECT_EQ(all.count(std::to_string(p) + "m"), 1u);
  }
}

}  // namespace
