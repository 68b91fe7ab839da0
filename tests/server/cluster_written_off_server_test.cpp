// Nodes of a three-node `zamo` cluster stalled (SIGSTOP) or cut off until
// the survivors have declared them dead and finished their recovery.
// Resumed (SIGCONT) or healed, such a node still holds every node alive
// and would wait for ever for answers the cluster no longer gives it; told
// that the cluster wrote it off, it ends with status 1 (the watchdog's
// restart) and a console line instead of going on as a member, and
// started again it joins the running cluster. Three moments: after it
// joined and before it serves (its next heartbeat is answered); while it
// joins a running cluster (no heartbeats yet: its port traffic is
// answered); and, cut off rather than stalled, while the acting master it
// sends its heartbeats to dies (the new acting master answers its port
// traffic; having lost both others, that master takes no node back).
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int WO_WAIT_MS = 180000;

void create_and_count(Cluster &c, int maker, int reader) {
  ZmClient one;
  ASSERT_TRUE(cluster_login(c, maker, one)) << one.refusal() << c.outs(true);
  for (const char *sql : {"CREATE TABLE WO(ID INT PRIMARY KEY)", "INSERT INTO WO VALUES(1)", "COMMIT"}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  ZmClient other;
  ASSERT_TRUE(cluster_login(c, reader, other)) << other.refusal() << c.outs(true);
  ZmResult r = other.exec("SELECT COUNT(*) FROM WO");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "1");
}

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

// Node 3, killed, starts again at once: the master takes no handshake of
// it until it has recovered from its death. Stalled the moment it has, the
// master holds node 3's next handshake in its socket; node 3 is stalled in
// turn and the master resumed: it admits node 3, and declares it dead
// again, since a node still joining sends no heartbeats. Resumed, node 3
// takes the master's answer and waits for a join the master no longer
// takes part in.
TEST(ClusterWrittenOff, NodeStalledWhileJoiningLearnsItAndJoinsAgain) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", WO_WAIT_MS)) << c.outs(true);
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "Node 3 deaded.", WO_WAIT_MS)) << c.outs(true);
  c.start(3);
  ASSERT_TRUE(c.wait_for(3, "Handshaking...", WO_WAIT_MS)) << c.outs(true);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", WO_WAIT_MS)) << c.outs(true);
  c.send_signal(1, SIGSTOP);
  const size_t from1 = c.out_size(1);
  // A round of handshakes sent (one a second) into the stalled master.
  usleep(1500 * 1000);
  c.send_signal(3, SIGSTOP);
  const bool joined_before = c.out(3).find("Join cluster ok.") != std::string::npos;
  c.send_signal(1, SIGCONT);
  // Resumed while the master recovers from its death again: a handshake
  // node 3 sends before it takes the answer waiting in its socket is then
  // ignored, not taken for a new start.
  ASSERT_TRUE(c.wait_for(1, "Node 3 deaded.", WO_WAIT_MS, from1)) << c.outs(true);
  c.send_signal(3, SIGCONT);
  const int st = c.wait_exit(3, WO_WAIT_MS);
  EXPECT_TRUE(exited_with(st, 1)) << "status " << st << " (joined before its stall: " << joined_before << ")\n"
                                  << c.outs(true);
  EXPECT_NE(c.out(3).find("Node 3 was declared dead by node 1"), std::string::npos) << c.out(3);
  if (c.running(3)) return;

  c.start(3);
  ASSERT_TRUE(c.wait_for(3, "Join cluster ok.", WO_WAIT_MS)) << c.outs(true);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", WO_WAIT_MS)) << c.outs(true);
  create_and_count(c, 1, 3);
}

// Node 3 serves and sends its heartbeats to master 1. Cut off from both
// masters, it misses master 1's death (killed) and its own, declared by
// master 2 once it took over (which, having lost both others, also raises
// its fault level: the cluster takes no node back). Healed, node 3 still
// holds master 1 acting and sends its heartbeats there, where no process
// answers, and master 2 no longer asks it anything.
TEST(ClusterWrittenOff, NodeCutOffWhileItsActingMasterDiedLearnsIt) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", WO_WAIT_MS)) << c.outs(true);
  c.partition({3}, {1, 2});
  c.kill9(1);
  ASSERT_TRUE(c.wait_for(2, "On node(1) dead done.", WO_WAIT_MS)) << c.outs(true);
  ASSERT_TRUE(c.wait_for(2, "On node(3) dead done.", WO_WAIT_MS)) << c.outs(true);
  EXPECT_EQ(c.out(3).find("deaded"), std::string::npos) << "node 3 saw a death\n" << c.out(3);
  c.heal();
  const int st = c.wait_exit(3, WO_WAIT_MS);
  EXPECT_TRUE(exited_with(st, 1)) << "status " << st << "\n" << c.outs(true);
  EXPECT_NE(c.out(3).find("Node 3 was declared dead by node 2"), std::string::npos) << c.out(3);
  EXPECT_TRUE(c.running(2));
}
