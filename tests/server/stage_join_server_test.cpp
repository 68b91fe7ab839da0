// Joins run as stages under a collector on one node, over TCP: the join
// forms of the hash and nested-loop stages give the serial plan's rows at
// degree 2 and 4 (NULL keys, duplicates, an empty side, a filter on the
// kept side), and the hash join stages' debug lines count the rows sent.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

class StageJoinServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE ja (k INTEGER, v VARCHAR(100))"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE jb (k INTEGER, w INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE je (k INTEGER, w INTEGER)"));
    // ja: 2000 rows, keys 0..499 four times, every 13th NULL; jb: 300
    // rows, keys 250..549 (half without a partner), every 11th NULL.
    ASSERT_NO_FATAL_FAILURE(s_.fill("ja", 2000, [](int n) {
      return "(" + (n % 13 ? std::to_string(n % 500) : std::string("NULL")) + ",'v" + std::to_string(n) + "')";
    }));
    ASSERT_NO_FATAL_FAILURE(s_.fill("jb", 300, [](int i) {
      return "(" + (i % 11 ? std::to_string(250 + i) : std::string("NULL")) + "," + std::to_string(i) + ")";
    }));
  }

  TempSqlServer s_;
};

TEST_F(StageJoinServer, JoinFormsGiveTheSerialRows) {
  const std::vector<std::string> queries = {
      // Hash joins.
      "SELECT a.k, a.v, b.w FROM ja a JOIN jb b ON a.k = b.k",
      "SELECT a.k, a.v, b.w FROM ja a LEFT JOIN jb b ON a.k = b.k",
      "SELECT a.k, b.k, b.w FROM ja a RIGHT JOIN jb b ON a.k = b.k",
      "SELECT a.k, b.k, b.w FROM ja a FULL JOIN jb b ON a.k = b.k",
      "SELECT a.v, b.w FROM ja a LEFT JOIN jb b ON a.k = b.k AND b.w > 100 WHERE a.k < 300",
      "SELECT a.v, b.w FROM ja a JOIN jb b ON a.k = b.k AND b.w < a.k",
      // An empty side.
      "SELECT a.k, e.w FROM ja a JOIN je e ON a.k = e.k",
      "SELECT a.k, e.w FROM ja a LEFT JOIN je e ON a.k = e.k",
      "SELECT a.k, e.w FROM je e FULL JOIN jb a ON a.k = e.k",
      // Nested loops (no equality).
      "SELECT a.k, b.w FROM jb a JOIN jb b ON a.k < b.k - 280",
      "SELECT a.k, b.w FROM jb a LEFT JOIN jb b ON a.k < b.k - 280",
      "SELECT a.k, b.w FROM jb a FULL JOIN jb b ON a.k < b.k - 280",
  };
  for (const std::string &q : queries) expect_parallel_rows(s_.c, q);
}

// The index join file once more, joining first-rows (an equality on an
// indexed column is an index join) on a server that puts a collector over
// every plan it can: the index join stages give the file's answers.
TEST(StageJoinLogic, IndexJoinFileJoiningFirstRowsAsStages) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/index_join.test", "OPTIMIZER_MODE=FIRST_ROWS",
                 "auto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\n", true);
}

// A server that puts a collector over every plan it can, joining
// first-rows (an equality on an indexed column is an index join): the
// index join stages run (their pass lines show it) and give the rows of
// the hash join of the same query.
TEST(StageJoinAuto, IndexJoinStagesGiveTheHashJoinsRows) {
  TempSqlServer s("auto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\n");
  ASSERT_TRUE(s.open("OPTIMIZER_MODE=FIRST_ROWS"));
  ZmClient &c = s.c;
  ServerProc &srv = s.srv;
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE TABLE ia (k INTEGER, v VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE INDEX iak ON ia (k)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE TABLE ib (k INTEGER, w INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(s.fill("ia", 600, [](int i) {
    return "(" + (i % 17 ? std::to_string(i % 200) : std::string("NULL")) + ",'a" + std::to_string(i) + "')";
  }));
  ASSERT_NO_FATAL_FAILURE(s.fill("ib", 80, [](int i) {
    return "(" + (i % 9 ? std::to_string(150 + i) : std::string("NULL")) + "," + std::to_string(i) + ")";
  }));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET DEBUG_PRINT ON"));
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"JOIN", "do_inner_join"}, {"LEFT JOIN", "do_right_join"}};
  for (const auto &[form, pass] : forms) {
    std::string q = "SELECT a.v, b.k, b.w FROM ib b " + form + " ia a ON a.k = b.k";
    std::string h = "SELECT /*+ USE_HASH(b, a) */ a.v, b.k, b.w FROM ib b " + form + " ia a ON a.k = b.k";
    SCOPED_TRACE(q);
    std::string plan = sql_plan(c, q);
    EXPECT_NE(plan.find("IndexJoin"), std::string::npos) << plan;
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    // The index join first: a late line of the hash join's stages must
    // not stand for its own.
    size_t from = srv.output().size();
    std::vector<std::string> got = sql_lines(c, q);
    EXPECT_TRUE(srv.wait_for(pass, 10000, from)) << srv.output().substr(from);
    std::vector<std::string> want = sql_lines(c, h);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET DEBUG_PRINT OFF"));
}

// A server whose hash operators get 1 MB of work memory: the build side
// of these joins (10,000 rows of 150-byte values) does not fit, so the
// stage spills to partitions (as the serial join does) and still gives
// the serial rows.
TEST(StageJoinSpill, ForcedSpillGivesTheSerialRows) {
  TempSqlServer s("max_hash_mem = 1;\r\n");
  ASSERT_TRUE(s.open());
  for (const char *t : {"sl", "sr"}) {
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, std::string("CREATE TABLE ") + t + " (k INTEGER, pad VARCHAR(200))"));
    ASSERT_NO_FATAL_FAILURE(s.fill(t, 10000, [&](int n) {
      int k = t[1] == 'l' ? n % 3000 : n % 4000 + 1000;
      return "(" + (n % 29 ? std::to_string(k) : std::string("NULL")) + ",'" + std::string(150, (char)('a' + n % 26)) +
             "')";
    }));
  }
  for (const char *form : {"JOIN", "FULL JOIN"}) {
    std::string q = std::string("SELECT l.k, SUBSTR(l.pad, 1, 2), r.k, r.pad FROM sl l ") + form + " sr r ON l.k = r.k";
    ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s.c, q, true, {2}));
  }
}

// With DEBUG_PRINT on every hash join stage of an inner join prints its
// pass line (after its rows are sent); the rows they count add up to the
// rows returned.
TEST_F(StageJoinServer, InnerJoinDebugLinesCountTheRowsSent) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  const std::string q = "SELECT a.k, b.w FROM ja a JOIN jb b ON a.k = b.k PARALLEL 4";
  size_t from = s_.srv.output().size();
  size_t rows = sql_lines(s_.c, q).size();
  ASSERT_GT(rows, 0u);
  int lines = 0;
  size_t sum = stage_lines_sum(s_.srv, std::regex("do_inner_join step=[^\r\n]*eje_num=([0-9]+)"), from, rows, &lines);
  // One line per processing element the collector took.
  EXPECT_GE(lines, 1);
  EXPECT_EQ(sum, rows) << s_.srv.output().substr(from);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

}  // namespace
