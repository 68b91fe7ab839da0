// A participant killed between its prepare and the commit, restarted
// after its root: the proxy ends as its root ended the transaction.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int PR_WAIT_MS = 120000;

bool pr_listening(Cluster &c, int k) {
  return c.wait_for(k, "All service started.", PR_WAIT_MS) && c.wait_for(k, "Listening at port", PR_WAIT_MS);
}

}  // namespace

// Node 2 writes rows into a table stored only on node 1 (node 3, the
// master, stores nothing) and halts inside its commit: after its commit
// record ("logged": it committed) or before it ("prepared": it rolls back).
// Node 1, prepared, is killed with it, then the master; the cluster
// restarts, the participant last. Node 1 asks its root how the
// transaction ended: the rows are there exactly when the root committed,
// by a full scan, by the index and in the store's row count, on every
// node.
TEST(ClusterProxyRestart, PreparedProxyEndsAsItsRootEnded) {
  struct Case {
    const char *halt;
    bool committed;
  };
  for (const Case &k : {Case{"logged", true}, Case{"prepared", false}}) {
    SCOPED_TRACE(k.halt);
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"SQW", "QW", "MQW"};
    Cluster c(o);
    c.start(3);
    c.start(1);
    setenv("ZAMO_HALT_COMMIT", k.halt, 1);
    c.start(2);
    unsetenv("ZAMO_HALT_COMMIT");
    ASSERT_TRUE(c.wait_for(3, "Handshake ok,3 nodes detected", PR_WAIT_MS)) << c.outs();
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(pr_listening(c, n)) << c.outs();
    {
      ZmClient one;
      one.set_timeout(60);
      ASSERT_TRUE(one.connect(c.listen_port(1)));
      ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
      for (const char *sql : {"CREATE TABLE T_P(A INT, B INT)", "CREATE INDEX T_P_B ON T_P(B)",
                              "CREATE UNIQUE INDEX T_P_A ON T_P(A)",
                              "INSERT INTO T_P VALUES(0,0)", "COMMIT"})
        ASSERT_TRUE(one.exec(sql).ok()) << sql;
    }
    ZmClient two;
    two.set_timeout(60);
    ASSERT_TRUE(two.connect(c.listen_port(2)));
    ASSERT_TRUE(sysdba_login(two, c.home(2), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << two.refusal();
    for (const char *sql : {"INSERT INTO T_P VALUES(1,10)", "INSERT INTO T_P VALUES(2,20)",
                          "INSERT INTO T_P VALUES(5,50)"}) {
      ZmResult r = two.exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
    }
    // Inserts 3 and 4, then meets 5: the statement is taken back, its
    // items stay in the proxy's undo, and count for nothing.
    ASSERT_FALSE(two.exec("INSERT INTO T_P SELECT A + 3, B + 1 FROM T_P ORDER BY A").ok());
    std::jthread commit([&] { (void)two.exec("COMMIT"); });
    const bool halted = c.wait_for(2, "COMMIT HALTED", 60000);
    c.kill9(1);
    c.kill9(2);
    commit.join();
    // The master as well: left alone it would take itself for cut off and
    // refuse the others' return (fault level 1, for the operator to reset).
    c.kill9(3);
    ASSERT_TRUE(halted) << c.outs();

    // The root first: it has joined, its answers ready, when its
    // participant asks.
    c.restart(3);
    c.restart(2);
    // Within the master's handshake, which waits for every node.
    ASSERT_TRUE(c.wait_for(2, "Handshake ok", PR_WAIT_MS)) << c.outs();
    c.restart(1);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.wait_for(n, "Listening at port", PR_WAIT_MS)) << c.outs();
    {
      // A committed change makes the store's count the one COUNT(*)
      // answers from: it must hold the settled proxy's rows.
      ZmClient one;
      one.set_timeout(60);
      ASSERT_TRUE(one.connect(c.listen_port(1)));
      ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
      for (const char *sql : {"INSERT INTO T_P VALUES(3,30)", "COMMIT"}) ASSERT_TRUE(one.exec(sql).ok()) << sql;
    }
    const std::string want = k.committed ? "0|0\n1|10\n2|20\n3|30\n5|50\n" : "0|0\n3|30\n";
    const std::string count = k.committed ? "5" : "2";
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("node " + std::to_string(n));
      ZmClient cl;
      cl.set_timeout(60);
      ASSERT_TRUE(cl.connect(c.listen_port(n)));
      ASSERT_TRUE(sysdba_login(cl, c.home(n), "SYSTEM", "RESULT=CHAR")) << cl.refusal();
      ZmResult scan = cl.exec("SELECT A, B FROM T_P ORDER BY A");
      ASSERT_TRUE(scan.ok()) << scan.error;
      EXPECT_EQ(scan.lines(), want) << c.outs() << c.trace_log(1);
      ZmResult by_index = cl.exec("SELECT A, B FROM T_P WHERE B >= 0 ORDER BY A");
      ASSERT_TRUE(by_index.ok()) << by_index.error;
      EXPECT_EQ(by_index.lines(), want);
      ZmResult one_key = cl.exec("SELECT A FROM T_P WHERE B = 50");
      ASSERT_TRUE(one_key.ok()) << one_key.error;
      EXPECT_EQ(one_key.lines(), k.committed ? "5\n" : "");
      ZmResult cnt = cl.exec("SELECT COUNT(*) FROM T_P");
      ASSERT_TRUE(cnt.ok()) << cnt.error;
      EXPECT_EQ(cnt.text(0, 0), count);
      for (const char *sql : {"SELECT COUNT(A) FROM T_P", "SELECT COUNT(*) FROM T_P WHERE B >= 0",
                              "SELECT COUNT(*) FROM T_P WHERE A >= 0"}) {
        ZmResult other = cl.exec(sql);
        ASSERT_TRUE(other.ok()) << sql << ": " << other.error;
        EXPECT_EQ(other.text(0, 0), count) << sql;
      }
    }
  }
}
