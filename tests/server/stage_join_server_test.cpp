// Joins run as stages under a collector on one node, over TCP: the join
// forms of the hash and nested-loop stages give the serial plan's rows at
// degree 2 and 4 (NULL keys, duplicates, an empty side, a filter on the
// kept side), and the hash join stages' debug lines count the rows sent;
// sub-queries whose joins read the outer row give the right answers
// serially and with collectors.
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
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

  // Four processing units: one node's stages come from them, so PARALLEL
  // 2 and 4 get that many.
  TempSqlServer s_{"max_parallel = 4;\r\n"};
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

// A server of four processing units whose hash operators get 1 MB of
// work memory: the build side of these joins (10,000 rows of 150-byte
// values) does not fit, so each stage spills to partitions (as the serial
// join does) and still gives the serial rows, at degree 2 and 4.
void spill_tables(TempSqlServer &s) {
  for (const char *t : {"sl", "sr"}) {
    ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, std::string("CREATE TABLE ") + t + " (k INTEGER, pad VARCHAR(200))"));
    ASSERT_NO_FATAL_FAILURE(s.fill(t, 10000, [&](int n) {
      int k = t[1] == 'l' ? n % 3000 : n % 4000 + 1000;
      return "(" + (n % 29 ? std::to_string(k) : std::string("NULL")) + ",'" + std::string(150, (char)('a' + n % 26)) +
             "')";
    }));
  }
}

std::string spill_join(const char *form) {
  return std::string("SELECT l.k, SUBSTR(l.pad, 1, 2), r.k, r.pad FROM sl l ") + form + " sr r ON l.k = r.k";
}

TEST(StageJoinSpill, ForcedSpillGivesTheSerialRows) {
  TempSqlServer s("max_parallel = 4;\r\nmax_hash_mem = 1;\r\n");
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(spill_tables(s));
  for (const char *form : {"JOIN", "FULL JOIN"}) ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s.c, spill_join(form), true));
}

// Serial spilling joins in four sessions at once: each join's partition
// files (two inputs, 16 partitions) must not pin the temporary-file
// buffers of the test homes' small pool (32) between writes, or the
// sessions wait on each other for good.
TEST(StageJoinSpill, SerialSpillsInFourSessionsAllAnswer) {
  TempSqlServer s("max_hash_mem = 1;\r\n");
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(spill_tables(s));
  const std::vector<std::string> want = sql_lines(s.c, spill_join("FULL JOIN"));
  ASSERT_FALSE(want.empty());
  std::vector<std::unique_ptr<ZmClient>> cl;
  for (int i = 0; i < 4; ++i) {
    cl.push_back(std::make_unique<ZmClient>());
    cl.back()->set_timeout(120);
    ASSERT_TRUE(sql_connect(*cl.back(), s.dir, "")) << i;
  }
  std::vector<std::future<std::vector<std::string>>> got;
  for (auto &c : cl) got.push_back(std::async(std::launch::async, [&c] { return sql_lines(*c, spill_join("FULL JOIN")); }));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].get(), want) << "session " << i;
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
  EXPECT_EQ(lines, 4) << s_.srv.output().substr(from);
  EXPECT_EQ(sum, rows) << s_.srv.output().substr(from);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

// Sub-queries whose join conditions, filters, groupings and links read a
// value of the outer row: the serial plan and the plans with collectors
// (wherever the planner can put one, and at degree 2) give the answers
// computed here from the table's rows. The outer column is read only
// inside the sub-query, so the outer scan must deliver it for the
// sub-query alone.
class StageCorrServer : public ::testing::Test {
 protected:
  static std::optional<int> k_of(int id) {
    if (id < 0 || id >= kRows || id % 13 == 4) return std::nullopt;
    return (id * 31) % 97;
  }
  // The rows of sw joined with sw at b.id = a.id + off (with a.id and
  // b.id below `below`) for which `p(a.k, b.k)` holds; NULL k never does.
  static int pairs(int off, int below, const std::function<bool(int, int)> &p) {
    int n = 0;
    for (int a = 0; a < below && a + off < below; ++a) {
      std::optional<int> ka = k_of(a), kb = k_of(a + off);
      if (ka && kb && p(*ka, *kb)) ++n;
    }
    return n;
  }

