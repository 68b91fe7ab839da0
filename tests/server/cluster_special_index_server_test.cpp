// Bitmap and full-text indexes of a three-node `zamo` cluster whose node 1
// is the only master and storage node: rows written and deleted from every
// node reach the pieces on node 1 through the remote entry calls (and, in
// the second case, pieces split through the master as they fill and are
// announced to the other nodes), and every node's reads through the
// indexes (node 1's pieces described and read over calls and pipes) give
// what the rows hold; an index made from node 3 after the load is built by
// merge from node 1's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int SPX_WAIT_MS = 120000;

std::string spx_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

struct SpxSessions {
  ZmClient cl[3];
  bool login(Cluster &c) {
    for (int k = 1; k <= 3; ++k) {
      cl[k - 1].set_timeout(300);
      if (!cl[k - 1].connect(c.listen_port(k))) return false;
      if (!sysdba_login(cl[k - 1], c.home(k), "SYSTEM", "RESULT=CHAR")) {
        ADD_FAILURE() << "node " << k << ": " << cl[k - 1].refusal();
        return false;
      }
    }
    return true;
  }
  ZmClient &on(int k) { return cl[k - 1]; }
};

// Row a: c = "c<a mod 97>" padded to 50 bytes (long keys fill the
// bitmap pieces), d = a mod 13, body "wNN xM common" (NN = a mod 50, M =
// a mod 7): no word is a prefix of another of its kind.
std::string spx_c(int v) {
  std::string c = "c" + std::to_string(v);
  return c + std::string(50 - c.size(), '-');
}
std::string spx_word(int a) {
  int n = a % 50;
  return std::string("w") + (n < 10 ? "0" : "") + std::to_string(n);
}
std::string spx_values(int a) {
  return "(" + std::to_string(a) + ",'" + spx_c(a % 97) + "'," + std::to_string(a % 13) + ",'" +
         spx_word(a) + " x" + std::to_string(a % 7) + " common')";
}
bool spx_kept(int a) { return a % 11 != 0; }

long spx_count(ZmClient &cl, const std::string &sql) {
  ZmResult r = cl.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return r.ok() && !r.rows.empty() ? std::stol(r.text(0, 0)) : -1;
}

}  // namespace

