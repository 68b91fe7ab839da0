// Bitmap and full-text indexes of a three-node `zamo` cluster whose node 1
// is the only master and storage node: rows written and deleted from every
// node reach the pieces on node 1 through the remote entry calls (and, in
// the second case, pieces split through the master as they fill and are
// announced to the other nodes), and every node's reads through the
// indexes (node 1's pieces described and read over calls and pipes) give
// what the rows hold; an index made from node 3 after the load is built by
// merge from node 1's rows. Bitmap and full-text indexes made after a
// load from every node are built by merging the rows picked and sorted
// where the stores lie (one stream per node: three for a table whose
// stores lie on all three nodes, one when they all lie on node 1) and
// answer as the same indexes built row by row on one node over the same
// rows, the bitmap index as a full scan too. A node killed while it picks
// fails the build with a numbered error and leaves no index behind. With
// `index_preload_cnt` set, opening a partitioned table's bitmap index has
// each node that holds its pieces read their first blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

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

// Node 1 saw the other two and every node listens; s logged in to each.
void spx_serving(Cluster &c, SpxSessions &s) {
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", SPX_WAIT_MS)) << spx_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", SPX_WAIT_MS)) << spx_outs(c);
  ASSERT_TRUE(s.login(c));
}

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
  SpxSessions s;
  ASSERT_NO_FATAL_FAILURE(spx_serving(c, s));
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

namespace {

// Row a: "f<a mod 40> g<a mod 13> h<a mod 257>", the f word twice in every
// fifth row; fixed-width numbers, so no word is a prefix of another; K =
// a mod 17 for the bitmap index, NULL in every 19th row. A padding column
// makes the rows fill several stores.
std::string fb_num(int v, int width) {
  std::string n = std::to_string(v);
  return std::string((size_t)width - std::min((size_t)width, n.size()), '0') + n;
}
std::string fb_body(int a) {
  std::string f = "f" + fb_num(a % 40, 2);
  return f + " g" + fb_num(a % 13, 2) + " h" + fb_num(a % 257, 3) + (a % 5 == 0 ? " " + f : "");
}
std::vector<std::string> fb_words() {
  std::vector<std::string> w;
  for (int v = 0; v < 40; ++v) w.push_back("f" + fb_num(v, 2));
  for (int v = 0; v < 13; ++v) w.push_back("g" + fb_num(v, 2));
  for (int v = 0; v < 257; ++v) w.push_back("h" + fb_num(v, 3));
  return w;
}
std::string fb_insert(int from, int to) {
  std::string sql = "INSERT INTO T_FB VALUES";
  for (int a = from; a < to; ++a)
    sql += std::string(a > from ? "," : "") + "(" + std::to_string(a) + ",'" + fb_body(a) + "','" + std::string(150, 'p') +
           "'," + (a % 19 == 0 ? std::string("NULL") : std::to_string(a % 17)) + ")";
  return sql;
}
constexpr const char *FB_TABLE = "CREATE TABLE T_FB(A INT, BODY VARCHAR(100), PAD VARCHAR(200), K INT)";
constexpr const char *FB_INDEX = "CREATE INDEX FB_T ON T_FB(BODY) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE";
constexpr const char *FB_BITMAP = "CREATE INDEX FB_K ON T_FB(K) INDEXTYPE IS BITMAP";
constexpr int FB_KEYS = 17;
constexpr const char *FB_DELETE = "DELETE FROM T_FB WHERE MOD(A, 11) = 0";
constexpr int FB_ROWS = 30000, FB_PER = 500;

// Each word's rows, in order, as one text.
std::string fb_answer(ZmClient &cl, const std::string &word) {
  ZmResult r = cl.exec("SELECT A FROM T_FB WHERE CONTAINS(BODY, '" + word + "') ORDER BY A");
  EXPECT_TRUE(r.ok()) << word << ": " << r.error;
  std::string out;
  for (size_t i = 0; i < r.rows.size(); ++i) out += r.text(i, 0) + ",";
  return out;
}

// The rows of key k through the bitmap index, or by a full scan, in order.
std::string fb_key_rows(ZmClient &cl, int k, bool full) {
  std::string where = "K = " + std::to_string(k);
  ZmResult r = cl.exec(std::string("SELECT ") + (full ? "/*+ FULL(T_FB) */" : "/*+ INDEX(T_FB FB_K) */") +
                       " A FROM T_FB WHERE " + where + " ORDER BY A");
  EXPECT_TRUE(r.ok()) << where << ": " << r.error;
  std::string out;
  for (size_t i = 0; i < r.rows.size(); ++i) out += r.text(i, 0) + ",";
  return out;
}

// The rows of a table spread by every node's writes, the deletes done.
void fb_load(Cluster &c, SpxSessions &s) {
  ASSERT_TRUE(s.on(1).exec(FB_TABLE).ok()) << spx_outs(c);
  for (int k : {2, 3}) ASSERT_TRUE(s.on(k).exec("SELECT COUNT(*) FROM T_FB").ok()) << "node " << k;
  for (int at = 0, k = 1; at < FB_ROWS; at += FB_PER, k = k % 3 + 1) {
    ZmResult r = s.on(k).exec(fb_insert(at, std::min(FB_ROWS, at + FB_PER)));
    ASSERT_TRUE(r.ok()) << "node " << k << " at " << at << ": " << r.error << spx_outs(c);
  }
  ASSERT_TRUE(s.on(3).exec(FB_DELETE).ok()) << spx_outs(c);
}

// Small chunks: the rows (padded) fill several stores, whose major copies
// the storage nodes take in turn; the indexes several pieces.
void fb_small_chunks(Cluster &c) {
  for (int k = 1; k <= 3; ++k) std::ofstream(c.home(k) + "/SETUP/zamo.ini", std::ios::app) << "size_per_chunk = 1;\r\n";
}

}  // namespace

