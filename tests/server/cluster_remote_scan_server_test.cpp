// Sessions on nodes 2 and 3 of a three-node `zamo` cluster whose node 1 is
// the only storage node: the catalog and every table's rows are read on
// node 1 over the remote store reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace {

constexpr int RS_WAIT_MS = 120000;

std::string rs_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool rs_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", RS_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", RS_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "Listening at port", RS_WAIT_MS)) return false;
  return true;
}

}  // namespace

// Logins on nodes 2 and 3 read the catalog kept on node 1, and a SELECT of
// a table node 1 stores returns there what it returns on node 1.
TEST(ClusterRemoteScan, OtherNodesLogInAndReadNodeOnesRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient one;
  one.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
  for (const char *sql : {"CREATE TABLE T_R(A INT, B VARCHAR(300))", "INSERT INTO T_R VALUES(1,'one')",
                          "INSERT INTO T_R VALUES(2,NULL)", "COMMIT"}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  ZmResult big = one.exec("INSERT INTO T_R VALUES(3, '" + std::string(300, 'x') + "')");
  ASSERT_TRUE(big.ok()) << big.error;
  ASSERT_TRUE(one.exec("COMMIT").ok());
  const std::string sel = "SELECT A, B FROM T_R ORDER BY A";
  ZmResult want = one.exec(sel);
  ASSERT_TRUE(want.ok()) << want.error;
  ASSERT_EQ(want.rows.size(), 3u);
  // Catalog rows: a sequential read and a read by name.
  const std::string cols = "SELECT TABLE_ID, COL_NO, COL_NAME FROM SYS_COLUMNS ORDER BY 1, 2";
  ZmResult want_cols = one.exec(cols);
  ASSERT_TRUE(want_cols.ok()) << want_cols.error;
  ASSERT_GE(want_cols.rows.size(), 2u);  // T_R's own
  for (int k = 2; k <= 3; ++k) {
    ZmClient cl;
    cl.set_timeout(60);
    ASSERT_TRUE(cl.connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR")) << "node " << k << ": " << cl.refusal()
                                                                        << rs_outs(c);
    ZmResult got = cl.exec(sel);
    ASSERT_TRUE(got.ok()) << "node " << k << ": " << got.error;
    EXPECT_EQ(got.lines(), want.lines()) << "node " << k;
    ZmResult got_cols = cl.exec(cols);
    ASSERT_TRUE(got_cols.ok()) << "node " << k << ": " << got_cols.error;
    EXPECT_EQ(got_cols.lines(), want_cols.lines()) << "node " << k;
    // An empty result and a filter evaluated where the rows are.
    ZmResult none = cl.exec("SELECT A FROM T_R WHERE A > 10");
    ASSERT_TRUE(none.ok()) << none.error;
    EXPECT_EQ(none.rows.size(), 0u);
    ZmResult one_row = cl.exec("SELECT B FROM T_R WHERE A = 1");
    ASSERT_TRUE(one_row.ok()) << one_row.error;
    ASSERT_EQ(one_row.rows.size(), 1u);
    EXPECT_EQ(one_row.text(0, 0), "one");
  }
}

// A cluster-wide system table lists the rows every live node makes, each
// node's own included, the same from every node; its filter is applied
// where the rows are made.
TEST(ClusterRemoteScan, ClusterWideSessionsFromEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 3; ++k) {
    cl[k - 1].set_timeout(60);
    ASSERT_TRUE(cl[k - 1].connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "RESULT=CHAR")) << "node " << k << ": "
                                                                             << cl[k - 1].refusal();
  }
  const std::string q = "SELECT NODEID, COUNT(*) FROM SYS_ALL_SESSIONS GROUP BY NODEID ORDER BY 1";
  std::string first;
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k - 1].exec(q);
    ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
    ASSERT_EQ(r.rows.size(), 3u) << "node " << k << "\n" << r.lines();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.text(i, 0), std::to_string(i + 1)) << "node " << k;
    if (k == 1) first = r.lines();
    EXPECT_EQ(r.lines(), first) << "node " << k;
    ZmResult only = cl[k - 1].exec("SELECT DISTINCT NODEID FROM SYS_ALL_SESSIONS WHERE NODEID = 3");
    ASSERT_TRUE(only.ok()) << only.error;
    ASSERT_EQ(only.rows.size(), 1u);
    EXPECT_EQ(only.text(0, 0), "3");
  }
}

