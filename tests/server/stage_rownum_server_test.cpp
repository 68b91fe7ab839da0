// ROWNUM over a large table under a collector: the first rows come back
// and nothing of the query is left to hold the table: the next
// statements, a write of rows in the first blocks among them, run. The
// sub-query that numbers the rows keeps to this node, so the collector
// runs such a plan serially; stages cut short are cancelled in the
// three-node early-end tests (a cursor closed early, a stage's error).
#include <algorithm>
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
    const std::string q = "SELECT k, v FROM rn WHERE ROWNUM <= 5 PARALLEL " + std::to_string(degree);
    std::string plan = sql_plan(s.c, q);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sql_lines(s.c, q).size(), 5u);
    EXPECT_EQ(sql_lines(s.c, "SELECT k FROM rn WHERE k < 100 AND ROWNUM <= 7 PARALLEL " + std::to_string(degree)).size(), 7u);
  }
  // A write of rows in the first blocks each scan stage stood on.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "UPDATE rn SET v = 'x' WHERE k < 5000"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "COMMIT"));
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM rn WHERE v = 'x' PARALLEL 4"), 5000);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "DROP TABLE rn"));
}
