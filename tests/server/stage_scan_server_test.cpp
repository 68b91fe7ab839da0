// Table scans run as stages under a collector on one node of four
// processing units, over TCP: the same rows as the serial plan at degree 2
// and 4 (filters, NULLs, long values; one store, and four stores read by
// two stages), an early stop that leaves no stage behind, and a stage's
// error reaching the client with its number.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

class StageScanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE ss (k INTEGER, v VARCHAR(200), n INTEGER)"));
    // 3000 rows over many blocks: short and long values (> 8 bytes go by
    // reference), every seventh n NULL.
    ASSERT_NO_FATAL_FAILURE(s_.fill("ss", 3000, [](int k) {
      std::string v = k % 2 ? "'s" + std::to_string(k) + "'" : "'" + std::string(60, 'x') + std::to_string(k) + "'";
      return "(" + std::to_string(k) + "," + v + "," + (k % 7 ? std::to_string(k * 3) : "NULL") + ")";
    }));
    // The same rows in four stores: a node scans them with two stages
    // (para_eje_seqscan_num).
    ASSERT_NO_FATAL_FAILURE(
        sql_ok(s_.c, "CREATE TABLE sp (k INTEGER, v VARCHAR(200), n INTEGER) PARTITION BY HASH (k) PARTITIONS 4"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "INSERT INTO sp SELECT k, v, n FROM ss"));
  }

  TempSqlServer s_{"max_parallel = 4;\r\n"};
};

TEST_F(StageScanServer, ParallelRowsEqualSerialRows) {
  const std::vector<std::string> queries = {
      "SELECT k, v, n FROM @",
      "SELECT k, n FROM @ WHERE n > 3000",
      "SELECT v FROM @ WHERE k < 10 OR n IS NULL",
      "SELECT k + 1, n * 2 FROM @ WHERE v LIKE 's%'",
  };
  for (const char *t : {"ss", "sp"})
    for (std::string q : queries) {
      q.replace(q.find('@'), 1, t);
      ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s_.c, q, true));
    }
}

// Reading stops early: a cursor fetches a few rows and is closed. While it
// is open its stage waits for credit (its rows are more than the window)
// holding no block, so the session's own update of every row goes ahead; after the close nothing of the
// query is left to hold the table.
TEST_F(StageScanServer, EarlyStopLeavesNothingRunning) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "DECLARE pc CURSOR FOR SELECT k, RPAD(v, 190, 'z') FROM ss PARALLEL 2"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "OPEN pc"));
    ZmResult r = s_.c.exec("FETCH 5 FROM pc");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.rows.size(), 5u);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "UPDATE ss SET n = " + std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CLOSE pc"));
  }
  EXPECT_EQ(sql_one(s_.c, "SELECT n FROM ss WHERE k = 0 PARALLEL 2"), 4);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "DROP TABLE ss"));
}