// Rows written from nodes 2 and 3 into a table node 1 stores: what each
// session committed is on node 1, what it rolled back is not, and its own
// uncommitted rows are what its scan sees before the commit.
TEST(ClusterRemoteScan, OtherNodesWriteNodeOnesRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient one;
  one.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
  ASSERT_TRUE(one.exec("CREATE TABLE T_W(A INT, B VARCHAR(20))").ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  for (int k = 2; k <= 3; ++k) {
    ZmClient cl;
    cl.set_timeout(60);
    ASSERT_TRUE(cl.connect(c.listen_port(k)));
    ASSERT_TRUE(sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << cl.refusal();
    std::string a = std::to_string(k * 10);
    ASSERT_TRUE(cl.exec("INSERT INTO T_W VALUES(" + a + "3,'first rolled back')").ok());
    ASSERT_TRUE(cl.exec("ROLLBACK").ok());
    for (const std::string &sql : {"INSERT INTO T_W VALUES(" + a + ",'kept')",
                                   "INSERT INTO T_W VALUES(" + a + "1,'kept too')"}) {
      ZmResult r = cl.exec(sql);
      ASSERT_TRUE(r.ok()) << "node " << k << " " << sql << ": " << r.error;
    }
    ZmResult mine = cl.exec("SELECT COUNT(*) FROM T_W WHERE A IN (" + a + ", " + a + "1)");
    ASSERT_TRUE(mine.ok()) << mine.error;
    EXPECT_EQ(mine.text(0, 0), "2") << "node " << k << ": its own rows before the commit";
    ZmResult cr = cl.exec("COMMIT");
    ASSERT_TRUE(cr.ok()) << "node " << k << ": " << cr.error;
    ZmResult ins = cl.exec("INSERT INTO T_W VALUES(" + a + "2,'rolled back')");
    ASSERT_TRUE(ins.ok()) << ins.error;
    ASSERT_TRUE(cl.exec("ROLLBACK").ok());
  }
  ZmResult got = one.exec("SELECT A, B FROM T_W ORDER BY A");
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.lines(), "20|kept\n30|kept\n201|kept too\n301|kept too\n");
}

// A savepoint, ROLLBACK TO and a failed statement inside one transaction
// of node 2 on rows node 1 stores: the commit keeps exactly what was not
// undone, and the proxy applies the undo commands in the order sent.
TEST(ClusterRemoteScan, SavepointsAndStatementRollbackFromAnotherNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient one;
  one.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
  ASSERT_TRUE(one.exec("CREATE TABLE T_S(A INT NOT NULL, B VARCHAR(20))").ok());
  ZmClient two;
  two.set_timeout(60);
  ASSERT_TRUE(two.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(two, c.home(2), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << two.refusal();
  for (const char *sql : {"INSERT INTO T_S VALUES(1,'before')", "SAVEPOINT S1", "INSERT INTO T_S VALUES(2,'undone')",
                          "INSERT INTO T_S VALUES(4,'undone too')", "ROLLBACK TO SAVEPOINT S1",
                          "INSERT INTO T_S VALUES(3,'after')"}) {
    ZmResult r = two.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  // A statement that fails after changing a row: its own change is undone.
  ZmResult bad = two.exec("INSERT INTO T_S SELECT CASE WHEN A = 3 THEN NULL ELSE A + 10 END, B FROM T_S");
  EXPECT_FALSE(bad.ok());
  ZmResult seen = two.exec("SELECT A, B FROM T_S ORDER BY A");
  ASSERT_TRUE(seen.ok()) << seen.error;
  EXPECT_EQ(seen.lines(), "1|before\n3|after\n");
  ASSERT_TRUE(two.exec("COMMIT").ok());
  ZmResult got = one.exec("SELECT A, B FROM T_S ORDER BY A");
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.lines(), "1|before\n3|after\n");
}

// UPDATE, DELETE and MERGE from nodes 2 and 3 on rows node 1 stores: each
// changes the rows its scan found, and afterwards every node reads the same.
TEST(ClusterRemoteScan, OtherNodesUpdateDeleteAndMergeNodeOnesRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 3; ++k) {
    cl[k - 1].set_timeout(60);
    ASSERT_TRUE(cl[k - 1].connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "RESULT=CHAR")) << "node " << k << ": "
                                                                             << cl[k - 1].refusal();
  }
  for (const char *sql : {"CREATE TABLE T_U(A INT, B VARCHAR(400))", "CREATE TABLE T_M(A INT, B VARCHAR(20))",
                          "INSERT INTO T_U VALUES(1,'one')", "INSERT INTO T_U VALUES(2,'two')",
                          "INSERT INTO T_U VALUES(3,'three')", "INSERT INTO T_U VALUES(4,'four')",
                          "INSERT INTO T_M VALUES(2,'m two')", "INSERT INTO T_M VALUES(9,'m nine')", "COMMIT"}) {
    ZmResult r = cl[0].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  struct Step {
    int node;
    std::string sql;
    int64_t rows;
  };
  const Step steps[] = {
      {2, "UPDATE T_U SET B = B || ' by 2' WHERE A <= 2", 2},
      // A longer value than the row had: the row grows on node 1.
      {3, "UPDATE T_U SET B = '" + std::string(350, 'y') + "' WHERE A = 3", 1},
      {3, "DELETE FROM T_U WHERE A = 4", 1},
      {2, "DELETE FROM T_U WHERE A = 99", 0},
      {2, "MERGE INTO T_U USING T_M ON (T_U.A = T_M.A) WHEN MATCHED THEN UPDATE SET B = T_M.B "
          "WHEN NOT MATCHED THEN INSERT VALUES(T_M.A, T_M.B)",
       2},
      {3, "UPDATE T_U SET A = A + 100 WHERE A IN (1, 9)", 2},
  };
  for (const Step &s : steps) {
    ZmResult r = cl[s.node - 1].exec(s.sql);
    ASSERT_TRUE(r.ok()) << "node " << s.node << " " << s.sql << ": " << r.error;
    EXPECT_EQ(r.count, s.rows) << "node " << s.node << " " << s.sql;
  }
  const std::string want = "2|m two\n3|" + std::string(350, 'y') + "\n101|one by 2\n109|m nine\n";
  // Changes rolled back on node 2 leave node 1's rows as they were, the
  // row grown and the row deleted there too.
  ZmClient tx;
  tx.set_timeout(60);
  ASSERT_TRUE(tx.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(tx, c.home(2), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
  for (const std::string &sql : {std::string("UPDATE T_U SET B = '") + std::string(380, 'z') + "'",
                                 std::string("DELETE FROM T_U WHERE A = 2")}) {
    ZmResult r = tx.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  ZmResult mid = tx.exec("SELECT COUNT(*) FROM T_U WHERE B LIKE 'zz%'");
  ASSERT_TRUE(mid.ok()) << mid.error;
  EXPECT_EQ(mid.text(0, 0), "3") << "the transaction's own changes";
  ASSERT_TRUE(tx.exec("ROLLBACK").ok());
  for (int k = 1; k <= 3; ++k) {
    ZmResult got = cl[k - 1].exec("SELECT A, B FROM T_U ORDER BY A");
    ASSERT_TRUE(got.ok()) << "node " << k << ": " << got.error;
    EXPECT_EQ(got.lines(), want) << "node " << k;
  }
}

// Node 2, the root of a transaction writing node 1's rows, is killed
// between the prepare and the commit of it: before its commit record is
// written, or after. Node 1 keeps the prepared changes locked and unseen;
// node 2's restart settles them, so they are on node 1 exactly when the
// commit record was written, and a session of node 3 waiting for the rows
// goes on then.
TEST(ClusterRemoteScan, RootKilledInsideItsCommitIsSettledByItsRecovery) {
  struct Case {
    const char *halt;
    bool committed;
  };
  for (const Case &k : {Case{"logged", true}, Case{"prepared", false}}) {
    SCOPED_TRACE(k.halt);
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "QW", "QW"};
    Cluster c(o);
    c.start(1);
    setenv("ZAMO_HALT_COMMIT", k.halt, 1);
    c.start(2);
    unsetenv("ZAMO_HALT_COMMIT");
    c.start(3);
    ASSERT_TRUE(rs_started(c)) << rs_outs(c);
    ZmClient one;
    one.set_timeout(60);
    ASSERT_TRUE(one.connect(c.listen_port(1)));
    ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
    for (const char *sql : {"CREATE TABLE T_D(A INT, B INT)", "INSERT INTO T_D VALUES(0,0)", "COMMIT"})
      ASSERT_TRUE(one.exec(sql).ok()) << sql;
    ZmClient two;
    two.set_timeout(60);
    ASSERT_TRUE(two.connect(c.listen_port(2)));
    ASSERT_TRUE(sysdba_login(two, c.home(2), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << two.refusal();
    for (const char *sql : {"INSERT INTO T_D VALUES(1,1)", "UPDATE T_D SET B = 1 WHERE A = 0"}) {
      ZmResult r = two.exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
    }
    // The commit never answers: the node is killed inside it.
    std::jthread commit([&] { (void)two.exec("COMMIT"); });
    const bool halted = c.wait_for(2, "COMMIT HALTED", 60000);
    c.kill9(2);
    commit.join();
    ASSERT_TRUE(halted) << rs_outs(c);
    ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", 60000)) << rs_outs(c);

    ZmResult seen = one.exec("SELECT A, B FROM T_D ORDER BY A");
    ASSERT_TRUE(seen.ok()) << seen.error;
    EXPECT_EQ(seen.lines(), "0|0\n") << "prepared changes are not visible while in doubt";
    ZmClient three;
    three.set_timeout(150);
    ASSERT_TRUE(three.connect(c.listen_port(3)));
    ASSERT_TRUE(sysdba_login(three, c.home(3), "SYSTEM", "RESULT=CHAR")) << three.refusal();
    std::atomic<bool> waited_done{false};
    ZmResult waited;
    std::jthread waiter([&] {
      waited = three.exec("UPDATE T_D SET B = B + 10 WHERE A = 0");
      waited_done = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(waited_done.load()) << "the in-doubt row stays locked";

    c.start(2);
    ASSERT_TRUE(c.wait_for(2, "Listening at port", 120000)) << rs_outs(c);
    waiter.join();
    ASSERT_TRUE(waited.ok()) << waited.error << rs_outs(c);
    const std::string want = k.committed ? "0|11\n1|1\n" : "0|10\n";
    for (int n = 1; n <= 3; ++n) {
      ZmClient cl;
      cl.set_timeout(60);
      ASSERT_TRUE(cl.connect(c.listen_port(n))) << "node " << n;
      ASSERT_TRUE(sysdba_login(cl, c.home(n), "SYSTEM", "RESULT=CHAR")) << "node " << n << ": " << cl.refusal();
      ZmResult got = cl.exec("SELECT A, B FROM T_D ORDER BY A");
      ASSERT_TRUE(got.ok()) << "node " << n << ": " << got.error;
      EXPECT_EQ(got.lines(), want) << "node " << n;
    }
    EXPECT_NE(c.trace_log(1).find(k.committed ? "committed there, committed" : "not committed there, rolled back"),
              std::string::npos)
        << c.trace_log(1);
  }
}

// Node 2 killed, round after round, while it and node 3 commit changes of
// node 1's rows, with an open transaction of node 2 holding a row lock on
// node 1: node 1 runs steps 8 and 21 of the node's death, aborts the proxy
// and a session of node 3 waiting for that row goes on; every commit node
// 2 acknowledged is on node 1, none half applied (its transactions change
// two rows alike). ZAMO_CLU_KILL_ROUNDS sets the rounds.
TEST(ClusterRemoteScan, ParticipantsRootKilledUnderLoad) {
  const int64_t rounds = env_int("ZAMO_CLU_KILL_ROUNDS", soak_rounds(10, 2));
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient one;
  one.set_timeout(150);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
  for (const char *sql : {"CREATE TABLE T_C(K INT, N INT)", "INSERT INTO T_C VALUES(0,0)", "INSERT INTO T_C VALUES(2,0)",
                          "INSERT INTO T_C VALUES(20,0)", "INSERT INTO T_C VALUES(3,0)", "COMMIT"})
    ASSERT_TRUE(one.exec(sql).ok()) << sql;
  auto value = [&](int k) -> int64_t {
    ZmResult r = one.exec("SELECT N FROM T_C WHERE K = " + std::to_string(k));
    if (!r.ok() || r.rows.size() != 1) {
      ADD_FAILURE() << "K=" << k << ": " << r.error;
      return -1;
    }
    return std::stoll(r.text(0, 0));
  };
  auto login = [&](ZmClient &cl, int node, const char *opts) {
    cl.set_timeout(150);
    return cl.connect(c.listen_port(node)) && sysdba_login(cl, c.home(node), "SYSTEM", opts);
  };
  for (int64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Anything node 2 left in doubt is settled before the round counts.
    ASSERT_TRUE(one.exec("UPDATE T_C SET N = N WHERE K IN (2, 20)").ok());
    const int64_t base2 = value(2), base3 = value(3);
    ASSERT_EQ(base2, value(20));
    ZmClient locker, waiter;
    ASSERT_TRUE(login(locker, 2, "RESULT=CHAR AUTO_COMMIT=OFF")) << locker.refusal();
    ASSERT_TRUE(login(waiter, 3, "RESULT=CHAR")) << waiter.refusal();
    ASSERT_TRUE(locker.exec("UPDATE T_C SET N = N + 1000 WHERE K = 0").ok());
    std::atomic<bool> stop{false};
    std::atomic<int64_t> acked2{0}, acked3{0};
    auto load = [&](int node, std::atomic<int64_t> &acked) {
      ZmClient cl;
      if (!login(cl, node, "RESULT=CHAR AUTO_COMMIT=OFF")) return;
      const std::string upd = node == 2 ? "UPDATE T_C SET N = N + 1 WHERE K IN (2, 20)"
                                        : "UPDATE T_C SET N = N + 1 WHERE K = 3";
      while (!stop.load()) {
        if (!cl.exec(upd).ok()) return;
        if (!cl.exec("COMMIT").ok()) return;
        ++acked;
      }
    };
    std::jthread l2(load, 2, std::ref(acked2)), l3(load, 3, std::ref(acked3));
    // On an early return the loaders stop before they are joined.
    struct StopFirst {
      std::atomic<bool> &stop;
      ~StopFirst() { stop = true; }
    } stop_first{stop};
    std::atomic<bool> waited_done{false};
    ZmResult waited;
    std::jthread w([&] {
      waited = waiter.exec("UPDATE T_C SET N = N + 1 WHERE K = 0");
      waited_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(waited_done.load()) << "node 3 waits for node 2's row lock";
    const size_t ev_at = c.event_log(1).size();
    c.kill9(2);
    w.join();
    EXPECT_TRUE(waited.ok()) << waited.error << rs_outs(c);
    l2.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    l3.join();
    const std::string ev = c.event_log(1, ev_at);
    EXPECT_NE(ev.find("8 mark_dead_proxy"), std::string::npos) << ev;
    EXPECT_NE(ev.find("21 trans_on_node_dead"), std::string::npos) << ev;
    EXPECT_GT(acked2.load(), 0);
    EXPECT_GT(acked3.load(), 0);

    c.start(2);
    ASSERT_TRUE(c.wait_for(2, "Listening at port", 120000)) << rs_outs(c);
    ASSERT_TRUE(one.exec("UPDATE T_C SET N = N WHERE K IN (2, 20)").ok());
    const int64_t n2 = value(2);
    EXPECT_EQ(n2, value(20)) << "a transaction of node 2 half applied";
    // The commit the kill cut may or may not have been decided.
    EXPECT_TRUE(n2 == base2 + acked2 || n2 == base2 + acked2 + 1) << n2 << " after " << acked2 << " from " << base2;
    EXPECT_EQ(value(3), base3 + acked3);
    if (HasFailure()) break;
  }
  EXPECT_EQ(value(0), rounds) << "each waiting update of node 3, none of node 2's open ones";
}

// Sessions on nodes 2 and 3 take two things in opposite orders: the
// tables themselves (global table locks), or rows of node 1 (locks their
// proxies hold there). The global deadlock check picks one victim (error
// 32), node 1 records its verdict, and the other goes on and commits.
TEST(ClusterRemoteScan, DeadlockAcrossNodesHasOneVictim) {
  struct Case {
    const char *what;
    std::string first2, first3, second2, second3;
  };
  const Case cases[] = {
      {"table locks", "LOCK TABLE T_L1 IN EXCLUSIVE MODE", "LOCK TABLE T_L2 IN EXCLUSIVE MODE",
       "LOCK TABLE T_L2 IN EXCLUSIVE MODE", "LOCK TABLE T_L1 IN EXCLUSIVE MODE"},
      {"row locks", "UPDATE T_L1 SET B = 2 WHERE A = 1", "UPDATE T_L2 SET B = 3 WHERE A = 1",
       "UPDATE T_L2 SET B = 2 WHERE A = 1", "UPDATE T_L1 SET B = 3 WHERE A = 1"},
  };
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient one;
  one.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
  for (const char *sql : {"CREATE TABLE T_L1(A INT, B INT)", "CREATE TABLE T_L2(A INT, B INT)",
                          "INSERT INTO T_L1 VALUES(1,0)", "INSERT INTO T_L2 VALUES(1,0)", "COMMIT"})
    ASSERT_TRUE(one.exec(sql).ok()) << sql;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const size_t ev_at = c.event_log(1).size();
    ZmClient two, three;
    for (auto [cl, node] : {std::pair<ZmClient *, int>{&two, 2}, {&three, 3}}) {
      cl->set_timeout(120);
      ASSERT_TRUE(cl->connect(c.listen_port(node)));
      ASSERT_TRUE(sysdba_login(*cl, c.home(node), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << cl->refusal();
    }
    ASSERT_TRUE(two.exec(k.first2).ok());
    ASSERT_TRUE(three.exec(k.first3).ok());
    ZmResult r2, r3;
    std::jthread t2([&] { r2 = two.exec(k.second2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r3 = three.exec(k.second3);
    // The victim's transaction is rolled back; the survivor gets its lock
    // once the victim's locks go.
    if (!r3.ok()) {
      ASSERT_TRUE(three.exec("ROLLBACK").ok());
    }
    t2.join();
    if (!r2.ok()) {
      ASSERT_TRUE(two.exec("ROLLBACK").ok());
    }
    ASSERT_NE(r2.ok(), r3.ok()) << "node 2: " << r2.error << "\nnode 3: " << r3.error;
    const ZmResult &victim = r2.ok() ? r3 : r2;
    EXPECT_EQ(victim.code, err_info_tab[32].code) << victim.error;
    ZmClient &survivor = r2.ok() ? two : three;
    ZmResult cr = survivor.exec("COMMIT");
    EXPECT_TRUE(cr.ok()) << cr.error;
    std::string ev;
    for (int i = 0; i < 50 && ev.find("gdl_jury: ") == std::string::npos; ++i) {
      ev = c.event_log(1, ev_at);
      if (ev.find("gdl_jury: ") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(ev.find("gdl_jury: "), std::string::npos) << ev;
  }
  // Only the survivors' row changes were committed.
  ZmResult got = one.exec("SELECT (SELECT B FROM T_L1) || ',' || (SELECT B FROM T_L2) FROM DUAL");
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_TRUE(got.text(0, 0) == "2,2" || got.text(0, 0) == "3,3") << got.text(0, 0);
}

// A transaction reads node 1's rows twice, around commits made meanwhile
// on node 1 and on node 2. On node 3 it reads at its own snapshot, as the
// same transaction on node 1 does: at READ COMMITTED and CONSISTENCY READ
// (a snapshot per command) the second read sees the new rows; at
// REPEATABLE READ and SERIALIZABLE both reads are the same.
TEST(ClusterRemoteScan, IsolationLevelsReadAtTheRootsSnapshot) {
  struct Level {
    const char *name;
    const char *set;
    bool sees_new;
  };
  // CONSISTENCY READ is no word of the grammar's: its number is set.
  const Level levels[] = {
      {"READ COMMITTED", "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", true},
      {"CONSISTENCY READ", "ALTER SESSION SET SESSION_ISO_LEVEL = 2", true},
      {"REPEATABLE READ", "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ", false},
      {"SERIALIZABLE", "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE", false}};
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 3; ++k) {
    cl[k - 1].set_timeout(60);
    ASSERT_TRUE(cl[k - 1].connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "RESULT=CHAR")) << cl[k - 1].refusal();
  }
  for (const char *sql : {"CREATE TABLE T_I(A INT, B VARCHAR(20))", "INSERT INTO T_I VALUES(0,'first')", "COMMIT"})
    ASSERT_TRUE(cl[0].exec(sql).ok()) << sql;
  const std::string sel = "SELECT A, B FROM T_I ORDER BY A";
  int next = 1;
  for (const Level &lv : levels) {
    SCOPED_TRACE(lv.name);
    // The reader on node 3, and the same reader on node 1 beside it.
    ZmClient rd[2];
    const int at[2] = {3, 1};
    std::string first[2];
    for (int i = 0; i < 2; ++i) {
      rd[i].set_timeout(60);
      ASSERT_TRUE(rd[i].connect(c.listen_port(at[i])));
      ASSERT_TRUE(sysdba_login(rd[i], c.home(at[i]), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << rd[i].refusal();
      ZmResult set = rd[i].exec(lv.set);
      ASSERT_TRUE(set.ok()) << set.error;
      ZmResult shown = rd[i].exec("SHOW TRANSACTION ISOLATION LEVEL");
      ASSERT_TRUE(shown.ok()) << shown.error;
      ASSERT_EQ(shown.rows.size(), 1u);
      EXPECT_EQ(shown.text(0, 0), lv.name);
      ZmResult r = rd[i].exec(sel);
      ASSERT_TRUE(r.ok()) << "node " << at[i] << ": " << r.error;
      first[i] = r.lines();
    }
    EXPECT_EQ(first[0], first[1]);
    for (int k : {1, 2}) {
      ZmResult r = cl[k - 1].exec("INSERT INTO T_I VALUES(" + std::to_string(next++) + ",'by node " +
                                  std::to_string(k) + "')");
      ASSERT_TRUE(r.ok()) << r.error;
      ASSERT_TRUE(cl[k - 1].exec("COMMIT").ok());
    }
    ZmResult now = cl[0].exec(sel);
    ASSERT_TRUE(now.ok()) << now.error;
    for (int i = 0; i < 2; ++i) {
      ZmResult again = rd[i].exec(sel);
      ASSERT_TRUE(again.ok()) << "node " << at[i] << ": " << again.error;
      EXPECT_EQ(again.lines(), lv.sees_new ? now.lines() : first[i]) << "node " << at[i];
      ASSERT_TRUE(rd[i].exec("COMMIT").ok());
    }
    EXPECT_NE(now.lines(), first[0]);
  }
}

// A row of 50,000 bytes (kept in overflow pieces on node 1) written from
// node 3, changed from node 2 and read back from every node byte for byte.
TEST(ClusterRemoteScan, LongRowWrittenFromOneNodeReadFromAnother) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 3; ++k) {
    cl[k - 1].set_timeout(60);
    ASSERT_TRUE(cl[k - 1].connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "RESULT=CHAR")) << cl[k - 1].refusal();
  }
  ASSERT_TRUE(cl[0].exec("CREATE TABLE T_O(A INT, B VARCHAR(30000), C VARCHAR(30000))").ok());
  std::string b(25000, ' '), c2(25000, ' ');
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = (char)('a' + i % 26);
    c2[i] = (char)('A' + i % 23);
  }
  ZmResult ins = cl[2].exec("INSERT INTO T_O VALUES(1, '" + b + "', '" + c2 + "')");
  ASSERT_TRUE(ins.ok()) << ins.error;
  for (int k = 1; k <= 3; ++k) {
    ZmResult got = cl[k - 1].exec("SELECT B, C FROM T_O WHERE A = 1");
    ASSERT_TRUE(got.ok()) << "node " << k << ": " << got.error;
    ASSERT_EQ(got.rows.size(), 1u) << "node " << k;
    EXPECT_TRUE(got.text(0, 0) == b && got.text(0, 1) == c2) << "node " << k;
  }
  std::reverse(b.begin(), b.end());
  ZmResult upd = cl[1].exec("UPDATE T_O SET B = '" + b + "' WHERE A = 1");
  ASSERT_TRUE(upd.ok()) << upd.error;
  EXPECT_EQ(upd.count, 1);
  for (int k = 1; k <= 3; ++k) {
    ZmResult got = cl[k - 1].exec("SELECT B, C FROM T_O WHERE A = 1");
    ASSERT_TRUE(got.ok()) << "node " << k << ": " << got.error;
    ASSERT_EQ(got.rows.size(), 1u) << "node " << k;
    EXPECT_TRUE(got.text(0, 0) == b && got.text(0, 1) == c2) << "node " << k;
  }
}

// Unique and foreign-key checks of statements on nodes 2 and 3 against
// rows node 1 stores: a duplicate is 12 and a missing parent 233, and the
// failed statement leaves nothing behind. A key another transaction has
// written but not committed is waited for: its commit makes it a
// duplicate or a parent, its rollback takes it away.
TEST(ClusterRemoteScan, KeyChecksAgainstNodeOnesRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 3; ++k) {
    cl[k - 1].set_timeout(60);
    ASSERT_TRUE(cl[k - 1].connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "RESULT=CHAR")) << cl[k - 1].refusal();
  }
  const std::string lv = "a value longer than eight bytes";
  for (const std::string &sql :
       {std::string("CREATE TABLE T_P(A INT PRIMARY KEY, B VARCHAR(40) UNIQUE)"),
        std::string("CREATE TABLE T_C(A INT, P INT REFERENCES T_P(A))"), std::string("INSERT INTO T_P VALUES(1,'one')"),
        "INSERT INTO T_P VALUES(2,'" + lv + "')", std::string("COMMIT")}) {
    ZmResult r = cl[0].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  const int dup = err_info_tab[12].code, no_parent = err_info_tab[233].code;
  struct Step {
    int node;
    std::string sql;
    int code;  // 0: succeeds
  };
  const Step steps[] = {
      {2, "INSERT INTO T_P VALUES(1,'x')", dup},
      {3, "INSERT INTO T_P VALUES(3,'" + lv + "')", dup},
      {2, "UPDATE T_P SET A = 2 WHERE A = 1", dup},
      {3, "INSERT INTO T_P SELECT A + 10, B || '+' FROM T_P UNION ALL SELECT 5, 'one' FROM DUAL", dup},
      {2, "INSERT INTO T_C VALUES(1, 9)", no_parent},
      {3, "INSERT INTO T_C VALUES(1, 2)", 0},
      {2, "UPDATE T_C SET P = 7", no_parent},
  };
  for (const Step &s : steps) {
    ZmResult r = cl[s.node - 1].exec(s.sql);
    EXPECT_EQ(r.code, s.code) << "node " << s.node << " " << s.sql << ": " << r.error;
  }
  const std::string want_p = "1|one\n2|" + lv + "\n", want_c = "1|2\n";
  for (int k = 1; k <= 3; ++k) {
    ZmResult p = cl[k - 1].exec("SELECT A, B FROM T_P ORDER BY A"), ch = cl[k - 1].exec("SELECT A, P FROM T_C");
    ASSERT_TRUE(p.ok() && ch.ok()) << "node " << k << ": " << p.error << ch.error;
    EXPECT_EQ(p.lines(), want_p) << "node " << k;
    EXPECT_EQ(ch.lines(), want_c) << "node " << k;
  }

  // Node 3 writes a key and holds it uncommitted; node 2's statement on
  // the same key waits until node 3 ends its transaction.
  struct Wait {
    const char *what;
    std::string write3, stmt2, end3;
    int code;
  };
  const Wait waits[] = {
      {"committed duplicate", "INSERT INTO T_P VALUES(10,'ten')", "INSERT INTO T_P VALUES(10,'ten again')", "COMMIT",
       dup},
      {"rolled back duplicate", "INSERT INTO T_P VALUES(11,'" + lv + "!')", "INSERT INTO T_P VALUES(12,'" + lv + "!')",
       "ROLLBACK", 0},
      {"committed parent", "INSERT INTO T_P VALUES(20,'twenty')", "INSERT INTO T_C VALUES(2, 20)", "COMMIT", 0},
      {"rolled back parent", "INSERT INTO T_P VALUES(21,'twenty-one')", "INSERT INTO T_C VALUES(3, 21)", "ROLLBACK",
       no_parent},
  };
  for (const Wait &w : waits) {
    SCOPED_TRACE(w.what);
    ZmClient three;
    three.set_timeout(60);
    ASSERT_TRUE(three.connect(c.listen_port(3)));
    ASSERT_TRUE(sysdba_login(three, c.home(3), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << three.refusal();
    ZmResult wr = three.exec(w.write3);
    ASSERT_TRUE(wr.ok()) << wr.error;
    std::atomic<bool> done{false};
    ZmResult r2;
    std::jthread t2([&] {
      r2 = cl[1].exec(w.stmt2);
      done.store(true, std::memory_order_release);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(done.load(std::memory_order_acquire)) << "node 2 waits for node 3's key";
    ZmResult end = three.exec(w.end3);
    t2.join();
    ASSERT_TRUE(end.ok()) << end.error;
    EXPECT_EQ(r2.code, w.code) << r2.error;
  }
  ZmResult p = cl[0].exec("SELECT A FROM T_P ORDER BY A"), ch = cl[0].exec("SELECT A, P FROM T_C ORDER BY A");
  ASSERT_TRUE(p.ok() && ch.ok()) << p.error << ch.error;
  EXPECT_EQ(p.lines(), "1\n2\n10\n12\n20\n");
  EXPECT_EQ(ch.lines(), "1|2\n2|20\n");
}

namespace {

std::string lob_pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// One unnamed parameter of the first row: type, length, bytes.
std::string lob_be16(uint16_t v) { return std::string{(char)(v >> 8), (char)(v & 0xFF)}; }

std::string lob_param(uint16_t type, const std::string &bytes) {
  return lob_be16(0) + lob_be16(1) + lob_be16(type) + ZmClient::be32((uint32_t)bytes.size()) + bytes;
}

}  // namespace

// Large objects of a table node 1 stores, written from node 3 and read back
// from every node byte for byte: a short BLOB, one of 10 MB, a CLOB; an
// UPDATE from node 2 replaces one, a rolled-back insert leaves nothing.
TEST(ClusterRemoteScan, LargeObjectsWrittenFromOneNodeReadFromAnother) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(rs_started(c)) << rs_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 3; ++k) {
    cl[k - 1].set_timeout(120);
    ASSERT_TRUE(cl[k - 1].connect(c.listen_port(k))) << "node " << k;
    ASSERT_TRUE(sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "")) << cl[k - 1].refusal();
  }
  ASSERT_TRUE(cl[0].exec("CREATE TABLE T_B(K INT, B BLOB, C CLOB)").ok());
  const std::string small = lob_pattern(70000, 1), big = lob_pattern(10 * 1024 * 1024, 2),
                    text = std::string(30000, 'q') + "end";
  struct Put {
    int k;
    const std::string *b;
  } puts[] = {{1, &small}, {2, &big}};
  for (const Put &p : puts) {
    ZmResult r = cl[2].exec("INSERT INTO T_B VALUES(" + std::to_string(p.k) + ", ?, ?)",
                            ZmClient::be32(2) + lob_param(34, *p.b) + lob_param(32, text));
    ASSERT_TRUE(r.ok()) << p.k << ": " << r.error;
  }
  auto read_back = [&](const std::string &want_small) {
    for (int k = 1; k <= 3; ++k) {
      ZmResult r = cl[k - 1].exec("SELECT K, B, C, LENGTH(B) FROM T_B ORDER BY K");
      ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
      ASSERT_EQ(r.rows.size(), 2u) << "node " << k;
      ASSERT_TRUE(r.rows[0][1] && r.rows[1][1] && r.rows[0][2]) << "node " << k;
      EXPECT_TRUE(*r.rows[0][1] == want_small) << "node " << k << ": " << r.rows[0][1]->size();
      EXPECT_TRUE(*r.rows[1][1] == big) << "node " << k << ": " << r.rows[1][1]->size();
      EXPECT_TRUE(*r.rows[0][2] == text) << "node " << k;
    }
  };
  read_back(small);
  // Replaced from node 2, by a longer value.
  const std::string small2 = lob_pattern(300000, 3);
  ZmResult up = cl[1].exec("UPDATE T_B SET B = ? WHERE K = 1", ZmClient::be32(1) + lob_param(34, small2));
  ASSERT_TRUE(up.ok()) << up.error;
  EXPECT_EQ(up.count, 1);
  read_back(small2);
  // A rolled-back insert from node 2 leaves nothing on node 1.
  ZmClient tx;
  tx.set_timeout(120);
  ASSERT_TRUE(tx.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(tx, c.home(2), "SYSTEM", "AUTO_COMMIT=OFF")) << tx.refusal();
  ZmResult ins = tx.exec("INSERT INTO T_B VALUES(3, ?, NULL)", ZmClient::be32(1) + lob_param(34, small));
  ASSERT_TRUE(ins.ok()) << ins.error;
  ASSERT_TRUE(tx.exec("ROLLBACK").ok());
  read_back(small2);
}
