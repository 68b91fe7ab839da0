// Rows written over TCP in auto-commit mode are committed when the
// statement answers: another session sees them at once, and they are read
// back after the server stops, cleanly or by SIGKILL, and opens the table
// cold from its catalog rows.
#include <csignal>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace {

std::set<std::string> rows_of(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::set<std::string> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(r.text(i, 0) + " " + r.text(i, 1));
  return out;
}

void login(ZmClient &c, const std::string &dir) {
  ASSERT_TRUE(c.connect(listen_port_of(dir)));
  ASSERT_TRUE(c.login("SYSDBA", "SYSDBA")) << c.refusal();
}

class SqlRoad : public testing::TestWithParam<bool> {};

TEST_P(SqlRoad, CommittedRowsOutliveTheServer) {
  const bool kill = GetParam();
  const std::set<std::string> want = {"1 one", "2 two", "3 NULL"};
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_child(srv));
    ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
    ZmClient a, b;
    ASSERT_NO_FATAL_FAILURE(login(a, dir.path()));
    ASSERT_TRUE(a.exec("CREATE TABLE t1 (a INTEGER PRIMARY KEY, b VARCHAR(20))").ok());
    ZmResult ins = a.exec("INSERT INTO t1 VALUES (1, 'one'), (2, 'two'), (3, NULL)");
    ASSERT_TRUE(ins.ok()) << ins.error;
    // A refused statement takes back only itself.
    EXPECT_FALSE(a.exec("INSERT INTO t1 VALUES (2, 'again')").ok());
    ASSERT_NO_FATAL_FAILURE(login(b, dir.path()));
    EXPECT_EQ(rows_of(b, "SELECT a, b FROM t1"), want);
    if (kill) {
      srv.signal(SIGKILL);
      srv.wait_exit();
      srv.kill_all();
    } else {
      a.close();
      b.close();
      ASSERT_TRUE(stop_clean(srv));
    }
  }
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(login(c, dir.path()));
  EXPECT_EQ(rows_of(c, "SELECT a, b FROM t1"), want);
  EXPECT_FALSE(c.exec("INSERT INTO t1 VALUES (3, 'again')").ok()) << "the key index came back too";
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

INSTANTIATE_TEST_SUITE_P(Stop, SqlRoad, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Kill" : "Clean"; });

}  // namespace
