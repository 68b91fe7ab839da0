// Three storage nodes of a `zamo` cluster with three copies of every
// store: a first start gives every store a copy on each node, and after
// each commit (rows with a key inserted from every node, deletes and
// updates from a node holding no major copy) every copy holds the same row
// count and change number on its node, and every node reads the same
// rows; TRUNCATE from any node empties every copy and DROP TABLE takes
// them off every node.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace {

constexpr int CP_WAIT_MS = 120000;

std::string cp_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

// Node k's copies in service: global store -> "rows/lsn". A copy out of
// step (state 3) is reported under its own key.
std::map<std::string, std::string> cp_copies(ZmClient &cl) {
  std::map<std::string, std::string> m;
  ZmResult r = cl.exec("SELECT GSTO_NO, ROW_NUM, LSN, STORE_STA FROM SYS_STORES");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    if (r.text(i, 3) == "3") m["dropped " + r.text(i, 0)] = "";
    else m[r.text(i, 0)] = r.text(i, 1) + "/" + r.text(i, 2);
  }
  return m;
}

// Each of `stores` in step: held in service on `copies` of the three nodes
// of sessions cl[1..3], every copy with the same row count and change
// number, none out of step.
void cp_expect_in_step(ZmClient *cl, const std::set<std::string> &stores, int copies, const std::string &when) {
  std::map<std::string, std::string> at[4];
  for (int k = 1; k <= 3; ++k) at[k] = cp_copies(cl[k]);
  for (const std::string &g : stores) {
    std::map<int, std::string> held;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(at[k].count("dropped " + g), 0u) << "gstore " << g << " out of step on node " << k << " " << when;
      if (at[k].count(g)) held[k] = at[k][g];
    }
    EXPECT_EQ(held.size(), (size_t)copies) << "gstore " << g << " " << when;
    for (auto &[k, v] : held)
      EXPECT_EQ(v, held.begin()->second) << "gstore " << g << " on node " << k << " against node "
                                         << held.begin()->first << " " << when;
  }
}

// A table made by `one` (node 1's session) whose stores have no major copy
// on node `off`: made again under another name until one does; "" (with
// the reason as a failure) when none. Node off's majors are compared
// before and after each CREATE on node off itself, so stores node 1 holds
// no copy of cannot pass for new ones.
std::string cp_table_off(Cluster &c, ZmClient &one, const std::string &prefix, int off = 3) {
  ZmClient there;
  if (!cluster_login(c, off, there)) {
    ADD_FAILURE() << "no session on node " << off << ": " << there.refusal();
    return "";
  }
  auto majors_there = [&](std::set<std::string> *out) {
    ZmResult r = there.exec("SELECT GSTO_NO FROM SYS_STORES WHERE STORE_STA = 1");
    if (!r.ok()) {
      ADD_FAILURE() << "node " << off << "'s stores: " << r.error;
      return false;
    }
    for (size_t i = 0; i < r.rows.size(); ++i) out->insert(r.text(i, 0));
    return true;
  };
  for (int round = 0; round < 8; ++round) {
    std::set<std::string> before, after;
    if (!majors_there(&before)) return "";
    std::string t = prefix + std::to_string(round);
    ZmResult cr = one.exec("CREATE TABLE " + t + "(A INT, B VARCHAR(100))");
    ZmResult cm = cr.ok() ? one.exec("COMMIT") : cr;
    if (!cm.ok()) {
      ADD_FAILURE() << "CREATE TABLE " << t << ": " << cm.error;
      return "";
    }
    if (!majors_there(&after)) return "";
    bool on_off = false;
    for (const std::string &g : after) on_off = on_off || !before.count(g);
    if (!on_off) return t;
  }
  ADD_FAILURE() << "eight tables in a row had a major copy on node " << off;
  return "";
}

}  // namespace

