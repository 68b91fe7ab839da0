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
#include "server/sql_session.h"

namespace {

class SqlRoad : public testing::TestWithParam<bool> {};

TEST_P(SqlRoad, CommittedRowsOutliveTheServer) {
  const bool kill = GetParam();
  const std::set<std::string> want = {"1 one", "2 two", "3 NULL"};
  TempDir dir(false);
  {
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    ZmClient a, b;
    ASSERT_NO_FATAL_FAILURE(sql_login(a, dir.path()));
    ASSERT_TRUE(a.exec("CREATE TABLE t1 (a INTEGER PRIMARY KEY, b VARCHAR(20))").ok());
    ZmResult ins = a.exec("INSERT INTO t1 VALUES (1, 'one'), (2, 'two'), (3, NULL)");
    ASSERT_TRUE(ins.ok()) << ins.error;
    // A refused statement takes back only itself.
    EXPECT_FALSE(a.exec("INSERT INTO t1 VALUES (2, 'again')").ok());
    ASSERT_NO_FATAL_FAILURE(sql_login(b, dir.path()));
    EXPECT_EQ(sql_pairs(b, "SELECT a, b FROM t1"), want);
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
  ASSERT_TRUE(start_listening(srv));
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir.path()));
  EXPECT_EQ(sql_pairs(c, "SELECT a, b FROM t1"), want);
  EXPECT_FALSE(c.exec("INSERT INTO t1 VALUES (3, 'again')").ok()) << "the key index came back too";
  c.close();
  EXPECT_TRUE(stop_clean(srv));
}

INSTANTIATE_TEST_SUITE_P(Stop, SqlRoad, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Kill" : "Clean"; });

}  // namespace
