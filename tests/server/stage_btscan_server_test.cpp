// B-tree index scans run as stages under a collector on one node, over
// TCP: point, range, multi-range and prefix scans (NULLs, long keys,
// several index pieces), row-id scans and OR-ed index lookups give the
// serial plan's rows at degree 2 and 4;
// the fetch stages' end lines add up to the rows and the position
// stages' to the index entries found; the planner's settings alone put
// the collector over an index scan.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

class StageBtScanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE TABLE bs (k INTEGER, g INTEGER, v VARCHAR(200))"));
    // 4000 rows over many blocks: every ninth g NULL, values short and
    // long (> 8 bytes go by reference to the collector).
    ASSERT_NO_FATAL_FAILURE(s_.fill("bs", 4000, [](int k) {
      std::string v = k % 2 ? "'s" + std::to_string(k) + "'" : "'" + std::string(70, 'y') + std::to_string(k) + "'";
      return "(" + std::to_string(k) + "," + (k % 9 ? std::to_string(k % 50) : "NULL") + "," + v + ")";
    }));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE INDEX bs_k ON bs (k)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE INDEX bs_gk ON bs (g, k)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "CREATE INDEX bs_v ON bs (v)"));
  }

  // Four units: degree 2 and 4 give that many fetch stages.
  TempSqlServer s_{"max_parallel = 4;\r\n"};
};

TEST_F(StageBtScanServer, IndexScansGiveTheSerialRows) {
  const std::vector<std::string> queries = {
      "SELECT /*+ INDEX(bs bs_k) */ k, g, v FROM bs WHERE k = 1234",
      "SELECT /*+ INDEX(bs bs_k) */ k, v FROM bs WHERE k BETWEEN 100 AND 2900",
      "SELECT /*+ INDEX(bs bs_k) */ k FROM bs WHERE k > 3990 OR k < 7",
      "SELECT /*+ INDEX(bs bs_k) */ k, g FROM bs WHERE k IN (5, 77, 78, 3999, 5000)",
      "SELECT /*+ INDEX(bs bs_gk) */ k, v FROM bs WHERE g = 17",
      "SELECT /*+ INDEX(bs bs_gk) */ k, g FROM bs WHERE g BETWEEN 3 AND 5 AND k > 1000",
      "SELECT /*+ INDEX(bs bs_gk) */ k, g FROM bs WHERE g < 2 OR g >= 48",
      "SELECT /*+ INDEX(bs bs_v) */ k FROM bs WHERE v > 'y'",
      "SELECT /*+ INDEX(bs bs_k) */ k + g, v FROM bs WHERE k >= 0 AND v LIKE 's1%'",
  };
  for (const std::string &q : queries) {
    std::string plan = sql_plan(s_.c, q);
    EXPECT_NE(plan.find("BtIdxScan"), std::string::npos) << plan;
    ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s_.c, q, true));
  }
  // No row in range: the fetch stages end with no rows.
  std::string none = "SELECT /*+ INDEX(bs bs_k) */ k FROM bs WHERE k BETWEEN 9000 AND 9100";
  EXPECT_TRUE(sql_lines(s_.c, none + " PARALLEL 4").empty());
  // Rows written by the session's own open transaction are read as the
  // serial plan reads them.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "DELETE FROM bs WHERE k BETWEEN 200 AND 299"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "INSERT INTO bs VALUES (250, 1, 'new')"));
  ASSERT_NO_FATAL_FAILURE(
      expect_parallel_rows(s_.c, "SELECT /*+ INDEX(bs bs_k) */ k, v FROM bs WHERE k BETWEEN 150 AND 350", true));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "ROLLBACK"));
}

