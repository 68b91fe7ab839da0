// CREATE INDEX on non-empty tables of a three-node `zamo` cluster whose
// every node stores, tables of one copy and of three spread over the
// nodes by hash partitions: the build runs as sorted sources on the nodes
// of the stores and one merge on the node of the statement. Each index
// then answers point, range and counting reads as a full scan does, the
// build log line counts the rows, and a repeated key of a unique index
// (12) or an over-long index row (15) fails the statement and leaves
// neither the index nor a change to the table. Global partitioned indexes
// are built from the keys each data node routed and spilled per index
// partition; the loss of the building node leaves no spool file behind.
#include <chrono>
#include <future>
#include <map>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr int CIB_WAIT_MS = 120000;

// The rows the index sources sent by their DEBUG_PRINT lines in `out`,
// and the number of lines.
long cib_source_rows(const std::string &out, int *lines) {
  const std::string mark = "aim_step=2 eje_mode=6 eje_num=";
  long sum = 0;
  *lines = 0;
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    sum += std::stol(out.substr(at + mark.size()));
    ++*lines;
  }
  return sum;
}

void cib_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

}  // namespace

TEST(ClusterIdxBuild, StagedBuildAnswersAsAFullScanOnEveryCopyCount) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CIB_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  cl.set_timeout(300);
  const int rows = 3000;
  const int dup = err_info_tab[ERR_DUP_VAL_ON_INDEX].code, too_long = err_info_tab[ERR_IDX_DATA].code;
  for (int copies : {1, 3}) {
    const std::string t = "CIB" + std::to_string(copies);
    SCOPED_TRACE(t);
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE TABLE " + t +
                                           " (k INTEGER, g INTEGER, v VARCHAR(80), w VARCHAR(1020)) PARTITION BY "
                                           "HASH (k) PARTITIONS 6 COPY NUMBER " +
                                           std::to_string(copies)));
    for (int b = 0; b < rows / 100; ++b) {
      std::string sql = "INSERT INTO " + t + " VALUES ";
      for (int i = 0; i < 100; ++i) {
        int k = b * 100 + i;
        // Some NULLs in v, the second key; one row's w is the 1,025-byte
        // index row (10 + 2 + 1,013 bytes).
        std::string v = k % 7 ? "'v" + std::to_string(k % 41) + "'" : "NULL";
        std::string w = k == 1234 ? "'" + std::string(1013, 'w') + "'" : k % 5 ? "'w" + std::to_string(k) + "'" : "NULL";
        sql += std::string(i ? "," : "") + "(" + std::to_string(k) + "," + std::to_string(k % 17) + "," + v + "," + w +
               ")";
      }
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, sql));
    }
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "COMMIT"));
    size_t from[4] = {0, c.out_size(1), c.out_size(2), c.out_size(3)};
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE INDEX " + t + "_G ON " + t + " (g, v)"));
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE UNIQUE INDEX " + t + "_K ON " + t + " (k)"));
    // The build log lines of each: one per partition of the (local)
    // index, their rows adding up to the table's (no first key is NULL).
    for (const char *ix : {"_G", "_K"}) {
      const std::string head = t + "." + t + ix + "(part:";
      long sum = 0;
      int lines = 0;
      for (int k = 1; k <= 3; ++k) {
        std::string out = c.out(k, from[k]);
        for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
          size_t n = out.find(") built,index rows: ", at);
          size_t end = out.find("\r\n", n);
          ASSERT_TRUE(n != std::string::npos && end != std::string::npos) << out.substr(at, 80);
          sum += std::stol(out.substr(n + 20, end - n - 20));
          ++lines;
        }
      }
      EXPECT_EQ(sum, rows) << head << c.outs();
      EXPECT_GE(lines, 1);
    }
    // A global index: one partition fed by the sources of every node
    // (two per node), each source's line counting the rows it sent; rows
    // whose first key is NULL are left out of the index.
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "SET DEBUG_PRINT ON"));
    for (int k = 1; k <= 3; ++k) from[k] = c.out_size(k);
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE INDEX " + t + "_V ON " + t + " (v, k) GLOBAL"));
    const int with_v = rows - (rows + 6) / 7;
    bool logged = false;
    for (int k = 1; k <= 3 && !logged; ++k)
      logged = c.out(k, from[k]).find(t + "." + t + "_V(part:0) built,index rows: " + std::to_string(with_v) +
                                      "\r\n") != std::string::npos;
    EXPECT_TRUE(logged) << c.outs();
    long sent = 0;
    int nodes_with_lines = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    do {
      sent = 0;
      nodes_with_lines = 0;
      for (int k = 1; k <= 3; ++k) {
        int lines = 0;
        sent += cib_source_rows(c.out(k, from[k]), &lines);
        nodes_with_lines += lines > 0;
      }
      if (sent >= rows) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(sent, rows) << c.outs();
    if (copies == 1) {
      EXPECT_EQ(nodes_with_lines, 3) << c.outs();
    }
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "SET DEBUG_PRINT OFF"));
    // A function key yielding NULL keeps its row, as the row insert keeps
    // it: every row is in the index.
    for (int k = 1; k <= 3; ++k) from[k] = c.out_size(k);
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE INDEX " + t + "_F ON " + t + " (UPPER(v), k) GLOBAL"));
    logged = false;
    for (int k = 1; k <= 3 && !logged; ++k)
      logged = c.out(k, from[k]).find(t + "." + t + "_F(part:0) built,index rows: " + std::to_string(rows) +
                                      "\r\n") != std::string::npos;
    EXPECT_TRUE(logged) << c.outs();
    const std::vector<std::pair<std::string, std::string>> reads = {
        {t + "_G", "SELECT k, g, v FROM " + t + " WHERE g = 5"},
        {t + "_G", "SELECT k, g, v FROM " + t + " WHERE g = 5 AND v = 'v13'"},
        {t + "_G", "SELECT k, v FROM " + t + " WHERE g BETWEEN 3 AND 9"},
        {t + "_G", "SELECT COUNT(*) FROM " + t + " WHERE g >= 0"},
        {t + "_K", "SELECT k, g FROM " + t + " WHERE k = 2999"},
        {t + "_K", "SELECT k, g FROM " + t + " WHERE k > 100 AND k < 250"},
        {t + "_K", "SELECT COUNT(*) FROM " + t + " WHERE k >= 0"},
        {t + "_V", "SELECT k, v FROM " + t + " WHERE v = 'v7'"},
        {t + "_V", "SELECT k, v FROM " + t + " WHERE v > 'v3' AND v < 'v5'"},
        {t + "_V", "SELECT COUNT(*) FROM " + t + " WHERE v >= 'v'"},
        {t + "_F", "SELECT k, v FROM " + t + " WHERE UPPER(v) = 'V7'"},
        {t + "_F", "SELECT k FROM " + t + " WHERE UPPER(v) > 'V3' AND UPPER(v) < 'V5'"},
    };
    for (const auto &[ix, q] : reads) {
      SCOPED_TRACE(q);
      std::string full = "SELECT /*+ FULL(" + t + ") */ " + q.substr(7);
      std::string by = "SELECT /*+ INDEX(" + t + " " + ix + ") */ " + q.substr(7);
      std::string plan = sql_plan(cl, by);
      EXPECT_NE(plan.find(ix), std::string::npos) << plan;
      std::vector<std::string> want = sql_lines(cl, full);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(sql_lines(cl, by), want);
    }
    // The failed builds: a repeated key on a unique index, an index row of
    // 1,025 bytes. Neither index remains (the names are free again) and
    // the table keeps its rows.
    ZmResult r = cl.exec("CREATE UNIQUE INDEX " + t + "_U ON " + t + " (g)");
    EXPECT_EQ(r.code, dup) << r.error;
    r = cl.exec("CREATE INDEX " + t + "_W ON " + t + " (w)");
    EXPECT_EQ(r.code, too_long) << r.error;
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE INDEX " + t + "_U ON " + t + " (g)"));
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "UPDATE " + t + " SET w = 'short' WHERE k = 1234"));
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "COMMIT"));
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE INDEX " + t + "_W ON " + t + " (w)"));
    EXPECT_EQ(sql_lines(cl, "SELECT /*+ INDEX(" + t + " " + t + "_W) */ k FROM " + t + " WHERE w IS NOT NULL"),
              sql_lines(cl, "SELECT /*+ FULL(" + t + ") */ k FROM " + t + " WHERE w IS NOT NULL"));
    EXPECT_EQ(sql_lines(cl, "SELECT COUNT(*) FROM " + t), std::vector<std::string>{std::to_string(rows)});
    // Reads from another node through the new index.
    ZmClient c3;
    ASSERT_TRUE(cluster_login(c, 3, c3)) << c3.refusal();
    c3.set_timeout(300);
    EXPECT_EQ(sql_lines(c3, "SELECT /*+ INDEX(" + t + " " + t + "_G) */ k FROM " + t + " WHERE g = 11"),
              sql_lines(c3, "SELECT /*+ FULL(" + t + ") */ k FROM " + t + " WHERE g = 11"));
  }
}

