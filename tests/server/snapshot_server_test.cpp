// Snapshots over a database link between two servers: A (a node with the
// snapshot driver, snap_driver.h) refreshes its tables from B's through a
// link; full copies, incremental changes with the source's positions,
// a reply that does not fit, the index choice and the next refresh time.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

namespace fs = std::filesystem;

struct SnapPair : testing::Test {
  TempDir da{false}, db{false};
  ServerProc a{da.path()};
  SqlServer b{db.path()};
  ZmClient ca;

  void SetUp() override {
    ASSERT_TRUE(use_made_home(da.path()));
    fs::copy_file(TORTURE_NODE_BIN, a.program(), fs::copy_options::overwrite_existing);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    setenv("ZAMO_SNAP_DRIVER", "1", 1);
    ASSERT_TRUE(start_child(a));
    unsetenv("ZAMO_SNAP_DRIVER");
    ASSERT_TRUE(a.wait_for("Listening at port")) << a.output();
    ASSERT_TRUE(sql_connect(ca, da.path()));
    ASSERT_TRUE(b.open());
    b.ok("CREATE TABLE SRC (ID INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))");
    b.ok("INSERT INTO SRC VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c')");
    sql_ok(ca, "CREATE DATABASE LINK LB CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(listen_port_of(db.path())) +
                   "' USER SYSDBA IDENTIFIED BY 'SYSDBA'");
  }
  void TearDown() override {
    ca.close();
    EXPECT_TRUE(stop_clean(a));
    EXPECT_TRUE(b.stop());
  }
  // One driver command and its answer.
  std::string cmd(const std::string &line) {
    std::string home = da.path() + "/";
    {
      std::ofstream out(home + "snap.cmd.tmp", std::ios::trunc);
      out << line;
    }
    fs::rename(home + "snap.cmd.tmp", home + "snap.cmd");
    EXPECT_TRUE(wait_until([&] { return fs::exists(home + "snap.out"); }, 60000)) << line;
    std::ifstream in(home + "snap.out");
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    fs::remove(home + "snap.out");
    return ss.str();
  }
  std::string rows_a(const std::string &sql) {
    ZmResult r = ca.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      for (size_t j = 0; j < r.rows[i].size(); ++j) out += (j ? " " : "") + r.text(i, j);
      out += ";";
    }
    return out;
  }
  std::string sources() { return rows_a("SELECT LAST_TRANS_ID, LAST_SYNC_POS FROM SYS_SNAPSRCS ORDER BY SNAPSHOT_ID"); }
};

TEST_F(SnapPair, FullAndIncrementalRefresh) {
  sql_ok(ca, "CREATE TABLE FULLCOPY (ID INTEGER, V INTEGER, S VARCHAR(20))");
  sql_ok(ca, "CREATE TABLE INCR (ID INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))");
  sql_ok(ca, "INSERT INTO FULLCOPY VALUES (99, 99, 'old')");
  std::string f = cmd("reg\tSF\tFULLCOPY\t0\t60\t0");
  ASSERT_EQ(f.substr(0, 3), "ok ") << f;
  EXPECT_EQ(cmd("src\t" + f.substr(3) + "\tLB\tSELECT ID, V, S FROM SRC"), "ok ");
  std::string i = cmd("reg\tSI\tINCR\t1\t60\t0");
  ASSERT_EQ(i.substr(0, 3), "ok ") << i;
  EXPECT_EQ(cmd("src\t" + i.substr(3) + "\tLB\tSELECT ID, V, S FROM SRC"), "ok ");
  sql_ok(ca, "CREATE TABLE SHORT (ID INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))");
  std::string sh = cmd("reg\tSS\tSHORT\t1\t60\t0");
  ASSERT_EQ(sh.substr(0, 3), "ok ") << sh;
  EXPECT_EQ(cmd("src\t" + sh.substr(3) + "\tLB\tSELECT ID, V FROM SRC"), "ok ");

  EXPECT_EQ(cmd("refresh"), "ok ");
  EXPECT_EQ(rows_a("SELECT ID, V, S FROM FULLCOPY ORDER BY ID"), "1 10 a;2 20 b;3 30 c;");
  EXPECT_EQ(rows_a("SELECT ID, V, S FROM INCR ORDER BY ID"), "1 10 a;2 20 b;3 30 c;");
  std::string pos1 = sources();

  b.ok("UPDATE SRC SET V = 21 WHERE ID = 2");
  b.ok("DELETE FROM SRC WHERE ID = 3");
  b.ok("INSERT INTO SRC VALUES (4, 40, 'd')");
  // A local row the source deleted later must go; one it never had stays.
  sql_ok(ca, "INSERT INTO INCR VALUES (7, 70, 'mine')");
  EXPECT_EQ(cmd("refresh"), "ok ");
  EXPECT_EQ(rows_a("SELECT ID, V, S FROM INCR ORDER BY ID"), "1 10 a;2 21 b;4 40 d;7 70 mine;");
  EXPECT_EQ(rows_a("SELECT ID, V, S FROM FULLCOPY ORDER BY ID"), "1 10 a;2 21 b;4 40 d;");
  std::string pos2 = sources();
  EXPECT_NE(pos1, pos2);
  // Nothing changed: nothing applied, positions move no further back.
  EXPECT_EQ(cmd("refresh"), "ok ");
  EXPECT_EQ(rows_a("SELECT ID, V, S FROM INCR ORDER BY ID"), "1 10 a;2 21 b;4 40 d;7 70 mine;");

  // The short source's reply has a column too few: skipped every time,
  // its positions as they were, its table untouched.
  EXPECT_EQ(rows_a("SELECT COUNT(*) FROM SHORT"), "0;");
  EXPECT_EQ(rows_a("SELECT LAST_TRANS_ID, LAST_SYNC_POS FROM SYS_SNAPSRCS WHERE SNAPSHOT_ID = " + sh.substr(3)),
            "0 0;");
}

