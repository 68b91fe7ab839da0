// Aggregation and GROUP BY run as stages under a collector on one node,
// over TCP: the same rows as the serial plans at degree 2 and 4, for the
// two-phase and one-phase aggregates, few and many groups, NULL and
// NUMERIC keys, HAVING, grouping sets and empty inputs.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

class StageGroupServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_NO_FATAL_FAILURE(
        sql_ok(s_.c, "CREATE TABLE gg (k INTEGER, g INTEGER, c VARCHAR(80), x NUMERIC(10,2), d DOUBLE)"));
    // 3000 rows: g has 7 values and NULLs, c 40 values (some long) and
    // NULLs, x NUMERIC with NULLs and values equal at different scales.
    ASSERT_NO_FATAL_FAILURE(s_.fill("gg", 3000, [](int k) {
      std::string g = k % 11 == 0 ? "NULL" : std::to_string(k % 7);
      std::string c = k % 13 == 0 ? "NULL"
                                  : "'" + (k % 3 ? std::string("c") : std::string(40, 'l')) + std::to_string(k % 40) +
                                        "'";
      std::string x = k % 9 == 0 ? "NULL" : std::to_string(k % 50) + (k % 2 ? ".5" : ".50");
      return "(" + std::to_string(k) + "," + g + "," + c + "," + x + "," + std::to_string(k % 17) + ")";
    }));
  }

  // Four processing units on the node, so that degrees 2 and 4 place
  // stages on as many PEs.
  TempSqlServer s_{"max_parallel = 4;\r\n"};
};

TEST_F(StageGroupServer, ParallelAggregatesEqualSerial) {
  const std::vector<std::string> queries = {
      "SELECT COUNT(*), COUNT(x), SUM(k), MIN(c), MAX(c), AVG(x), MIN(d), MAX(x) FROM gg",
      "SELECT COUNT(DISTINCT g), COUNT(DISTINCT c), SUM(DISTINCT x) FROM gg",
      "SELECT MEDIAN(x), VARIANCE(x), STDDEV(x), VAR_POP(x), STDDEV_SAMP(x) FROM gg",
      "SELECT COUNT(*), MAX(k), MIN(c) FROM gg WHERE k < 0",
      "SELECT g, COUNT(*), SUM(x), MAX(c), AVG(d) FROM gg GROUP BY g",
      "SELECT k, COUNT(*), MIN(x) FROM gg GROUP BY k",
      "SELECT c, COUNT(*), SUM(k) FROM gg GROUP BY c HAVING COUNT(*) > 70",
      "SELECT x, COUNT(*) FROM gg GROUP BY x",
      "SELECT g, c, COUNT(*) FROM gg GROUP BY g, c",
      "SELECT g, VARIANCE(x), STDDEV(x) FROM gg GROUP BY g",
      "SELECT g, COUNT(*) FROM gg WHERE k < 0 GROUP BY g",
      "SELECT g, c, COUNT(*), SUM(x), MAX(c) FROM gg GROUP BY ROLLUP(g, c)",
      "SELECT g, x, COUNT(*), GROUPING_ID(g, x) FROM gg GROUP BY CUBE(g, x)",
      "SELECT g, k, COUNT(*) FROM gg GROUP BY GROUPING SETS ((g), (k), ())",
      "SELECT g, COUNT(*), MIN(c) FROM gg WHERE k < 0 GROUP BY ROLLUP(g)",
  };
  for (const std::string &q : queries) expect_parallel_rows(s_.c, q);
}

// Work memory of 1 MB: the serial plan spills its groups, the stages may
// not (1040); the error reaches the client, the query's stages all end
// and the session goes on.
TEST(StageGroupMem, GroupsPastWorkMemoryRaise1040AndTheSessionGoesOn) {
  TempSqlServer s("max_hash_mem = 1;\r\n");
  ASSERT_TRUE(s.open());
  ZmClient &c = s.c;
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE TABLE big (k INTEGER, v VARCHAR(100))"));
  ASSERT_NO_FATAL_FAILURE(s.fill("big", 10000, [](int k) {
    return "(" + std::to_string(k) + ",'" + std::string(70, 'v') + std::to_string(k) + "')";
  }));
  const std::string q = "SELECT v, COUNT(*), MAX(k) FROM big GROUP BY v";
  EXPECT_EQ(sql_lines(c, q).size(), 10000u);
  for (int i = 0; i < 2; ++i) {
    ZmResult r = c.exec(q + " PARALLEL 2");
    EXPECT_EQ(r.code, err_info_tab[1040].code) << r.error;
    EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM big PARALLEL 2"), 10000);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DROP TABLE big"));
}

}  // namespace

// A full nested-loop join runs its join step on one stage; grouped above
// it on several, every grouping stage still hears the end of its input.
TEST_F(StageGroupServer, GroupingAboveAOneStageFullJoin) {
  s_.c.set_timeout(60);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE gs (k INTEGER, g INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "INSERT INTO gs SELECT k, g FROM gg WHERE k < 200"));
  const std::string q = "SELECT a.g, COUNT(*), COUNT(b.k) FROM gs a FULL JOIN gs b ON a.k < b.k - 190 GROUP BY a.g";
  std::vector<std::string> serial = sql_lines(s_.c, q);
  for (int degree : {2, 4}) {
    std::string pq = q + " PARALLEL " + std::to_string(degree);
    EXPECT_EQ(sql_lines(s_.c, pq), serial) << "degree " << degree << "\n" << sql_plan(s_.c, pq);
  }
}
