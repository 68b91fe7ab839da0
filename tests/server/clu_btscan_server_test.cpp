// B-tree index scans run as stages on a three-node `zamo` cluster, every
// node storing: tables of one copy and of three, hash partitioned over
// the nodes, with local and global indexes. Point, range and several-range
// index scans, row-id scans and OR-ed index lookups under a collector give
// the multiset the serial plan gives; the
// position stages print their end lines on the nodes that hold the index
// pieces read, and the fetch stages' lines add up to the rows returned.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/sql_session.h"

namespace {

constexpr int CB_WAIT_MS = 120000;


// The eje_num sum of the end lines of `mode` in `out`, and their count.
long cb_sum(const std::string &out, const std::string &mode, int *lines) {
  long sum = 0;
  *lines = 0;
  const std::string key = "eje_mode=" + mode + " eje_num=";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    sum += std::stol(out.substr(at + key.size()));
    ++*lines;
  }
  return sum;
}

}  // namespace

TEST(ClusterBtScan, IndexScansUnderCollectorsGiveTheSerialRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CB_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  const int rows = 1500;
  for (int copies : {1, 3}) {
    std::string t = "CBS" + std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "CREATE TABLE " + t + " (k INTEGER, g INTEGER, v VARCHAR(80)) PARTITION BY HASH (k) PARTITIONS 6 COPY NUMBER " +
                                          std::to_string(copies)));
    ASSERT_NO_FATAL_FAILURE(sql_fill_kgv(cl, t, rows));
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "CREATE INDEX " + t + "_K ON " + t + " (k)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "CREATE INDEX " + t + "_G ON " + t + " (g, k) GLOBAL"));
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "SET auto_use_eje ON"));
  for (int copies : {1, 3}) {
    const std::string t = "CBS" + std::to_string(copies);
    SCOPED_TRACE(t);
    const std::string ik = "SELECT /*+ INDEX(" + t + " " + t + "_K) */ ";
    const std::string ig = "SELECT /*+ INDEX(" + t + " " + t + "_G) */ ";
    std::string ids;
    for (int k : {7, 777, 1401}) {
      ZmResult r = cl.exec("SELECT ROWID FROM " + t + " WHERE k = " + std::to_string(k));
      ASSERT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
      ids += std::string(ids.empty() ? "" : ",") + "'" + r.text(0, 0) + "'";
    }
    const std::vector<std::string> queries = {
        "SELECT k, v FROM " + t + " WHERE ROWID IN (" + ids + ")",
        "SELECT k, g FROM " + t + " WHERE k = 777 OR g = 4",
        ik + "k, g, v FROM " + t + " WHERE k = 777",
        ik + "k, v FROM " + t + " WHERE k BETWEEN 100 AND 1300",
        ik + "k FROM " + t + " WHERE k IN (3, 400, 401, 1499, 9999)",
        ig + "k, v FROM " + t + " WHERE g = 4",
        ig + "k, g FROM " + t + " WHERE g < 2 OR g > 11",
        ig + "k FROM " + t + " WHERE g BETWEEN 3 AND 5 AND k >= 700",
    };
    for (const std::string &q : queries) {
      SCOPED_TRACE(q);
      ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "SET auto_eje_cast TO -1"));
      std::string plan = sql_plan(cl, q);
      EXPECT_EQ(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_TRUE(plan.find("BtIdxScan") != std::string::npos || plan.find("TidScan") != std::string::npos ||
                  plan.find("BtUniScan") != std::string::npos)
          << plan;
      std::vector<std::string> serial = sql_lines(cl, q);
      ASSERT_FALSE(serial.empty());
      ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "SET auto_eje_cast TO 0"));
      plan = sql_plan(cl, q);
      EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_EQ(sql_lines(cl, q), serial);
    }
    // A range over the whole local index: its pieces lie on every node
    // holding partitions; each node's position stage prints its line, the
    // fetch stages' lines add up to the rows.
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "SET DEBUG_PRINT ON"));
    size_t from[4] = {0, c.out_size(1), c.out_size(2), c.out_size(3)};
    size_t got = sql_lines(cl, ik + "k FROM " + t + " WHERE k BETWEEN 0 AND 99999").size();
    EXPECT_EQ(got, (size_t)rows);
    long fetched = 0, found = 0;
    int rpos_nodes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      fetched = found = 0;
      rpos_nodes = 0;
      for (int k = 1; k <= 3; ++k) {
        int lines = 0;
        std::string out = c.out(k, from[k]);
        fetched += cb_sum(out, "6", &lines);
        found += cb_sum(out, "0", &lines);
        if (lines) ++rpos_nodes;
      }
      if ((fetched >= rows && found >= rows) || std::chrono::steady_clock::now() > deadline) break;
      for (int k = 1; k <= 3; ++k) c.wait_for(k, "eje_num=", 100, c.out_size(k));
    }
    EXPECT_EQ(fetched, (long)rows) << c.outs();
    EXPECT_EQ(found, (long)rows) << c.outs();
    if (copies == 1) {
      EXPECT_EQ(rpos_nodes, 3) << c.outs();
    }
    EXPECT_GE(rpos_nodes, 1);
    ASSERT_NO_FATAL_FAILURE(sql_ok(cl, "SET DEBUG_PRINT OFF"));
  }
}
