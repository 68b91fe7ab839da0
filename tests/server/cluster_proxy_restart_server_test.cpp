// A participant killed between its prepare and the commit, restarted
// after its root or while its root is still down: the proxy ends as its
// root ended the transaction. A root killed there after it applied its
// row counts to its own copy keeps none of them once rolled back.
#include <chrono>
#include <cstdlib>
#include <map>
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

struct PrCase {
  const char *halt;
  bool committed;
};
// Halted after its commit record ("logged": it committed) or before it
// ("prepared": it rolls back).
constexpr PrCase PR_CASES[] = {{"logged", true}, {"prepared", false}};

// Node 1, the only node storing T_P, gets the table; node 2 writes rows
// 1, 2 and 5 into it and halts inside its commit (started with
// ZAMO_HALT_COMMIT); node 1, prepared, and node 2 are killed there. False
// (with the failure added) when node 2 did not halt.
bool pr_halted_commit(Cluster &c) {
  {
    ZmClient one;
    one.set_timeout(60);
    if (!one.connect(c.listen_port(1)) || !sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) {
      ADD_FAILURE() << one.refusal();
      return false;
    }
    for (const char *sql : {"CREATE TABLE T_P(A INT, B INT)", "CREATE INDEX T_P_B ON T_P(B)",
                            "CREATE UNIQUE INDEX T_P_A ON T_P(A)", "INSERT INTO T_P VALUES(0,0)", "COMMIT"}) {
      if (!one.exec(sql).ok()) {
        ADD_FAILURE() << sql;
        return false;
      }
    }
  }
  ZmClient two;
  two.set_timeout(60);
  if (!two.connect(c.listen_port(2)) ||
      !sysdba_login(two, c.home(2), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) {
    ADD_FAILURE() << two.refusal();
    return false;
  }
  for (const char *sql : {"INSERT INTO T_P VALUES(1,10)", "INSERT INTO T_P VALUES(2,20)",
                          "INSERT INTO T_P VALUES(5,50)"}) {
    ZmResult r = two.exec(sql);
    if (!r.ok()) {
      ADD_FAILURE() << sql << ": " << r.error;
      return false;
    }
  }
  // Inserts 3 and 4, then meets 5: the statement is taken back, its
  // items stay in the proxy's undo, and count for nothing.
  EXPECT_FALSE(two.exec("INSERT INTO T_P SELECT A + 3, B + 1 FROM T_P ORDER BY A").ok());
  std::jthread commit([&] { (void)two.exec("COMMIT"); });
  const bool halted = c.wait_for(2, "COMMIT HALTED", 60000);
  c.kill9(1);
  c.kill9(2);
  commit.join();
  EXPECT_TRUE(halted) << c.outs();
  return halted;
}

// Every node of c reads the rows exactly when the root committed, by a
// full scan, by the index and in the store's row count, after node 1
// committed row 3 of its own.
void pr_check_rows(Cluster &c, bool committed) {
  {
    // A committed change makes the store's count the one COUNT(*)
    // answers from: it must hold the settled proxy's rows.
    ZmClient one;
    one.set_timeout(60);
    ASSERT_TRUE(one.connect(c.listen_port(1)));
    ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
    for (const char *sql : {"INSERT INTO T_P VALUES(3,30)", "COMMIT"}) ASSERT_TRUE(one.exec(sql).ok()) << sql;
  }
  const std::string want = committed ? "0|0\n1|10\n2|20\n3|30\n5|50\n" : "0|0\n3|30\n";
  const std::string count = committed ? "5" : "2";
  for (int n = 1; n <= c.nodes(); ++n) {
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
    EXPECT_EQ(one_key.lines(), committed ? "5\n" : "");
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

}  // namespace

// Node 2 writes rows into a table stored only on node 1 (node 3, the
// master, stores nothing) and halts inside its commit. Node 1, prepared,
// is killed with it, then the master; the cluster restarts, the
// participant last. Node 1 asks its root how the transaction ended.
TEST(ClusterProxyRestart, PreparedProxyEndsAsItsRootEnded) {
  for (const PrCase &k : PR_CASES) {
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
    ASSERT_TRUE(pr_halted_commit(c));
    // The master as well: left alone it would take itself for cut off and
    // refuse the others' return (fault level 1, for the operator to reset).
    c.kill9(3);

    // The root first: it has joined, its answers ready, when its
    // participant asks.
    c.restart(3);
    c.restart(2);
    // Within the master's handshake, which waits for every node.
    ASSERT_TRUE(c.wait_for(2, "Handshake ok", PR_WAIT_MS)) << c.outs();
    c.restart(1);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.wait_for(n, "Listening at port", PR_WAIT_MS)) << c.outs();
    pr_check_rows(c, k.committed);
  }
}

// The same, but node 1 restarts into the running cluster (node 4 keeps
// the master company) while its root, node 2, is still down: the root may
// have committed, so node 1's start waits, the proxy's changes kept, until
// node 2 is back and answers.
TEST(ClusterProxyRestart, PreparedProxyOfADownRootWaitsForIt) {
  for (const PrCase &k : PR_CASES) {
    SCOPED_TRACE(k.halt);
    ClusterOpts o;
    o.zamo = true;
    o.nodes = 4;
    o.roles = {"SQW", "QW", "MQW", "QW"};
    Cluster c(o);
    c.start(3);
    c.start(4);
    c.start(1);
    setenv("ZAMO_HALT_COMMIT", k.halt, 1);
    c.start(2);
    unsetenv("ZAMO_HALT_COMMIT");
    ASSERT_TRUE(c.wait_for(3, "Handshake ok,4 nodes detected", PR_WAIT_MS)) << c.outs();
    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(pr_listening(c, n)) << c.outs();
    ASSERT_TRUE(pr_halted_commit(c));
    for (int n : {1, 2})
      ASSERT_TRUE(c.wait_for(3, "On node(" + std::to_string(n) + ") dead done.", PR_WAIT_MS)) << c.outs();

    c.restart(1);
    EXPECT_TRUE(c.wait_for(1, "Waiting for node 2 to settle its transactions", PR_WAIT_MS)) << c.outs();
    EXPECT_FALSE(c.wait_for(1, "Listening at port", 3000)) << "node 1 serves before its proxy is settled";
    c.restart(2);
    for (int n : {1, 2}) ASSERT_TRUE(pr_listening(c, n)) << c.outs();
    pr_check_rows(c, k.committed);
  }
}

// Node 2, the root, writes rows into a table with copies on nodes 1 and 2
// and halts after its prepare: its counts are applied to its own copy and,
// once a checkpoint wrote them, in its store. The cluster is killed and
// started again; the root rolls back and so does its participant, and
// neither copy keeps a count of the rows: each reads as its rows, in its
// row count and in COUNT(*) once a commit vouched for it.
TEST(ClusterProxyRestart, RootKilledAfterItsCountsKeepsNoneOfThem) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"SQW", "SQW", "MQW"};
  Cluster c(o);
  c.start(3);
  c.start(1);
  setenv("ZAMO_HALT_COMMIT", "prepared", 1);
  c.start(2);
  unsetenv("ZAMO_HALT_COMMIT");
  ASSERT_TRUE(c.wait_for(3, "Handshake ok,3 nodes detected", PR_WAIT_MS)) << c.outs();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(pr_listening(c, n)) << c.outs();
  auto login = [&](int n, ZmClient &cl, const char *opts) {
    cl.set_timeout(60);
    return cl.connect(c.listen_port(n)) && sysdba_login(cl, c.home(n), "SYSTEM", opts);
  };
  std::string g;   // T_C's gstore
  {
    ZmClient one;
    ASSERT_TRUE(login(1, one, "RESULT=CHAR")) << one.refusal();
    const std::map<std::string, std::string> before = cluster_copies(one);
    for (const char *sql : {"CREATE TABLE T_C(A INT, B INT)", "INSERT INTO T_C VALUES(0,0)", "COMMIT"})
      ASSERT_TRUE(one.exec(sql).ok()) << sql;
    for (const auto &[k, v] : cluster_copies(one))
      if (!before.count(k)) g = k;
    ASSERT_FALSE(g.empty()) << "no copy of T_C on node 1";
  }
  ZmClient two;
  ASSERT_TRUE(login(2, two, "RESULT=CHAR AUTO_COMMIT=OFF")) << two.refusal();
  ASSERT_TRUE(cluster_copies(two).count(g)) << "no copy of T_C on node 2";
  for (const char *sql : {"INSERT INTO T_C VALUES(1,10)", "INSERT INTO T_C VALUES(2,20)", "INSERT INTO T_C VALUES(3,30)"})
    ASSERT_TRUE(two.exec(sql).ok()) << sql;
  std::jthread commit([&] { (void)two.exec("COMMIT"); });
  ASSERT_TRUE(c.wait_for(2, "COMMIT HALTED prepared", 60000)) << c.outs();
  {
    ZmClient ck;
    ASSERT_TRUE(login(2, ck, "RESULT=CHAR")) << ck.refusal();
    ZmResult r = ck.exec("CHECKPOINT");
    ASSERT_TRUE(r.ok()) << r.error;
  }
  for (int n : {1, 2, 3}) c.kill9(n);
  commit.join();
  c.restart(3);
  c.restart(2);
  ASSERT_TRUE(c.wait_for(2, "Handshake ok", PR_WAIT_MS)) << c.outs();
  c.restart(1);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.wait_for(n, "Listening at port", PR_WAIT_MS)) << c.outs();
  ZmClient cl[3];
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(login(n, cl[n], "RESULT=CHAR")) << cl[n].refusal();
  for (const char *sql : {"INSERT INTO T_C VALUES(4,40)", "COMMIT"}) ASSERT_TRUE(cl[1].exec(sql).ok()) << sql;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    ZmResult st = cl[n].exec("SELECT ROW_NUM FROM SYS_STORES WHERE DELAY_DROP = 0 AND GSTO_NO = " + g);
    ASSERT_TRUE(st.ok()) << st.error;
    EXPECT_EQ(st.lines(), "2\n") << "the copy's row count";
    ASSERT_TRUE(cl[n].exec("SET enable_read_copy2 ON").ok());
    ZmResult rows = cl[n].exec("SELECT A FROM T_C ORDER BY A");
    ASSERT_TRUE(rows.ok()) << rows.error;
    EXPECT_EQ(rows.lines(), "0\n4\n");
    ZmResult cnt = cl[n].exec("SELECT COUNT(*) FROM T_C");
    ASSERT_TRUE(cnt.ok()) << cnt.error;
    EXPECT_EQ(cnt.text(0, 0), "2");
  }
}
