// ROWNUM over a large table read in stages: the numbering stays on this
// node over the collector, the scan stages feed it; the first rows come
// back and nothing of the query is left to hold the table: the next
// statements, a write of rows in the first blocks among them, run. A
// bound past the table's rows lets every stage end, and their end lines
// count every row.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/sql_session.h"

constexpr int kRows = 131072;

TEST(StageRownumServer, RownumStopsAndCancelsEveryStage) {
  TempSqlServer s("max_parallel = 4;\r\n");
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE TABLE rn (k INTEGER, v VARCHAR(100))"));
  ASSERT_NO_FATAL_FAILURE(s.fill("rn", 1024, [](int k) { return "(" + std::to_string(k) + ",'" + std::string(60, 'r') + "')"; }));
  // 131,072 rows, far more than the stages' credit windows hold, copied
  // in transactions of at most 8,192 rows.
  for (int n = 1024; n < kRows; n += std::min(n, 8192)) {
    std::string to = std::to_string(std::min(n, 8192));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "INSERT INTO rn SELECT k + " + std::to_string(n) + ", v FROM rn WHERE k < " + to));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "COMMIT"));
  }
  ASSERT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM rn"), kRows);
  for (int degree : {2, 4}) {
    SCOPED_TRACE(degree);
    const std::string par = " PARALLEL " + std::to_string(degree);
    const std::string q = "SELECT k, v FROM rn WHERE ROWNUM <= 5" + par;
    // The numbering over the collector over the scan.
    std::string plan = sql_plan(s.c, q);
    size_t num = plan.find("SubQuery"), coll = plan.find("EjCollector"), scan = plan.find("SeqScan");
    EXPECT_TRUE(num != std::string::npos && coll != std::string::npos && scan != std::string::npos && num < coll &&
                coll < scan)
        << plan;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sql_lines(s.c, q).size(), 5u);
    // The rest of WHERE filters before the numbering counts.
    const std::vector<std::string> low = sql_lines(s.c, "SELECT k FROM rn WHERE k < 100 AND ROWNUM <= 7" + par);
    EXPECT_EQ(low.size(), 7u);
    for (const std::string &k : low) EXPECT_LT(std::stoll(k), 100) << k;
    // Answers that hold whichever rows the stages deliver first: the
    // columns the numbering reads, ROWNUM as a column, and the operators
    // above the numbering (a grouping, a sort) fed by it.
    struct Case {
      const char *sql;
      const char *want;
    } cases[] = {
        {"SELECT COUNT(k), SUM(LENGTH(v)) FROM (SELECT k, v FROM rn WHERE ROWNUM <= 1000)", "1000|60000"},
        {"SELECT MIN(r), MAX(r), COUNT(DISTINCT r), COUNT(DISTINCT k) FROM (SELECT ROWNUM r, k FROM rn WHERE ROWNUM <= 1000)",
         "1|1000|1000|1000"},
        {"SELECT SUM(c) FROM (SELECT MOD(k, 3) m, COUNT(*) c FROM rn WHERE ROWNUM <= 1000 GROUP BY MOD(k, 3))", "1000"},
    };
    for (const Case &c : cases) {
      const std::string cp = sql_plan(s.c, c.sql + par);
      const size_t cc = cp.find("EjCollector");
      EXPECT_TRUE(cc != std::string::npos && cp.rfind("SubQuery") < cc) << cp;
      const std::vector<std::string> got = sql_lines(s.c, c.sql + par);
      ASSERT_EQ(got.size(), 1u) << c.sql;
      EXPECT_EQ(got[0], c.want) << c.sql;
    }
    const std::vector<std::string> sorted = sql_lines(s.c, "SELECT k FROM rn WHERE ROWNUM <= 10 ORDER BY k" + par);
    ASSERT_EQ(sorted.size(), 10u);
    for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LT(std::stoll(sorted[i - 1]), std::stoll(sorted[i]));
    // A bound no row reaches: the stages run to their ends and their lines
    // count every row of the table once.
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT ON"));
    size_t from = s.srv.output().size();
    EXPECT_EQ(sql_one(s.c, "SELECT COUNT(k) FROM (SELECT k FROM rn WHERE ROWNUM <= 1000000)" + par), kRows);
    int lines = 0;
    EXPECT_EQ(stage_lines_sum(s.srv, std::regex("eje_mode=6 eje_num=([0-9]+)"), from, kRows, &lines), (size_t)kRows);
    EXPECT_GE(lines, 1);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT OFF"));
  }
  // A write of rows in the first blocks each scan stage stood on.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "UPDATE rn SET v = 'x' WHERE k < 5000"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "COMMIT"));
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM rn WHERE v = 'x' PARALLEL 4"), 5000);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "DROP TABLE rn"));
}