namespace {

// Loads a three-copy table of `fill` rows hashed over the nodes, runs the
// index build `create` and stops node 3 while it runs, then kills it.
// Once the loss is handled the statement has either failed and left no
// index (the name is free again) or built it again from the other copies
// (the retry of a build that lost a node); with `must_build` only the
// latter. With `rebuild` the index is made by `create` beforehand and the
// statement under the kill is `rebuild` (a REINDEX, which waits 3 s before
// it empties the index: node 3 stops after that), mended on failure by
// running it again. The table keeps every row and the index answers as a
// full scan on both survivors.
void kill_node_3_during_build(const std::string &tab, const std::string &create, bool must_build = false,
                              long fill = 16000, const std::string &rebuild = "") {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CIB_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  cl.set_timeout(300);
  ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE TABLE " + tab +
                                         " (k INTEGER, v VARCHAR(80)) PARTITION BY HASH (k) PARTITIONS 6 COPY NUMBER 3"));
  long rows = 1000;
  for (int b = 0; b < 10; ++b) {
    std::string sql = "INSERT INTO " + tab + " VALUES ";
    for (int i = 0; i < 100; ++i) {
      int k = b * 100 + i;
      sql += std::string(i ? "," : "") + "(" + std::to_string(k) + ",'" + std::string(40, 'a' + k % 26) +
             std::to_string(k * 7919 % 1000) + "')";
    }
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, sql));
  }
  while (rows < fill) {
    ASSERT_NO_FATAL_FAILURE(cib_ok(
        cl, "INSERT INTO " + tab + " SELECT k + " + std::to_string(rows) + ", v FROM " + tab + " WHERE k < 8000"));
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "COMMIT"));
    rows += rows < 8000 ? rows : 8000;
  }
  ZmClient c2, c3;
  ASSERT_TRUE(cluster_login(c, 2, c2)) << c2.refusal();
  c2.set_timeout(300);
  if (must_build) {
    ASSERT_TRUE(cluster_login(c, 3, c3)) << c3.refusal();
    ZmResult majors = c3.exec(
        "SELECT COUNT(*) FROM SYS_STORES s WHERE s.STORE_STA = 1 AND s.GSTO_NO IN (SELECT g.GSTO_NO FROM "
        "SYS_GSTORES g, SYS_TABLES t WHERE g.OBJ_ID = t.TABLE_ID AND t.TABLE_NAME = '" + tab + "')");
    ASSERT_TRUE(majors.ok() && !majors.rows.empty()) << majors.error;
    ASSERT_GT(std::stoi(majors.text(0, 0)), 0) << "node 3 holds no major of the table";
  }
  if (!rebuild.empty()) {
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, create));
  }
  const std::string stmt = rebuild.empty() ? create : rebuild;
  const size_t from = c.out_size(1);
  // A store without a live major fails its look-up at the first miss, so
  // that a retried build meets the failover rather than outwaiting it.
  if (must_build) {
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "SET major_retry_num TO 0"));
  }
  // Node 3 stops answering while the statement runs, then dies.
  auto q = std::async(std::launch::async, [&] { return cl.exec(stmt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(rebuild.empty() ? 50 : 3200));
  c.send_signal(3, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  c.kill9(3);
  ASSERT_EQ(q.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.outs();
  ZmResult r = q.get();
  SCOPED_TRACE("the build answered " + std::to_string(r.code) + " " + r.error);
  if (must_build) {
    // A kill that lands before the build step (a slow build: the catalog
    // rows of the new index still being written) fails the statement as
    // any statement meeting a node's death there; once the build runs, its
    // retry must carry it past the failover.
    const bool retried = c.out(1, from).find("Retry build index ") != std::string::npos;
    if (retried || r.ok())
      ASSERT_TRUE(r.ok()) << c.outs();
    else
      EXPECT_TRUE(r.code == 15001 || r.code == 15002) << c.outs();
  }
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", CIB_WAIT_MS)) << c.outs();
  EXPECT_EQ(sql_lines(cl, "SELECT COUNT(*) FROM " + tab), std::vector<std::string>{std::to_string(rows)});
  if (!r.ok()) {
    // A failed CREATE INDEX left nothing (the name is free), a failed
    // REINDEX an index to rebuild: the statement runs again.
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, stmt));
  }
  for (const std::string &where : {std::string(" WHERE v = '") + std::string(40, 'c') + "838'",
                                   std::string(" WHERE v > 'm' AND v < 'n'"), std::string(" WHERE v >= 'a'")}) {
    SCOPED_TRACE(where);
    std::vector<std::string> want = sql_lines(cl, "SELECT /*+ FULL(" + tab + ") */ k FROM " + tab + where);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(sql_lines(cl, "SELECT /*+ INDEX(" + tab + " " + tab + "_X) */ k FROM " + tab + where), want);
    EXPECT_EQ(sql_lines(c2, "SELECT /*+ INDEX(" + tab + " " + tab + "_X) */ k FROM " + tab + where), want)
        << "node 2";
  }
}

}  // namespace

