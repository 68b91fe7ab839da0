// Column statistics over the wire: the statistics built-ins reached as
// LANGUAGE C procedures. A two-sided range on an indexed key plans as a
// sequential scan until the key is analysed, then through the index, for
// the analysing session and for a second one opened before, with the same
// rows; SYS_COLUMNS holds the sampled bounds and rates (interval 10 and 1),
// the report shows them, and ANALYZE TABLE itself stays refused.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr int kAnaRows = 100000;

// k = 1 .. kAnaRows in order, b = k % 7, from a 0..999 generator crossed
// with itself.
void load(SqlServer &s) {
  s.ok("CREATE TABLE g (i INTEGER)");
  s.ok("INSERT INTO g VALUES (0)");
  for (int have = 1; have < 1000; have *= 2)
    s.ok("INSERT INTO g SELECT i + " + std::to_string(have) + " FROM g WHERE i < " +
         std::to_string(std::min(have, 1000 - have)));
  s.ok("CREATE TABLE t (k INTEGER, b INTEGER)");
  // 5,000 rows a statement: a transaction changes at most 10,000 by default.
  for (int y = 0; y < kAnaRows / 1000; y += 5)
    s.ok("INSERT INTO t SELECT 1 + y.i * 1000 + z.i, MOD(1 + y.i * 1000 + z.i, 7) FROM g y, g z WHERE y.i >= " +
         std::to_string(y) + " AND y.i < " + std::to_string(y + 5));
  s.ok("CREATE INDEX t_k ON t (k)");
  s.ok("DROP TABLE g");
  s.ok("CREATE PROCEDURE ana(t VARCHAR, cols VARCHAR, i INTEGER, x INTEGER) IS LANGUAGE C NAME "
       "BLDIN_ANALYZE_TABLE");
  s.ok("CREATE FUNCTION stat_info(t VARCHAR) RETURN VARCHAR IS LANGUAGE C NAME BLDIN_GET_STAT_INFO");
}

std::string col_stats(SqlServer &s, int col) {
  return s.rows("SELECT c.MIN_VAL, c.MAX_VAL, TO_CHAR(c.DISPERSION), TO_CHAR(c.REPET_RATE) FROM SYS_COLUMNS c, SYS_TABLES t WHERE "
                "c.TABLE_ID = t.TABLE_ID AND t.TABLE_NAME = 'T' AND c.COL_NO = " +
                std::to_string(col));
}

TEST(AnalyzeServer, RangeUsesTheIndexOnceTheKeyIsAnalysed) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(load(s));
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
  const std::string range = "SELECT k FROM t WHERE k BETWEEN 1000 AND 1999";
  auto plan_of = [](ZmClient &c, const std::string &sql) {
    ZmResult r = c.exec("EXPLAIN " + sql);
    EXPECT_TRUE(r.ok()) << r.error;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) out += r.text(i, 0) + "\n";
    return out;
  };
  std::string before = plan_of(s.c, range);
  EXPECT_NE(before.find("SeqScan"), std::string::npos) << before;
  EXPECT_EQ(before.find("BtIdxScan"), std::string::npos) << before;
  EXPECT_EQ(sql_one(s.c, "SELECT COUNT(*) FROM t WHERE k BETWEEN 1000 AND 1999"), 1000);

  s.ok("CALL ana('SYSDBA.T', 'K', 10, NULL)");
  // Every 10th row in scan order: 10, 20, ... kAnaRows.
  EXPECT_EQ(col_stats(s, 0), "10 " + std::to_string(kAnaRows) + " " + std::to_string(kAnaRows / 10) + " 10;");
  EXPECT_EQ(col_stats(s, 1), "NULL NULL NULL NULL;") << "b was not listed";
  for (ZmClient *c : {&s.c, &other}) {
    std::string after = plan_of(*c, range);
    EXPECT_NE(after.find("BtIdxScan"), std::string::npos) << after;
  }
  ZmResult rows = other.exec(range);
  ASSERT_TRUE(rows.ok()) << rows.error;
  EXPECT_EQ(rows.rows.size(), 1000u);

  s.ok("CALL ana('SYSDBA.T', NULL, 1, NULL)");
  EXPECT_EQ(col_stats(s, 0), "1 " + std::to_string(kAnaRows) + " " + std::to_string(kAnaRows) + " 1;");
  EXPECT_EQ(col_stats(s, 1).rfind("0 6 7 ", 0), 0u) << col_stats(s, 1);
  ZmResult rep = s.c.exec("SELECT stat_info('SYSDBA.T') FROM DUAL");
  ASSERT_TRUE(rep.ok()) << rep.error;
  ASSERT_EQ(rep.rows.size(), 1u);
  const std::string text = rep.text(0, 0);
  EXPECT_EQ(text.rfind("TABLE(SYSDBA.T) TOTAL ROW NUM: " + std::to_string(kAnaRows) + "\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("col_no:0  col_name:K  type_name:INTEGER ana_flag:0  repeat:1 dist:100000 min_val:1 "
                      "max_val:100000\r\n"),
            std::string::npos)
      << text;

  EXPECT_EQ(s.err("ANALYZE TABLE t COMPUTE STATISTICS"), slt_code_of_err(ERR_NO_SUPPORT));
  EXPECT_EQ(s.err("CALL ana('T', NULL, NULL, NULL)"), slt_code_of_err(1266));
  EXPECT_EQ(s.err("CALL ana('SYSDBA.NOPE', NULL, NULL, NULL)"), slt_code_of_err(191));
  other.close();
  EXPECT_TRUE(s.stop());
}

}  // namespace