TEST(ClusterCopies, ThreeCopiesKeptInStep) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal() << cp_outs(c);
  }
  ZmResult g = cl[1].exec(
      "SELECT GSTO_NO, STORE_NUM, NODE_ID1, NODE_ID2, NODE_ID3, STORE_NO1, STORE_NO2, STORE_NO3 FROM SYS_GSTORES");
  ASSERT_TRUE(g.ok()) << g.error;
  ASSERT_FALSE(g.rows.empty());
  // Each node's local stores: global store -> (store, its mirror pairs).
  std::map<std::string, std::pair<std::string, std::set<std::string>>> local[4];
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k].exec("SELECT GSTO_NO, STORE_NO, MIRROR_NID1, MIRROR_STO1, MIRROR_NID2, MIRROR_STO2 FROM SYS_STORES");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i)
      local[k][r.text(i, 0)] = {r.text(i, 1), {r.text(i, 2) + ":" + r.text(i, 3), r.text(i, 4) + ":" + r.text(i, 5)}};
  }
  for (size_t i = 0; i < g.rows.size(); ++i) {
    const std::string gs = g.text(i, 0);
    EXPECT_EQ(g.text(i, 1), "3") << "gstore " << gs;
    std::set<std::string> nodes{g.text(i, 2), g.text(i, 3), g.text(i, 4)};
    EXPECT_EQ(nodes, (std::set<std::string>{"1", "2", "3"})) << "gstore " << gs;
    // Every copy knows the other two as its mirrors.
    for (int j = 0; j < 3; ++j) {
      const int k = atoi(g.text(i, 2 + j).c_str());
      if (k < 1 || k > 3) continue;
      ASSERT_TRUE(local[k].count(gs)) << "gstore " << gs << " has no store on node " << k;
      EXPECT_EQ(local[k][gs].first, g.text(i, 5 + j)) << "gstore " << gs << " on node " << k;
      std::set<std::string> others;
      for (int o = 0; o < 3; ++o)
        if (o != j) others.insert(g.text(i, 2 + o) + ":" + g.text(i, 5 + o));
      EXPECT_EQ(local[k][gs].second, others) << "mirror list of gstore " << gs << " on node " << k;
    }
  }
  const auto before = cp_copies(cl[1]);
  for (const char *sql : {"CREATE TABLE T_C(A INT PRIMARY KEY, B VARCHAR(300))", "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << cp_outs(c);
  }
  // The table's stores, and the node that holds each one's major copy.
  std::map<std::string, int> major_of;
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k].exec("SELECT GSTO_NO FROM SYS_STORES WHERE STORE_STA = 1");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i)
      if (!before.count(r.text(i, 0))) major_of[r.text(i, 0)] = k;
  }
  ASSERT_GE(major_of.size(), 2u) << "the rows' store and the key's";
  for (int k = 1; k <= 3; ++k) {
    // Enough index entries of up to 300 bytes for the leaves to split.
    for (int i = 0; i < 200; ++i) {
      ZmResult r = cl[k].exec("INSERT INTO T_C VALUES(" + std::to_string(k * 1000 + i) + ", '" +
                              std::to_string(i * 7919 % 1000) + std::string((size_t)(i * 13 % 290), 'v') + "')");
      ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error << cp_outs(c);
    }
    ZmResult r = cl[k].exec("COMMIT");
    ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
    auto one = cp_copies(cl[1]);
    for (int n = 2; n <= 3; ++n) {
      auto other = cp_copies(cl[n]);
      EXPECT_EQ(other, one) << "node " << n << " after node " << k << "'s commit";
    }
  }
  // Deletes and updates from a node holding no major copy of the table's
  // stores (two stores, three nodes): its rows change through the majors'
  // nodes.
  std::set<int> homes;
  for (auto &[g, k] : major_of) homes.insert(k);
  int away = 0;
  for (int k = 3; k >= 1; --k)
    if (!homes.count(k)) away = k;
  ASSERT_NE(away, 0) << "every node holds a major copy";
  for (const char *sql : {"DELETE FROM T_C WHERE A < 1050", "UPDATE T_C SET B = 'changed' WHERE A > 3150", "COMMIT"}) {
    ZmResult r = cl[away].exec(sql);
    ASSERT_TRUE(r.ok()) << "node " << away << ": " << sql << ": " << r.error << cp_outs(c);
  }
  auto one = cp_copies(cl[1]);
  for (int n = 2; n <= 3; ++n) EXPECT_EQ(cp_copies(cl[n]), one) << "node " << n << " after the changes";
  const std::string sum = "SELECT COUNT(*), SUM(A), SUM(LENGTH(B)) FROM T_C";
  ZmResult want = cl[1].exec(sum);
  ASSERT_TRUE(want.ok()) << want.error;
  EXPECT_EQ(want.text(0, 0), "550");
  for (int n = 2; n <= 3; ++n) {
    ZmResult got = cl[n].exec(sum);
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.text(0, 1), want.text(0, 1));
    EXPECT_EQ(got.text(0, 2), want.text(0, 2));
  }
  // TRUNCATE empties every copy on every node, from any node's session.
  for (int k = 1; k <= 3; ++k) {
    if (k > 1) {
      for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cl[k].exec("INSERT INTO T_C VALUES(" + std::to_string(9000 + k * 100 + i) + ", 'again')").ok());
      ASSERT_TRUE(cl[k].exec("COMMIT").ok());
    }
    ZmResult t = cl[k].exec("TRUNCATE TABLE T_C");
    ASSERT_TRUE(t.ok()) << "node " << k << ": " << t.error << cp_outs(c);
    ASSERT_TRUE(cl[k].exec("COMMIT").ok());
    for (int n = 1; n <= 3; ++n) {
      ZmResult cnt = cl[n].exec("SELECT COUNT(*) FROM T_C");
      ASSERT_TRUE(cnt.ok()) << cnt.error;
      EXPECT_EQ(cnt.text(0, 0), "0") << "node " << n << " after node " << k << "'s TRUNCATE";
      auto copies = cp_copies(cl[n]);
      for (auto &[g, h] : major_of) {
        ASSERT_EQ(copies.count(g), 1u) << "gstore " << g << " on node " << n;
        EXPECT_EQ(copies[g].substr(0, 2), "0/") << "gstore " << g << " on node " << n;
      }
    }
  }
  // DROP removes the copies from every node.
  ZmResult dr = cl[1].exec("DROP TABLE T_C");
  ASSERT_TRUE(dr.ok()) << dr.error;
  ASSERT_TRUE(cl[1].exec("COMMIT").ok());
  for (int n = 1; n <= 3; ++n) {
    auto left = cp_copies(cl[n]);
    for (auto &[g, k] : major_of) EXPECT_EQ(left.count(g), 0u) << "gstore " << g << " still on node " << n;
  }
}