// A source node stalled and then killed while a global index is built.
TEST(ClusterIdxBuild, SourceNodeKilledDuringTheBuildLeavesNoHalfBuiltIndex) {
  kill_node_3_during_build("CIBK", "CREATE INDEX CIBK_X ON CIBK (v, k) GLOBAL");
}

// An index over stores whose majors node 3 held, lost mid-build: the
// retried build meets those stores and its own emptied lists without a
// live major until the death handling has moved the majors, and waits for
// that, so the statement builds the index (enough rows that the build is
// still running when node 3 stops; a slower build, still writing its
// catalog rows then, fails as any statement there does).
TEST(ClusterIdxBuild, BuildLosingAMajorsNodeWaitsForTheNewMajors) {
  kill_node_3_during_build("CIBM", "CREATE INDEX CIBM_X ON CIBM (v, k) GLOBAL", true, 32000);
}

// The same under REINDEX: the emptied index's lists may not open again
// while node 3's death is handled, and the retried build opens them before
// it puts a key, so the rebuilt index holds every row.
TEST(ClusterIdxBuild, ReindexLosingAMajorsNodeWaitsForTheNewMajors) {
  kill_node_3_during_build("CIBR", "CREATE INDEX CIBR_X ON CIBR (v, k) GLOBAL", true, 32000, "REINDEX CIBR.CIBR_X");
}

