// Database links between two real servers on loopback: A reaches B's
// tables through CREATE DATABASE LINK and t@link, logging in with the
// "~ssl~" exchange; the statement's refusals; the password never stored
// or logged in the clear.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kSecret = "Qz7_lnkPw_91x";

// Every file under `dir` holding `needle`.
std::string files_holding(const std::string &dir, const std::string &needle) {
  std::string hits;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find(needle) != std::string::npos) hits += e.path().string() + " ";
  }
  return hits;
}

struct TwoServers : testing::Test {
  TempDir da{false}, db{false};
  SqlServer a{da.path()}, b{db.path()};
  int port_b = 0;
  bool b_stopped = false;

  void SetUp() override {
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    port_b = listen_port_of(db.path());
    b.ok("CREATE TABLE RT (ID INTEGER, NAME VARCHAR(40), BIG BIGINT, SM SMALLINT, TI TINYINT, "
         "NUM NUMERIC(20,4), DBL DOUBLE, FL FLOAT, D DATE, DT DATETIME, B BOOLEAN)");
    b.ok("INSERT INTO RT VALUES (1, 'one', 10000000000, 7, 3, 12.5, 1.25, 2.5, '2024-05-06', "
         "'2024-05-06 07:08:09.123', TRUE)");
    b.ok("INSERT INTO RT VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    b.ok(std::string("ALTER USER SYSDBA IDENTIFIED BY '") + kSecret + "'");
    a.ok("CREATE TABLE LT (ID INTEGER, TAG VARCHAR(10))");
    a.ok("INSERT INTO LT VALUES (1, 'a1'), (2, 'a2'), (3, 'a3')");
  }
  void TearDown() override {
    EXPECT_TRUE(a.stop());
    if (!b_stopped) {
      EXPECT_TRUE(b.stop());
    }
  }
  std::string target(int port) { return "'SYSTEM@127.0.0.1:" + std::to_string(port) + "'"; }
  std::string create(const std::string &name, int port, const std::string &pw) {
    return "CREATE DATABASE LINK " + name + " CONNECT TO " + target(port) + " USER SYSDBA IDENTIFIED BY '" + pw +
           "'";
  }
};

TEST_F(TwoServers, RemoteRowsJoinsAndSecrets) {
  a.ok(create("LB", port_b, kSecret));
  std::string want = b.rows("SELECT ID, NAME, BIG, SM, TI, NUM, DBL, FL, D, DT, B FROM RT ORDER BY ID");
  EXPECT_NE(want.find("one"), std::string::npos) << want;
  EXPECT_EQ(a.rows("SELECT ID, NAME, BIG, SM, TI, NUM, DBL, FL, D, DT, B FROM RT@LB ORDER BY ID"),
            b.rows("SELECT ID, NAME, BIG, SM, TI, NUM, DBL, FL, D, DT, B FROM RT ORDER BY ID"));
  EXPECT_EQ(a.rows("SELECT L.TAG, R.NAME FROM LT L, RT@LB R WHERE L.ID = R.ID ORDER BY L.TAG"), "a1 one;a2 NULL;");
  // A reply left unread (LIMIT) does not hold up the statement.
  EXPECT_EQ(a.rows("SELECT ID FROM RT@LB LIMIT 1").size(), 2u);
  // The stored password is sealed, never the clear text.
  std::string stored = a.rows("SELECT PASSWORD FROM SYS_DBLINKS WHERE DBLK_NAME = 'LB'");
  EXPECT_EQ(stored.find(kSecret), std::string::npos);
  EXPECT_GT(stored.size(), 20u);
  // Other types, and text a UTF-8 client stored on B read by A's GBK
  // session: B sends it in the session's set the link logged in with.
  ZmClient u8;
  ASSERT_TRUE(u8.connect(port_b));
  ASSERT_TRUE(u8.login("SYSDBA", kSecret, "SYSTEM", " char_set = 'utf8'"));
  sql_ok(u8, "CREATE TABLE RT2 (ID INTEGER, T TIME, C CLOB, BL BLOB, VB BINARY, CH CHAR(4))");
  sql_ok(u8, "INSERT INTO RT2 VALUES (1, '10:11:12', 'clob text', NULL, NULL, '\xE4\xB8\xAD\xE6\x96\x87')");
  const std::string cols2 = "SELECT ID, T, C, BL, VB, CH FROM RT2";
  std::string want2 = b.rows(cols2);
  EXPECT_NE(want2.find("\xD6\xD0\xCE\xC4"), std::string::npos) << want2;  // GBK on B's GBK session
  EXPECT_EQ(a.rows("SELECT ID, T, C, BL, VB, CH FROM RT2@LB"), want2);
  a.ok("EXPLAIN SELECT * FROM RT@LB");
  EXPECT_EQ(a.rows("EXPLAIN SELECT * FROM RT@LB").find(kSecret), std::string::npos);

  // A refused statement's text is logged with its secret masked.
  EXPECT_EQ(a.err(create("LB", port_b, kSecret)), slt_code_of_err(261));
  a.ok(create("BADPW", port_b, "wrong_pw"));
  EXPECT_EQ(a.err("SELECT * FROM RT@BADPW"), slt_code_of_err(1167));
  a.ok("DROP DATABASE LINK LB");
  EXPECT_EQ(a.err("SELECT * FROM RT@LB"), slt_code_of_err(331));

  EXPECT_EQ(files_holding(da.path(), kSecret), "");
  EXPECT_EQ(files_holding(db.path(), kSecret), "");
}

TEST_F(TwoServers, CreateRefusals) {
  int port_a = listen_port_of(da.path());
  struct Case {
    std::string sql;
    int code;
  } cases[] = {
      {"CREATE DATABASE LINK K1 FOR 'sybase' CONNECT TO " + target(port_b) + " USER SYSDBA IDENTIFIED BY 'x'", 90},
      {"CREATE DATABASE LINK K2 CONNECT TO " + target(port_a) + " USER SYSDBA IDENTIFIED BY 'x'", 141},
      {"CREATE DATABASE LINK K3 CONNECT TO 'SYSTEM@127.0.0.1' USER SYSDBA IDENTIFIED BY 'x'", 287},
      {"CREATE DATABASE LINK K4 CONNECT TO 'SYSTEM127.0.0.1:5' USER SYSDBA IDENTIFIED BY 'x'", 287},
      {"CREATE DATABASE LINK K5 CONNECT TO 'SYSTEM@no-such-host.invalid:5' USER SYSDBA IDENTIFIED BY 'x'", 287},
      {"CREATE DATABASE LINK K6 CONNECT TO " + target(port_b) + " USER SYSDBA", 490},
      {"CREATE DATABASE LINK K7 CONNECT TO " + target(port_b) + " USER SYSDBA IDENTIFIED BY 'a'' b'", 90},
  };
  for (const Case &c : cases) EXPECT_EQ(a.err(c.sql), slt_code_of_err(c.code)) << c.sql;
  // Kind texts ignore case; another port of this server is no loop.
  a.ok("CREATE DATABASE LINK K8 FOR 'ZaMo' CONNECT TO " + target(port_a + 1) + " USER SYSDBA IDENTIFIED BY 'x'");
  EXPECT_EQ(a.err("CREATE DATABASE LINK K8 CONNECT TO " + target(port_b) + " USER SYSDBA IDENTIFIED BY 'x'"), slt_code_of_err(261));
  // The same name in another database is another link.
  a.ok("CREATE DATABASE LKDB2");
  ZmClient c2;
  ASSERT_TRUE(c2.connect(listen_port_of(da.path())));
  ASSERT_TRUE(sysdba_login(c2, da.path(), "LKDB2"));
  sql_ok(c2, "CREATE DATABASE LINK K8 CONNECT TO " + target(port_b) + " USER SYSDBA IDENTIFIED BY 'x'");
  // An Oracle-kind link never logs in here.
  a.ok("CREATE DATABASE LINK KO FOR 'oracle' CONNECT TO " + target(port_b) + " USER SYSDBA IDENTIFIED BY 'x'");
  EXPECT_EQ(a.err("SELECT * FROM RT@KO"), slt_code_of_err(1167));
  EXPECT_TRUE(a.srv.wait_for("Logined remote oracle database:SYSTEM failure!", 5000)) << a.srv.output();
  // A stopped target.
  a.ok(create("LB", port_b, kSecret));
  ASSERT_TRUE(b.stop());
  EXPECT_EQ(a.err("SELECT * FROM RT@LB"), slt_code_of_err(1167));
  b_stopped = true;
}

}  // namespace