// Rows changed from every node in tables of one, two and three copies (a
// key index, rows longer than a block, CLOBs of tens of KB): after each
// commit every copy of each of the tables' stores holds the same row count
// and change number, and with enable_read_copy2 every node, reading its
// own copy where it holds one, counts and sums the rows as the node of the
// major copy does.
TEST(ClusterCopies, ChangesFromEveryNodeKeepEachCopyCountInStep) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  for (int k = 1; k <= 3; ++k) c.add_setting(k, "enable_read_copy2 = true");
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal() << cp_outs(c);
  }
  auto held_anywhere = [&] {
    std::set<std::string> all;
    for (int k = 1; k <= 3; ++k)
      for (auto &[g, v] : cp_copies(cl[k])) all.insert(g);
    return all;
  };
  struct Case {
    int copies;
    std::string table;
    std::set<std::string> stores;   // its rows', key's and CLOB's
    int major = 0;                  // the node of its rows' major copy
  } cases[] = {{1, "T_D1", {}}, {2, "T_D2", {}}, {3, "T_D3", {}}};
  for (Case &t : cases) {
    const auto before = held_anywhere();
    for (std::string sql : {"CREATE TABLE " + t.table + "(A INT PRIMARY KEY, B VARCHAR(20000), C CLOB) COPY NUMBER " +
                                std::to_string(t.copies),
                            std::string("COMMIT")}) {
      ZmResult r = cl[1].exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error << cp_outs(c);
    }
    for (const std::string &g : held_anywhere())
      if (!before.count(g)) t.stores.insert(g);
    EXPECT_GE(t.stores.size(), 3u) << t.table;
    ZmResult rows = cl[1].exec("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t.table + "'");
    ASSERT_TRUE(rows.ok() && rows.rows.size() == 1) << rows.error;
    for (int k = 1; k <= 3; ++k) {
      ZmResult m = cl[k].exec("SELECT STORE_STA FROM SYS_STORES WHERE GSTO_NO = " + rows.text(0, 0));
      ASSERT_TRUE(m.ok()) << m.error;
      if (m.rows.size() == 1 && m.text(0, 0) == "1") t.major = k;
    }
    ASSERT_NE(t.major, 0) << t.table << "'s rows have no major copy";
  }
  auto text = [](size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + (size_t)seed) % 26);
    return s;
  };
  const std::string sum = "SELECT COUNT(*), SUM(A), SUM(LENGTH(B)), SUM(LENGTH(C)) FROM ";
  for (int k = 1; k <= 3; ++k) {
    const int base = k * 100;
    for (const Case &t : cases) {
      std::vector<std::string> dml;
      for (int i = 0; i < 10; ++i)
        dml.push_back("INSERT INTO " + t.table + " VALUES(" + std::to_string(base + i) + ", '" + text(20 + i * 37, i) +
                      "', 'c" + std::to_string(i) + "')");
      // Longer than a block, and a CLOB kept out of the row.
      dml.push_back("INSERT INTO " + t.table + " VALUES(" + std::to_string(base + 50) + ", '" + text(12000, k) + "', '" +
                    text(40000, k + 1) + "')");
      dml.push_back("UPDATE " + t.table + " SET B = 'changed' WHERE A >= " + std::to_string(base) + " AND A < " +
                    std::to_string(base + 5));
      dml.push_back("UPDATE " + t.table + " SET C = '" + text(30000, k + 2) + "', B = '" + text(9000, k + 3) +
                    "' WHERE A = " + std::to_string(base + 50));
      dml.push_back("DELETE FROM " + t.table + " WHERE A = " + std::to_string(base + 9));
      // The last node's long row, with its CLOB.
      if (k > 1) dml.push_back("DELETE FROM " + t.table + " WHERE A = " + std::to_string(base - 50));
      dml.push_back("COMMIT");
      for (const std::string &sql : dml) {
        ZmResult r = cl[k].exec(sql);
        ASSERT_TRUE(r.ok()) << "node " << k << ", " << t.table << ": " << sql.substr(0, 80) << ": " << r.error
                            << cp_outs(c);
      }
    }
    for (const Case &t : cases) {
      const std::string when = "in " + t.table + " after node " + std::to_string(k) + "'s commit";
      cp_expect_in_step(cl, t.stores, t.copies, when);
      ZmResult want = cl[t.major].exec(sum + t.table);
      ASSERT_TRUE(want.ok()) << want.error;
      EXPECT_EQ(want.text(0, 0), std::to_string(10 * k - (k - 1))) << when;
      for (int n = 1; n <= 3; ++n) {
        if (n == t.major) continue;
        ZmResult got = cl[n].exec(sum + t.table);
        ASSERT_TRUE(got.ok()) << got.error;
        EXPECT_EQ(got.lines(), want.lines()) << "node " << n << " " << when;
      }
    }
  }
}

