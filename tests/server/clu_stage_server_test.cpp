// Plans run as stages on a three-node `zamo` cluster, every node storing:
// tables of one copy and of three, spread over the nodes by hash
// partitions. With a collector over every plan it can take, scans,
// DISTINCT, GROUP BY and ORDER BY give the multiset the serial plan
// gives; the scan stages' DEBUG_PRINT lines come from every node that
// holds stores, and the rows they count add up to the query's. A node
// lost while a staged query waits on it fails the query with 1125, and
// the session's next statements run.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "cluster/msg/net_fault.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr int CS_WAIT_MS = 120000;

std::string cs_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool cs_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", CS_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", CS_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "Listening at port", CS_WAIT_MS)) return false;
  return true;
}

void cs_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

// The sum of the eje_num fields in `out` and the number of lines.
long cs_eje_sum(const std::string &out, int *lines) {
  long sum = 0;
  *lines = 0;
  for (size_t at = out.find("eje_num="); at != std::string::npos; at = out.find("eje_num=", at + 1)) {
    sum += std::stol(out.substr(at + 8));
    ++*lines;
  }
  return sum;
}

}  // namespace

TEST(ClusterStages, StagedPlansGiveTheSerialRowsOnEveryCopyCount) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cs_started(c)) << cs_outs(c);
  ZmClient cl;
  cl.set_timeout(120);
  ASSERT_TRUE(cl.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(cl, c.home(1), "SYSTEM", "RESULT=CHAR")) << cl.refusal() << cs_outs(c);
  const int rows = 1200;
  for (int copies : {1, 3}) {
    std::string t = "CST" + std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "CREATE TABLE " + t + " (k INTEGER, g INTEGER, v VARCHAR(80)) PARTITION BY HASH (k) PARTITIONS 6 COPY NUMBER " +
                                          std::to_string(copies)));
    ASSERT_NO_FATAL_FAILURE(sql_fill_kgv(cl, t, rows));
  }
  ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_use_eje ON"));
  for (int copies : {1, 3}) {
    const std::string t = "CST" + std::to_string(copies);
    SCOPED_TRACE(t);
    const std::vector<std::string> queries = {
        "SELECT k, g, v FROM " + t,
        "SELECT k, v FROM " + t + " WHERE g > 6 OR v IS NULL",
        "SELECT DISTINCT g, v FROM " + t,
        "SELECT g, COUNT(*), SUM(k), MIN(v), MAX(v) FROM " + t + " GROUP BY g",
        "SELECT k, v FROM " + t + " ORDER BY k",
    };
    for (const std::string &q : queries) {
      SCOPED_TRACE(q);
      ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_eje_cast TO -1"));
      std::string plan = sql_plan(cl, q);
      EXPECT_EQ(plan.find("EjCollector"), std::string::npos) << plan;
      std::vector<std::string> serial = sql_lines(cl, q);
      ASSERT_FALSE(serial.empty());
      ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_eje_cast TO 0"));
      plan = sql_plan(cl, q);
      EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_EQ(sql_lines(cl, q), serial);
      // ORDER BY keeps its order through the merge.
      if (q.find("ORDER BY") != std::string::npos) {
        ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_eje_cast TO -1"));
        std::vector<std::string> ordered = sql_lines(cl, q, false);
        ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_eje_cast TO 0"));
        EXPECT_EQ(sql_lines(cl, q, false), ordered);
      }
    }
    // The scan stages' lines: on every node that holds stores, the rows
    // counted adding up to the rows returned.
    ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET DEBUG_PRINT ON"));
    size_t from[4] = {0, c.out_size(1), c.out_size(2), c.out_size(3)};
    size_t got = sql_lines(cl, "SELECT k FROM " + t).size();
    EXPECT_EQ(got, (size_t)rows);
    // A stage may print its line after the rows reached the client: each
    // node's output is read on past its last line until the sum is whole.
    long sum = 0;
    int nodes_with_lines = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      sum = 0;
      nodes_with_lines = 0;
      for (int k = 1; k <= 3; ++k) {
        int lines = 0;
        sum += cs_eje_sum(c.out(k, from[k]), &lines);
        if (lines) ++nodes_with_lines;
      }
      if (sum >= rows || std::chrono::steady_clock::now() > deadline) break;
      for (int k = 1; k <= 3; ++k) {
        size_t last = c.out(k, from[k]).rfind("eje_num=");
        c.wait_for(k, "eje_num=", 100, last == std::string::npos ? from[k] : from[k] + last + 1);
      }
    }
    EXPECT_EQ(sum, (long)rows) << cs_outs(c);
    // Six hash partitions of one copy lie on every storage node; a table
    // of three copies is read from the copies the scan chose.
    if (copies == 1) {
      EXPECT_EQ(nodes_with_lines, 3) << cs_outs(c);
    }
    EXPECT_GE(nodes_with_lines, 1);
    ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET DEBUG_PRINT OFF"));
  }
}

// Node 3 stops talking to node 1 while a staged scan waits for its rows,
// then is killed: the client gets 1125, and the next statements (one over
// the copies left, one fresh staged query) run.
TEST(ClusterStages, LostNodeFailsTheStagedQueryWith1125) {
  if (!net_fault_built()) GTEST_SKIP() << "the transport's fault file is not built in";
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cs_started(c)) << cs_outs(c);
  ZmClient cl;
  cl.set_timeout(120);
  ASSERT_TRUE(cl.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(cl, c.home(1), "SYSTEM", "RESULT=CHAR")) << cl.refusal() << cs_outs(c);
  for (int copies : {1, 3}) {
    std::string t = "CSK" + std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "CREATE TABLE " + t + " (k INTEGER, v VARCHAR(20)) PARTITION BY HASH (k) PARTITIONS 6 COPY NUMBER " +
                                          std::to_string(copies)));
    std::string sql = "INSERT INTO " + t + " VALUES ";
    for (int k = 0; k < 600; ++k) sql += std::string(k ? "," : "") + "(" + std::to_string(k) + ",'v" + std::to_string(k) + "')";
    ASSERT_NO_FATAL_FAILURE(cs_ok(cl, sql));
  }
  ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "COMMIT"));
  ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(cs_ok(cl, "SET auto_eje_cast TO 0"));
  ASSERT_EQ(sql_lines(cl, "SELECT k FROM CSK1").size(), 600u);
  c.set_faults(3, "drop 1\n");
  // The transport reads its fault file every 100 ms.
  for (int i = 0; i < 100 && c.trace_log(3).find("NETFAULT") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(c.trace_log(3).find("NETFAULT"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto q = std::async(std::launch::async, [&] { return cl.exec("SELECT k, v FROM CSK1 ORDER BY k"); });
  if (q.wait_for(std::chrono::milliseconds(1500)) != std::future_status::timeout) {
    ZmResult early = q.get();
    FAIL() << "the query ended while node 3 was silent: " << early.rows.size() << " rows, " << early.error;
  }
  c.kill9(3);
  ASSERT_EQ(q.wait_for(std::chrono::seconds(60)), std::future_status::ready) << cs_outs(c);
  ZmResult r = q.get();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.code, err_info_tab[1125].code) << r.error;
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", CS_WAIT_MS)) << cs_outs(c);
  EXPECT_EQ(sql_lines(cl, "SELECT k FROM CSK3").size(), 600u);
  EXPECT_EQ(sql_lines(cl, "SELECT DISTINCT k FROM CSK3").size(), 600u);
}
