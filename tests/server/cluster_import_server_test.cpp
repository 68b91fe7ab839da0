// Bulk import and column analysis on a three-node `zamo` cluster whose
// stores have a copy on every node: IMPORT ... FROM STREAM from a node
// streams the rows to every copy, so each node's copies hold the same row
// counts and each node reads every row; ANALYZE of a table whose rows lie
// on all three nodes (each node sampling its own stores, the sorted
// streams merged where the analysis runs) gives the statistics one node
// holding the same rows gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int IM_WAIT_MS = 120000;
constexpr int IM_ROWS = 20000;

std::string im_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

struct ImCluster {
  Cluster c;
  ZmClient cl[4];
  explicit ImCluster(const ClusterOpts &o) : c(o) {}
  bool start() {
    for (int k = 1; k <= 3; ++k) {
      std::string ini = c.home(k) + "/SETUP/zamo.ini";
      FILE *f = fopen(ini.c_str(), "a");
      if (!f) return false;
      fputs("enable_stream_import = TRUE;\r\n", f);
      fclose(f);
    }
    c.start_all();
    if (!c.wait_for(1, "Handshake ok,3 nodes detected", IM_WAIT_MS)) return false;
    for (int k = 1; k <= 3; ++k) {
      if (!c.wait_for(k, "Listening at port", IM_WAIT_MS)) return false;
      cl[k].set_timeout(300);
      if (!cl[k].connect(c.listen_port(k)) || !sysdba_login(cl[k], c.home(k), "SYSTEM", "RESULT=CHAR")) return false;
    }
    return true;
  }
  bool ok(int k, const std::string &sql) {
    ZmResult r = cl[k].exec(sql);
    EXPECT_TRUE(r.ok()) << "node " << k << ": " << sql << ": " << r.error;
    return r.ok();
  }
  std::string one(int k, const std::string &sql) {
    ZmResult r = cl[k].exec(sql);
    EXPECT_TRUE(r.ok()) << "node " << k << ": " << sql << ": " << r.error;
    return r.ok() && !r.rows.empty() ? r.text(0, 0) : "";
  }
  // The row counts of node k's copies of the table's global stores.
  std::map<std::string, std::string> copy_rows(int k, const std::string &table) {
    std::map<std::string, std::string> m;
    ZmResult r = cl[k].exec("SELECT s.GSTO_NO, s.ROW_NUM FROM SYS_STORES s WHERE s.GSTO_NO IN (SELECT g.GSTO_NO FROM "
                            "SYS_GSTORES g, SYS_TABLES t WHERE g.OBJ_ID = t.TABLE_ID AND t.TABLE_NAME = '" +
                            table + "')");
    EXPECT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) m[r.text(i, 0)] = r.text(i, 1);
    return m;
  }
};

ClusterOpts im_opts() {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  return o;
}

}  // namespace

TEST(ClusterImport, EveryCopyTakesTheImportedRows) {
  ImCluster m(im_opts());
  ASSERT_TRUE(m.start()) << im_outs(m.c);
  ASSERT_TRUE(m.ok(1, "CREATE TABLE IMP3(A INT, B VARCHAR(40))"));
  ASSERT_TRUE(m.ok(1, "COMMIT"));
  std::vector<std::string> lines;
  int64_t sum = 0;
  for (int i = 1; i <= IM_ROWS; ++i) {
    lines.push_back(std::to_string(i) + ",row " + std::to_string(i));
    sum += i;
  }
  ZmStream st =
      m.cl[2].stream_import("IMPORT TABLE IMP3 FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 0, lines);
  ASSERT_TRUE(st.result.ok()) << st.result.error << im_outs(m.c);
  EXPECT_TRUE(st.reports.empty());
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(m.one(k, "SELECT COUNT(*), SUM(A) FROM IMP3"), std::to_string(IM_ROWS));
    EXPECT_EQ(m.one(k, "SELECT SUM(A) FROM IMP3"), std::to_string(sum));
  }
  const auto rows1 = m.copy_rows(1, "IMP3");
  ASSERT_FALSE(rows1.empty());
  int64_t total = 0;
  for (const auto &kv : rows1) total += std::stoll(kv.second);
  EXPECT_EQ(total, IM_ROWS) << "node 1's copies";
  EXPECT_EQ(m.copy_rows(2, "IMP3"), rows1) << "node 2's copies differ from node 1's";
  EXPECT_EQ(m.copy_rows(3, "IMP3"), rows1) << "node 3's copies differ from node 1's";
}