// rsync_thd_num sets how many apply lines a node runs, at most 32, 8 when
// unset: each line is one data-sync thread (type 0x11) in the node's
// SYS_THD_STATUS. Three storage nodes, each with its own setting.
TEST(ClusterCopies, ApplyLinesFollowRsyncThdNum) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  const char *setting[] = {nullptr, "40", "8", nullptr};
  const char *lines[] = {nullptr, "32", "8", "8"};
  for (int k = 1; k <= 3; ++k)
    if (setting[k]) c.add_setting(k, std::string("rsync_thd_num = ") + setting[k]);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  for (int k = 1; k <= 3; ++k) {
    ZmClient cl;
    ASSERT_TRUE(cluster_login(c, k, cl)) << k << ": " << cl.refusal() << cp_outs(c);
    ZmResult r = cl.exec("SELECT COUNT(*) FROM SYS_THD_STATUS WHERE TYPE = 17");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.text(0, 0), lines[k]) << "node " << k << " with rsync_thd_num " << (setting[k] ? setting[k] : "unset");
  }
}

// Each target store's messages go to one apply line: on node 3 (8 lines)
// the rows inserted into a table change one line thread's loop count by
// at least one message each, and barely move the others; the tables'
// copies on node 3, whose store numbers differ modulo 8, are applied on
// different lines.
TEST(ClusterCopies, EachCopysMessagesGoToOneLine) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[4];
  for (int k : {1, 3}) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal() << cp_outs(c);
  }
  // Node 3's store of a table's rows.
  auto store_on_3 = [&](const std::string &t) {
    ZmResult g = cl[1].exec("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
    if (!g.ok() || g.rows.size() != 1) return -1;
    ZmResult s = cl[3].exec("SELECT STORE_NO FROM SYS_STORES WHERE STORE_STA = 2 AND GSTO_NO = " + g.text(0, 0));
    return s.ok() && s.rows.size() == 1 ? atoi(s.text(0, 0).c_str()) : -1;
  };
  // Two tables whose majors are off node 3 and whose copies there fall on
  // different lines.
  std::string tables[2];
  int stores[2] = {-1, -1};
  for (int i = 0; i < 2; ++i)
    for (int tries = 0; tries < 4 && stores[i] < 0; ++tries) {
      std::string t = cp_table_off(c, cl[1], "T_N" + std::to_string(i) + std::to_string(tries) + "_");
      ASSERT_FALSE(t.empty());
      const int s = store_on_3(t);
      if (s >= 0 && (i == 0 || s % 8 != stores[0] % 8)) {
        tables[i] = t;
        stores[i] = s;
      }
    }
  ASSERT_TRUE(stores[0] >= 0 && stores[1] >= 0) << "no two copies on node 3 on different lines";
  auto loops = [&] {
    std::map<std::string, long long> m;
    ZmResult r = cl[3].exec("SELECT ID, LOOP_NUM FROM SYS_THD_STATUS WHERE TYPE = 17");
    EXPECT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) m[r.text(i, 0)] = atoll(r.text(i, 1).c_str());
    return m;
  };
  constexpr int kRows = 200;
  std::string busiest[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(tables[i] + ", store " + std::to_string(stores[i]) + " on node 3");
    const auto before = loops();
    ASSERT_EQ(before.size(), 8u);
    for (int r = 0; r < kRows; ++r)
      ASSERT_TRUE(cl[1].exec("INSERT INTO " + tables[i] + " VALUES(" + std::to_string(r) + ", 'line')").ok());
    ASSERT_TRUE(cl[1].exec("COMMIT").ok());
    // The line counts a message once it is done with it, after its
    // acknowledgement.
    std::map<std::string, long long> grew;
    EXPECT_TRUE(wait_until(
        [&] {
          grew.clear();
          for (auto &[id, n] : loops()) grew[id] = n - before.at(id);
          for (auto &[id, d] : grew)
            if (d >= kRows) return true;
          return false;
        },
        30000))
        << "no line applied every row";
    int moved = 0;
    for (auto &[id, d] : grew) {
      if (d >= kRows) busiest[i] = id;
      else moved += d >= kRows / 10;
    }
    EXPECT_EQ(moved, 0) << "another line took a share of the rows";
  }
  EXPECT_NE(busiest[0], busiest[1]) << "the two copies' messages on one line";
}