  void SetUp() override {
    ASSERT_TRUE(s_.open());
    for (const char *t : {"sw", "swi"}) {
      ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, std::string("CREATE TABLE ") + t + " (id INTEGER, k INTEGER, v VARCHAR(3000))"));
      ASSERT_NO_FATAL_FAILURE(s_.fill(t, kRows, [](int id) {
        std::optional<int> k = k_of(id);
        return "(" + std::to_string(id) + "," + (k ? std::to_string(*k) : "NULL") + ",'v" + std::to_string(id % 17) + "')";
      }));
    }
    // The indexed copy: an equality on its id is an index join.
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE INDEX swi_id ON swi (id)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "COMMIT"));
  }

  static constexpr int kRows = 1200;
  TempSqlServer s_{"max_parallel = 4;\r\n"};
};

TEST_F(StageCorrServer, CorrelatedConditionsGiveTheComputedAnswers) {
  using Ans = std::function<std::string(std::optional<int>, int)>;  // (s.k, s.id) -> the sub-query's value
  const int all = kRows;
  // The ids below `below` whose row, joined with itself, passes
  // a.k + b.k > s.k.
  auto sum_gt = [](std::optional<int> sk, int below) {
    return sk ? pairs(0, below, [&](int a, int b) { return a + b > *sk; }) : 0;
  };
  auto num = [](int n) { return std::to_string(n); };
  struct Case {
    std::string opt;  // a session setting the case needs, or ""
    std::string sub;  // the scalar sub-query, reading s
    Ans want;
  };
  const std::vector<Case> cases = {
      // Inner hash joins: the condition in ON (outer value on either side
      // of the comparison) and in WHERE.
      {"", "SELECT COUNT(*) FROM sw a JOIN sw b ON a.id = b.id AND a.k + b.k > s.k",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) FROM sw a JOIN sw b ON a.id = b.id AND s.k < a.k + b.k",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) FROM sw a, sw b WHERE a.id = b.id AND a.k + b.k > s.k",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) FROM sw a JOIN sw b ON a.id = b.id AND a.k - s.k > s.k - b.k",
       [&](auto sk, int) { return num(sk ? pairs(0, all, [&](int a, int b) { return a + b > 2 * *sk; }) : 0); }},
      // The outer value in the hash keys.
      {"", "SELECT COUNT(*) FROM sw a JOIN sw b ON a.id + s.id = b.id AND a.k + b.k > s.k",
       [&](auto sk, int sid) { return num(sk ? pairs(sid, all, [&](int a, int b) { return a + b > *sk; }) : 0); }},
      // Outer joins: the condition decides which rows meet.
      {"", "SELECT COUNT(b.id) FROM sw a LEFT JOIN sw b ON a.id = b.id AND a.k + b.k > s.k",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(a.id) FROM sw a RIGHT JOIN sw b ON a.id = b.id AND a.k + b.k > s.k",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) * 10000 + COUNT(a.id + b.id) FROM sw a FULL JOIN sw b ON a.id = b.id AND a.k + b.k > s.k",
       [&](auto sk, int) {
         int m = sum_gt(sk, all);
         return num((2 * all - m) * 10000 + m);
       }},
      // Nested loops (no equality to hash on).
      {"", "SELECT COUNT(*) FROM sw a JOIN sw b ON a.id < b.id + 1 AND a.id > b.id - 1 AND a.k + b.k > s.k "
           "WHERE a.id < 300 AND b.id < 300",
       [&](auto sk, int) { return num(sum_gt(sk, 300)); }},
      {"", "SELECT COUNT(b.id) FROM sw a LEFT JOIN sw b ON a.id < b.id + 1 AND a.id > b.id - 1 AND a.k + b.k > s.k "
           "WHERE a.id < 300",
       [&](auto sk, int) { return num(sum_gt(sk, 300)); }},
      // Index joins into the indexed copy (joining first-rows), at the one
      // row id 88 (k 12): it meets when 24 > s.k.
      {"SET OPTIMIZER_MODE TO FIRST_ROWS",
       "SELECT b.id FROM sw a JOIN swi b ON a.id = b.id AND a.k + b.k > s.k WHERE a.id + 0 = 88",
       [&](auto sk, int) { return sk && 24 > *sk ? std::string("88") : std::string("NULL"); }},
      {"SET OPTIMIZER_MODE TO FIRST_ROWS",
       "SELECT a.id * 10000 + NVL(b.id, 0) FROM sw a LEFT JOIN swi b ON a.id = b.id AND a.k + b.k > s.k "
       "WHERE a.id + 0 = 88",
       [&](auto sk, int) { return num(880000 + (sk && 24 > *sk ? 88 : 0)); }},
      // Groupings: HAVING reads the outer row, over a join and over a scan.
      {"", "SELECT SUM(a.id) FROM sw a JOIN sw b ON a.id = b.id GROUP BY a.k HAVING a.k + MIN(b.k) = 2 * s.k",
       [&](auto sk, int) {
         long sum = 0;
         bool any = false;
         for (int id = 0; id < kRows; ++id)
           if (sk && k_of(id) == sk) sum += id, any = true;
         return any ? std::to_string(sum) : std::string("NULL");
       }},
      {"", "SELECT COUNT(*) FROM sw a GROUP BY a.k HAVING a.k = s.k",
       [&](auto sk, int) {
         int n = 0;
         for (int id = 0; id < kRows; ++id) n += sk && k_of(id) == sk;
         return n ? num(n) : std::string("NULL");
       }},
      // The outer value only in GROUP BY: the group of k <= s.k (and NULL k)
      // is the one whose largest k is below 96.
      {"", "SELECT MAX(a.id) FROM sw a GROUP BY CASE WHEN a.k > s.k THEN 1 ELSE 0 END HAVING MAX(a.k) < 96",
       [&](auto sk, int) {
         int best = -1;
         for (int id = 0; id < kRows; ++id)
           if (sk && (!k_of(id) || *k_of(id) <= *sk)) best = id;
         return best >= 0 ? num(best) : std::string("NULL");
       }},
      // Links inside the sub-query that read the outermost row.
      {"", "SELECT COUNT(*) FROM sw a WHERE EXISTS (SELECT 1 FROM sw b WHERE b.id = a.id AND a.k + b.k > s.k)",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) FROM sw a WHERE NOT EXISTS (SELECT 1 FROM sw b WHERE b.id = a.id AND a.k + b.k > s.k)",
       [&](auto sk, int) { return num(all - sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) FROM sw a WHERE a.id IN (SELECT b.id FROM sw b WHERE b.k > s.k - a.k)",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
      {"", "SELECT COUNT(*) FROM sw a WHERE a.id IN (SELECT b.id FROM sw b JOIN sw c ON b.id = c.id AND b.k + c.k > s.k)",
       [&](auto sk, int) { return num(sum_gt(sk, all)); }},
  };
  // Outer rows with k 0, 31, 19 and 62, and one with k NULL.
  const std::vector<int> outer_ids = {0, 1, 10, 17, 200};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sub);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, c.opt.empty() ? "SET OPTIMIZER_MODE TO ALL_ROWS" : c.opt));
    std::vector<std::string> want;
    for (int id : outer_ids) want.push_back(std::to_string(id) + "|" + c.want(k_of(id), id));
    std::sort(want.begin(), want.end());
    const std::string q = "SELECT s.id, (" + c.sub + ") FROM sw s WHERE s.id IN (0, 1, 10, 17, 200)";
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_use_eje OFF"));
    EXPECT_EQ(sql_lines(s_.c, q), want) << "serial";
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_use_eje ON"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_eje_cast TO 0"));
    EXPECT_EQ(sql_lines(s_.c, q), want) << "collectors wherever they fit";
    EXPECT_EQ(sql_lines(s_.c, q + " PARALLEL 2"), want) << "degree 2";
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_use_eje OFF"));
  }
}

}  // namespace
