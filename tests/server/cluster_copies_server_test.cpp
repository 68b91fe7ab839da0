// Three storage nodes of a `zamo` cluster with three copies of every
// store: a first start gives every store a copy on each node, and after
// each commit (rows with a key inserted from every node, deletes and
// updates) every copy holds the same row count and change number on its
// node, and every node reads the same rows; DROP TABLE takes the copies
// off every node.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int CP_WAIT_MS = 120000;

std::string cp_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool cp_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", CP_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", CP_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "Listening at port", CP_WAIT_MS)) return false;
  return true;
}

// Node k's copies in service: global store -> "rows/lsn". A copy out of
// step (state 3) is reported under its own key.
std::map<std::string, std::string> cp_copies(ZmClient &cl) {
  std::map<std::string, std::string> m;
  ZmResult r = cl.exec("SELECT GSTO_NO, ROW_NUM, LSN, STORE_STA FROM SYS_STORES");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    if (r.text(i, 3) == "3") m["dropped " + r.text(i, 0)] = "";
    else m[r.text(i, 0)] = r.text(i, 1) + "/" + r.text(i, 2);
  }
  return m;
}

}  // namespace

TEST(ClusterCopies, ThreeCopiesKeptInStep) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cp_started(c)) << cp_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    cl[k].set_timeout(60);
    ASSERT_TRUE(cl[k].connect(c.listen_port(k))) << k;
    ASSERT_TRUE(sysdba_login(cl[k], c.home(k), "SYSTEM", "RESULT=CHAR")) << k << ": " << cl[k].refusal() << cp_outs(c);
  }
  ZmResult g = cl[1].exec("SELECT GSTO_NO, STORE_NUM, NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES");
  ASSERT_TRUE(g.ok()) << g.error;
  ASSERT_FALSE(g.rows.empty());
  for (size_t i = 0; i < g.rows.size(); ++i) {
    EXPECT_EQ(g.text(i, 1), "3") << "gstore " << g.text(i, 0);
    std::set<std::string> nodes{g.text(i, 2), g.text(i, 3), g.text(i, 4)};
    EXPECT_EQ(nodes, (std::set<std::string>{"1", "2", "3"})) << "gstore " << g.text(i, 0);
  }
  const auto before = cp_copies(cl[1]);
  for (const char *sql : {"CREATE TABLE T_C(A INT PRIMARY KEY, B VARCHAR(300))", "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << cp_outs(c);
  }
  // The table's stores, and the node that holds each one's major copy.
  std::map<std::string, int> major_of;
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k].exec("SELECT GSTO_NO FROM SYS_STORES WHERE STORE_STA = 1");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i)
      if (!before.count(r.text(i, 0))) major_of[r.text(i, 0)] = k;
  }
  ASSERT_GE(major_of.size(), 2u) << "the rows' store and the key's";
  for (int k = 1; k <= 3; ++k) {
    // Enough index entries of up to 300 bytes for the leaves to split.
    for (int i = 0; i < 200; ++i) {
      ZmResult r = cl[k].exec("INSERT INTO T_C VALUES(" + std::to_string(k * 1000 + i) + ", '" +
                              std::to_string(i * 7919 % 1000) + std::string((size_t)(i * 13 % 290), 'v') + "')");
      ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error << cp_outs(c);
    }
    ZmResult r = cl[k].exec("COMMIT");
    ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
    auto one = cp_copies(cl[1]);
    for (int n = 2; n <= 3; ++n) {
      auto other = cp_copies(cl[n]);
      EXPECT_EQ(other, one) << "node " << n << " after node " << k << "'s commit";
    }
  }
  // Deletes and updates from a node holding a major copy of the table's
  // stores (a session elsewhere takes another path, not this test's).
  std::set<int> homes;
  for (auto &[g, k] : major_of) homes.insert(k);
  bool changed = false;
  for (int h : homes) {
    ZmResult d = cl[h].exec("DELETE FROM T_C WHERE A < 1050");
    if (!d.ok()) {
      ASSERT_TRUE(cl[h].exec("ROLLBACK").ok());
      continue;
    }
    for (const char *sql : {"UPDATE T_C SET B = 'changed' WHERE A > 3150", "COMMIT"}) {
      ZmResult r = cl[h].exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
    }
    changed = true;
    break;
  }
  EXPECT_TRUE(changed) << "the rows' major node deletes and updates";
  auto one = cp_copies(cl[1]);
  for (int n = 2; n <= 3; ++n) EXPECT_EQ(cp_copies(cl[n]), one) << "node " << n << " after the changes";
  const std::string sum = "SELECT COUNT(*), SUM(A), SUM(LENGTH(B)) FROM T_C";
  ZmResult want = cl[1].exec(sum);
  ASSERT_TRUE(want.ok()) << want.error;
  EXPECT_EQ(want.text(0, 0), changed ? "550" : "600");
  for (int n = 2; n <= 3; ++n) {
    ZmResult got = cl[n].exec(sum);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.text(0, 1), want.text(0, 1));
    EXPECT_EQ(got.text(0, 2), want.text(0, 2));
  }
  // DROP removes the copies from every node.
  ZmResult dr = cl[1].exec("DROP TABLE T_C");
  ASSERT_TRUE(dr.ok()) << dr.error;
  ASSERT_TRUE(cl[1].exec("COMMIT").ok());
  for (int n = 1; n <= 3; ++n) {
    auto left = cp_copies(cl[n]);
    for (auto &[g, k] : major_of) EXPECT_EQ(left.count(g), 0u) << "gstore " << g << " still on node " << n;
  }
}