// The same while a global partitioned index is built: the node stops
// while the data nodes route and spill their keys or the partitions are
// merged from the files.
TEST(ClusterIdxBuild, DataNodeKilledDuringAGlobalPartitionedBuildLeavesNoHalfBuiltIndex) {
  kill_node_3_during_build("CIGK", "CREATE INDEX CIGK_X ON CIGK (v, k) GLOBAL PARTITION BY HASH (k) PARTITIONS 4");
}

namespace {

// The build log lines of `t`.`ix` in `out`: rows by partition.
std::map<int, long> cib_part_rows(const std::string &out, const std::string &t, const std::string &ix) {
  const std::string head = t + "." + ix + "(part:";
  std::map<int, long> got;
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    size_t n = out.find(") built,index rows: ", at);
    size_t end = out.find("\r\n", n);
    if (n == std::string::npos || end == std::string::npos) break;
    got[std::stoi(out.substr(at + head.size()))] += std::stol(out.substr(n + 20, end - n - 20));
  }
  return got;
}

// Chunks of the temporary space in use on the client's node: spool files
// a build leaves behind hold theirs for good.
std::string cib_temp_used(ZmClient &c) {
  std::vector<std::string> l = sql_lines(
      c, "SELECT SUM(TOTAL_CHUNK_NUM - FREE_CHUNK_NUM) FROM SYS_TABLESPACES WHERE SPACE_TYPE = 'TEMP_SPACE'");
  return l.empty() ? "" : l[0];
}

}  // namespace