TEST(ClusterSpecialIndex, MergedBuildsOnAClusterAnswerAsOnOneNode) {
  // The reference: one node, the indexes built row by row over the same
  // rows.
  std::map<std::string, std::string> want;
  std::map<int, std::string> want_k;
  {
    TempDir dir(false);
    SqlServer one(dir.path());
    ASSERT_TRUE(one.open());
    one.c.set_timeout(300);
    one.ok(FB_TABLE);
    for (int at = 0; at < FB_ROWS; at += FB_PER) one.ok(fb_insert(at, std::min(FB_ROWS, at + FB_PER)));
    one.ok(FB_DELETE);
    one.ok(FB_INDEX);
    one.ok(FB_BITMAP);
    for (const std::string &w : fb_words()) {
      want[w] = fb_answer(one.c, w);
      ASSERT_NE(want[w], "") << w << ": every word is in some kept row";
    }
    for (int k = 0; k < FB_KEYS; ++k) {
      want_k[k] = fb_key_rows(one.c, k, false);
      ASSERT_NE(want_k[k], "") << k;
    }
    ASSERT_TRUE(one.stop());
  }

  // Stores on every node, the indexes made on node 2 from three node
  // streams; every store on node 1, the indexes made there from one.
  const struct {
    const char *what;
    std::vector<std::string> roles;
    int builder;
    size_t store_nodes;
  } cases[] = {
      {"stores on every node", {"MSQW", "SQW", "SQW"}, 2, 3},
      {"stores on node 1, built there", {"MSQW", "QW", "QW"}, 1, 1},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.what);
    ClusterOpts o;
    o.zamo = true;
    o.roles = cs.roles;
    Cluster c(o);
    fb_small_chunks(c);
    c.start_all();
    SpxSessions s;
    ASSERT_NO_FATAL_FAILURE(spx_serving(c, s));
    fb_load(c, s);
    if (HasFatalFailure()) return;
    ZmResult gs = s.on(1).exec(
        "SELECT DISTINCT G.NODE_ID1 FROM SYS_GSTORES G, SYS_TABLES T WHERE T.TABLE_NAME = 'T_FB' AND G.OBJ_ID = "
        "T.TABLE_ID");
    ASSERT_TRUE(gs.ok()) << gs.error;
    EXPECT_EQ(gs.rows.size(), cs.store_nodes) << "the nodes of the table's major copies";
    size_t from = c.out_size(cs.builder);
    for (const char *sql : {FB_INDEX, FB_BITMAP}) {
      ZmResult mk = s.on(cs.builder).exec(sql);
      ASSERT_TRUE(mk.ok()) << sql << ": " << mk.error << spx_outs(c);
    }
    std::string n = std::to_string(cs.store_nodes);
    for (const char *ix : {"FB_T", "FB_K"})
      EXPECT_TRUE(c.wait_for(cs.builder, std::string("T_FB.") + ix + "(part:0) merged from " + n + " nodes", 1000, from))
          << ix << " built by merge: " << c.out(cs.builder, from);
    for (int k = 1; k <= 3; ++k) {
      for (const std::string &w : fb_words()) ASSERT_EQ(fb_answer(s.on(k), w), want[w]) << "node " << k << ": " << w;
      for (int key = 0; key < FB_KEYS; ++key) {
        EXPECT_EQ(fb_key_rows(s.on(k), key, false), want_k[key]) << "node " << k << " k = " << key;
        EXPECT_EQ(fb_key_rows(s.on(k), key, true), want_k[key]) << "node " << k << " k = " << key << ", full scan";
      }
    }
  }
}

