// Failover of a three-node `zamo` cluster with three copies of every
// store: kill -9 of the node that holds a table's major copies while the
// other two write into it. After "On node(3) dead done." the survivors
// choose new majors, serve every statement and hold every acknowledged
// commit; once node 3 is back the maintenance thread rebuilds its copies
// until every copy's row count and change number agree again. A
// whole-cluster kill after one node's copies fell behind loses no
// acknowledged commit either, and its copies come back into step, each
// one's row count its rows' (a commit the kill cut short leaves none
// behind); after a whole-cluster stop with one node's copies behind,
// every node reads each row, its index key and its large object once the
// repairs are done.
// ZAMO_CLUSTER_ROUNDS sets the rounds (default 2, 1 in the sanitizer
// trees), each a fresh cluster.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace {

constexpr int FO_WAIT_MS = 180000;

std::string fo_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool fo_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

// Every node's list of copies the same (the repairs done), within the
// wait; logged in on nodes 1-3. `why` gets the gstores that still differ,
// with each node's store records and cached entries of them.
bool fo_copies_agree(ZmClient *cl, std::string *why = nullptr) {
  std::map<std::string, std::string> cp[4];
  const bool agree = wait_until(
      [&] {
        for (int k = 1; k <= 3; ++k) cp[k] = cluster_copies(cl[k]);
        if (!cp[1].empty() && cp[1] == cp[2] && cp[1] == cp[3]) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return false;
      },
      FO_WAIT_MS);
  if (agree || why == nullptr) return agree;
  std::set<std::string> gstos;
  for (int k = 1; k <= 3; ++k)
    for (auto &e : cp[k]) gstos.insert(e.first);
  for (const std::string &g : gstos) {
    if (cp[1][g] == cp[2][g] && cp[1][g] == cp[3][g]) continue;
    *why += "\n gstore " + g + " (rows/lsn on nodes 1 2 3):";
    for (int k = 1; k <= 3; ++k) *why += " " + (cp[k].count(g) ? cp[k][g] : std::string("-"));
    const std::pair<const char *, const char *> looks[] = {
        {"store", "SELECT STORE_NO, STORE_STA, MIRROR_STA, ROW_NUM, LSN, DELAY_DROP FROM SYS_STORES WHERE GSTO_NO = "},
        {"entry", "SELECT STORE_STA, NODE_ID1, NODE_ID2, NODE_ID3, STORE_NO1, STORE_NO2, STORE_NO3, LSN FROM "
                  "SYS_LGSTORES WHERE GSTO_NO = "}};
    for (int k = 1; k <= 3; ++k)
      for (const auto &[what, q] : looks) {
        ZmResult r = cl[k].exec(q + g);
        *why += "\n  node " + std::to_string(k) + " " + what + ": " + (r.ok() ? r.lines() : r.error);
      }
    ZmResult m = cl[1].exec("SELECT STORE_STA, NODE_ID1, NODE_ID2, NODE_ID3, LSN, REP_CLOCK, REP_FLAG FROM SYS_GSTORES "
                            "WHERE GSTO_NO = " + g);
    *why += "\n  master's entry: " + (m.ok() ? m.lines() : m.error);
  }
  return false;
}

std::set<std::string> fo_majors(ZmClient &cl) {
  std::set<std::string> s;
  ZmResult r = cl.exec("SELECT GSTO_NO FROM SYS_STORES WHERE STORE_STA = 1");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) s.insert(r.text(i, 0));
  return s;
}

// Node k's live copies: gstore -> "rows/lsn".
std::map<std::string, std::string> fo_copies(ZmClient &cl) {
  std::map<std::string, std::string> m;
  ZmResult r = cl.exec("SELECT GSTO_NO, ROW_NUM, LSN, STORE_STA FROM SYS_STORES WHERE GSTO_NO > 0");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; i < r.rows.size(); ++i)
    if (r.text(i, 3) == "1" || r.text(i, 3) == "2") m[r.text(i, 0)] = r.text(i, 1) + "/" + r.text(i, 2);
  return m;
}