// Global partitioned indexes over tables of one and of three copies: the
// data nodes route their rows to the index partitions and spill them
// sorted, and each partition is merged from the files of every node. Each
// partition logs its own rows (range, list and hash schemes, a routing
// column outside the key), the indexes answer point, range and counting
// reads as a full scan does on every node, and a repeated key of a unique
// global index fails with 12 and leaves the name free. Neither a build nor
// a failed build leaves spool files behind: building again takes no more
// temporary space on any node.
TEST(ClusterIdxBuild, GlobalPartitionedIndexBuiltPartitionByPartition) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CIB_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  cl.set_timeout(300);
  const int rows = 3000;
  const int dup = err_info_tab[ERR_DUP_VAL_ON_INDEX].code;
  for (int copies : {1, 3}) {
    const std::string t = "CIG" + std::to_string(copies);
    SCOPED_TRACE(t);
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "CREATE TABLE " + t +
                                           " (k INTEGER, g INTEGER, v VARCHAR(80)) PARTITION BY HASH (k) "
                                           "PARTITIONS 6 COPY NUMBER " +
                                           std::to_string(copies)));
    for (int b = 0; b < rows / 100; ++b) {
      std::string sql = "INSERT INTO " + t + " VALUES ";
      for (int i = 0; i < 100; ++i) {
        int k = b * 100 + i;
        std::string v = k % 7 ? "'v" + std::to_string(k % 41) + "'" : "NULL";
        sql += std::string(i ? "," : "") + "(" + std::to_string(k) + "," + std::to_string(k % 17) + "," + v + ")";
      }
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, sql));
    }
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "COMMIT"));
    // Expected rows per partition, from the rows themselves.
    std::map<int, long> by_range, by_list;
    long hashed = 0, with_v = 0;
    for (int k = 0; k < rows; ++k) {
      int g = k % 17;
      by_range[g < 5 ? 0 : g < 12 ? 1 : 2]++;
      if (k % 7) {
        ++with_v;
        int v = k % 41;
        by_list[v == 1 ? 0 : v == 2 ? 1 : 2]++;
      }
      ++hashed;
    }
    struct Build {
      std::string ix, sql;
      std::map<int, long> want;  // empty: only the sum is known
      long sum;
      size_t parts;
    };
    const std::vector<Build> builds = {
        {t + "_R", "CREATE INDEX " + t + "_R ON " + t + " (g, v) GLOBAL PARTITION BY RANGE (g) PARTITIONS ((5), (12), (MAXVALUES))",
         by_range, rows, 3},
        {t + "_L", "CREATE INDEX " + t + "_L ON " + t + " (v, k) GLOBAL PARTITION BY LIST (v) PARTITIONS (('v1'), ('v2'), (OTHERVALUES))",
         by_list, with_v, 3},
        {t + "_H", "CREATE INDEX " + t + "_H ON " + t + " (v DESC) GLOBAL PARTITION BY HASH (k) PARTITIONS 4", {}, with_v, 4},
        {t + "_K", "CREATE UNIQUE INDEX " + t + "_K ON " + t + " (k) GLOBAL PARTITION BY HASH (k) PARTITIONS 3", {}, hashed, 3},
    };
    std::vector<ZmClient> on(3);
    for (int n = 2; n <= 3; ++n) {
      ASSERT_TRUE(cluster_login(c, n, on[(size_t)n - 1])) << on[(size_t)n - 1].refusal();
      on[(size_t)n - 1].set_timeout(300);
    }
    auto temp_used = [&] {
      std::vector<std::string> u{cib_temp_used(cl)};
      for (int n = 2; n <= 3; ++n) u.push_back(cib_temp_used(on[(size_t)n - 1]));
      return u;
    };
    for (const Build &b : builds) {
      SCOPED_TRACE(b.sql);
      size_t from = c.out_size(1);
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, b.sql));
      std::map<int, long> got = cib_part_rows(c.out(1, from), t, b.ix);
      long sum = 0;
      for (auto &[p, n] : got) sum += n;
      EXPECT_EQ(sum, b.sum) << c.out(1, from);
      EXPECT_EQ(got.size(), b.parts) << c.out(1, from);
      if (!b.want.empty()) {
        EXPECT_EQ(got, b.want);
      }
    }
    const std::vector<std::pair<std::string, std::string>> reads = {
        {t + "_R", "SELECT k, g, v FROM " + t + " WHERE g = 5"},
        {t + "_R", "SELECT k, g, v FROM " + t + " WHERE g = 12 AND v = 'v13'"},
        {t + "_R", "SELECT k, v FROM " + t + " WHERE g BETWEEN 3 AND 13"},
        {t + "_R", "SELECT COUNT(*) FROM " + t + " WHERE g >= 0"},
        {t + "_L", "SELECT k FROM " + t + " WHERE v = 'v2'"},
        {t + "_L", "SELECT k FROM " + t + " WHERE v = 'v30' AND k > 1000"},
        {t + "_L", "SELECT COUNT(*) FROM " + t + " WHERE v >= 'v'"},
        {t + "_H", "SELECT k, v FROM " + t + " WHERE v = 'v7'"},
        {t + "_H", "SELECT k, v FROM " + t + " WHERE v > 'v3' AND v < 'v5'"},
        {t + "_K", "SELECT k, g FROM " + t + " WHERE k = 2999"},
        {t + "_K", "SELECT k, g FROM " + t + " WHERE k > 100 AND k < 250"},
        {t + "_K", "SELECT COUNT(*) FROM " + t + " WHERE k >= 0"},
    };
    for (const auto &[ix, q] : reads) {
      SCOPED_TRACE(q);
      std::string full = "SELECT /*+ FULL(" + t + ") */ " + q.substr(7);
      std::string by = "SELECT /*+ INDEX(" + t + " " + ix + ") */ " + q.substr(7);
      std::string plan = sql_plan(cl, by);
      EXPECT_NE(plan.find(ix), std::string::npos) << plan;
      std::vector<std::string> want = sql_lines(cl, full);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(sql_lines(cl, by), want);
      for (int n = 2; n <= 3; ++n) EXPECT_EQ(sql_lines(on[(size_t)n - 1], by), want) << "node " << n;
    }
    // Built again and again: once the temporary stores are warm, no
    // build takes more temporary space (the leftovers of each would).
    std::vector<std::string> used;
    for (int again = 0; again < 6; ++again) {
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "DROP INDEX " + t + "." + t + "_R"));
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, builds[0].sql));
      if (again == 0) used = temp_used();
    }
    EXPECT_EQ(temp_used(), used);
    // A repeated key in the first partition of a unique global index: 12,
    // the name is free again, the table unchanged, and the later
    // partition's files are gone (repeated past the free temporary
    // stores' reuse).
    for (int again = 0; again < 8; ++again) {
      ZmResult r = cl.exec("CREATE UNIQUE INDEX " + t + "_D ON " + t +
                           " (g) GLOBAL PARTITION BY RANGE (g) PARTITIONS ((8), (MAXVALUES))");
      EXPECT_EQ(r.code, dup) << r.error;
      if (again == 0) used = temp_used();
    }
    EXPECT_EQ(temp_used(), used);
    ASSERT_NO_FATAL_FAILURE(
        cib_ok(cl, "CREATE INDEX " + t + "_D ON " + t + " (g) GLOBAL PARTITION BY RANGE (g) PARTITIONS ((8), (MAXVALUES))"));
    EXPECT_EQ(sql_lines(cl, "SELECT /*+ INDEX(" + t + " " + t + "_D) */ k FROM " + t + " WHERE g = 8"),
              sql_lines(cl, "SELECT /*+ FULL(" + t + ") */ k FROM " + t + " WHERE g = 8"));
    EXPECT_EQ(sql_lines(cl, "SELECT COUNT(*) FROM " + t), std::vector<std::string>{std::to_string(rows)});
  }
}


