// A large distributed hash join on a three-node `zamo` cluster whose stage
// pipes have one credit (EJE_WINDOW 1): a table of ZAMO_JOIN_ROWS rows
// (default 3,000,000, some nine minutes on a loaded machine, most of it
// loading; 100,000 in the sanitizer trees) joined with one of 100,000
// rows of a 100-byte pad. The join step's stages run on all three nodes
// and the rows their end lines count add up to the rows the client gets;
// a client that reads a batch, sleeps and reads on gets the same rows, and
// no node's count of large message buffers grows meanwhile
// ("lmsg_buff_max" is not printed again).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace {

constexpr int JS_WAIT_MS = 180000;

void js_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

// Rows 0..rows-1 of `t`, numbered by column `num`, the other columns
// cols("x") for row number x: 1,000 inserted, then doubled by INSERT ...
// SELECT.
void js_fill(ZmClient &c, const std::string &t, const std::string &num, int64_t rows,
             const std::function<std::string(const std::string &)> &cols) {
  std::string sql = "INSERT INTO " + t + " VALUES ";
  for (int i = 0; i < 1000 && i < rows; ++i)
    sql += std::string(i ? ",(" : "(") + std::to_string(i) + "," + cols(std::to_string(i)) + ")";
  ASSERT_NO_FATAL_FAILURE(js_ok(c, sql));
  for (int64_t have = 1000; have < rows; have *= 2) {
    const std::string x = num + " + " + std::to_string(have);
    ASSERT_NO_FATAL_FAILURE(js_ok(c, "INSERT INTO " + t + " SELECT " + x + ", " + cols(x) + " FROM " + t + " WHERE " +
                                         num + " < " + std::to_string(rows - have)));
    ASSERT_NO_FATAL_FAILURE(js_ok(c, "COMMIT"));
  }
}

// The rows of `sql` as a sorted list of their lines' hashes: the answer
// as a multiset, without keeping every answer's text.
std::vector<size_t> js_digest(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  std::vector<size_t> out;
  out.reserve(r.rows.size());
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::string line;
    for (size_t k = 0; k < r.cols.size(); ++k) line += (k ? "|" : "") + r.text(i, k);
    out.push_back(std::hash<std::string>{}(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

size_t js_count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ClusterJoinSoak, LargeHashJoinOnThreeNodesWithOneCreditAndASlowClient) {
  const int64_t rows = env_int("ZAMO_JOIN_ROWS", soak_rounds(3000000, 100000));
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  o.eje_window = 1;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, JS_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  cl.set_timeout(600);
  // One statement copies up to half the table.
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "SET max_trans_modify TO 0"));
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "CREATE TABLE jbig (n INTEGER, k INTEGER) PARTITION BY HASH (n) PARTITIONS 6"));
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "CREATE TABLE jsmall (k INTEGER, w INTEGER, pad VARCHAR(120)) PARTITION BY HASH (k) "
                                    "PARTITIONS 6"));
  // Each key of jbig three times over 10^6 values: a tenth of its rows meet
  // one of jsmall's 10^5 keys.
  ASSERT_NO_FATAL_FAILURE(js_fill(cl, "jbig", "n", rows, [&](const std::string &n) {
    return "MOD(" + n + ", " + std::to_string(rows / 3) + ")";
  }));
  ASSERT_NO_FATAL_FAILURE(js_fill(cl, "jsmall", "k", 100000, [](const std::string &k) {
    return "MOD(" + k + ", 97), RPAD(TO_CHAR(" + k + "), 100, 'p')";
  }));
  const std::string q = "SELECT b.n, s.w, s.pad FROM jbig b JOIN jsmall s ON b.k = s.k";
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "SET auto_eje_cast TO -1"));
  const std::vector<size_t> serial = js_digest(cl, q);
  const size_t want = (size_t)std::min<int64_t>(3 * 100000, rows);
  ASSERT_EQ(serial.size(), want);
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "SET auto_eje_cast TO 0"));
  const std::string plan = sql_plan(cl, q);
  ASSERT_NE(plan.find("EjCollector"), std::string::npos) << plan;
  ASSERT_NE(plan.find("HashJoin"), std::string::npos) << plan;

  // The transport's counters are printed every few seconds while
  // DEBUG_PRINT is on; the first round reports the buffers made so far.
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "SET DEBUG_PRINT ON"));
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "lmsg_buff_max:", 30000)) << "node " << k;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  size_t mark[4] = {0, c.out_size(1), c.out_size(2), c.out_size(3)};

  // Every node runs join stages; their counts add up to the result.
  EXPECT_TRUE(js_digest(cl, q) == serial);
  const std::regex line("do_inner_join step=[^\r\n]*eje_num=([0-9]+)");
  size_t sum = 0;
  int nodes = 0;
  for (int wait = 0; wait < 300; ++wait) {
    sum = 0;
    nodes = 0;
    for (int k = 1; k <= 3; ++k) {
      const std::string out = c.out(k, mark[k]);
      bool any = false;
      for (std::sregex_iterator it(out.begin(), out.end(), line), e; it != e; ++it, any = true)
        sum += std::stoul((*it)[1].str());
      nodes += any;
    }
    if (sum >= want && nodes == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(nodes, 3) << plan;
  EXPECT_EQ(sum, want);

  // A client that reads 2,000 rows, then stops reading for 50 ms.
  size_t seen = 0;
  cl.on_row = [&](const ZmResult &, const std::vector<ZmValue> &) {
    if (++seen % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  std::vector<size_t> slow = js_digest(cl, q);
  cl.on_row = nullptr;
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(slow == serial) << slow.size() << " rows";
  // A printing round past the statement's end.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(js_count(c.out(k, mark[k]), "lmsg_buff_max:"), 0u) << "node " << k << ":\n" << c.out(k, mark[k]).substr(0, 4000);
  ASSERT_NO_FATAL_FAILURE(js_ok(cl, "SET DEBUG_PRINT OFF"));
}
