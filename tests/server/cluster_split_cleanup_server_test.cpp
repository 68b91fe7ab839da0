// Index piece splits whose first attempts fail after their new copies were
// made on all three nodes: the retried splits finish, and nothing of the
// failed attempts is left anywhere (no store on any node that no global
// store entry names, no entry outside its chain), while both indexes
// still return what the full scan returns from every node.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int SC_WAIT_MS = 120000;
constexpr int SC_FAILS = 3;

// Lines of `text` holding `what`.
int sc_count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Nodes 1 and 2 masters (node 1 acting, node 2 its mirror), three copies
// of every piece. Node 1 fails its first attempts of a split after the
// halves' copies were made; node 3 inserts until those failed and two more
// splits ran.
TEST(ClusterSplitCleanup, FailedAttemptsLeaveNoStoreOrEntryBehind) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  // Small chunks: a piece splits after some ten thousand keys.
  for (int k = 1; k <= 3; ++k) std::ofstream(c.home(k) + "/SETUP/zamo.ini", std::ios::app) << "size_per_chunk = 1;\r\n";
  setenv("ZAMO_FAIL_SPLIT", std::to_string(SC_FAILS).c_str(), 1);
  c.start(1);
  unsetenv("ZAMO_FAIL_SPLIT");
  c.start(2);
  c.start(3);
  ASSERT_TRUE(cluster_serving(c, SC_WAIT_MS)) << c.outs();
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  for (const char *sql : {"CREATE TABLE T_SC(A INT PRIMARY KEY, B INT)", "CREATE INDEX T_SC_B ON T_SC(B)"})
    ASSERT_TRUE(cl[3].exec(sql).ok()) << sql;

  // Batches of keys spread over the range until the failed attempts were
  // seen and the gstore chains grew by two more pieces after them.
  constexpr int PER = 400, MAX_KEYS = 400000;
  auto pieces = [&] {
    ZmResult r = cl[1].exec("SELECT COUNT(*) FROM SYS_GSTORES");
    return r.ok() ? std::stol(r.text(0, 0)) : -1L;
  };
  long after_fails = -1;
  int at = 0;
  for (; at < MAX_KEYS; at += PER) {
    std::string sql = "INSERT INTO T_SC VALUES";
    for (int i = 0; i < PER; ++i) {
      const int key = (int)(((int64_t)(at + i) * 7919) % MAX_KEYS);
      sql += std::string(i ? "," : "") + "(" + std::to_string(key) + "," + std::to_string(key * 2) + ")";
    }
    ZmResult r = cl[3].exec(sql);
    ASSERT_TRUE(r.ok()) << "batch at " << at << ": " << r.error << c.outs();
    if (after_fails < 0 && sc_count(c.out(1), "SPLIT FAILED") >= SC_FAILS) after_fails = pieces();
    if (after_fails >= 0 && pieces() >= after_fails + 2) break;
  }
  ASSERT_GE(sc_count(c.out(1), "SPLIT FAILED"), SC_FAILS) << "too few splits after " << at << " keys";
  ASSERT_LT(at, MAX_KEYS) << "no split after the failed ones";
  const size_t rows = (size_t)at + PER;

  // Both masters: every entry in use lies on the chain of its head.
  std::set<std::pair<std::string, std::string>> named;  // (node, store) of every entry's copies
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE("master " + std::to_string(k));
    ZmResult gs = cl[k].exec(
        "SELECT GSTO_NO, HEAD_NO, NEXT_NO, NODE_ID1, STORE_NO1, NODE_ID2, STORE_NO2, NODE_ID3, STORE_NO3 FROM "
        "SYS_GSTORES");
    ASSERT_TRUE(gs.ok()) << gs.error;
    std::map<long, std::map<long, long>> chains;
    for (size_t i = 0; i < gs.rows.size(); ++i) {
      chains[std::stol(gs.text(i, 1))][std::stol(gs.text(i, 0))] = std::stol(gs.text(i, 2));
      for (int j = 0; j < 3; ++j) named.insert({gs.text(i, 3 + 2 * j), gs.text(i, 4 + 2 * j)});
    }
    for (auto &[head, next] : chains) {
      size_t walked = 0;
      for (long g = head; g != 0 && next.count(g) && walked <= next.size(); g = next[g]) ++walked;
      EXPECT_EQ(walked, next.size()) << "entries of head " << head << " off its chain\n" << gs.lines();
    }
  }
  // Every node: each live store not awaiting its delayed drop is a copy
  // some entry names.
  for (int k = 1; k <= 3; ++k) {
    ZmResult st = cl[k].exec(
        "SELECT STORE_NO, GSTO_NO FROM SYS_STORES WHERE GSTO_NO > 0 AND STORE_STA IN (1, 2) AND DELAY_DROP = 0");
    ASSERT_TRUE(st.ok()) << st.error;
    for (size_t i = 0; i < st.rows.size(); ++i)
      EXPECT_TRUE(named.count({std::to_string(k), st.text(i, 0)}))
          << "store " << st.text(i, 0) << " of gstore " << st.text(i, 1) << " on node " << k << " named by no entry";
  }
  // Every node: both indexes count what the scan counts.
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("node " + std::to_string(k));
    for (const char *sql : {"SELECT COUNT(B) FROM T_SC", "SELECT COUNT(*) FROM T_SC WHERE A >= 0",
                            "SELECT COUNT(*) FROM T_SC WHERE B >= 0"}) {
      ZmResult r = cl[k].exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
      EXPECT_EQ(r.text(0, 0), std::to_string(rows)) << sql;
    }
  }
}