// The coordinator of a global partitioned build stops after its first
// partition is merged, with the other partitions' spool files still held
// for it on the data nodes, then dies. Once its death is handled the data
// nodes have deleted those files: with the temporary stores warm, building
// the index again takes no more temporary space on either survivor than
// before the loss (files held for the dead node would keep their stores,
// and the next build would need new ones).
TEST(ClusterIdxBuild, CoordinatorKilledDuringAGlobalPartitionedBuildLeavesNoSpoolFiles) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CIB_WAIT_MS)) << c.outs();
  std::vector<ZmClient> on(3);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(cluster_login(c, n, on[(size_t)n - 1])) << on[(size_t)n - 1].refusal() << c.outs();
    on[(size_t)n - 1].set_timeout(300);
  }
  ZmClient &cl = on[0];
  ASSERT_NO_FATAL_FAILURE(
      cib_ok(cl, "CREATE TABLE CIGC (k INTEGER, v VARCHAR(20)) PARTITION BY HASH (k) PARTITIONS 6 COPY NUMBER 3"));
  long rows = 1000;
  for (int b = 0; b < 10; ++b) {
    std::string sql = "INSERT INTO CIGC VALUES ";
    for (int i = 0; i < 100; ++i) {
      int k = b * 100 + i;
      sql += std::string(i ? "," : "") + "(" + std::to_string(k) + ",'v" + std::to_string(k * 7919 % 1000) + "')";
    }
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, sql));
  }
  for (; rows < 16000; rows *= 2) {
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "INSERT INTO CIGC SELECT k + " + std::to_string(rows) + ", v FROM CIGC"));
    ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "COMMIT"));
  }
  const int parts = 8;
  auto create = [&](const std::string &ix) {
    return "CREATE INDEX " + ix + " ON CIGC (k, v) GLOBAL PARTITION BY HASH (k) PARTITIONS " + std::to_string(parts);
  };
  auto temp_used = [&] { return std::vector<std::string>{cib_temp_used(on[0]), cib_temp_used(on[1])}; };
  auto build_twice = [&](const std::string &ix) {
    for (int again = 0; again < 2; ++again) {
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, create(ix)));
      ASSERT_NO_FATAL_FAILURE(cib_ok(cl, "DROP INDEX CIGC." + ix));
    }
  };
  ASSERT_NO_FATAL_FAILURE(build_twice("CIGC_W"));
  const std::vector<std::string> warm = temp_used();
  ASSERT_NO_FATAL_FAILURE(build_twice("CIGC_W"));
  ASSERT_EQ(temp_used(), warm) << "the temporary stores are not warm yet";

  const size_t from = c.out_size(3);
  auto q = std::async(std::launch::async, [&] { return on[2].exec(create("CIGC_X")); });
  ASSERT_TRUE(c.wait_for(3, "CIGC.CIGC_X(part:0) built", CIB_WAIT_MS, from)) << c.out(3, from);
  c.send_signal(3, SIGSTOP);
  // The last partition was not reached: its files are held on nodes 1, 2.
  ASSERT_EQ(c.out(3, from).find("CIGC.CIGC_X(part:" + std::to_string(parts - 2) + ") built"), std::string::npos)
      << "the build ended before node 3 stopped";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  c.kill9(3);
  ASSERT_EQ(q.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_FALSE(q.get().ok());
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(c.wait_for(n, "On node(3) dead done.", CIB_WAIT_MS)) << c.outs();

  ASSERT_NO_FATAL_FAILURE(build_twice("CIGC_Y"));
  EXPECT_EQ(temp_used(), warm);
  EXPECT_EQ(sql_lines(cl, "SELECT COUNT(*) FROM CIGC"), std::vector<std::string>{std::to_string(rows)});
}
