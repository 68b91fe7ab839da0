// Both roads of a B-tree build on one node at the threshold: 1,048,576
// rows take the staged build (its log line), 1,048,575 go row by row
// (none); through either index every read answers as a full scan, and a
// unique index over a repeated key fails with 12 on the staged road. A
// global partitioned index over the same rows is built by stages too, one
// log line per partition, and answers as a full scan.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

TEST(BtreeBuildRoads, AtTheThresholdBothRoadsAnswerAsAFullScan) {
  constexpr int64_t kRows = 1048576;
  TempSqlServer s("max_trans_modify = 0;\r\n");
  ASSERT_TRUE(s.open());
  s.c.set_timeout(1200);
  s.ok("CREATE TABLE t (a INTEGER, c INTEGER)");
  s.ok("INSERT INTO t VALUES (0, 0)");
  for (int64_t n = 1; n < kRows; n *= 2) {
    std::string N = std::to_string(n);
    s.ok("INSERT INTO t SELECT a + " + N + ", MOD((a + " + N + ") * 7, 1000) FROM t");
  }
  s.ok("COMMIT");
  ASSERT_EQ(s.rows("SELECT COUNT(*) FROM t"), std::to_string(kRows) + ";");
  auto same = [&](const std::string &when, const std::string &ix = "ic") {
    for (const std::string &w : {std::string(" WHERE c = 7"), std::string(" WHERE c BETWEEN 10 AND 12"),
                                 std::string(" WHERE c >= 0")}) {
      EXPECT_EQ(s.rows("SELECT /*+ INDEX(t " + ix + ") */ COUNT(*), SUM(a) FROM t" + w),
                s.rows("SELECT /*+ FULL(t) */ COUNT(*), SUM(a) FROM t" + w))
          << when << w;
    }
    EXPECT_EQ(s.rows("SELECT /*+ INDEX(t " + ix + ") */ a FROM t WHERE c = 999 AND a < 20000 ORDER BY a"),
              s.rows("SELECT /*+ FULL(t) */ a FROM t WHERE c = 999 AND a < 20000 ORDER BY a"))
        << when;
  };
  size_t from = s.srv.output().size();
  s.ok("CREATE INDEX ic ON t (c, a)");
  EXPECT_TRUE(s.srv.wait_for("T.IC(part:0) built,index rows: " + std::to_string(kRows) + "\r\n", 10000, from))
      << s.srv.output().substr(from);
  same("staged");
  from = s.srv.output().size();
  s.ok("CREATE INDEX ig ON t (c, a DESC) GLOBAL PARTITION BY RANGE (c) PARTITIONS ((300), (700), (MAXVALUES))");
  int64_t part_rows[3] = {0, 0, 0};
  for (int64_t a = 0; a < kRows; ++a) {
    const int64_t c = a * 7 % 1000;
    ++part_rows[c < 300 ? 0 : c < 700 ? 1 : 2];
  }
  for (int p = 0; p < 3; ++p) {
    const int64_t want = part_rows[p];
    EXPECT_TRUE(s.srv.wait_for("T.IG(part:" + std::to_string(p) + ") built,index rows: " + std::to_string(want) +
                                   "\r\n",
                               10000, from))
        << s.srv.output().substr(from);
  }
  same("global partitioned", "ig");
  EXPECT_EQ(s.err("CREATE UNIQUE INDEX uc ON t (c)"), err_info_tab[ERR_DUP_VAL_ON_INDEX].code);
  from = s.srv.output().size();
  s.ok("CREATE UNIQUE INDEX ua ON t (a)");
  EXPECT_TRUE(s.srv.wait_for("T.UA(part:0) built,index rows: ", 10000, from));
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(t ua) */ c FROM t WHERE a = 777777"), s.rows("SELECT /*+ FULL(t) */ c FROM t WHERE a = 777777"));

  s.ok("DROP INDEX t.ic");
  s.ok("DELETE FROM t WHERE a = 0");
  s.ok("COMMIT");
  from = s.srv.output().size();
  s.ok("CREATE INDEX ic ON t (c, a)");
  EXPECT_FALSE(s.srv.wait_for("built,index rows", 500, from)) << "one row less goes row by row";
  same("row by row");
  EXPECT_TRUE(s.stop());
}