// A copy whose applier fails (node 3 started with ZAMO_SYNC_FAIL_KIND=10:
// every row delete applied there fails) drops out of step on its node
// alone, which traces the failure: the commits from node 1 are acknowledged all the same, the other
// two copies stay in step, the master marks node 3's copy failed, and node
// 3 still reads the committed rows.
TEST(ClusterCopies, FailingApplierDropsOnlyThatCopy) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start(1);
  c.start(2);
  setenv("ZAMO_SYNC_FAIL_KIND", "10", 1);
  c.start(3);
  unsetenv("ZAMO_SYNC_FAIL_KIND");
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal() << cp_outs(c);
  }
  const auto before = cp_copies(cl[1]);
  const std::string t = cp_table_off(c, cl[1], "T_F");
  ASSERT_FALSE(t.empty()) << "no table whose major copy is off node 3" << cp_outs(c);
  // Its store: the new one whose major is not on node 3 (the tables made
  // before it have theirs there).
  ZmResult maj3 = cl[3].exec("SELECT GSTO_NO FROM SYS_STORES WHERE STORE_STA = 1");
  ASSERT_TRUE(maj3.ok()) << maj3.error;
  std::set<std::string> on_3;
  for (size_t i = 0; i < maj3.rows.size(); ++i) on_3.insert(maj3.text(i, 0));
  std::string gs;
  for (auto &[g, v] : cp_copies(cl[1]))
    if (!before.count(g) && !on_3.count(g)) gs = g;
  ASSERT_FALSE(gs.empty()) << "the table's store";
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(cl[1].exec("INSERT INTO " + t + " VALUES(" + std::to_string(i) + ", 'f')").ok());
  ASSERT_TRUE(cl[1].exec("COMMIT").ok());
  EXPECT_EQ(cp_copies(cl[3]).count(gs), 1u) << "inserts applied on node 3";
  ZmResult sto3 = cl[3].exec("SELECT STORE_NO FROM SYS_STORES WHERE GSTO_NO = " + gs);
  ASSERT_TRUE(sto3.ok() && sto3.rows.size() == 1) << sto3.error;
  size_t trace_from[4];
  for (int k = 1; k <= 3; ++k) trace_from[k] = c.trace_log(k).size();
  // Two deletes, each committed: the first fails on node 3's copy, the
  // second finds it out of step.
  for (std::string sql : {"DELETE FROM " + t + " WHERE A < 5", std::string("COMMIT"), "DELETE FROM " + t + " WHERE A >= 35",
                          std::string("COMMIT")}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << cp_outs(c);
  }
  auto one = cp_copies(cl[1]), two = cp_copies(cl[2]), three = cp_copies(cl[3]);
  ASSERT_TRUE(one.count(gs));
  EXPECT_EQ(one[gs].substr(0, 3), "30/");
  EXPECT_EQ(two[gs], one[gs]) << "node 2's copy in step";
  EXPECT_EQ(three.count(gs), 0u) << "node 3's copy is not in service";
  EXPECT_EQ(three.count("dropped " + gs), 1u) << "node 3's copy dropped out of step";
  // The master learns it from node 3's notice: node 3's slot of the store
  // is failed there, the others in service.
  int sta3 = -1, others_failed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sta3 != 3 && std::chrono::steady_clock::now() < until) {
    ZmResult g = cl[1].exec("SELECT STORE_STA, NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES WHERE GSTO_NO = " + gs);
    ASSERT_TRUE(g.ok() && g.rows.size() == 1) << g.error;
    const int sta = atoi(g.text(0, 0).c_str());
    others_failed = 0;
    for (int i = 0; i < 3; ++i) {
      const int st = (sta >> (2 * i)) & 3;
      if (g.text(0, 1 + i) == "3") sta3 = st;
      else others_failed += st == 3;
    }
    if (sta3 != 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(sta3, 3) << "node 3's copy still in service on the master" << cp_outs(c);
  EXPECT_EQ(others_failed, 0);
  // Node 3 traced the failed delete, naming the global store, its own copy
  // of it and a failure other than a block error (which is traced where it
  // is found); no other node traced one. The invalid-copy notice
  // is not a media-error batch: the master traces no notice end.
  const std::string tr3 = c.trace_log(3, trace_from[3]);
  const std::string err = "sync_fno:10 src_gno=" + gs + " stono=" + sto3.text(0, 0) + " ";
  const size_t at = tr3.find(err);
  ASSERT_NE(at, std::string::npos) << "no SYNC_ERR for the delete on node 3:\n" << tr3;
  const size_t line_at = tr3.rfind('\n', at) + 1;
  const std::string line = tr3.substr(line_at, tr3.find('\n', at) - line_at);
  EXPECT_NE(line.find("SYNC_ERR"), std::string::npos) << line;
  EXPECT_NE(line.find(" targ_gno=" + gs + " errno="), std::string::npos) << line;
  EXPECT_EQ(line.find("errno=329"), std::string::npos) << line;
  EXPECT_TRUE(line.find("src_nid=1 ") != std::string::npos || line.find("src_nid=2 ") != std::string::npos)
      << "sent by the major's node: " << line;
  for (int k = 1; k <= 2; ++k)
    EXPECT_EQ(c.trace_log(k, trace_from[k]).find("SYNC_ERR"), std::string::npos) << "node " << k;
  EXPECT_EQ(c.trace_log(1, trace_from[1]).find("GSTO_NOTI"), std::string::npos) << c.trace_log(1, trace_from[1]);
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k].exec("SELECT COUNT(*), SUM(A) FROM " + t);
    ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
    EXPECT_EQ(r.text(0, 0), "30") << "node " << k;
    EXPECT_EQ(r.text(0, 1), "585") << "node " << k;
  }
}

