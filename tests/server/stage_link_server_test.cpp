// Sub-query links and set operations run as stages under a collector on
// one node, over TCP: asked for degree 2 and 4, the same rows as the
// serial plan, with NULLs and duplicates on both sides; UNIQUE and
// single-row sub-queries answer as in the serial plan, and a single-row
// sub-query meeting two rows fails with 960 in both.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

class StageLinkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    // m: 1200 rows, k 0 .. 96 repeating with NULLs; s: 900 rows of keys
    // 20 .. 149 with NULLs, w with NULLs; sn: keys 0, 3, .., 87, no NULL; su: no row for
    // the keys 0, 3, .., 96, one for 1, 4, .., 94, two for 2, 5, .., 95, some NULL keys, w
    // with NULLs; s1: one row for each key 0 .. 79, w with NULLs; u, v: overlapping rows
    // with duplicates and NULL columns.
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE m (id INTEGER, k INTEGER, v INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE s (k INTEGER, w INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE sn (k INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE su (k INTEGER, w INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE s1 (k INTEGER, w INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE u (a INTEGER, b VARCHAR(40))"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE v (a INTEGER, b VARCHAR(40))"));
    auto num = [](int x, bool null) { return null ? std::string("NULL") : std::to_string(x); };
    ASSERT_NO_FATAL_FAILURE(s_.fill("m", 1200, [&](int id) {
      return "(" + std::to_string(id) + "," + num(id % 97, id % 13 == 4) + "," + num(id % 50, id % 7 == 2) + ")";
    }));
    ASSERT_NO_FATAL_FAILURE(s_.fill("s", 900, [&](int i) {
      return "(" + num((i * 7) % 130 + 20, i % 17 == 3) + "," + num(i % 60, i % 11 == 5) + ")";
    }));
    ASSERT_NO_FATAL_FAILURE(s_.fill("sn", 300, [&](int i) { return "(" + std::to_string((i % 30) * 3) + ")"; }));
    ASSERT_NO_FATAL_FAILURE(s_.fill("su", 100, [&](int i) {
      return "(" + num(i / 3 * 3 + (i % 3 ? 2 : 1), i >= 96) + "," + num(i % 50, i % 4 == 1) + ")";
    }));
    ASSERT_NO_FATAL_FAILURE(
        s_.fill("s1", 80, [&](int i) { return "(" + std::to_string(i) + "," + num(i % 50, i % 5 == 1) + ")"; }));
    auto text = [](int x) { return x % 9 == 0 ? std::string("NULL") : "'" + std::string(x % 4 ? 3 : 20, 'q') + std::to_string(x % 23) + "'"; };
    ASSERT_NO_FATAL_FAILURE(
        s_.fill("u", 800, [&](int i) { return "(" + num(i % 41, i % 19 == 1) + "," + text(i) + ")"; }));
    ASSERT_NO_FATAL_FAILURE(
        s_.fill("v", 700, [&](int i) { return "(" + num((i + 5) % 47, i % 23 == 2) + "," + text(i + 3) + ")"; }));
  }

  // Runs `pq` with DEBUG_PRINT on; the end lines of the stages of the plan
  // operator named `op` (its step in EXPLAIN): their number into *stages,
  // their rows summed (waiting for them to add up to the query's rows).
  size_t stage_rows(const std::string &pq, const std::string &op, size_t *rows, int *stages) {
    std::string plan = sql_plan(s_.c, pq);
    size_t at = plan.find(op);
    EXPECT_NE(at, std::string::npos) << plan;
    if (at == std::string::npos) return 0;
    std::string step = std::to_string(std::stoi(plan.substr(at + op.size())));
    size_t from = s_.srv.output().size();
    *rows = sql_lines(s_.c, pq).size();
    const std::regex line("step=" + step + " lpu=[0-9]+ aim_step=[0-9]+ eje_mode=[0-9]+ eje_num=([0-9]+)");
    return stage_lines_sum(s_.srv, line, from, *rows, stages);
  }

  // Four processing units on the node, so that degrees 2 and 4 place
  // stages on as many PEs.
  TempSqlServer s_{"max_parallel = 4;\r\n"};
};

TEST_F(StageLinkServer, ParallelRowsEqualSerialRows) {
  const std::vector<std::string> cases = {
      "SELECT id FROM m WHERE EXISTS (SELECT 1 FROM s WHERE s.k = m.k)",
      "SELECT id FROM m WHERE NOT EXISTS (SELECT 1 FROM s WHERE s.k = m.k)",
      "SELECT id, v FROM m WHERE k IN (SELECT k FROM s)",
      "SELECT id FROM m WHERE k NOT IN (SELECT k FROM s)",
      "SELECT id FROM m WHERE k NOT IN (SELECT k FROM sn)",
      "SELECT id FROM m WHERE v > ANY (SELECT w FROM s WHERE s.k = m.k)",
      "SELECT id FROM m WHERE v >= ALL (SELECT w FROM s WHERE s.k = m.k)",
      "SELECT id FROM m WHERE v < ALL (SELECT w FROM s WHERE s.k = m.k AND s.w IS NOT NULL)",
      "SELECT id, k FROM m WHERE UNIQUE (SELECT w FROM su WHERE su.k = m.k)",
      // Single-row comparisons: keys 80 .. 96 and NULL keys find no row.
      "SELECT id FROM m WHERE v = (SELECT w FROM s1 WHERE s1.k = m.k)",
      "SELECT id, v FROM m WHERE v < (SELECT w FROM s1 WHERE s1.k = m.k)",
      // Uncorrelated single-row sub-queries: one row, and none (NULL).
      "SELECT id FROM m WHERE v = (SELECT w FROM s1 WHERE k = 7)",
      "SELECT id, (SELECT w FROM s1 WHERE k = 7), (SELECT w FROM s1 WHERE k = 700) FROM m",
      "SELECT a, b FROM (SELECT a, b FROM u UNION SELECT a, b FROM v) x",
      "SELECT a, b FROM (SELECT a, b FROM u UNION ALL SELECT a, b FROM v) x",
      "SELECT a, b FROM (SELECT a, b FROM u INTERSECT SELECT a, b FROM v) x",
      "SELECT a, b FROM (SELECT a, b FROM u EXCEPT SELECT a, b FROM v) x",
      "SELECT a, b FROM (SELECT a, b FROM v EXCEPT ALL SELECT a, b FROM u) x",
  };
  // A set operation's own PARALLEL would belong to its last block: the
  // degree is asked for by the block reading it.
  for (const std::string &q : cases) expect_parallel_rows(s_.c, q);
  // UNIQUE holds for the keys of no row or one (NULL keys find none) and
  // fails for those of two, whatever the NULLs among their w.
  EXPECT_EQ(sql_lines(s_.c, "SELECT id, k FROM m WHERE UNIQUE (SELECT w FROM su WHERE su.k = m.k) PARALLEL 4"),
            sql_lines(s_.c, "SELECT id, k FROM m WHERE k IS NULL OR MOD(k, 3) <> 2"));
}

TEST_F(StageLinkServer, SingleRowSubqueryWithTwoRowsFailsAtEveryDegree) {
  const std::string q = "SELECT id FROM m WHERE v = (SELECT w FROM s WHERE s.k = m.k)";
  for (const std::string &suffix : {std::string(), std::string(" PARALLEL 2"), std::string(" PARALLEL 4")}) {
    ZmResult r = s_.c.exec(q + suffix);
    EXPECT_FALSE(r.ok()) << suffix;
    EXPECT_EQ(r.code, err_info_tab[960].code) << suffix << ": " << r.error;
    // The session still answers.
    EXPECT_EQ(sql_lines(s_.c, "SELECT COUNT(*) FROM m"), std::vector<std::string>{"1200"});
  }
}

// With DEBUG_PRINT on, the link's and the set operation's stages (the
// operator's step in the plan) print their end lines, and their counts add
// up to the query's rows: the plans ran as stages, not serially.
TEST_F(StageLinkServer, LinkAndSetOperationStagesSendTheRows) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT id FROM m WHERE NOT EXISTS (SELECT 1 FROM s WHERE s.k = m.k)", "HashLink[("},
      {"SELECT id FROM m WHERE k NOT IN (SELECT k FROM sn)", "HashLink[("},
      {"SELECT id FROM m WHERE UNIQUE (SELECT w FROM su WHERE su.k = m.k)", "HashLink[("},
      {"SELECT id FROM m WHERE v < (SELECT w FROM s1 WHERE s1.k = m.k)", "HashLink[("},
      {"SELECT a, b FROM (SELECT a, b FROM u EXCEPT SELECT a, b FROM v) x", "Except[("},
  };
  for (const auto &[q, op] : cases) {
    SCOPED_TRACE(q);
    size_t rows = 0;
    int stages = 0;
    EXPECT_EQ(stage_rows(q + " PARALLEL 2", op, &rows, &stages), rows);
    EXPECT_GT(rows, 50u);
    EXPECT_EQ(stages, 2);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

// Index links, both directions: a small outer table probing an indexed
// large one (the outer rows dealt to the stages, each probing the index),
// and a large indexed outer table fetched by a small sub-query's keys (one
// stage, so no outer row comes twice); NULL keys on both sides.
TEST_F(StageLinkServer, IndexLinkStagesGiveTheSerialRows) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE ib (k INTEGER, x INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE it (id INTEGER, k INTEGER, v INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(s_.fill("ib", 4000, [](int r) {
    return std::string("(") + (r % 29 == 3 ? "NULL" : std::to_string(r % 1700)) + "," +
           (r % 13 == 1 ? "NULL" : std::to_string(r % 40)) + ")";
  }));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE INDEX ibk ON ib (k)"));
  ASSERT_NO_FATAL_FAILURE(
      sql_ok(s_.c, "INSERT INTO it VALUES (1, 5, 3), (2, 5, 50), (3, NULL, 1), (4, 1699, 2), (5, 4000, 7), "
                   "(6, 22, NULL), (7, 100, 39)"));
  const std::vector<std::string> cases = {
      "SELECT id FROM it WHERE EXISTS (SELECT 1 FROM ib WHERE ib.k = it.k)",
      "SELECT id FROM it WHERE NOT EXISTS (SELECT 1 FROM ib WHERE ib.k = it.k)",
      "SELECT id FROM it WHERE v > ALL (SELECT x FROM ib WHERE ib.k = it.k)",
      "SELECT id FROM it WHERE v < ANY (SELECT x FROM ib WHERE ib.k = it.k)",
      "SELECT id, v FROM it WHERE k IN (SELECT k FROM ib)",
      "SELECT k, x FROM ib WHERE EXISTS (SELECT 1 FROM it WHERE it.k = ib.k)",
      "SELECT k, x FROM ib WHERE x < ANY (SELECT v FROM it WHERE it.k = ib.k)",
  };
  // Each direction's stages run and send the rows: n of them outer-driven,
  // one fetching by the sub-query's keys.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  for (auto [q, want] : {std::pair<int, int>{1, 2}, {4, 2}, {5, 1}}) {
    SCOPED_TRACE(cases[(size_t)q]);
    size_t rows = 0;
    int stages = 0;
    EXPECT_EQ(stage_rows(cases[(size_t)q] + " PARALLEL 2", "IndexLink[(", &rows, &stages), rows);
    EXPECT_GE(rows, 2u);
    EXPECT_EQ(stages, want);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
  for (const std::string &q : cases) expect_parallel_rows(s_.c, q);
}

// A server whose hash operators get 1 MB of work memory: the stored side
// of these links and set operations (10,000 rows of 150-byte values, and
// every stage holding the whole sub-query for NOT IN) does not fit, so the
// stages spill to partitions and still give the serial rows.
TEST(StageLinkSpill, ForcedSpillGivesTheSerialRows) {
  TempSqlServer s("max_parallel = 4;\r\nmax_hash_mem = 1;\r\n");
  ASSERT_TRUE(s.open());
  for (const char *t : {"pl", "pr"}) {
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, std::string("CREATE TABLE ") + t + " (k INTEGER, pad VARCHAR(200))"));
    ASSERT_NO_FATAL_FAILURE(s.fill(t, 10000, [&](int n) {
      bool left = t[1] == 'l';
      std::string pad = std::string(150, (char)('a' + n % 26)) + std::to_string(left ? n % 300 : n % 500 + 100);
      return "(" + std::to_string(left ? n % 3000 : n % 4000 + 1000) + "," +
             (left && n % 31 == 0 ? std::string("NULL") : "'" + pad + "'") + ")";
    }));
  }
  const std::vector<std::string> cases = {
      "SELECT k FROM pl WHERE pad NOT IN (SELECT pad FROM pr)",
      "SELECT k FROM pl WHERE pad IN (SELECT pad FROM pr)",
      "SELECT k FROM pl WHERE NOT EXISTS (SELECT 1 FROM pr WHERE pr.pad = pl.pad AND pr.k = pl.k + 1000)",
      "SELECT k, pad FROM (SELECT k, pad FROM pl UNION SELECT k, pad FROM pr) x",
      "SELECT k, pad FROM (SELECT k - 1000 AS k, pad FROM pr INTERSECT SELECT k, pad FROM pl) x",
      "SELECT k, pad FROM (SELECT k, pad FROM pl EXCEPT SELECT k - 1000, pad FROM pr) x",
  };
  for (const std::string &q : cases) ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s.c, q, true));
}

}  // namespace
