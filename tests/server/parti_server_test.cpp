// A partitioned table survives a SIGKILL: its partitions, the rows in each
// (one moved there by an acknowledged update) and the routing of new rows
// are all there after the restart, pruned and unpruned reads agree, and it
// can still be dropped.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

struct PartiSrv {
  std::string dir;
  ServerProc srv;
  ZmClient c;
  explicit PartiSrv(const std::string &d) : dir(d), srv(d) {}
  testing::AssertionResult open() {
    if (auto r = start_child(srv); !r) return r;
    if (!srv.wait_for("Listening at port")) return testing::AssertionFailure() << srv.output();
    int port = listen_port_of(dir);
    if (port <= 0 || !c.connect(port)) return testing::AssertionFailure() << "no connection";
    if (!c.login("SYSDBA", "SYSDBA")) return testing::AssertionFailure() << c.refusal();
    return testing::AssertionSuccess();
  }
  void ok(const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  std::string rows(const std::string &sql) {
    ZmResult r = c.exec(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      for (size_t j = 0; j < r.rows[i].size(); ++j) out += (j ? " " : "") + r.text(i, j);
      out += ";";
    }
    return out;
  }
};

TEST(PartiServer, PartitionedTableSurvivesKill) {
  TempDir dir(false);
  {
    PartiSrv s(dir.path());
    ASSERT_TRUE(s.open());
    s.ok("CREATE TABLE pt (a INTEGER, b VARCHAR(8)) PARTITION BY RANGE (a) PARTITIONS ((10), (20), (MAXVALUES))");
    s.ok("INSERT INTO pt VALUES (1, 'a'), (11, 'b'), (21, 'c'), (2, 'd')");
    s.ok("UPDATE pt SET a = 12 WHERE a = 2");
    s.ok("CREATE TABLE ph (k INTEGER) PARTITION BY HASH (k) PARTITIONS 3");
    s.ok("INSERT INTO ph VALUES (1), (2), (3), (4)");
    s.c.close();
    s.srv.signal(SIGKILL);
    s.srv.wait_exit();
  }
  PartiSrv s(dir.path());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.rows("SELECT a, b FROM pt PARTITION (part1) ORDER BY a"), "1 a;");
  EXPECT_EQ(s.rows("SELECT a, b FROM pt PARTITION (part2) ORDER BY a"), "11 b;12 d;");
  EXPECT_EQ(s.rows("SELECT a FROM pt WHERE a >= 10 AND a < 20 ORDER BY a"), "11;12;");
  EXPECT_EQ(s.rows("SELECT a FROM pt WHERE a = 21"), "21;");
  s.ok("INSERT INTO pt VALUES (15, 'e')");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM pt PARTITION (part2)"), "3;");
  EXPECT_EQ(s.rows("SELECT k FROM ph ORDER BY k"), "1;2;3;4;");
  EXPECT_EQ(s.rows("SELECT k FROM ph WHERE k = 3"), "3;");
  s.ok("DROP TABLE pt");
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_PARTIS WHERE table_id NOT IN (SELECT table_id FROM SYS_TABLES)"), "0;");
  s.c.close();
  EXPECT_TRUE(stop_clean(s.srv));
}

}  // namespace