// A statement reads back catalog rows it has just written (CREATE TABLE
// opens its new table from them before it ends): on a node whose copies
// lag behind their majors (node 1 started with ZAMO_SYNC_DELAY_MS), rows
// written through a major on another node are read from node 1's copy only
// once it holds them, and every table opens.
TEST(ClusterCopies, CreateTableWhileCopiesLag) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  setenv("ZAMO_SYNC_DELAY_MS", "20", 1);
  c.start(1);
  unsetenv("ZAMO_SYNC_DELAY_MS");
  c.start(2);
  c.start(3);
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 2; ++k) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  }
  for (int i = 0; i < 6; ++i) {
    const std::string t = "T_L" + std::to_string(i);
    for (std::string sql : {"CREATE TABLE " + t + "(A INT PRIMARY KEY, B VARCHAR(20), C INT)",
                            "INSERT INTO " + t + " VALUES(" + std::to_string(i) + ", 'lag', 1)", std::string("COMMIT")}) {
      ZmResult r = cl[1].exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error << cp_outs(c);
    }
    ZmResult n = cl[2].exec("SELECT COUNT(*), SUM(A) FROM " + t);
    ASSERT_TRUE(n.ok()) << n.error;
    EXPECT_EQ(n.text(0, 0), "1") << t;
    EXPECT_EQ(n.text(0, 1), std::to_string(i)) << t;
  }
}