// The fetch stages (sending to the collector, eje_mode=6) count the rows;
// the position stages (eje_mode=0) the index entries found, here one per
// row (no condition is left to the filter).
TEST_F(StageBtScanServer, DebugLinesCountPositionsAndRows) {
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  struct Case {
    std::string q;
    int degree;
  };
  for (const Case &c : {Case{"SELECT /*+ INDEX(bs bs_k) */ k FROM bs WHERE k BETWEEN 0 AND 1499", 2},
                        Case{"SELECT /*+ INDEX(bs bs_gk) */ k FROM bs WHERE g = 4", 4}}) {
    std::string q = c.q + " PARALLEL " + std::to_string(c.degree);
    SCOPED_TRACE(q);
    size_t from = s_.srv.output().size();
    size_t rows = sql_lines(s_.c, q).size();
    ASSERT_GT(rows, 0u);
    int fetch = 0, rpos = 0;
    size_t got = stage_lines_sum(s_.srv, std::regex("eje_mode=6 eje_num=([0-9]+)"), from, rows, &fetch);
    size_t pos = stage_lines_sum(s_.srv, std::regex("eje_mode=0 eje_num=([0-9]+)"), from, rows, &rpos);
    EXPECT_EQ(got, rows) << s_.srv.output().substr(from);
    EXPECT_EQ(pos, rows) << s_.srv.output().substr(from);
    EXPECT_EQ(fetch, c.degree);
    EXPECT_EQ(rpos, 1);
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

// Scans of positions collected by the coordinator (row ids, OR of index
// lookups) run as one row-fetch stage per node: the serial rows, and the
// stages' end lines adding up to them.
TEST_F(StageBtScanServer, PositionScansGiveTheSerialRows) {
  std::vector<std::string> ids;
  for (const char *k : {"5", "1999", "3998"}) {
    ZmResult r = s_.c.exec(std::string("SELECT ROWID FROM bs WHERE k = ") + k);
    ASSERT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
    ids.push_back("'" + r.text(0, 0) + "'");
  }
  struct Case {
    std::string q;
    const char *op;
  };
  const std::vector<Case> cases = {
      {"SELECT k, v FROM bs WHERE ROWID = " + ids[0], "TidScan"},
      {"SELECT k, g, v FROM bs WHERE ROWID IN (" + ids[0] + "," + ids[1] + "," + ids[2] + ")", "TidScan"},
      {"SELECT k, v FROM bs WHERE k = 5 OR g = 7", "BtUniScan"},
      {"SELECT k, g FROM bs WHERE k IN (1, 2, 900) OR g = 3 OR v = 's11'", "BtUniScan"},
  };
  for (const Case &c : cases) {
    std::string plan = sql_plan(s_.c, c.q);
    EXPECT_NE(plan.find(c.op), std::string::npos) << plan;
    ASSERT_NO_FATAL_FAILURE(expect_parallel_rows(s_.c, c.q, true));
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT ON"));
  size_t from = s_.srv.output().size();
  size_t rows = sql_lines(s_.c, cases[2].q + " PARALLEL 4").size();
  // One position stage on one node fetches every row. The stages of the
  // cases above may still print their end lines after DEBUG_PRINT went on,
  // so the line is looked for among them rather than summed.
  const std::regex line("eje_mode=6 eje_num=([0-9]+)");
  bool found = false;
  read_stage_lines(s_.srv, from, [&](const std::string &out) {
    for (std::sregex_iterator it(out.begin(), out.end(), line), e; it != e && !found; ++it)
      found = std::stoul((*it)[1].str()) == rows;
    return found;
  });
  EXPECT_TRUE(found) << "no fetch stage ended with " << rows << " rows:\n" << s_.srv.output().substr(from);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET DEBUG_PRINT OFF"));
}

// A division by zero in the fetch stages' filter reaches the client with
// the serial plan's number; the session goes on.
TEST_F(StageBtScanServer, StageErrorReachesTheClient) {
  const std::string q = "SELECT /*+ INDEX(bs bs_k) */ k FROM bs WHERE k > 10 AND 100 / (k - 1500) > 0";
  ZmResult serial = s_.c.exec(q);
  ASSERT_FALSE(serial.ok());
  ZmResult par = s_.c.exec(q + " PARALLEL 4");
  EXPECT_EQ(par.code, serial.code) << par.error;
  EXPECT_EQ(sql_one(s_.c, "SELECT /*+ INDEX(bs bs_k) */ COUNT(*) FROM bs WHERE k >= 0 PARALLEL 2"), 4000);
}

}  // namespace

// With auto_use_eje on and no least cost, an index scan gets a collector
// without asking, with the serial rows.
TEST(StageBtScanAutoServer, SettingsPlaceTheCollectorOverIndexScans) {
  TempSqlServer s("auto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\n");
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE TABLE au (k INTEGER, v VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(s.fill("au", 500, [](int k) { return "(" + std::to_string(k) + ",'v" + std::to_string(k) + "')"; }));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE INDEX au_k ON au (k)"));
  const std::string q = "SELECT /*+ INDEX(au au_k) */ k, v FROM au WHERE k BETWEEN 10 AND 60";
  std::string plan = sql_plan(s.c, q);
  EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
  EXPECT_NE(plan.find("BtIdxScan"), std::string::npos) << plan;
  EXPECT_EQ(sql_lines(s.c, q).size(), 51u);
}
