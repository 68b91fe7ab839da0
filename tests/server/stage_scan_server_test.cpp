// Table scans run as stages under a collector on one node, over TCP: the
// same rows as the serial plan at degree 2 and 4 (filters, NULLs, long
// values), an early stop that leaves no stage behind, and a stage's
// error reaching the client with its number.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

class StageScanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_listening(srv_));
    ASSERT_NO_FATAL_FAILURE(sql_login(c_, dir_.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CREATE TABLE ss (k INTEGER, v VARCHAR(200), n INTEGER)"));
    // 3000 rows over many blocks: short and long values (> 8 bytes go by
    // reference), every seventh n NULL.
    for (int b = 0; b < 30; ++b) {
      std::string sql = "INSERT INTO ss VALUES ";
      for (int i = 0; i < 100; ++i) {
        int k = b * 100 + i;
        if (i) sql += ",";
        std::string v = k % 2 ? "'s" + std::to_string(k) + "'" : "'" + std::string(60, 'x') + std::to_string(k) + "'";
        sql += "(" + std::to_string(k) + "," + v + "," + (k % 7 ? std::to_string(k * 3) : "NULL") + ")";
      }
      ASSERT_NO_FATAL_FAILURE(sql_ok(c_, sql));
    }
  }

  TempDir dir_{false};
  ServerProc srv_{dir_.path()};
  ZmClient c_;
};

TEST_F(StageScanServer, ParallelRowsEqualSerialRows) {
  const std::vector<std::string> queries = {
      "SELECT k, v, n FROM ss",
      "SELECT k, n FROM ss WHERE n > 3000",
      "SELECT v FROM ss WHERE k < 10 OR n IS NULL",
      "SELECT k + 1, n * 2 FROM ss WHERE v LIKE 's%'",
  };
  for (const std::string &q : queries) {
    SCOPED_TRACE(q);
    std::vector<std::string> serial = sql_lines(c_, q);
    ASSERT_FALSE(serial.empty());
    for (int degree : {2, 4}) {
      std::string pq = q + " PARALLEL " + std::to_string(degree);
      std::string plan = sql_plan(c_, pq);
      EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_EQ(sql_lines(c_, pq), serial) << "degree " << degree;
    }
  }
}

// Reading stops early: a cursor fetches a few rows and is closed. While it
// is open its stage waits for credit (its rows are more than the window)
// holding no block, so the session's own update of every row goes ahead; after the close nothing of the
// query is left to hold the table.
TEST_F(StageScanServer, EarlyStopLeavesNothingRunning) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "DECLARE pc CURSOR FOR SELECT k, RPAD(v, 190, 'z') FROM ss PARALLEL 2"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "OPEN pc"));
    ZmResult r = c_.exec("FETCH 5 FROM pc");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.rows.size(), 5u);
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "UPDATE ss SET n = " + std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "CLOSE pc"));
  }
  EXPECT_EQ(sql_one(c_, "SELECT n FROM ss WHERE k = 0 PARALLEL 2"), 4);
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "DROP TABLE ss"));
}

// With DEBUG_PRINT on every scan stage prints its line at its end; the
// rows they count add up to the rows the query returned.
TEST_F(StageScanServer, DebugLinesCountTheRowsSent) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "SET DEBUG_PRINT ON"));
  for (const char *q : {"SELECT k FROM ss PARALLEL 2", "SELECT k FROM ss WHERE k < 100 PARALLEL 4"}) {
    SCOPED_TRACE(q);
    size_t from = srv_.output().size();
    size_t rows = sql_lines(c_, q).size();
    int lines = 0;
    size_t sum = stage_lines_sum(srv_, std::regex("eje_num=([0-9]+)"), from, rows, &lines);
    EXPECT_GE(lines, 1);
    EXPECT_EQ(sum, rows) << srv_.output().substr(from);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c_, "SET DEBUG_PRINT OFF"));
}

// A division by zero inside a stage's filter reaches the client with the
// serial plan's error number, and the session goes on.
TEST_F(StageScanServer, StageErrorReachesTheClient) {
  const std::string q = "SELECT k FROM ss WHERE 100 / (k - 1500) > 0";
  ZmResult serial = c_.exec(q);
  ASSERT_FALSE(serial.ok());
  for (int degree : {2, 4}) {
    std::string plan = sql_plan(c_, q + " PARALLEL " + std::to_string(degree));
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    ZmResult par = c_.exec(q + " PARALLEL " + std::to_string(degree));
    EXPECT_EQ(par.code, serial.code) << par.error;
  }
  EXPECT_EQ(sql_one(c_, "SELECT COUNT(*) FROM ss"), 3000);
}

}  // namespace

namespace {

// With auto_use_eje on and no least cost, a plain SELECT gets a collector
// without asking (what the logic files' second run relies on), and gives
// the same rows; auto_eje_cast -1 turns collectors off.
TEST(StageScanAutoServer, SettingsPlaceTheCollector) {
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
    TempDir dir(false);
    std::filesystem::create_directories(dir.path() + "/SETUP");
    write_file(dir.path() + "/SETUP/zamo.ini", c.ini);
    ServerProc srv(dir.path());
    ASSERT_TRUE(start_listening(srv));
    ZmClient cl;
    ASSERT_NO_FATAL_FAILURE(sql_login(cl, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "CREATE TABLE au (k INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "INSERT INTO au VALUES (1), (2), (NULL)"));
    std::string plan = sql_plan(cl, "SELECT k FROM au");
    EXPECT_EQ(plan.find("EjCollector") != std::string::npos, c.collector) << plan;
    EXPECT_EQ(sql_lines(cl, "SELECT k FROM au"), (std::vector<std::string>{"1", "2", "NULL"}));
  }
}

}  // namespace