// Index copies hold a commit's entries once it returns: with
// enable_read_copy2 on every node reads its own copies, and with index
// inserts held 40 ms on every copy's line (ZAMO_SYNC_DELAY_KIND 21) each
// commit from one node is read at once, in a transaction that only reads, on the
// two others through the secondary index, through the key, and by a full
// scan: all three agree.
TEST(ClusterCopies, IndexCopiesHoldCommittedEntries) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  for (int k = 1; k <= 3; ++k) c.add_setting(k, "enable_read_copy2 = true");
  setenv("ZAMO_SYNC_DELAY_MS", "40", 1);
  setenv("ZAMO_SYNC_DELAY_KIND", "21", 1);
  c.start_all();
  unsetenv("ZAMO_SYNC_DELAY_MS");
  unsetenv("ZAMO_SYNC_DELAY_KIND");
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  }
  for (const char *sql : {"CREATE TABLE T_IX(A INT PRIMARY KEY, B INT, C VARCHAR(200))",
                          "CREATE INDEX T_IX_B ON T_IX(B)", "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << cp_outs(c);
  }
  auto list = [](const ZmResult &r) {
    std::string s;
    for (size_t i = 0; i < r.rows.size(); ++i) s += r.text(i, 0) + ",";
    return s;
  };
  const int rounds = (int)env_int("ZAMO_CLUSTER_ROUNDS", soak_rounds(24, 6));
  int stale = 0;
  for (int round = 0; round < rounds; ++round) {
    const int k = round % 3 + 1;
    const int lo = round * 10;
    for (int i = 0; i < 6; ++i) {
      const int a = round * 100 + i;
      ZmResult r = cl[k].exec("INSERT INTO T_IX VALUES(" + std::to_string(a) + ", " + std::to_string(lo + i) + ", '" +
                              std::string((size_t)(40 + a % 150), 'x') + "')");
      ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error << cp_outs(c);
    }
    ZmResult cm = cl[k].exec("COMMIT");
    ASSERT_TRUE(cm.ok()) << "node " << k << ": " << cm.error;
    const std::string range = " FROM T_IX WHERE B >= " + std::to_string(lo) + " AND B < " + std::to_string(lo + 10);
    for (int n = 1; n <= 3; ++n) {
      if (n == k) continue;
      // Each read in a transaction of its own that writes nothing.
      ASSERT_TRUE(cl[n].exec("COMMIT").ok());
      ZmResult by_b = cl[n].exec("SELECT /*+ INDEX(T_IX T_IX_B) */ A" + range + " ORDER BY A");
      ZmResult by_a = cl[n].exec("SELECT A FROM T_IX WHERE A = " + std::to_string(round * 100 + 5));
      ZmResult full = cl[n].exec("SELECT /*+ FULL(T_IX) */ A" + range + " ORDER BY A");
      ASSERT_TRUE(by_b.ok() && by_a.ok() && full.ok()) << by_b.error << by_a.error << full.error;
      ASSERT_TRUE(cl[n].exec("COMMIT").ok());
      EXPECT_EQ(full.rows.size(), 6u) << "node " << n << " round " << round << ": the rows' copy";
      if (list(by_b) != list(full) || by_a.rows.size() != 1) {
        ++stale;
        ADD_FAILURE() << "node " << n << " round " << round << ": index " << list(by_b) << " key "
                      << list(by_a) << " scan " << list(full);
      }
    }
  }
  EXPECT_EQ(stale, 0) << "reads through index copies that missed committed entries";
}