TEST(ClusterImport, AnalyzeOverThreeNodesGivesTheOneNodeStatistics) {
  ImCluster m(im_opts());
  ASSERT_TRUE(m.start()) << im_outs(m.c);
  // Six partitions of 1,000 rows each, k = 1 .. 6,000 in order: every
  // store holds a multiple of ten rows, so every 10th row counted per node
  // is every 10th row of the table, as on one node.
  std::string parts;
  for (int p = 1; p <= 6; ++p)
    parts += std::string(p > 1 ? ", " : "") + "P" + std::to_string(p) + " VALUES LESS THAN (" +
             std::to_string(p * 1000 + 1) + ")";
  ASSERT_TRUE(m.ok(1, "CREATE TABLE G(I INTEGER)"));
  ASSERT_TRUE(m.ok(1, "INSERT INTO G VALUES (0)"));
  for (int have = 1; have < 1000; have *= 2)
    ASSERT_TRUE(m.ok(1, "INSERT INTO G SELECT I + " + std::to_string(have) + " FROM G WHERE I < " +
                            std::to_string(std::min(have, 1000 - have))));
  ASSERT_TRUE(m.ok(1, "CREATE TABLE T3(K INTEGER, B INTEGER) PARTITION BY RANGE (K) PARTITIONS (" + parts + ")"));
  for (int p = 0; p < 6; ++p)
    ASSERT_TRUE(m.ok(1, "INSERT INTO T3 SELECT I + 1 + " + std::to_string(p * 1000) + ", MOD(I + 1, 7) FROM G"));
  ASSERT_TRUE(m.ok(1, "COMMIT"));
  ASSERT_TRUE(m.ok(2, "CREATE PROCEDURE ANA(T VARCHAR, COLS VARCHAR, I INTEGER, X INTEGER) IS LANGUAGE C NAME "
                      "BLDIN_ANALYZE_TABLE"));
  ASSERT_TRUE(m.ok(2, "COMMIT"));
  // Where the table's rows lie: the major copies' nodes.
  ZmResult where = m.cl[1].exec("SELECT COUNT(DISTINCT g.NODE_ID1) FROM SYS_GSTORES g, SYS_TABLES t WHERE "
                                "g.OBJ_ID = t.TABLE_ID AND t.TABLE_NAME = 'T3'");
  ASSERT_TRUE(where.ok()) << where.error;
  ASSERT_FALSE(where.rows.empty());
  EXPECT_GE(std::stoi(where.text(0, 0)), 2) << "the table's first copies lie on one node";
  auto stats = [&](int k, int col) {
    ZmResult r = m.cl[k].exec(
        "SELECT c.MIN_VAL, c.MAX_VAL, TO_CHAR(c.DISPERSION), TO_CHAR(c.REPET_RATE) FROM SYS_COLUMNS c, SYS_TABLES t "
        "WHERE c.TABLE_ID = t.TABLE_ID AND t.TABLE_NAME = 'T3' AND c.COL_NO = " +
        std::to_string(col));
    EXPECT_TRUE(r.ok()) << r.error;
    std::string s;
    for (size_t j = 0; r.ok() && !r.rows.empty() && j < 4; ++j) s += (j ? " " : "") + r.text(0, j);
    return s;
  };
  ASSERT_TRUE(m.ok(2, "CALL ANA('SYSDBA.T3', 'K', 10, NULL)")) << im_outs(m.c);
  EXPECT_EQ(stats(3, 0), "10 6000 600 10") << "majors on " << where.text(0, 0) << " nodes";
  ASSERT_TRUE(m.ok(2, "CALL ANA('SYSDBA.T3', NULL, 1, NULL)"));
  EXPECT_EQ(stats(1, 0), "1 6000 6000 1");
  EXPECT_EQ(stats(1, 1).rfind("0 6 7 ", 0), 0u) << stats(1, 1);
}
