// A WITH item read by sub-queries that run as stages, over TCP: asked for
// degree 2 and 4, the statement gives the serial plan's rows, its WITH
// rows kept by the WITH stages (in memory and spilled) and streamed by
// one reference stage per PE; an error inside the item reaches the
// client with its number and the session goes on.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

std::string sw_row_of(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::string line;
  for (size_t i = 0; i < r.rows.size(); ++i)
    for (size_t k = 0; k < r.cols.size(); ++k) line += (i || k ? "|" : "") + r.text(i, k);
  return line;
}

// The rows each stage step printed as sent, summed over its PEs, and the
// number of PEs that printed.
struct StepSent {
  long rows = 0;
  int pes = 0;
};
std::map<int, StepSent> sent_by_step(const std::string &out) {
  std::map<int, StepSent> m;
  const std::string key = "execute step=";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    size_t eol = out.find('\n', at);
    std::string line = out.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    size_t n = line.find("eje_num=");
    if (n == std::string::npos) continue;
    StepSent &s = m[std::stoi(line.substr(key.size()))];
    s.rows += std::stol(line.substr(n + 8));
    ++s.pes;
  }
  return m;
}

class StageWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE sw (id INTEGER, k INTEGER, v VARCHAR(3000))"));
    // 1200 rows, k repeating with NULLs, v of 2,500 bytes but in every
    // fifth row (2.4 MB: past the 1 MB work memory of a WITH stage at
    // degree 2, within it at degree 4).
    ASSERT_NO_FATAL_FAILURE(s_.fill("sw", 1200, [](int id) {
      std::string k = id % 13 == 4 ? "NULL" : std::to_string((id * 31) % 97);
      std::string v = id % 5 ? "RPAD('w', 2500, 'x')" : "'v" + std::to_string(id % 17) + "'";
      return "(" + std::to_string(id) + "," + k + "," + v + ")";
    }));
  }

  // Four processing units on the node, so that degrees 2 and 4 place
  // the WITH stages on as many PEs; 1 MB of work memory a stage.
  TempSqlServer s_{"max_parallel = 4;\r\nmax_hash_mem = 1;\r\n"};
};

TEST_F(StageWithServer, WithItemReadTwiceGivesTheSerialRows) {
  const std::vector<std::string> cases = {
      // Two readers of one item, in memory.
      "WITH w AS (SELECT id, k FROM sw WHERE k > 10) SELECT (SELECT COUNT(k) FROM w), (SELECT SUM(id) FROM w "
      "WHERE k < 50) FROM DUAL",
      // The long rows: the item's shares spill.
      "WITH w AS (SELECT id, k, v FROM sw) SELECT (SELECT COUNT(v) FROM w), (SELECT SUM(LENGTH(v)) FROM w WHERE "
      "k IS NULL), (SELECT MAX(id) FROM w WHERE LENGTH(v) > 100) FROM DUAL",
      // Computed columns and an item of no rows beside one of rows.
      "WITH a AS (SELECT id * 2 AS d, k + 1 AS e FROM sw), b AS (SELECT id FROM sw WHERE id < 0) SELECT (SELECT "
      "SUM(d) FROM a WHERE e > 40), (SELECT COUNT(id) FROM b), (SELECT MIN(e) FROM a) FROM DUAL",
      // An item read by another, the item joined with itself in one reader.
      "WITH a AS (SELECT id, k FROM sw WHERE k > 20), b AS (SELECT id FROM a WHERE k < 60) SELECT (SELECT "
      "COUNT(id) FROM b), (SELECT SUM(k) FROM a), (SELECT COUNT(y.id) FROM a x, a y WHERE x.id = y.id) FROM DUAL",
  };
  for (const std::string &q : cases) {
    SCOPED_TRACE(q);
    std::string serial = sw_row_of(s_.c, q);
    ASSERT_FALSE(serial.empty());
    for (int degree : {2, 4}) EXPECT_EQ(sw_row_of(s_.c, q + " PARALLEL " + std::to_string(degree)), serial) << degree;
  }
}

// The item's rows are made once for the statement: its scan sends each
// row once, and each reader's stages (one per PE) stream every row once.
TEST_F(StageWithServer, ItemMadeOnceAndEachReaderStreamsEveryRow) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  const std::string q =
      "WITH w AS (SELECT id, v FROM sw) SELECT (SELECT COUNT(id) FROM w), (SELECT COUNT(v) FROM w WHERE id >= 0) "
      "FROM DUAL PARALLEL 2";
  size_t from = s_.srv.output().size();
  EXPECT_EQ(sw_row_of(s_.c, q), "1200|1200");
  // The item's scan and the two readers (made twice, the scan would send
  // 2,400), each reader on both PEs.
  int full = 0, readers = 0;
  std::string out = read_stage_lines(s_.srv, from, [&](const std::string &o) {
    full = readers = 0;
    for (const auto &[step, s] : sent_by_step(o)) {
      if (s.rows != 1200) continue;
      ++full;
      if (s.pes == 2) ++readers;
    }
    return full >= 3 && readers >= 2;
  });
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
  for (const auto &[step, s] : sent_by_step(out)) EXPECT_LE(s.rows, 1200) << "step " << step;
  EXPECT_EQ(full, 3) << out;
  EXPECT_GE(readers, 2) << out;
}

// A sub-query that reads an outer row's value in its condition on a WITH
// item: a reader of the item shipped as stages would read that value from
// its own row, not the outer one, so such a reader stays in the outer
// row's plan and the answers are the serial plan's.
TEST_F(StageWithServer, CorrelatedReaderGivesTheSerialRows) {
  const std::vector<std::string> cases = {
      "WITH w AS (SELECT id, k FROM sw) SELECT s.id, (SELECT COUNT(*) FROM w WHERE w.id > s.k * 10) FROM sw s "
      "WHERE s.id < 40",
      "WITH w AS (SELECT id, k FROM sw) SELECT s.id FROM sw s WHERE s.id < 300 AND EXISTS (SELECT 1 FROM w WHERE "
      "w.id > s.id * 4)",
      "WITH w AS (SELECT id, k FROM sw) SELECT s.id, (SELECT MAX(w.k) FROM w WHERE w.id < s.id) FROM sw s WHERE "
      "s.id < 40",
  };
  for (const std::string &q : cases) {
    SCOPED_TRACE(q);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_use_eje OFF"));
    const std::vector<std::string> serial = sql_lines(s_.c, q);
    ASSERT_FALSE(serial.empty());
    // Collectors wherever the planner can put one.
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_use_eje ON"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_eje_cast TO 0"));
    EXPECT_EQ(sql_lines(s_.c, q), serial);
    EXPECT_EQ(sql_lines(s_.c, q + " PARALLEL 2"), serial);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_use_eje OFF"));
}

TEST_F(StageWithServer, ErrorInsideTheItemReachesTheClient) {
  const std::string q =
      "WITH w AS (SELECT 100 / (k - 40) AS r FROM sw) SELECT (SELECT SUM(r) FROM w), (SELECT COUNT(r) FROM w) "
      "FROM DUAL PARALLEL 2";
  for (int round = 0; round < 2; ++round) {
    ZmResult r = s_.c.exec(q);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, 19005) << r.error;
    EXPECT_EQ(sw_row_of(s_.c, "SELECT COUNT(id) FROM sw"), "1200");
  }
}

}  // namespace