// A table made on node 1 with a major copy on node 3 (made again under
// another name until one has); "" when none.
std::string fo_table_on_3(ZmClient &one, ZmClient &three) {
  for (int round = 0; round < 8; ++round) {
    std::set<std::string> before = fo_majors(three);
    std::string t = "T_F" + std::to_string(round);
    ZmResult cr = one.exec("CREATE TABLE " + t + "(A INT PRIMARY KEY, B VARCHAR(100))");
    ZmResult cm = cr.ok() ? one.exec("COMMIT") : cr;
    if (!cm.ok()) {
      ADD_FAILURE() << "CREATE TABLE " << t << ": " << cm.error;
      return "";
    }
    for (const std::string &g : fo_majors(three))
      if (!before.count(g)) return t;
  }
  ADD_FAILURE() << "eight tables in a row had no major copy on node 3";
  return "";
}

}  // namespace

TEST(ClusterFailover, MajorNodeKilledUnderLoadThenCopiesRepaired) {
  int rounds = (int)soak_rounds(2, 1);
  if (const char *r = getenv("ZAMO_CLUSTER_ROUNDS")) rounds = atoi(r);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "MSQW", "SQW"};
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", FO_WAIT_MS)) << fo_outs(c);
    for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", FO_WAIT_MS)) << fo_outs(c);
    ZmClient cl[4];
    for (int k = 1; k <= 3; ++k) ASSERT_TRUE(fo_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
    const std::string t = fo_table_on_3(cl[1], cl[3]);
    ASSERT_FALSE(t.empty());

    std::atomic<bool> stop{false}, hung{false};
    std::vector<int> acked[3];
    std::vector<std::string> errors[3];
    // The writers append while the test counts their acknowledgements.
    std::mutex acked_mu;
    std::thread load[3];
    // The writers end before any assertion leaves the round.
    struct Joiner {
      std::atomic<bool> &stop;
      std::thread *t;
      ~Joiner() {
        stop = true;
        for (int k = 1; k <= 2; ++k)
          if (t[k].joinable()) t[k].join();
      }
    } joiner{stop, load};
    for (int k = 1; k <= 2; ++k)
      load[k] = std::thread([&, k] {
        for (int i = 0; !stop.load(); ++i) {
          int key = k * 1000000 + i;
          ZmResult in = cl[k].exec("INSERT INTO " + t + " VALUES(" + std::to_string(key) + ", 'load')");
          ZmResult cm = in.ok() ? cl[k].exec("COMMIT") : in;
          if (cm.code < 0) {
            hung = true;
            return;
          }
          if (cm.ok()) {
            std::lock_guard<std::mutex> g(acked_mu);
            acked[k].push_back(key);
          } else {
            errors[k].push_back(cm.error);
            cl[k].exec("ROLLBACK");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t from = c.out_size(1);
    c.kill9(3);
    ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", FO_WAIT_MS, from)) << fo_outs(c);
    // Writes go on against the new majors.
    size_t before;
    {
      std::lock_guard<std::mutex> g(acked_mu);
      before = acked[1].size() + acked[2].size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    stop = true;
    for (int k = 1; k <= 2; ++k) load[k].join();
    // Every error the writers met, for the report below.
    std::string seen;
    for (int k = 1; k <= 2; ++k)
      for (const std::string &e : errors[k]) seen += e + "\n";
    ASSERT_FALSE(hung) << "a session hung" << fo_outs(c);
    EXPECT_GT(acked[1].size() + acked[2].size(), before) << "no commit after the death:\n" << seen;

    std::set<std::string> want;
    for (int w = 1; w <= 2; ++w)
      for (int key : acked[w]) want.insert(std::to_string(key));
    for (int k = 1; k <= 2; ++k) {
      ZmResult r = cl[k].exec("SELECT A FROM " + t);
      ASSERT_TRUE(r.ok()) << r.error;
      std::set<std::string> have;
      for (size_t i = 0; i < r.rows.size(); ++i) have.insert(r.text(i, 0));
      for (const std::string &key : want) ASSERT_TRUE(have.count(key)) << "key " << key << " not on node " << k;
    }

    // Node 3 returns: its copies are rebuilt until all three agree.
    c.restart(3);
    ASSERT_TRUE(c.wait_for(3, "Listening at port", FO_WAIT_MS)) << fo_outs(c);
    ZmClient back;
    ASSERT_TRUE(fo_login(c, 3, back)) << back.refusal();
    bool agree = false;
    std::map<std::string, std::string> one, two, three;
    for (int i = 0; i < 120 && !agree; ++i) {
      one = fo_copies(cl[1]);
      two = fo_copies(cl[2]);
      three = fo_copies(back);
      agree = !one.empty() && one == two && one == three;
      if (!agree) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(agree) << "copies still out of step" << c.trace_log(1);
    // The masters rebuilt node 3's copies from the majors.
    EXPECT_NE((c.trace_log(1) + c.trace_log(2)).find("Repaire gstore"), std::string::npos);
    ZmResult r3 = back.exec("SELECT COUNT(*) FROM " + t);
    ASSERT_TRUE(r3.ok()) << r3.error;
    EXPECT_GE(std::stoll(r3.text(0, 0)), (long long)want.size()) << "node 3 reads the rebuilt copies";
  }
}

// Whole-cluster restart: node 3 killed and its copies left behind, more
// commits on the two others, then both killed under load too; all three
// started again mount every gstore, every acknowledged commit is read
// from every node, and once node 3's copies are repaired every node's own
// copy holds them all.
TEST(ClusterFailover, WholeClusterKilledAndRestartedLosesNoCommit) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", FO_WAIT_MS)) << fo_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", FO_WAIT_MS)) << fo_outs(c);
  std::vector<std::string> acked;
  {
    ZmClient cl[3];
    for (int k = 1; k <= 2; ++k) ASSERT_TRUE(fo_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
    ZmResult cr = cl[1].exec("CREATE TABLE T_W(A INT PRIMARY KEY, B VARCHAR(100))");
    ASSERT_TRUE(cr.ok() && cl[1].exec("COMMIT").ok()) << cr.error;
    std::atomic<bool> stop{false};
    std::vector<int> mine[3];
    std::thread load[3];
    struct Joiner {
      std::atomic<bool> &stop;
      std::thread *t;
      ~Joiner() {
        stop = true;
        for (int k = 1; k <= 2; ++k)
          if (t[k].joinable()) t[k].join();
      }
    } joiner{stop, load};
    for (int k = 1; k <= 2; ++k)
      load[k] = std::thread([&, k] {
        for (int i = 0; !stop.load(); ++i) {
          int key = k * 1000000 + i;
          ZmResult in = cl[k].exec("INSERT INTO T_W VALUES(" + std::to_string(key) + ", 'w')");
          ZmResult cm = in.ok() ? cl[k].exec("COMMIT") : in;
          if (cm.code < 0) return;   // its node was killed
          if (cm.ok()) mine[k].push_back(key);
          else cl[k].exec("ROLLBACK");
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t from = c.out_size(1);
    c.kill9(3);
    ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", FO_WAIT_MS, from)) << fo_outs(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    c.kill9(1);
    c.kill9(2);
    stop = true;
    for (int k = 1; k <= 2; ++k) load[k].join();
    for (int k = 1; k <= 2; ++k)
      for (int key : mine[k]) acked.push_back(std::to_string(key));
  }
  ASSERT_FALSE(acked.empty());
  for (int k = 1; k <= 3; ++k) c.restart(k);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", FO_WAIT_MS)) << fo_outs(c);
  EXPECT_NE(c.out(1).find("Mount all gstore...ok."), std::string::npos) << c.out(1);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(fo_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
    ZmResult r = cl[k].exec("SELECT A FROM T_W");
    ASSERT_TRUE(r.ok()) << k << ": " << r.error;
    std::set<std::string> have;
    for (size_t i = 0; i < r.rows.size(); ++i) have.insert(r.text(i, 0));
    for (const std::string &key : acked) ASSERT_TRUE(have.count(key)) << "key " << key << " not read on node " << k;
  }
  // Node 3's copies, out of step since its kill, are repaired: every
  // node's list of copies agrees, and each node's own copy of the table
  // holds every acknowledged key. A commit cut short by the kill leaves
  // no count behind: once a new commit makes the stores' row counts the
  // ones COUNT(*) answers from, each copy's is its rows'.
  std::string why;
  ASSERT_TRUE(fo_copies_agree(cl, &why)) << "copies still out of step:" << why << "\n" << c.trace_log(1) << c.trace_log(2);
  for (const char *sql : {"INSERT INTO T_W VALUES(999999999, 'x')", "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(cl[k].exec("SET enable_read_copy2 ON").ok());
    ZmResult r = cl[k].exec("SELECT A FROM T_W");
    ASSERT_TRUE(r.ok()) << k << ": " << r.error;
    std::set<std::string> have;
    for (size_t i = 0; i < r.rows.size(); ++i) have.insert(r.text(i, 0));
    for (const std::string &key : acked)
      ASSERT_TRUE(have.count(key)) << "key " << key << " not in node " << k << "'s own copy";
    ZmResult n = cl[k].exec("SELECT COUNT(*) FROM T_W");
    ASSERT_TRUE(n.ok()) << k << ": " << n.error;
    EXPECT_EQ(n.text(0, 0), std::to_string(r.rows.size())) << "node " << k << "'s own copy";
  }
}

// Whole-cluster stop and start of a table with a secondary index and a
// large object in every row. Node 3 is killed first and more rows are
// committed without it, so its copies fall behind; nodes 1 and 2 are then
// stopped together and all three started again. Once the repairs have
// brought every copy into step, every node reads its own copies: every
// row by a full scan and by its index key, the two agreeing, and each
// large object whole.
TEST(ClusterFailover, WholeClusterStoppedAndStartedReadsRowsIndexAndLargeObjects) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, FO_WAIT_MS)) << fo_outs(c);
  constexpr int before = 40, rows = 70;   // rows 1..before while node 3 is up
  // Row a: B = 7a (index key), C = a marker and a text longer than a block.
  auto lob = [](int a) { return "#" + std::to_string(a) + "#" + std::string(9000 + 97 * a, (char)('a' + a % 26)); };
  {
    ZmClient cl;
    ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal();
    for (const char *sql : {"CREATE TABLE T_RS(A INT PRIMARY KEY, B INT, C CLOB)", "CREATE INDEX T_RS_B ON T_RS(B)",
                            "COMMIT"}) {
      ZmResult r = cl.exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
    }
    for (int a = 1; a <= rows; ++a) {
      if (a == before + 1) {
        const size_t from = c.out_size(1);
        c.kill9(3);
        ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", FO_WAIT_MS, from)) << fo_outs(c);
      }
      ZmResult r = cl.exec("INSERT INTO T_RS VALUES(" + std::to_string(a) + ", " + std::to_string(7 * a) + ", '" +
                           lob(a) + "')");
      ASSERT_TRUE(r.ok()) << a << ": " << r.error;
      if (a % 10 == 0) {
        ASSERT_TRUE(cl.exec("COMMIT").ok());
      }
    }
  }
  // A cluster stops as a whole: its nodes meet before closing storage. A
  // stop by signal exits 3.
  int st[3] = {0, 0, 0};
  std::thread t2([&] { st[2] = c.stop(2); });
  st[1] = c.stop(1);
  t2.join();
  for (int k = 1; k <= 2; ++k) {
    EXPECT_TRUE(exited_with(st[k], 3)) << "node " << k << fo_outs(c);
  }
  for (int k = 1; k <= 3; ++k) c.restart(k);
  ASSERT_TRUE(cluster_serving(c, FO_WAIT_MS)) << fo_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  std::string why;
  ASSERT_TRUE(fo_copies_agree(cl, &why)) << "copies still out of step:" << why << "\n" << c.trace_log(1) << c.trace_log(2);
  for (int k = 1; k <= 3; ++k) {
    ZmResult on = cl[k].exec("SET enable_read_copy2 ON");
    ASSERT_TRUE(on.ok()) << on.error;
    ZmResult scan = cl[k].exec("SELECT A, B, C FROM T_RS");
    ASSERT_TRUE(scan.ok()) << k << ": " << scan.error;
    ASSERT_EQ(scan.rows.size(), (size_t)rows) << "node " << k;
    std::set<std::string> by_scan, by_index;
    for (size_t i = 0; i < scan.rows.size(); ++i) {
      const int a = std::stoi(scan.text(i, 0));
      EXPECT_EQ(scan.text(i, 1), std::to_string(7 * a)) << "node " << k;
      EXPECT_TRUE(scan.text(i, 2) == lob(a)) << "node " << k << ", row " << a << ": large object of "
                                            << scan.text(i, 2).size() << " characters, not " << lob(a).size();
      by_scan.insert(scan.text(i, 0) + "|" + scan.text(i, 1));
    }
    for (int a = 1; a <= rows; ++a) {
      ZmResult ix = cl[k].exec("SELECT A, B FROM T_RS WHERE B = " + std::to_string(7 * a));
      ASSERT_TRUE(ix.ok()) << k << ": " << ix.error;
      EXPECT_EQ(ix.rows.size(), 1u) << "node " << k << ", key " << 7 * a;
      for (size_t i = 0; i < ix.rows.size(); ++i) by_index.insert(ix.text(i, 0) + "|" + ix.text(i, 1));
    }
    EXPECT_EQ(by_index, by_scan) << "node " << k;
  }
  EXPECT_NE((c.trace_log(1) + c.trace_log(2)).find("Repaire gstore"), std::string::npos)
      << "node 3's copies rebuilt by the repair pass";
}