// A commit waits for its copies' acknowledgements: with node 3 cut off, a
// COMMIT on node 1 returns only once node 3 is taken for dead, with 1125,
// and its change is on no node; the next commit goes on with two copies.
TEST(ClusterCopies, CommitWaitsForACopyCutOff) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
  ZmClient cl[3];
  for (int k = 1; k <= 2; ++k) {
    ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  }
  std::string name = cp_table_off(c, cl[1], "T_W");
  ASSERT_FALSE(name.empty()) << "no table placed off node 3";
  c.partition({1, 2}, {3});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));   // the transport reads its faults every 100 ms
  // The statement's end waits for the copies already; its failure or the
  // commit's is the 1125.
  auto t0 = std::chrono::steady_clock::now();
  ZmResult in = cl[1].exec("INSERT INTO " + name + " VALUES(1, 'lost')");
  ZmResult cm = in.ok() ? cl[1].exec("COMMIT") : in;
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(cm.code, 15002) << cm.error << cp_outs(c);
  EXPECT_GE(waited, 1.0) << "returned before node 3 was taken for dead";
  cl[1].exec("ROLLBACK");
  for (int k = 1; k <= 2; ++k) {
    ZmResult n = cl[k].exec("SELECT COUNT(*) FROM " + name);
    ASSERT_TRUE(n.ok()) << k << ": " << n.error;
    EXPECT_EQ(n.text(0, 0), "0") << "node " << k;
  }
  ASSERT_TRUE(cl[1].exec("INSERT INTO " + name + " VALUES(2, 'kept')").ok());
  ZmResult ok = cl[1].exec("COMMIT");
  EXPECT_TRUE(ok.ok()) << ok.error;
  ZmResult n = cl[2].exec("SELECT COUNT(*) FROM " + name);
  ASSERT_TRUE(n.ok()) << n.error;
  EXPECT_EQ(n.text(0, 0), "1");
}

// Kill -9 of a copy's node under load from the other two, node 2 and node
// 3 in turn (node 1 is the master): no session hangs, and every
// acknowledged commit is on both survivors, whose copies stay in step.
// ZAMO_CLUSTER_ROUNDS sets the rounds (default 5, 2 in the sanitizer
// trees), each a fresh cluster.
TEST(ClusterCopies, CopyNodeKilledUnderLoad) {
  int rounds = (int)soak_rounds(5, 2);
  if (const char *r = getenv("ZAMO_CLUSTER_ROUNDS")) rounds = atoi(r);
  for (int round = 0; round < rounds; ++round) {
    const int victim = 2 + round % 2, other = 5 - victim;
    SCOPED_TRACE("round " + std::to_string(round) + ", node " + std::to_string(victim) + " killed");
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(cluster_serving(c, CP_WAIT_MS)) << cp_outs(c);
    ZmClient cl[4];
    for (int k : {1, other}) {
      ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
      cl[k].set_timeout(90);
    }
    // The table's majors off the killed node: a major's death is the
    // recovery's. Node 2 may hold majors of the system's stores; their
    // copies on the survivors take over.
    const std::string t = cp_table_off(c, cl[1], "T_K", victim);
    ASSERT_FALSE(t.empty());
    std::atomic<bool> stop{false}, hung{false};
    std::vector<int> acked[4];
    std::thread load[4];
    for (int k : {1, other})
      load[k] = std::thread([&, k] {
        for (int i = 0; !stop.load(); ++i) {
          int key = k * 1000000 + i;
          ZmResult in = cl[k].exec("INSERT INTO " + t + " VALUES(" + std::to_string(key) + ", 'load')");
          ZmResult cm = in.ok() ? cl[k].exec("COMMIT") : in;
          if (cm.code < 0) {
            hung = true;
            return;
          }
          if (cm.ok())
            acked[k].push_back(key);
          else
            cl[k].exec("ROLLBACK");
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c.kill9(victim);
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));   // past the death and its recovery
    stop = true;
    for (int k : {1, other}) load[k].join();
    ASSERT_FALSE(hung) << "a session hung" << cp_outs(c);
    EXPECT_GT(acked[1].size() + acked[other].size(), 0u);
    for (int k : {1, other}) {
      ZmResult r = cl[k].exec("SELECT A FROM " + t);
      ASSERT_TRUE(r.ok()) << r.error;
      std::set<std::string> have;
      for (size_t i = 0; i < r.rows.size(); ++i) have.insert(r.text(i, 0));
      for (int w : {1, other})
        for (int key : acked[w]) ASSERT_TRUE(have.count(std::to_string(key))) << "key " << key << " not on node " << k;
    }
    auto one = cp_copies(cl[1]), two = cp_copies(cl[other]);
    for (auto &[g, v] : one) {
      if (two.count(g)) {
        EXPECT_EQ(two[g], v) << "gstore " << g;
      }
    }
  }
}
