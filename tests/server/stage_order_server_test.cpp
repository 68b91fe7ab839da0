// ORDER BY, DISTINCT and sort grouping run as stages under a collector on
// one node, over TCP: asked for degree 2 and 4, the same rows as the
// serial plan, in the same order where the query orders them (both
// directions, NULLs first and last); the order stages' end lines printed.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

class StageOrderServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE so (id INTEGER, k INTEGER, v VARCHAR(100), g VARCHAR(10))"));
    // 2000 rows: k repeats (every eleventh NULL), v short or long (over 8
    // bytes), g one of 7 groups with NULL among them.
    ASSERT_NO_FATAL_FAILURE(s_.fill("so", 2000, [](int id) {
      std::string k = id % 11 == 5 ? "NULL" : std::to_string((id * 37) % 151);
      std::string v =
          id % 3 ? "'v" + std::to_string(id % 40) + "'" : "'" + std::string(30, 'w') + std::to_string(id % 9) + "'";
      std::string g = id % 7 == 6 ? "NULL" : "'g" + std::to_string(id % 7) + "'";
      return "(" + std::to_string(id) + "," + k + "," + v + "," + g + ")";
    }));
  }

  TempSqlServer s_;
};

TEST_F(StageOrderServer, ParallelRowsEqualSerialRows) {
  struct Case {
    std::string sql;
    bool ordered;   // the query fixes the order of its rows
  };
  const std::vector<Case> cases = {
      {"SELECT k, id FROM so ORDER BY k ASC NULLS FIRST, id", true},
      {"SELECT k, id FROM so ORDER BY k ASC NULLS LAST, id DESC", true},
      {"SELECT k, id FROM so ORDER BY k DESC NULLS FIRST, id", true},
      {"SELECT k, v, id FROM so ORDER BY k DESC NULLS LAST, v, id", true},
      {"SELECT DISTINCT k, g FROM so ORDER BY g NULLS FIRST, k DESC", true},
      {"SELECT DISTINCT v, g FROM so", false},
      {"SELECT DISTINCT k FROM so", false},
      {"SELECT g, COUNT(DISTINCT k), COUNT(k), MAX(v) FROM so GROUP BY g", false},
      {"SELECT g, COUNT(DISTINCT v) FROM so GROUP BY g HAVING COUNT(DISTINCT k) > 130", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> serial = sql_lines(s_.c, c.sql, !c.ordered);
    ASSERT_FALSE(serial.empty());
    for (int degree : {2, 4}) {
      std::string pq = c.sql + " PARALLEL " + std::to_string(degree);
      std::string plan = sql_plan(s_.c, pq);
      EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_EQ(sql_lines(s_.c, pq, !c.ordered), serial) << "degree " << degree;
    }
  }
}

// With DEBUG_PRINT on, the local sorts and the merge of a parallel ORDER
// BY each print their end line; the merge's count is the query's rows.
TEST_F(StageOrderServer, OrderStagesPrintTheirEndLines) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  const std::string q = "SELECT k, id FROM so ORDER BY k, id PARALLEL 2";
  size_t from = s_.srv.output().size();
  size_t rows = sql_lines(s_.c, q, false).size();
  ASSERT_EQ(rows, 2000u);
  ASSERT_TRUE(s_.srv.wait_for("eje_num=2000", 10000, from)) << s_.srv.output().substr(from);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

}  // namespace