// A storage node killed while it picks its rows, node 3 for a bitmap
// build and then node 2 for a full-text build: each CREATE INDEX on node 1
// either ends built, its retry having waited out the failover (the copies
// on the survivors became majors), or fails with the node's failure (1125,
// client code 15002) or with 847 (15001) when the failover outlasts the
// retries; once the node is back a failed index exists on no node and a
// built one on every node; the failed ones made again, both answer as the
// full scans do.
TEST(ClusterSpecialIndex, NodeKilledWhilePickingLeavesNoIndex) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  fb_small_chunks(c);
  c.start(1);
  for (int k : {2, 3}) {
    setenv("ZAMO_HALT_PICK", k == 2 ? "35" : "34", 1);
    c.start(k);
  }
  unsetenv("ZAMO_HALT_PICK");
  SpxSessions s;
  ASSERT_NO_FATAL_FAILURE(spx_serving(c, s));
  fb_load(c, s);
  if (HasFatalFailure()) return;
  const struct {
    const char *sql, *name;
    int code, node;
  } builds[] = {{FB_BITMAP, "FB_K", 34, 3}, {FB_INDEX, "FB_T", 35, 2}};
  bool built[2] = {false, false};
  for (size_t i = 0; i < 2; ++i) {
    const auto &b = builds[i];
    SCOPED_TRACE(b.name);
    size_t from = c.out_size(b.node), from1 = c.out_size(1);
    ZmResult mk;
    {
      std::jthread t([&] { mk = s.on(1).exec(b.sql); });
      ASSERT_TRUE(c.wait_for(b.node, "PICK HALTED code " + std::to_string(b.code), SPX_WAIT_MS, from)) << spx_outs(c);
      c.kill9(b.node);
    }
    built[i] = mk.ok();
    if (built[i])
      EXPECT_TRUE(c.wait_for(1, "Retry build index", 1000, from1)) << "built past the kill only by a retry";
    else
      EXPECT_TRUE(mk.code == 15001 || mk.code == 15002) << mk.code << " " << mk.error;
    ASSERT_TRUE(c.wait_for(1, "On node(" + std::to_string(b.node) + ") dead done.", SPX_WAIT_MS, from1)) << spx_outs(c);
    c.restart(b.node);
    ASSERT_TRUE(c.wait_for(b.node, "Listening at port", SPX_WAIT_MS, from)) << spx_outs(c);
    ZmClient &back = s.on(b.node);
    back.close();
    back.set_timeout(300);
    ASSERT_TRUE(back.connect(c.listen_port(b.node)));
    ASSERT_TRUE(sysdba_login(back, c.home(b.node), "SYSTEM", "RESULT=CHAR")) << back.refusal();
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(spx_count(s.on(k), std::string("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = '") + b.name + "'"),
                built[i] ? 1 : 0)
          << "node " << k;
  }
  for (size_t i = 0; i < 2; ++i) {
    if (built[i]) continue;
    const char *sql = builds[i].sql;
    ZmResult mk = s.on(2).exec(sql);
    ASSERT_TRUE(mk.ok()) << sql << ": " << mk.error << spx_outs(c);
  }
  for (int k = 1; k <= 3; ++k) {
    for (int key : {0, 5, 16})
      EXPECT_EQ(fb_key_rows(s.on(k), key, false), fb_key_rows(s.on(k), key, true)) << "node " << k << " k = " << key;
    for (const char *w : {"g00", "g07", "g12"}) {
      long by_words = spx_count(s.on(k), std::string("SELECT COUNT(*) FROM T_FB WHERE CONTAINS(BODY, '") + w + "')");
      EXPECT_GT(by_words, 0) << w;
      EXPECT_EQ(by_words, spx_count(s.on(k), std::string("SELECT COUNT(*) FROM T_FB WHERE BODY LIKE '%") + w + "%'"))
          << "node " << k << " " << w;
    }
  }
}

