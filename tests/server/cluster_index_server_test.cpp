// Indexes from every node of a three-node `zamo` cluster whose node 1 is
// the only master and the only storage node.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int IDX_WAIT_MS = 120000;

std::string idx_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

ClusterOpts one_master() {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  return o;
}

bool started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", IDX_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", IDX_WAIT_MS)) return false;
  return c.wait_for(1, "Listening at port", IDX_WAIT_MS);
}

}  // namespace

// Nodes 2 and 3 open the catalog's own indexes, whose pieces node 1
// keeps, through batched descriptor calls at their start; node 1 serves
// logins and keeps the indexes of a table with keys.
TEST(ClusterIndex, OtherNodesOpenTheCatalogIndexesOfNodeOne) {
  Cluster c(one_master());
  c.start_all();
  ASSERT_TRUE(started(c)) << idx_outs(c);
  for (int k = 2; k <= 3; ++k) {
    std::string trace = c.trace_log(k);
    EXPECT_EQ(trace.find("SYS_IDX_OPEN_ERR"), std::string::npos) << "node " << k << "\n" << trace;
    EXPECT_EQ(trace.find("OpenIdxErr"), std::string::npos) << "node " << k;
  }
  ZmClient cl;
  cl.set_timeout(60);
  ASSERT_TRUE(cl.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(cl, c.home(1), "SYSTEM", "RESULT=CHAR")) << cl.refusal();
  for (const char *sql : {"CREATE TABLE T_K(A INT PRIMARY KEY, B VARCHAR(20) UNIQUE)",
                          "INSERT INTO T_K VALUES(1,'a')", "INSERT INTO T_K VALUES(2,'b')"}) {
    ZmResult r = cl.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  ZmResult r = cl.exec("INSERT INTO T_K VALUES(3,'a')");
  EXPECT_FALSE(r.ok()) << "a unique key kept";
  r = cl.exec("SELECT A FROM T_K WHERE B = 'b'");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.text(0, 0), "2");
}

namespace {

struct Sessions {
  ZmClient cl[3];
  bool login(Cluster &c, const char *opts = "RESULT=CHAR") {
    for (int k = 1; k <= 3; ++k) {
      cl[k - 1].set_timeout(300);
      if (!cl[k - 1].connect(c.listen_port(k))) return false;
      if (!sysdba_login(cl[k - 1], c.home(k), "SYSTEM", opts)) {
        ADD_FAILURE() << "node " << k << ": " << cl[k - 1].refusal();
        return false;
      }
    }
    return true;
  }
  ZmClient &on(int k) { return cl[k - 1]; }
};

// Each named index read (a range over its first column) equals the same
// range read by a full scan, on every node.
void expect_index_reads_equal_scan(Sessions &s, const std::string &tab,
                                   const std::vector<std::pair<std::string, std::string>> &idx_cols) {
  for (const auto &[idx, col] : idx_cols) {
    std::string want;
    for (int k = 1; k <= 3; ++k) {
      ZmResult full = s.on(k).exec("SELECT /*+ FULL(" + tab + ") */ " + col + " FROM " + tab + " WHERE " + col +
                                   " IS NOT NULL ORDER BY 1");
      ZmResult by = s.on(k).exec("SELECT /*+ INDEX(" + tab + " " + idx + ") */ " + col + " FROM " + tab + " WHERE " +
                                 col + " IS NOT NULL ORDER BY 1");
      ASSERT_TRUE(full.ok() && by.ok()) << "node " << k << " " << idx << ": " << full.error << by.error;
      EXPECT_EQ(by.lines(), full.lines()) << "node " << k << " index " << idx;
      if (k == 1) want = full.lines();
      EXPECT_EQ(full.lines(), want) << "node " << k << " index " << idx;
    }
  }
}

}  // namespace