namespace {

// `del_node` runs the deletes; with `split`, chunks small enough that the
// pieces fill and split during the load.
void spx_written_from_every_node(int del_node, bool split) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  for (int k = 1; k <= 3; ++k)
    std::ofstream(c.home(k) + "/SETUP/zamo.ini", std::ios::app)
        << (split ? "size_per_chunk = 1;\r\nstore_drop_delay = 2;\r\n" : "size_per_chunk = 8;\r\n");
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", SPX_WAIT_MS)) << spx_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", SPX_WAIT_MS)) << spx_outs(c);
  SpxSessions s;
  ASSERT_TRUE(s.login(c));
  for (const char *sql : {"CREATE TABLE T_SX(A INT, C VARCHAR(60), D INT, BODY VARCHAR(100))",
                          "CREATE INDEX SX_C ON T_SX(C) INDEXTYPE IS BITMAP",
                          "CREATE INDEX SX_T ON T_SX(BODY) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"}) {
    ZmResult r = s.on(2).exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << spx_outs(c);
  }
  for (int k : {1, 3}) ASSERT_TRUE(s.on(k).exec("SELECT COUNT(*) FROM T_SX").ok()) << "node " << k;

  constexpr int N = 24000, PER = 400;
  std::atomic<int> next{0};
  std::string fail[3];
  auto load = [&](int k) {
    for (;;) {
      int at = next.fetch_add(PER, std::memory_order_relaxed);
      if (at >= N) return;
      std::string sql = "INSERT INTO T_SX VALUES";
      for (int j = at; j < std::min(N, at + PER); ++j) sql += std::string(j > at ? "," : "") + spx_values(j);
      ZmResult r = s.on(k).exec(sql);
      if (!r.ok()) {
        fail[k - 1] = "node " + std::to_string(k) + " at " + std::to_string(at) + ": " + r.error;
        return;
      }
    }
  };
  {
    std::jthread t1(load, 1), t2(load, 2), t3(load, 3);
  }
  ASSERT_EQ(fail[0] + fail[1] + fail[2], "") << spx_outs(c);
  if (split) {
    // The table's, the bitmap index's and the full-text index's chains
    // each grew past one global store (the indexes' by splits).
    ZmResult gs = s.on(2).exec("SELECT GSTO_NO, HEAD_NO FROM SYS_GSTORES");
    ASSERT_TRUE(gs.ok()) << gs.error;
    std::map<std::string, int> members;
    for (size_t i = 0; i < gs.rows.size(); ++i) ++members[gs.text(i, 1)];
    int grown = 0;
    for (auto &[head, n] : members) grown += n > 1;
    EXPECT_GE(grown, 3);
  }
  // Deletes clear bits and mark words in node 1's pieces (from another
  // node, through the remote entry calls).
  ZmResult del = s.on(del_node).exec("DELETE FROM T_SX WHERE MOD(A, 11) = 0");
  ASSERT_TRUE(del.ok()) << del.error << spx_outs(c);

  ZmResult plan = s.on(2).exec("EXPLAIN SELECT /*+ INDEX(T_SX SX_C) */ COUNT(*) FROM T_SX WHERE C = '" + spx_c(5) + "'");
  ASSERT_TRUE(plan.ok()) << plan.error;
  std::string plan_text;
  for (size_t i = 0; i < plan.rows.size(); ++i) plan_text += plan.text(i, 0) + "\n";
  EXPECT_NE(plan_text.find("BitmapScan"), std::string::npos) << plan_text;

  auto want_c = [&](int v) {
    long n = 0;
    for (int a = 0; a < N; ++a) n += a % 97 == v && spx_kept(a);
    return n;
  };
  auto want_w = [&](int w) {
    long n = 0;
    for (int a = 0; a < N; ++a) n += a % 50 == w && spx_kept(a);
    return n;
  };
  for (int k = 1; k <= 3; ++k) {
    for (int v : {0, 5, 44, 96})
      EXPECT_EQ(spx_count(s.on(k), "SELECT /*+ INDEX(T_SX SX_C) */ COUNT(*) FROM T_SX WHERE C = '" + spx_c(v) + "'"), want_c(v))
          << "node " << k << " c = " << v;
    // 'c10-..' to 'c19-..' by byte order: c10 .. c19 alone.
    EXPECT_EQ(spx_count(s.on(k), "SELECT /*+ INDEX(T_SX SX_C) */ COUNT(*) FROM T_SX WHERE C BETWEEN '" + spx_c(10) + "' AND '" + spx_c(19) +
                                     "'"),
              [&] {
                long n = 0;
                for (int v = 10; v <= 19; ++v) n += want_c(v);
                return n;
              }())
        << "node " << k;
    for (int w : {0, 7, 49}) {
      std::string word = spx_word(w);
      EXPECT_EQ(spx_count(s.on(k), "SELECT COUNT(*) FROM T_SX WHERE CONTAINS(BODY, '" + word + "')"), want_w(w))
          << "node " << k << " " << word;
    }
    long kept = 0;
    for (int a = 0; a < N; ++a) kept += spx_kept(a);
    EXPECT_EQ(spx_count(s.on(k), "SELECT COUNT(*) FROM T_SX WHERE CONTAINS(BODY, 'common')"), kept) << "node " << k;
  }

  // A bitmap index made from node 3 after the load: built from node 1's
  // rows, the same answers as the rows on every node.
  ZmResult mk = s.on(3).exec("CREATE INDEX SX_D ON T_SX(D) INDEXTYPE IS BITMAP");
  ASSERT_TRUE(mk.ok()) << mk.error << spx_outs(c);
  for (int k = 1; k <= 3; ++k)
    for (int v : {0, 6, 12}) {
      long want = 0;
      for (int a = 0; a < N; ++a) want += a % 13 == v && spx_kept(a);
      EXPECT_EQ(spx_count(s.on(k), "SELECT /*+ INDEX(T_SX SX_D) */ COUNT(*) FROM T_SX WHERE D = " + std::to_string(v)), want)
          << "node " << k << " d = " << v;
      EXPECT_EQ(spx_count(s.on(k), "SELECT /*+ FULL(T_SX) */ COUNT(*) FROM T_SX WHERE D = " + std::to_string(v)),
                want)
          << "node " << k;
    }
}

}  // namespace

TEST(ClusterSpecialIndex, BitmapAndFullTextWrittenFromEveryNode) { spx_written_from_every_node(3, false); }

// The same with pieces splitting through the master during the load while
// the other nodes insert: no word sent to a piece being split is lost.
TEST(ClusterSpecialIndex, PiecesSplitWhileOtherNodesInsert) { spx_written_from_every_node(3, true); }
