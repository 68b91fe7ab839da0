// A commit on a node cut off from the others while its prepare reached
// one copy's node and not the other's. The majority rolls back the
// unprepared part (its root is dead there) and keeps the prepared one in
// doubt until the root returns; the root, alone, must not take its lost
// participant's silence for a yes, or the copies hold the transaction on
// one node and not on the other for good.
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int PC_WAIT_MS = 180000;

bool pc_login(Cluster &c, int k, ZmClient &cl, bool writer = false) {
  cl.set_timeout(150);
  return cl.connect(c.listen_port(k)) &&
         sysdba_login(cl, c.home(k), "SYSTEM", writer ? "RESULT=CHAR AUTO_COMMIT=OFF" : "RESULT=CHAR");
}

std::string pc_rows(ZmClient &cl) {
  ZmResult r = cl.exec("SELECT A, B FROM T_PC ORDER BY A");
  return r.ok() ? r.lines() : "error: " + r.error;
}

}  // namespace

// Node 1 (acting master) inserts a pair into a table with a copy on every
// node and commits after its link to node 2 went down: the prepare reaches
// node 3 only, then node 3 is cut off too. Once node 1 is back, every
// node's copies agree and every node reads the pair exactly when the
// commit was acknowledged.
TEST(ClusterPartitionCommit, PrepareLostToOneParticipantLeavesCopiesInStep) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, PC_WAIT_MS)) << c.outs();
  ZmClient w;
  ASSERT_TRUE(pc_login(c, 1, w, true)) << w.refusal();
  for (const char *sql : {"CREATE TABLE T_PC(A INT PRIMARY KEY, B INT)", "COMMIT", "INSERT INTO T_PC VALUES(1, 1)",
                          "COMMIT", "INSERT INTO T_PC VALUES(2, 2)", "INSERT INTO T_PC VALUES(-2, -2)"}) {
    ZmResult r = w.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  const size_t from2 = c.out_size(2);
  c.set_faults(1, "drop 2\n");
  c.set_faults(2, "drop 1\n");
  // The transport reads its fault file every 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ZmResult cm;
  std::thread commit([&] { cm = w.exec("COMMIT"); });
  // Node 3 prepares and answers; node 2 never hears of the prepare.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  c.partition({1}, {2, 3});
  const bool dead_done = c.wait_for(2, "On node(1) dead done.", PC_WAIT_MS, from2);
  commit.join();
  ASSERT_TRUE(dead_done) << c.outs();
  ASSERT_TRUE(cm.ok() || cm.code > 0) << "the commit never ended: " << cm.error << c.outs();
  const bool acked = cm.ok();
  c.heal();
  c.kill9(1);
  c.restart(1);
  ASSERT_TRUE(c.wait_for(1, "Listening at port", PC_WAIT_MS)) << c.outs();

  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(pc_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  // The returned node's copies are rebuilt and the in-doubt part settled
  // (the cleaner asks the root every 10 s).
  std::map<std::string, std::string> cp[4];
  bool agree = false;
  for (int i = 0; i < 150 && !agree; ++i) {
    for (int k = 1; k <= 3; ++k) cp[k] = cluster_copies(cl[k]);
    agree = !cp[2].empty() && cp[1] == cp[2] && cp[2] == cp[3];
    if (!agree) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  std::string diff;
  for (auto &e : cp[2])
    if (cp[1][e.first] != e.second || cp[3][e.first] != e.second)
      diff += "\n  gstore " + e.first + ": " + cp[1][e.first] + " " + e.second + " " + cp[3][e.first];
  EXPECT_TRUE(agree) << "copies out of step (rows/lsn on nodes 1 2 3), commit " << (acked ? "acknowledged" : cm.error)
                     << ":" << diff << "\n" << c.trace_log(1) << c.trace_log(2) << c.trace_log(3);
  const std::string want = acked ? "-2|-2\n1|1\n2|2\n" : "1|1\n";
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(pc_rows(cl[k]), want) << "node " << k;
}