namespace {

// The changes a snapshot window holds, as "+id:v" / "-id:v" sorted, and
// the trailer's bound and position through the out parameters.
std::string window(ZmClient &c, uint64_t after, uint64_t start, uint64_t *bound, uint64_t *pos) {
  ZmResult r = c.exec("SELECT ID, V FROM SN FOR SNAPSHOT OF 1 AFTER " + std::to_string(after) + " START AT " +
                      std::to_string(start));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.snap_trailer);
  EXPECT_EQ(r.cols.size(), 3u);
  std::set<std::string> rows;
  for (size_t i = 0; i < r.rows.size(); ++i) rows.insert(r.text(i, 0).substr(0, 1) + r.text(i, 1) + ":" + r.text(i, 2));
  *bound = r.snap_bound;
  *pos = r.snap_pos;
  std::string out;
  for (const std::string &s : rows) out += s + " ";
  return out;
}

TEST(SnapshotScanServer, WindowRowsAndTrailer) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  s.ok("CREATE TABLE SN (ID INTEGER PRIMARY KEY, V INTEGER)");
  s.ok("INSERT INTO SN VALUES (1, 10), (2, 20), (3, 30)");
  uint64_t b1 = 0, p1 = 0, b2 = 0, p2 = 0, b3 = 0, p3 = 0;
  EXPECT_EQ(window(s.c, 0, 0, &b1, &p1), "+1:10 +2:20 +3:30 ");
  EXPECT_GT(b1, 0u);
  EXPECT_EQ(p1, 3u);
  s.ok("UPDATE SN SET V = 21 WHERE ID = 2");
  s.ok("DELETE FROM SN WHERE ID = 3");
  s.ok("INSERT INTO SN VALUES (4, 40)");
  // From the last bound on: exactly the three changes.
  EXPECT_EQ(window(s.c, b1, p1, &b2, &p2), "+2:21 +4:40 -3:30 ");
  EXPECT_GT(b2, b1);
  EXPECT_EQ(p2, 6u);
  EXPECT_EQ(window(s.c, b2, p2, &b3, &p3), "");
  EXPECT_EQ(p3, 6u);
  // Bounds past 32 bits are taken whole.
  EXPECT_EQ(window(s.c, 5000000000ull, 7000000000ull, &b3, &p3), "");
  EXPECT_EQ(p3, 7000000000ull);
  EXPECT_TRUE(s.stop());
}

}  // namespace
