// The cluster's transaction clock across takeovers of a three-node `zamo`
// cluster (nodes 1 and 2 the masters): node 3 commits in a burst right up
// to a kill -9 of the acting master, so the mirror received no periodic
// copy of the latest blocks; the first block node 3 gets from the new
// acting master is still above the last one it got from the old one. The
// killed master restarted as the mirror and the other one killed in turn:
// the same holds on the way back.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int CCLK_WAIT_MS = 180000;

// Node 3's current clock block (its last block from the acting master).
unsigned long long ck_local_clock(ZmClient &three) {
  ZmResult r = three.exec("SELECT LOCAL_CLOCK FROM SYS_RUN_INFO WHERE NODEID = 3");
  EXPECT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
  return r.ok() && r.rows.size() == 1 ? strtoull(r.text(0, 0).c_str(), nullptr, 10) : 0;
}

// Commits of one row each from node 3 for `ms` milliseconds; false at the
// first failure.
bool ck_burst(ZmClient &three, int &key, int ms, std::string *err) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    ZmResult in = three.exec("INSERT INTO T_CK VALUES(" + std::to_string(++key) + ")");
    ZmResult cm = in.ok() ? three.exec("COMMIT") : in;
    if (!cm.ok()) {
      *err = cm.error;
      return false;
    }
  }
  return true;
}

// One commit from node 3 once the survivors serve again.
bool ck_commit_after(ZmClient &three, int &key, std::string *err) {
  for (int tries = 0; tries < 240; ++tries) {
    ZmResult in = three.exec("INSERT INTO T_CK VALUES(" + std::to_string(++key) + ")");
    ZmResult cm = in.ok() ? three.exec("COMMIT") : in;
    if (cm.ok()) return true;
    *err = cm.error;
    three.exec("ROLLBACK");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

}  // namespace

TEST(ClusterClock, ClockNeverGoesBackAcrossTakeovers) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", CCLK_WAIT_MS)) << c.outs();
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", CCLK_WAIT_MS)) << c.outs();
  ZmClient three;
  ASSERT_TRUE(cluster_login(c, 3, three)) << three.refusal() << c.outs();
  std::string err;
  ZmResult cr = three.exec("CREATE TABLE T_CK(A INT PRIMARY KEY)");
  ASSERT_TRUE(cr.ok() && three.exec("COMMIT").ok()) << cr.error;
  int key = 0;

  struct Step {
    int killed, taker;
  } steps[] = {{1, 2}, {2, 1}};
  for (const Step &st : steps) {
    SCOPED_TRACE("node " + std::to_string(st.killed) + " killed");
    ASSERT_TRUE(ck_burst(three, key, 3000, &err)) << err << c.outs();
    const unsigned long long before = ck_local_clock(three);
    const size_t from = c.out_size(st.taker);
    c.kill9(st.killed);
    ASSERT_TRUE(c.wait_for(st.taker,
                           "Switch master from node " + std::to_string(st.killed) + " to node " +
                               std::to_string(st.taker) + ".",
                           CCLK_WAIT_MS, from))
        << c.outs();
    ASSERT_TRUE(ck_commit_after(three, key, &err)) << err << c.outs();
    const unsigned long long after = ck_local_clock(three);
    EXPECT_GT(after, before) << "a block handed out again after the takeover";
    if (st.killed == 1) {
      // Node 1 back, as the mirror of node 2, before node 2 is killed.
      // A restarted node's output starts afresh.
      c.restart(1);
      ASSERT_TRUE(c.wait_for(1, "All service started.", CCLK_WAIT_MS)) << c.outs();
      ASSERT_TRUE(c.wait_for(1, "Listening at port", CCLK_WAIT_MS)) << c.outs();
    }
  }
}
