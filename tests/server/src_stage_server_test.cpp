// Scans of virtual tables, collections and database links run as stages
// under a collector, over TCP: the serial plan's rows at degree 2 and 4,
// and under auto_use_eje the least cost decides.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr const char *kNumsType = "CREATE TYPE nums AS TABLE OF INTEGER";

TEST(SrcStageServer, ParallelRowsEqualSerialRows) {
  TempSqlServer s;
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, kNumsType));
  const std::vector<std::string> queries = {
      "SELECT COLUMN_VALUE FROM TABLE(nums(10, 20, 30, NULL))",
      "SELECT COLUMN_VALUE * 2 FROM TABLE(nums(10, 20, 30)) WHERE COLUMN_VALUE > 10",
      "SELECT NODEID, TARG_NAME FROM SYS_MONITORS",
      // The cluster-wide form: one stage per live node.
      "SELECT NODEID, TARG_NAME FROM SYS_ALL_MONITORS WHERE TARG_NAME LIKE '%S%'",
      "SELECT COUNT(*), MIN(TARG_NAME) FROM SYS_ALL_MONITORS",
  };
  for (const std::string &q : queries) ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s.c, q, true));
}

TEST(SrcStageServer, SettingsPlaceTheCollector) {
  struct Case {
    const char *ini;
    bool collector;
  };
  const std::vector<Case> cases = {
      {"auto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\n", true},
      {"auto_use_eje = TRUE;\r\nauto_eje_cast = -1;\r\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ini);
    TempSqlServer s(c.ini);
    ASSERT_TRUE(s.open());
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, kNumsType));
    for (const char *q : {"SELECT COLUMN_VALUE FROM TABLE(nums(1, 2))", "SELECT TARG_NAME FROM SYS_MONITORS"}) {
      SCOPED_TRACE(q);
      std::string plan = sql_plan(s.c, q);
      EXPECT_EQ(plan.find("EjCollector") != std::string::npos, c.collector) << plan;
    }
    EXPECT_EQ(sql_lines(s.c, "SELECT COLUMN_VALUE FROM TABLE(nums(3, NULL, 1))"),
              (std::vector<std::string>{"1", "3", "NULL"}));
    EXPECT_EQ(sql_lines(s.c, "SELECT COUNT(*) FROM SYS_MONITORS"), (std::vector<std::string>{"43"}));
  }
}

// A database link to a second local server: its rows through the link
// stage, alone and joined with a local table.
TEST(SrcStageServer, LinkTableRowsThroughTheStage) {
  TempDir da{false}, db{false};
  SqlServer a{da.path()}, b{db.path()};
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  b.ok("CREATE TABLE RT (ID INTEGER, NAME VARCHAR(40))");
  b.ok("INSERT INTO RT VALUES (1, 'one'), (2, NULL), (3, 'three'), (4, 'a much longer name than eight')");
  b.ok("ALTER USER SYSDBA IDENTIFIED BY 'Lk_pw_2207'");
  a.ok("CREATE TABLE LT (ID INTEGER, TAG VARCHAR(10))");
  a.ok("INSERT INTO LT VALUES (1, 'a1'), (3, 'a3'), (5, 'a5')");
  a.ok("CREATE DATABASE LINK LB CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(listen_port_of(db.path())) +
       "' USER SYSDBA IDENTIFIED BY 'Lk_pw_2207'");
  ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(a.c, "SELECT ID, NAME FROM RT@LB", true));
  EXPECT_EQ(sql_lines(a.c, "SELECT ID, NAME FROM RT@LB PARALLEL 2"),
            (std::vector<std::string>{"1|one", "2|NULL", "3|three", "4|a much longer name than eight"}));
  ASSERT_NO_FATAL_FAILURE(
      expect_parallel_rows(a.c, "SELECT L.TAG, R.NAME FROM LT L, RT@LB R WHERE L.ID = R.ID", true));
  EXPECT_TRUE(a.stop());
  EXPECT_TRUE(b.stop());
}

}  // namespace