TEST_F(SnapPair, IndexChoice) {
  sql_ok(ca, "CREATE TABLE P2 (A INTEGER, B INTEGER, C INTEGER, PRIMARY KEY (A, B))");
  sql_ok(ca, "CREATE UNIQUE INDEX P2_C ON P2 (C)");
  EXPECT_EQ(cmd("pick\tP2"), "ok 2 primary");
  sql_ok(ca, "CREATE TABLE P10 (C1 INT, C2 INT, C3 INT, C4 INT, C5 INT, C6 INT, C7 INT, C8 INT, C9 INT, C10 INT, "
             "PRIMARY KEY (C1, C2, C3, C4, C5, C6, C7, C8, C9, C10))");
  EXPECT_EQ(cmd("pick\tP10"), "ok none");
  sql_ok(ca, "CREATE UNIQUE INDEX P10_U ON P10 (C3, C4)");
  EXPECT_EQ(cmd("pick\tP10"), "ok 2 unique");
  // An incremental snapshot of a table without a unique index: 518.
  sql_ok(ca, "CREATE TABLE NOKEY (ID INTEGER, V INTEGER, S VARCHAR(20))");
  std::string n = cmd("reg\tSN\tNOKEY\t1\t60\t0");
  ASSERT_EQ(n.substr(0, 3), "ok ") << n;
  EXPECT_EQ(cmd("refresh").substr(0, 7), "err 518");
  EXPECT_EQ(cmd("reg\tSN\tNOKEY\t1\t60\t0").substr(0, 7), "err 318");
  EXPECT_EQ(cmd("drop\tSN"), "ok ");
  EXPECT_EQ(cmd("reg\tSN\tNOKEY\t1\t60\t0").substr(0, 3), "ok ");
}

}  // namespace

// Snapshot ids come from each database's own counter while source rows
// carry no database: a snapshot of a second database must not take an id
// the first one's sources have, nor refresh or drop them.
TEST_F(SnapPair, TwoDatabasesKeepTheirSources) {
  sql_ok(ca, "CREATE DATABASE SD2");
  ZmClient c2;
  ASSERT_TRUE(c2.connect(listen_port_of(da.path())));
  ASSERT_TRUE(sysdba_login(c2, da.path(), "SD2"));
  sql_ok(c2, "CREATE DATABASE LINK LB CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(listen_port_of(db.path())) +
                 "' USER SYSDBA IDENTIFIED BY 'SYSDBA'");
  sql_ok(c2, "CREATE TABLE T2 (ID INTEGER PRIMARY KEY, V INTEGER, S VARCHAR(20))");
  sql_ok(ca, "CREATE TABLE T1 (ID INTEGER, V INTEGER, S VARCHAR(20))");
  // Move the first database's counter ahead so the second one meets its id.
  for (int k = 0; k < 4; ++k) sql_ok(ca, "CREATE TABLE PAD" + std::to_string(k) + " (A INTEGER)");
  std::string r1 = cmd("reg\tS1\tT1\t0\t60\t0");
  ASSERT_EQ(r1.substr(0, 3), "ok ") << r1;
  const long id1 = atol(r1.c_str() + 3);
  EXPECT_EQ(cmd("src\t" + std::to_string(id1) + "\tLB\tSELECT ID, V, S FROM SRC WHERE ID = 1"), "ok ");

  ASSERT_EQ(cmd("db\tSD2").substr(0, 3), "ok ");
  long id2 = 0, first2 = 0;
  std::string name2;
  for (int k = 0; k < 200 && id2 < id1; ++k) {
    name2 = "S2_" + std::to_string(k);
    std::string r = cmd("reg\t" + name2 + "\tT2\t1\t60\t0");
    ASSERT_EQ(r.substr(0, 3), "ok ") << r;
    id2 = atol(r.c_str() + 3);
    if (k == 0) first2 = id2;
  }
  ASSERT_LT(first2, id1) << "the second database's ids never reached the first's";
  EXPECT_NE(id2, id1);
  // Incremental, the last one only with a source: T2 holds its rows alone.
  EXPECT_EQ(cmd("src\t" + std::to_string(id2) + "\tLB\tSELECT ID, V, S FROM SRC WHERE ID > 1"), "ok ");

  EXPECT_EQ(cmd("refresh"), "ok ");
  ZmResult t2 = c2.exec("SELECT ID, V, S FROM T2 ORDER BY ID");
  ASSERT_TRUE(t2.ok()) << t2.error;
  ASSERT_EQ(t2.rows.size(), 2u);
  EXPECT_EQ(t2.text(0, 0) + t2.text(1, 0), "23");
  ASSERT_EQ(cmd("db\tSYSTEM").substr(0, 3), "ok ");
  EXPECT_EQ(cmd("refresh"), "ok ");
  EXPECT_EQ(rows_a("SELECT ID, V, S FROM T1 ORDER BY ID"), "1 10 a;");

  // Dropping the second database's snapshot leaves the first's source.
  ASSERT_EQ(cmd("db\tSD2").substr(0, 3), "ok ");
  EXPECT_EQ(cmd("drop\t" + name2), "ok ");
  EXPECT_EQ(rows_a("SELECT QUERY_STR FROM SYS_SNAPSRCS WHERE SNAPSHOT_ID = " + std::to_string(id1)),
            "SELECT ID, V, S FROM SRC WHERE ID = 1;");
  c2.close();
}