// A cursor reads its rows as its OPEN found them, whatever its own
// transaction changes later: the session inserts ten rows, opens the
// cursor, then updates, deletes or inserts rows the stages have not
// reached yet (the inserts into the blocks of the first ten and beyond)
// and fetches on. At every level the staged cursor gives the serial
// cursor's rows: the ten, none of the later changes.
TEST_F(StageScanServer, CursorHidesItsTransactionsLaterChanges) {
  struct Change {
    const char *name;
    const char *sql;
  };
  const Change changes[] = {{"update", "UPDATE ss SET n = -1 WHERE k >= 1500"},
                            {"delete", "DELETE FROM ss WHERE k >= 1500"},
                            {"insert", "INSERT INTO ss SELECT k + 10000, v, -1 FROM ss WHERE k >= 1500"}};
  struct Seen {
    int64_t rows = 0, sum = 0, late = 0;
  };
  ZmClient &c = s_.c;
  const std::string q = "SELECT k, n, RPAD(v, 190, 'z') FROM ss";
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET AUTO COMMIT OFF"));
  for (int level = 1; level <= 4; ++level)
    for (const Change &ch : changes) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + ch.name);
      Seen seen[2];
      for (int staged = 0; staged < 2; ++staged) {
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, "ALTER SESSION SET SESSION_ISO_LEVEL = " + std::to_string(level)));
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, staged ? "SET auto_eje_cast TO 0" : "SET auto_eje_cast TO -1"));
        const std::string plan = sql_plan(c, q);
        ASSERT_EQ(plan.find("EjCollector") != std::string::npos, staged == 1) << plan;
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, "INSERT INTO ss SELECT k + 5000, v, n FROM ss WHERE k < 10"));
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DECLARE lc CURSOR FOR " + q));
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, "OPEN lc"));
        ZmResult first = c.exec("FETCH 5 FROM lc");
        ASSERT_TRUE(first.ok()) << first.error;
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, ch.sql));
        ZmResult rest = c.exec("FETCH 100000 FROM lc");
        ASSERT_TRUE(rest.ok()) << rest.error;
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CLOSE lc"));
        ASSERT_NO_FATAL_FAILURE(sql_ok(c, "ROLLBACK"));
        Seen &s = seen[staged];
        for (const ZmResult *r : {&first, &rest})
          for (size_t i = 0; i < r->rows.size(); ++i, ++s.rows) {
            s.sum += std::stoll(r->text(i, 0));
            if (r->text(i, 1) == "-1") ++s.late;
          }
      }
      for (int staged = 0; staged < 2; ++staged) {
        SCOPED_TRACE(staged ? "staged" : "serial");
        EXPECT_EQ(seen[staged].rows, 3010);
        EXPECT_EQ(seen[staged].sum, 3000 * 2999 / 2 + 5000 * 10 + 45);
        EXPECT_EQ(seen[staged].late, 0);
      }
    }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET AUTO COMMIT ON"));
  // Every change was rolled back.
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ss WHERE n IS NULL OR n >= 0"), 3000);
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ss"), 3000);
}

// With DEBUG_PRINT on every scan stage prints its line at its end; the
// rows they count add up to the rows the query returned, and the four
// stores are read by two stages.
TEST_F(StageScanServer, DebugLinesCountTheRowsSent) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  struct Case {
    const char *q;
    int stages;
  };
  for (const Case &c : {Case{"SELECT k FROM ss PARALLEL 2", 1}, Case{"SELECT k FROM ss WHERE k < 100 PARALLEL 4", 1},
                        Case{"SELECT k FROM sp PARALLEL 2", 2}, Case{"SELECT k FROM sp WHERE k < 100 PARALLEL 4", 2}}) {
    SCOPED_TRACE(c.q);
    size_t from = s_.srv.output().size();
    size_t rows = sql_lines(s_.c, c.q).size();
    int lines = 0;
    size_t sum = stage_lines_sum(s_.srv, std::regex("eje_num=([0-9]+)"), from, rows, &lines);
    EXPECT_EQ(lines, c.stages) << s_.srv.output().substr(from);
    EXPECT_EQ(sum, rows) << s_.srv.output().substr(from);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

// A division by zero inside a stage's filter reaches the client with the
// serial plan's error number, and the session goes on.
TEST_F(StageScanServer, StageErrorReachesTheClient) {
  const std::string q = "SELECT k FROM ss WHERE 100 / (k - 1500) > 0";
  ZmResult serial = s_.c.exec(q);
  ASSERT_FALSE(serial.ok());
  for (int degree : {2, 4}) {
    std::string plan = sql_plan(s_.c, q + " PARALLEL " + std::to_string(degree));
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    ZmResult par = s_.c.exec(q + " PARALLEL " + std::to_string(degree));
    EXPECT_EQ(par.code, serial.code) << par.error;
  }
  EXPECT_EQ(sql_one(s_.c, "SELECT COUNT(*) FROM ss"), 3000);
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
    TempSqlServer s(c.ini);
    ASSERT_TRUE(s.open());
    ZmClient &cl = s.c;
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "CREATE TABLE au (k INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "INSERT INTO au VALUES (1), (2), (NULL)"));
    std::string plan = sql_plan(cl, "SELECT k FROM au");
    EXPECT_EQ(plan.find("EjCollector") != std::string::npos, c.collector) << plan;
    EXPECT_EQ(sql_lines(cl, "SELECT k FROM au"), (std::vector<std::string>{"1", "2", "NULL"}));
  }
}

}  // namespace
