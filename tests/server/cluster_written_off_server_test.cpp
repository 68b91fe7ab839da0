// A node of a three-node `zamo` cluster stalled (SIGSTOP) during its start,
// after it joined and before it serves, until the acting master declares it
// dead and the survivors finish its recovery. Resumed (SIGCONT), it still
// holds every node alive and would wait for ever for answers the master no
// longer takes from it; its next heartbeat is answered with the notice that
// the cluster wrote it off, and it ends with status 1 (the watchdog's
// restart) and a console line instead of serving as a member. Started
// again, it joins the running cluster and serves; the survivors served
// throughout.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int WO_WAIT_MS = 180000;

}  // namespace

TEST(ClusterWrittenOff, NodeStalledDuringItsStartLearnsItAndJoinsAgain) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  // Joined (the setup copied from the master), not yet serving.
  ASSERT_TRUE(c.wait_for(3, "Poll cluster configs.... ok", WO_WAIT_MS)) << c.outs(true);
  c.send_signal(3, SIGSTOP);
  const bool stalled_early = c.out(3).find("Listening at port") == std::string::npos;
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", WO_WAIT_MS)) << c.outs(true);
  ASSERT_TRUE(c.wait_for(2, "On node(3) dead done.", WO_WAIT_MS)) << c.outs(true);
  c.send_signal(3, SIGCONT);
  const int st = c.wait_exit(3, WO_WAIT_MS);
  EXPECT_TRUE(exited_with(st, 1)) << "status " << st << " (stalled before serving: " << stalled_early << ")\n"
                                  << c.outs(true);
  EXPECT_NE(c.out(3).find("Node 3 was declared dead by node 1"), std::string::npos) << c.out(3);
  if (c.running(3)) return;

  // The survivors serve without it.
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", WO_WAIT_MS)) << c.outs(true);
  ZmClient one;
  ASSERT_TRUE(cluster_login(c, 1, one)) << one.refusal() << c.outs(true);
  for (const char *sql : {"CREATE TABLE WO(ID INT PRIMARY KEY)", "INSERT INTO WO VALUES(1)", "COMMIT"}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }

  // Started again it joins the running cluster and sees what was done.
  c.start(3);
  ASSERT_TRUE(c.wait_for(3, "Join cluster ok.", WO_WAIT_MS)) << c.outs(true);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", WO_WAIT_MS)) << c.outs(true);
  ZmClient three;
  ASSERT_TRUE(cluster_login(c, 3, three)) << three.refusal() << c.outs(true);
  ZmResult r = three.exec("SELECT COUNT(*) FROM WO");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "1");
}
