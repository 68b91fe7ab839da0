// ORDER BY, DISTINCT and sort grouping run as stages under a collector on
// one node, over TCP: asked for degree 2 and 4, the same rows as the
// serial plan, in the same order where the query orders them (both
// directions, NULLs first and last); the order stages' end lines printed.
// DISTINCT stages past their work memory spill and still give the serial
// rows.
#include <algorithm>
#include <regex>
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

// Work memory of 1 MB: 60,000 rows of 300-byte values, each (k, pad) twice
// and some keys NULL, leave some 30,000 distinct rows, 7,500 a stage at
// degree 4: past the 2,000 entries a stage keeps in its own memory and the
// 1 MB beyond, so every distinct stage spills to its partitions (a
// temporary store each), and the stages still give the serial rows.
TEST(StageDistinctSpill, SpilledDistinctStagesGiveTheSerialRows) {
  TempSqlServer s("max_parallel = 4;\r\nmax_hash_mem = 1;\r\nmax_trans_modify = 0;\r\n");
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE TABLE dn (x INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(s.fill("dn", 250, [](int x) { return "(" + std::to_string(x) + ")"; }));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE TABLE dd (n INTEGER, k INTEGER, pad VARCHAR(400))"));
  ASSERT_NO_FATAL_FAILURE(
      sql_ok(s.c, "INSERT INTO dd SELECT n, CASE WHEN MOD(m, 29) = 5 THEN NULL ELSE m END, RPAD(CHR(97 + MOD(m, "
                  "26)), 300, 'x') || MOD(m, 7) FROM (SELECT a.x * 250 + b.x AS n, MOD(a.x * 250 + b.x, 30000) AS m "
                  "FROM dn a, dn b) t WHERE n < 60000"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "COMMIT"));
  // Dropped spill stores keep their chunks for reuse: the chunks handed
  // out only grow, by a chunk for each partition file open at one time.
  auto temp_chunks = [&] {
    return sql_one(s.c, "SELECT SUM(TOTAL_CHUNK_NUM - FREE_CHUNK_NUM) FROM SYS_TABLESPACES WHERE SPACE_TYPE = "
                        "'TEMP_SPACE'");
  };
  const int64_t base = temp_chunks();
  const std::string q = "SELECT DISTINCT k, pad FROM dd";
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT ON"));
  std::vector<std::vector<std::string>> staged;
  // The staged plans first: a serial spill before them would leave its
  // chunks for them to reuse.
  for (int degree : {2, 4}) {
    SCOPED_TRACE(degree);
    const std::string pq = q + " PARALLEL " + std::to_string(degree);
    const std::string plan = sql_plan(s.c, pq);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    size_t at = plan.find("Distinct[(");
    ASSERT_NE(at, std::string::npos) << plan;
    const std::regex line("step=" + std::to_string(std::stoi(plan.substr(at + 10))) +
                          " lpu=[0-9]+ aim_step=[0-9]+ eje_mode=[0-9]+ eje_num=([0-9]+)");
    size_t from = s.srv.output().size();
    staged.push_back(sql_lines(s.c, pq));
    int stages = 0;
    EXPECT_EQ(stage_lines_sum(s.srv, line, from, staged.back().size(), &stages), staged.back().size());
    EXPECT_EQ(stages, degree);
    // Each stage's 16 partition files (hash_parti_num) were open at once.
    EXPECT_GE(temp_chunks() - base, 16 * degree);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT OFF"));
  std::vector<std::string> serial = sql_lines(s.c, q);
  ASSERT_GT(serial.size(), 25000u);
  for (size_t i = 0; i < staged.size(); ++i) EXPECT_TRUE(staged[i] == serial) << "degree " << (i ? 4 : 2);
}

}  // namespace