// Tables with keys and indexes made, changed and dropped from nodes 2 and
// 3; every node's reads through each index equal its full scan; a unique
// violation and a missing parent from one node against another's keys;
// an IN-list of 1,000 keys from node 3.
TEST(ClusterIndex, IndexDdlAndKeyChecksFromOtherNodes) {
  Cluster c(one_master());
  c.start_all();
  ASSERT_TRUE(started(c)) << idx_outs(c);
  for (int k = 2; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", IDX_WAIT_MS)) << idx_outs(c);
  Sessions s;
  ASSERT_TRUE(s.login(c));
  struct Step {
    int node;
    std::string sql;
  };
  // Each table is changed before another node caches it (a node that
  // caches it while it changes: AlterSeenByANodeThatCachesTheTable).
  const Step ddl[] = {
      {2, "CREATE TABLE T_P(A INT PRIMARY KEY, B VARCHAR(40) UNIQUE, C INT)"},
      {2, "CREATE INDEX T_P_C ON T_P(C)"},           // on an empty table
      {2, "CREATE INDEX T_P_GONE ON T_P(C, B)"},
      {2, "DROP INDEX T_P.T_P_GONE"},
      {2, "ALTER TABLE T_P ADD D VARCHAR(20)"},
      {2, "CREATE UNIQUE INDEX T_P_D ON T_P(D)"},
      {3, "CREATE TABLE T_C(A INT, P INT REFERENCES T_P(A))"},
      {3, "ALTER TABLE T_C ADD N INT"},
      {3, "CREATE INDEX T_C_P ON T_C(P)"},
  };
  for (const Step &st : ddl) {
    ZmResult r = s.on(st.node).exec(st.sql);
    ASSERT_TRUE(r.ok()) << "node " << st.node << " " << st.sql << ": " << r.error;
  }
  // Rows from nodes 2 and 3 in turn.
  for (int i = 0; i < 400; i += 50) {
    int k = 2 + (i / 50) % 2;
    std::string sql = "INSERT INTO T_P VALUES";
    for (int j = i; j < i + 50; ++j)
      sql += std::string(j > i ? "," : "") + "(" + std::to_string(j) + ",'b" + std::to_string(j * 7 % 400) + "'," +
             std::to_string(j % 13) + "," + (j % 3 ? "'d" + std::to_string(j) + "'" : std::string("NULL")) + ")";
    ZmResult r = s.on(k).exec(sql);
    ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
    ZmResult rc = s.on(5 - k).exec("INSERT INTO T_C(A, P) VALUES(" + std::to_string(i) + "," + std::to_string(i + 1) + ")");
    ASSERT_TRUE(rc.ok()) << rc.error;
  }
  const int dup = err_info_tab[12].code, no_parent = err_info_tab[233].code;
  const struct {
    int node;
    std::string sql;
    int code;
  } checks[] = {
      // The second row repeats a key node 3 inserted.
      {2, "INSERT INTO T_P VALUES(1000,'new',1,NULL),(51,'other',1,NULL)", dup},
      {3, "INSERT INTO T_P VALUES(1001,'b7',1,NULL)", dup},
      {2, "INSERT INTO T_P VALUES(1002,'x2',1,'d1')", dup},
      {3, "INSERT INTO T_C(A, P) VALUES(1,5000)", no_parent},
      {2, "UPDATE T_C SET P = 9999 WHERE A = 50", no_parent},
  };
  for (const auto &ck : checks) {
    ZmResult r = s.on(ck.node).exec(ck.sql);
    EXPECT_EQ(r.code, ck.code) << "node " << ck.node << " " << ck.sql << ": " << r.error;
  }
  ZmResult none = s.on(1).exec("SELECT COUNT(*) FROM T_P WHERE A >= 1000");
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_EQ(none.text(0, 0), "0") << "the failed statements left rows";
  // Built from node 3 over the rows node 1 stores.
  ZmResult built = s.on(3).exec("CREATE INDEX T_P_CA ON T_P(C, A)");
  ASSERT_TRUE(built.ok()) << built.error;
  ZmResult by_ca = s.on(3).exec("SELECT /*+ INDEX(T_P T_P_CA) */ COUNT(*) FROM T_P WHERE C = 5 AND A >= 200");
  ASSERT_TRUE(by_ca.ok()) << by_ca.error;
  EXPECT_EQ(by_ca.text(0, 0), "16");  // 200 <= A < 400 with A % 13 == 5
  expect_index_reads_equal_scan(s, "T_P", {{"T_P_C", "C"}, {"T_P_D", "D"}, {"T_P_CA", "C"}});
  expect_index_reads_equal_scan(s, "T_C", {{"T_C_P", "P"}});
  // Point reads by each key from every node.
  for (int k = 1; k <= 3; ++k) {
    ZmResult a = s.on(k).exec("SELECT B, D FROM T_P WHERE A = 301");
    ZmResult b = s.on(k).exec("SELECT A FROM T_P WHERE B = 'b7'");
    ZmResult d = s.on(k).exec("SELECT A FROM T_P WHERE D = 'd302'");
    ASSERT_TRUE(a.ok() && b.ok() && d.ok()) << a.error << b.error << d.error;
    EXPECT_EQ(a.lines(), "b" + std::to_string(301 * 7 % 400) + "|d301\n") << "node " << k;
    EXPECT_EQ(b.lines(), "1\n") << "node " << k;
    EXPECT_EQ(d.lines(), "302\n") << "node " << k;
  }
  // An IN-list of 1,000 keys from node 3, 400 of them present.
  std::string in = "SELECT COUNT(*), SUM(A) FROM T_P WHERE A IN (";
  for (int j = 0; j < 1000; ++j) in += std::string(j ? "," : "") + std::to_string(j * 2);
  ZmResult inr = s.on(3).exec(in + ")");
  ASSERT_TRUE(inr.ok()) << inr.error;
  EXPECT_EQ(inr.lines(), "200|39800\n");  // 0, 2, ..., 398
  // Dropped from node 3: gone on every node.
  ASSERT_TRUE(s.on(3).exec("DROP TABLE T_C").ok());
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(s.on(k).exec("SELECT COUNT(*) FROM T_C").ok()) << "node " << k;
}

namespace {

// Store numbers in column 0 of a result.
std::set<long> idx_store_nos(const ZmResult &r) {
  std::set<long> out;
  for (size_t i = 0; i < r.rows.size(); ++i) out.insert(std::stol(r.text(i, 0)));
  return out;
}

}  // namespace

// 200,000 keys in random order from nodes 2 and 3 together into a table
// whose key index outgrows several chunks: its tablets split through the
// master, and every key is found by point and range reads from every
// node, so the nodes that cache the table learnt of each split. The old
// copies of the split pieces wait on node 1's delayed-drop list, named by
// no piece, and are dropped when their delay is over.
static void keys_split_through_the_master(const ClusterOpts &o) {
  Cluster c(o);
  for (int k = 1; k <= 3; ++k) std::ofstream(c.home(k) + "/SETUP/zamo.ini", std::ios::app) << "store_drop_delay = 2;\r\n";
  c.start_all();
  ASSERT_TRUE(started(c)) << idx_outs(c);
  for (int k = 2; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", IDX_WAIT_MS)) << idx_outs(c);
  Sessions s;
  ASSERT_TRUE(s.login(c));
  ASSERT_TRUE(s.on(2).exec("CREATE TABLE T_BIG(A INT PRIMARY KEY, B INT)").ok());
  ASSERT_TRUE(s.on(3).exec("SELECT COUNT(*) FROM T_BIG").ok());  // node 3 caches it too
  constexpr int N = 200000, PER = 500;
  std::vector<int> keys(N);
  for (int i = 0; i < N; ++i) keys[(size_t)i] = i * 3;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(117));
  std::atomic<int> next{0};
  std::string fail[2];
  auto load = [&](int k) {
    for (;;) {
      int at = next.fetch_add(PER, std::memory_order_relaxed);
      if (at >= N) return;
      std::string sql = "INSERT INTO T_BIG VALUES";
      for (int j = at; j < std::min(N, at + PER); ++j)
        sql += std::string(j > at ? "," : "") + "(" + std::to_string(keys[(size_t)j]) + "," + std::to_string(j) + ")";
      ZmResult r = s.on(k).exec(sql);
      if (!r.ok()) {
        fail[k - 2] = "node " + std::to_string(k) + " at " + std::to_string(at) + ": " + r.error;
        return;
      }
    }
  };
  {
    std::jthread t2(load, 2), t3(load, 3);
  }
  ASSERT_EQ(fail[0] + fail[1], "") << idx_outs(c);
  // The index's chain of global stores: one head with several members,
  // linked from the head in one line.
  ZmResult gs = s.on(2).exec("SELECT GSTO_NO, HEAD_NO, NEXT_NO FROM SYS_GSTORES");
  ASSERT_TRUE(gs.ok()) << gs.error;
  std::map<long, std::vector<std::pair<long, long>>> chains;
  for (size_t i = 0; i < gs.rows.size(); ++i)
    chains[std::stol(gs.text(i, 1))].push_back({std::stol(gs.text(i, 0)), std::stol(gs.text(i, 2))});
  size_t longest = 0;
  for (auto &[head, members] : chains) {
    if (members.size() <= longest) continue;
    std::map<long, long> nxt(members.begin(), members.end());
    size_t walked = 0;
    for (long g = head; g != 0 && walked <= members.size(); g = nxt.count(g) ? nxt[g] : 0) ++walked;
    if (walked == members.size()) longest = members.size();
  }
  EXPECT_GE(longest, 3u) << "no chain of split tablets\n" << gs.lines();
  // The split pieces' old copies: on node 1's delayed-drop list, and no
  // piece names them any more.
  ZmResult delayed = s.on(1).exec("SELECT STORE_NO FROM SYS_DELAY_STORES");
  ZmResult named = s.on(1).exec("SELECT STORE_NO1 FROM SYS_GSTORES UNION SELECT STORE_NO2 FROM SYS_GSTORES UNION "
                                "SELECT STORE_NO3 FROM SYS_GSTORES");
  ASSERT_TRUE(delayed.ok() && named.ok()) << delayed.error << named.error;
  const std::set<long> old_copies = idx_store_nos(delayed), in_use = idx_store_nos(named);
  // The first splits' delay may be over already.
  EXPECT_FALSE(old_copies.empty());
  for (long no : old_copies) EXPECT_EQ(in_use.count(no), 0u) << "store " << no << " still named by a piece";
  std::mt19937 pick(3);
  for (int k = 1; k <= 3; ++k) {
    ZmResult all = s.on(k).exec("SELECT COUNT(*), SUM(A) FROM T_BIG");
    ASSERT_TRUE(all.ok()) << all.error;
    EXPECT_EQ(all.lines(), std::to_string(N) + "|" + std::to_string(3LL * N * (N - 1) / 2) + "\n") << "node " << k;
    for (int q = 0; q < 200; ++q) {
      int key = (int)(pick() % N) * 3;
      ZmResult hit = s.on(k).exec("SELECT A FROM T_BIG WHERE A = " + std::to_string(key));
      ZmResult miss = s.on(k).exec("SELECT A FROM T_BIG WHERE A = " + std::to_string(key + 1));
      ASSERT_TRUE(hit.ok() && miss.ok()) << hit.error << miss.error;
      ASSERT_EQ(hit.lines(), std::to_string(key) + "\n") << "node " << k;
      ASSERT_EQ(miss.rows.size(), 0u) << "node " << k;
    }
    for (int lo : {0, 99999, 300000, 599000}) {
      ZmResult r = s.on(k).exec("SELECT COUNT(*) FROM T_BIG WHERE A >= " + std::to_string(lo) + " AND A < " +
                                std::to_string(lo + 30000));
      ASSERT_TRUE(r.ok()) << r.error;
      int want = 0;
      for (int v = lo; v < lo + 30000; ++v) want += v % 3 == 0 && v < 3 * N;
      EXPECT_EQ(r.text(0, 0), std::to_string(want)) << "node " << k << " from " << lo;
    }
  }
  // Their delay over, the old copies leave the delayed list for the
  // dropped one (or are freed and reused by then).
  std::set<long> left = old_copies;
  const bool dropped = wait_until(
      [&] {
        ZmResult d = s.on(1).exec("SELECT STORE_NO FROM SYS_DELAY_STORES");
        if (!d.ok()) return false;
        std::set<long> now = idx_store_nos(d);
        std::erase_if(left, [&](long no) { return now.count(no) == 0; });
        return left.empty();
      },
      300000);
  EXPECT_TRUE(dropped) << left.size() << " old copies still wait";
  ZmResult gone = s.on(1).exec("SELECT STORE_NO FROM SYS_DROPED_STORES UNION SELECT STORE_NO FROM SYS_FREE_STORES");
  ASSERT_TRUE(gone.ok()) << gone.error;
  const std::set<long> gone_nos = idx_store_nos(gone);
  ZmResult now_named = s.on(1).exec("SELECT STORE_NO1 FROM SYS_GSTORES UNION SELECT STORE_NO2 FROM SYS_GSTORES "
                                    "UNION SELECT STORE_NO3 FROM SYS_GSTORES");
  ASSERT_TRUE(now_named.ok()) << now_named.error;
  const std::set<long> named_now = idx_store_nos(now_named);
  for (long no : old_copies)
    EXPECT_TRUE(gone_nos.count(no) || named_now.count(no)) << "store " << no << " neither dropped nor reused";
}

TEST(ClusterIndex, KeysFromTwoNodesSplitTabletsThroughTheMaster) { keys_split_through_the_master(one_master()); }

// The same with a partner master in service: each split is registered
// with it (call 88) before the two entries are saved.
TEST(ClusterIndex, SplitsWithALiveMirrorMaster) {
  ClusterOpts o = one_master();
  o.roles = {"MSQW", "MSQW", "SQW"};
  keys_split_through_the_master(o);
}


// A table altered from node 2 while nodes 1 and 3 cache it: their next
// statement sees the new column (the reload must read the committed
// change, not the rows as they were while the ALTER ran).
TEST(ClusterIndex, AlterSeenByANodeThatCachesTheTable) {
  Cluster c(one_master());
  c.start_all();
  ASSERT_TRUE(started(c)) << idx_outs(c);
  for (int k = 2; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", IDX_WAIT_MS)) << idx_outs(c);
  Sessions s;
  ASSERT_TRUE(s.login(c));
  // A unique index made on one node is enforced by the others at once, and
  // once dropped no longer refuses their rows.
  const struct {
    int node;
    const char *sql;
    bool ok;
  } steps[] = {
      {2, "CREATE TABLE T_X(A INT PRIMARY KEY, C INT)", true},
      {3, "SELECT * FROM T_X", true},
      {1, "SELECT * FROM T_X", true},
      {2, "ALTER TABLE T_X ADD D INT", true},
      {3, "SELECT D FROM T_X", true},
      {1, "SELECT D FROM T_X", true},
      {1, "ALTER TABLE T_X ADD E INT", true},
      {2, "SELECT E FROM T_X", true},
      {3, "SELECT E FROM T_X", true},
      {3, "INSERT INTO T_X VALUES(1, 5, 0, 0)", true},
      {3, "CREATE UNIQUE INDEX T_X_C ON T_X(C)", true},
      {2, "INSERT INTO T_X VALUES(2, 5, 0, 0)", false},
      {1, "INSERT INTO T_X VALUES(3, 5, 0, 0)", false},
      {1, "DROP INDEX T_X.T_X_C", true},
      {2, "INSERT INTO T_X VALUES(4, 5, 0, 0)", true},
      {3, "INSERT INTO T_X VALUES(5, 5, 0, 0)", true},
      {2, "SELECT COUNT(*) FROM T_X WHERE C = 5", true},
  };
  for (const auto &st : steps) {
    ZmResult r = s.on(st.node).exec(st.sql);
    EXPECT_EQ(r.ok(), st.ok) << "node " << st.node << " " << st.sql << ": " << r.error;
  }
  ZmResult n = s.on(3).exec("SELECT COUNT(*) FROM T_X WHERE C = 5");
  ASSERT_TRUE(n.ok()) << n.error;
  EXPECT_EQ(n.text(0, 0), "3");
}

// A partition added by a row inserted from node 2 reaches the nodes that
// cache the table: node 3 sees the row, the new partition and its piece
// of the local index.
TEST(ClusterIndex, PartitionAddedFromOneNodeSeenByTheOthers) {
  Cluster c(one_master());
  c.start_all();
  ASSERT_TRUE(started(c)) << idx_outs(c);
  for (int k = 2; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", IDX_WAIT_MS)) << idx_outs(c);
  Sessions s;
  ASSERT_TRUE(s.login(c));
  for (const char *sql : {"CREATE TABLE IE(D DATE, N INT) PARTITION BY RANGE (D) INTERVAL 1 MONTH PARTITIONS "
                          "(('2024-01-01'))",
                          "CREATE INDEX IE_N ON IE(N)", "INSERT INTO IE VALUES('2023-12-01', 1)"}) {
    ZmResult r = s.on(1).exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
  }
  for (int k = 2; k <= 3; ++k) ASSERT_TRUE(s.on(k).exec("SELECT COUNT(*) FROM IE").ok()) << "node " << k;
  const struct {
    int node;
    const char *day;
  } rows[] = {{2, "2024-03-05"}, {3, "2024-03-20"}, {3, "2024-05-05"}, {2, "2024-05-06"}};
  int n = 1;
  for (const auto &r : rows) {
    ZmResult ins = s.on(r.node).exec(std::string("INSERT INTO IE VALUES('") + r.day + "', " + std::to_string(++n) + ")");
    ASSERT_TRUE(ins.ok()) << "node " << r.node << " " << r.day << ": " << ins.error;
  }
  for (int k = 1; k <= 3; ++k) {
    ZmResult all = s.on(k).exec("SELECT COUNT(*) FROM IE WHERE D >= '2024-03-01'");
    ZmResult part = s.on(k).exec("SELECT COUNT(*) FROM IE PARTITION (EXT_PART_19875)");
    ZmResult by_n = s.on(k).exec("SELECT /*+ INDEX(IE IE_N) */ D FROM IE WHERE N = 4");
    ASSERT_TRUE(all.ok() && part.ok() && by_n.ok()) << "node " << k << ": " << all.error << part.error << by_n.error;
    EXPECT_EQ(all.text(0, 0), "4") << "node " << k;
    EXPECT_EQ(part.text(0, 0), "2") << "node " << k;
    ASSERT_EQ(by_n.rows.size(), 1u) << "node " << k;
  }
}

// Node 2 deletes rows of node 1 and is killed inside its commit, node 1
// prepared and no commit record written. While node 1 holds the
// transaction in doubt its index still leads to the rows; node 2's restart
// rolls the transaction back there: the rows and their index entries are
// both there.
TEST(ClusterIndex, DeferredIndexDeletesOfAKilledRootAreTakenBack) {
  Cluster c(one_master());
  c.start(1);
  setenv("ZAMO_HALT_COMMIT", "prepared", 1);
  c.start(2);
  unsetenv("ZAMO_HALT_COMMIT");
  c.start(3);
  ASSERT_TRUE(started(c)) << idx_outs(c);
  for (int k = 2; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", IDX_WAIT_MS)) << idx_outs(c);
  ZmClient one;
  one.set_timeout(60);
  ASSERT_TRUE(one.connect(c.listen_port(1)));
  ASSERT_TRUE(sysdba_login(one, c.home(1), "SYSTEM", "RESULT=CHAR")) << one.refusal();
  for (const char *sql : {"CREATE TABLE T_DD(A INT, B INT)", "CREATE INDEX T_DD_B ON T_DD(B)"})
    ASSERT_TRUE(one.exec(sql).ok()) << sql;
  constexpr int ROWS = 20;
  for (int i = 0; i < ROWS; ++i)
    ASSERT_TRUE(one.exec("INSERT INTO T_DD VALUES(" + std::to_string(i) + ", " + std::to_string(i * 10) + ")").ok());
  ZmClient two;
  two.set_timeout(60);
  ASSERT_TRUE(two.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(two, c.home(2), "SYSTEM", "RESULT=CHAR AUTO_COMMIT=OFF")) << two.refusal();
  ZmResult del = two.exec("DELETE FROM T_DD WHERE A < 10");
  ASSERT_TRUE(del.ok()) << del.error;
  // The commit never answers: the node is killed inside it.
  std::jthread commit([&] { (void)two.exec("COMMIT"); });
  const bool halted = c.wait_for(2, "COMMIT HALTED", 60000);
  c.kill9(2);
  commit.join();
  ASSERT_TRUE(halted) << idx_outs(c);
  ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", 60000)) << idx_outs(c);
  // In doubt, the delete is not yet the rows' state: every read path still
  // finds them, an index search as well as a full scan.
  for (const char *sql : {"SELECT /*+ FULL(T_DD) */ COUNT(*) FROM T_DD WHERE B < 100",
                          "SELECT /*+ INDEX(T_DD T_DD_B) */ COUNT(*) FROM T_DD WHERE B < 100"}) {
    ZmResult r = one.exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
    EXPECT_EQ(r.text(0, 0), "10") << sql;
  }
  c.start(2);
  ASSERT_TRUE(c.wait_for(2, "Listening at port", IDX_WAIT_MS)) << idx_outs(c);

  // The rows stay locked while node 1 holds the transaction in doubt; this
  // update goes on once node 2's recovery has settled it.
  one.set_timeout(150);
  ZmResult settled = one.exec("UPDATE T_DD SET A = A WHERE A = 0");
  ASSERT_TRUE(settled.ok()) << settled.error << idx_outs(c);
  ZmResult all = one.exec("SELECT COUNT(*) FROM T_DD");
  ASSERT_TRUE(all.ok()) << all.error;
  ASSERT_EQ(all.text(0, 0), std::to_string(ROWS)) << "the deleted rows are back";
  for (int i = 0; i < ROWS; ++i) {
    ZmResult r = one.exec("SELECT /*+ INDEX(T_DD T_DD_B) */ A FROM T_DD WHERE B = " + std::to_string(i * 10));
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.rows.size(), 1u) << "key " << i * 10 << " found through the index";
    EXPECT_EQ(r.text(0, 0), std::to_string(i));
  }
}