namespace {

// Buffer visits of every node so far (node -> BUFF_R_N).
std::map<int, long> pl_visits(ZmClient &cl) {
  std::map<int, long> m;
  ZmResult r = cl.exec("SELECT NODEID, BUFF_R_N FROM SYS_ALL_RUN_INFO");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; r.ok() && i < r.rows.size(); ++i) m[std::stoi(r.text(i, 0))] = std::stol(r.text(i, 1));
  EXPECT_EQ(m.size(), 3u) << "a row from every node";
  return m;
}

// The cluster stopped and started again with `index_preload_cnt` = `cnt`,
// so that no node has T_PL open; then node 1 opens it (a plan only, which
// reads no row): the buffer visits each node made from before the open
// until the background reads it may have started are done.
std::map<int, long> pl_cold_open_visits(Cluster &c, int cnt) {
  // Killed, not stopped: a node stopped alone waits on its peers' death
  // handling, and the restart recovers the same committed state.
  for (int k = 3; k >= 1; --k) c.kill9(k);
  for (int k = 1; k <= 3; ++k) {
    const std::string ini = c.home(k) + "/SETUP/zamo.ini";
    std::string text = read_file(ini), kept;
    for (size_t at = 0; at < text.size();) {
      size_t e = text.find('\n', at);
      std::string line = text.substr(at, e == std::string::npos ? std::string::npos : e - at + 1);
      if (line.rfind("index_preload_cnt", 0) != 0) kept += line;
      at = e == std::string::npos ? text.size() : e + 1;
    }
    write_file(ini, kept + "index_preload_cnt = " + std::to_string(cnt) + ";\r\n");
  }
  c.start_all();
  SpxSessions s;
  spx_serving(c, s);
  std::map<int, long> d;
  if (::testing::Test::HasFatalFailure()) return d;
  // Start-up's own reads settle first.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::map<int, long> before = pl_visits(s.on(1));
  ZmResult r = s.on(1).exec("EXPLAIN SELECT A FROM T_PL WHERE K = 3");
  EXPECT_TRUE(r.ok()) << r.error;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::map<int, long> after = pl_visits(s.on(1));
  for (auto &[k, v] : after) d[k] = v - before[k];
  return d;
}

}  // namespace

// With `index_preload_cnt` below the piece count of a partitioned table's
// bitmap index, opening the index on node 1 has every node that holds
// pieces read block 1 of each of them: each node's buffer visits over a
// cold open exceed those of the same open with preloading off by at
// least half its piece count (one visit a piece; the other reads of the
// open are the same both times).
TEST(ClusterSpecialIndex, OpeningAnIndexPreloadsItsPiecesWhereTheyLie) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  std::map<int, long> pieces;
  {
    SpxSessions s;
    ASSERT_NO_FATAL_FAILURE(spx_serving(c, s));
    std::string rows;
    for (int a = 0; a < 300; ++a) rows += (a ? ",(" : "(") + std::to_string(a) + "," + std::to_string(a % 7) + ")";
    for (const std::string &sql : {std::string("CREATE TABLE T_PL(A INT, K INT) PARTITION BY HASH (A) PARTITIONS 36"),
                                  std::string("CREATE INDEX PL_K ON T_PL(K) INDEXTYPE IS BITMAP"),
                                  "INSERT INTO T_PL VALUES" + rows}) {
      ZmResult r = s.on(1).exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error << spx_outs(c);
    }
    ZmResult gs = s.on(1).exec(
        "SELECT G.NODE_ID1, COUNT(*) FROM SYS_GSTORES G, SYS_IDX_PARTIS P, SYS_INDEXES I WHERE I.INDEX_NAME = "
        "'PL_K' AND P.INDEX_ID = I.INDEX_ID AND G.GSTO_NO = P.GSTO_NOS GROUP BY G.NODE_ID1");
    ASSERT_TRUE(gs.ok()) << gs.error;
    for (size_t i = 0; i < gs.rows.size(); ++i) pieces[std::stoi(gs.text(i, 0))] = std::stol(gs.text(i, 1));
  }
  for (int k = 1; k <= 3; ++k) ASSERT_GE(pieces[k], 6) << "pieces of node " << k;
  std::map<int, long> off = pl_cold_open_visits(c, 0);
  if (HasFatalFailure()) return;
  std::map<int, long> on = pl_cold_open_visits(c, 1);
  if (HasFatalFailure()) return;
  for (int k = 1; k <= 3; ++k)
    EXPECT_GE(on[k] - off[k], pieces[k] / 2)
        << "node " << k << ": " << pieces[k] << " pieces, visits " << off[k] << " without preloading, " << on[k]
        << " with";
}
