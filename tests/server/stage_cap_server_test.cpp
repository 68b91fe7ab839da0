// A node of 255 processing units and queries asking for degree 1024: the
// collector lowers the degree so that the node holds at most 255 stages
// of one query (the cancel receipts count them in one byte), and the
// answers are the serial plan's; an early stop of such a query cancels
// every stage and the next statements run.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/sql_session.h"

TEST(StageCapServer, DegreeIsLoweredToTheNodesStageLimit) {
  TempSqlServer s("max_parallel = 255;\r\n");
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE TABLE cp (k INTEGER, g INTEGER, v VARCHAR(30))"));
  ASSERT_NO_FATAL_FAILURE(s.fill("cp", 3000, [](int k) {
    return "(" + std::to_string(k) + "," + std::to_string(k % 97) + ",'v" + std::to_string(k % 13) + "')";
  }));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE INDEX cp_k ON cp (k)"));
  const std::vector<std::string> queries = {
      "SELECT g, COUNT(*), MAX(v) FROM cp GROUP BY g",
      "SELECT DISTINCT v, g FROM cp",
      "SELECT /*+ INDEX(cp cp_k) */ k, v FROM cp WHERE k BETWEEN 10 AND 2500",
  };
  for (const std::string &q : queries) ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s.c, q, true, {1024}));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT ON"));
  for (const std::string &q : queries) {
    SCOPED_TRACE(q);
    size_t from = s.srv.output().size();
    std::vector<std::string> rows = sql_lines(s.c, q + " PARALLEL 1024");
    ASSERT_FALSE(rows.empty());
    // Every stage prints its end line; wait until the count settles.
    int lines = 0;
    std::string out = read_stage_lines(s.srv, from, [&](const std::string &o) {
      int n = 0;
      for (size_t at = o.find("eje_num="); at != std::string::npos; at = o.find("eje_num=", at + 1)) ++n;
      bool same = n == lines && n > 0;
      lines = n;
      return same;
    });
    EXPECT_GT(lines, 2) << out;
    EXPECT_LE(lines, 255) << out;
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT OFF"));
  // A cursor read for a few rows, then closed: every stage is cancelled
  // and the next statements run.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "DECLARE cc CURSOR FOR SELECT DISTINCT k, v FROM cp PARALLEL 1024"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "OPEN cc"));
  ZmResult r = s.c.exec("FETCH 5 FROM cc");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.rows.size(), 5u);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CLOSE cc"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "UPDATE cp SET g = 0 WHERE k < 100"));
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM cp WHERE g = 0 PARALLEL 1024"), 129);
}
