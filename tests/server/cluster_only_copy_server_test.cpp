// A transaction of node 1 that wrote rows into stores of node 2, which
// then dies before the COMMIT, on three storing nodes: with one copy of
// every store node 2 held the only copy of those rows, so the commit is
// refused (1125) and rolled back on the survivors, their stores' row
// counts unchanged, and node 2's return brings none of them back (its
// stores keep their counts); with three copies the survivors hold them,
// so the commit succeeds and every node reads them.
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int OC_WAIT_MS = 120000;
constexpr int OC_KEYS = 60;      // the open transaction's keys: 0 .. OC_KEYS-1
constexpr int OC_KEPT = 1000;    // committed before: OC_KEPT .. OC_KEPT+OC_KEYS-1
constexpr int OC_SWITCHING = 15001;   // the client's number for 847
constexpr int OC_NODE_LOST = 15002;   // and for 1125

bool oc_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", OC_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "Listening at port", OC_WAIT_MS)) return false;
  return true;
}

bool oc_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

std::string oc_insert(const std::string &t, int from) {
  std::string sql = "INSERT INTO " + t + " VALUES ";
  for (int i = 0; i < OC_KEYS; ++i) sql += std::string(i ? "," : "") + "(" + std::to_string(from + i) + ", 7)";
  return sql;
}

// The keys node k's session reads from the table (a full scan). Just
// after a node's return its stores may still be switching (847): read
// again for a while.
std::set<int> oc_keys(ZmClient &cl, const std::string &t, std::string *err) {
  std::set<int> s;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    ZmResult r = cl.exec("SELECT K FROM " + t);
    if (r.ok()) {
      for (size_t j = 0; j < r.rows.size(); ++j) s.insert(std::stoi(r.text(j, 0)));
      return s;
    }
    *err = r.error;
    if (r.code != OC_SWITCHING) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return s;
}

// Row counts of node k's copies of the table's stores.
std::map<std::string, std::string> oc_counts(ZmClient &cl, const std::string &t) {
  std::map<std::string, std::string> m;
  ZmResult r = cl.exec("SELECT s.GSTO_NO, s.ROW_NUM FROM SYS_STORES s WHERE s.GSTO_NO IN (SELECT g.GSTO_NO FROM "
                       "SYS_GSTORES g, SYS_TABLES t WHERE g.OBJ_ID = t.TABLE_ID AND t.TABLE_NAME = '" + t + "')");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) m[r.text(i, 0)] = r.text(i, 1);
  return m;
}

// Reads the keys one by one, which reaches only the store of each key's
// hash: a store of a node that is away refuses (847); a key read is there
// exactly when `want` holds it. The number of keys read.
size_t oc_probe(ZmClient &cl, const std::string &t, const std::set<int> &keys, const std::set<int> &want) {
  size_t read = 0;
  for (int k : keys) {
    ZmResult r = cl.exec("SELECT K FROM " + t + " WHERE K = " + std::to_string(k));
    if (!r.ok()) {
      EXPECT_EQ(r.code, OC_SWITCHING) << "key " << k << ": " << r.error;
      continue;
    }
    ++read;
    EXPECT_EQ(r.rows.size(), want.count(k)) << "key " << k;
  }
  return read;
}

}  // namespace

TEST(ClusterOnlyCopy, CommitAfterAWritersDeath) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(oc_started(c)) << c.outs();
  ZmClient a, b, two, three;
  ASSERT_TRUE(oc_login(c, 1, a)) << a.refusal();
  ASSERT_TRUE(oc_login(c, 1, b)) << b.refusal();
  ASSERT_TRUE(oc_login(c, 2, two)) << two.refusal();
  ASSERT_TRUE(oc_login(c, 3, three)) << three.refusal();
  for (int copies : {1, 3}) {
    const std::string t = "T_OC" + std::to_string(copies);
    for (const std::string &sql :
         {"CREATE TABLE " + t + "(K INT, V INT) PARTITION BY HASH (K) PARTITIONS 6 COPY NUMBER " +
              std::to_string(copies),
          std::string("COMMIT"), oc_insert(t, OC_KEPT), std::string("COMMIT")}) {
      ZmResult r = a.exec(sql);
      ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
    }
    ZmResult where = a.exec("SELECT COUNT(*) FROM SYS_GSTORES g, SYS_TABLES t WHERE g.OBJ_ID = t.TABLE_ID AND "
                            "t.TABLE_NAME = '" + t + "' AND g.NODE_ID1 = 2");
    ASSERT_TRUE(where.ok()) << where.error;
    ASSERT_NE(where.text(0, 0), "0") << t << ": no major copy on node 2";
  }
  std::set<int> all, kept, probe;
  for (int i = 0; i < OC_KEYS; ++i) {
    all.insert(i);
    all.insert(OC_KEPT + i);
    kept.insert(OC_KEPT + i);
  }
  // Keys of every partition: a read that meets a store of a node away
  // takes its retries first, so not all of them.
  for (int i = 0; i < 8; ++i) probe.insert(i);
  for (int i = 0; i < 4; ++i) probe.insert(OC_KEPT + i);
  const auto counts1 = oc_counts(a, "T_OC1"), counts2 = oc_counts(two, "T_OC1"), counts3 = oc_counts(three, "T_OC1");
  // Session a writes the one-copy table, b the three-copy one; each row
  // goes to the store of its hash, node 2's among them.
  for (ZmClient *cl : {&a, &b}) ASSERT_TRUE(cl->exec("BEGIN").ok());
  ZmResult r = a.exec(oc_insert("T_OC1", 0));
  ASSERT_TRUE(r.ok()) << r.error;
  r = b.exec(oc_insert("T_OC3", 0));
  ASSERT_TRUE(r.ok()) << r.error;
  size_t from = c.out_size(1);
  c.kill9(2);
  ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", OC_WAIT_MS, from)) << c.outs();

  ZmResult three_copies = b.exec("COMMIT");
  EXPECT_TRUE(three_copies.ok()) << three_copies.error;
  ZmResult one_copy = a.exec("COMMIT");
  EXPECT_EQ(one_copy.code, OC_NODE_LOST) << one_copy.error;
  for (ZmClient *cl : {&a, &three}) {
    std::string err;
    EXPECT_EQ(oc_keys(*cl, "T_OC3", &err), all) << err;
  }
  // The survivors' stores of the one-copy table hold neither the rows
  // nor the counts of the refused transaction.
  EXPECT_EQ(oc_counts(a, "T_OC1"), counts1);
  EXPECT_EQ(oc_counts(three, "T_OC1"), counts3);
  EXPECT_GT(oc_probe(a, "T_OC1", probe, kept), 0u);

  // Back: node 2's proxy, never prepared, is rolled back by its recovery.
  c.restart(2);
  ASSERT_TRUE(c.wait_for(2, "Listening at port", OC_WAIT_MS)) << c.outs();
  ASSERT_TRUE(oc_login(c, 2, two)) << two.refusal();
  for (ZmClient *cl : {&a, &two, &three}) {
    std::string err;
    EXPECT_EQ(oc_keys(*cl, "T_OC3", &err), all) << err;
  }
  for (ZmClient *cl : {&a, &two}) oc_probe(*cl, "T_OC1", probe, kept);
  EXPECT_EQ(oc_counts(two, "T_OC1"), counts2);
  EXPECT_EQ(oc_counts(a, "T_OC1"), counts1);
}

namespace {

// Every (K, V) row session cl reads with one full scan, each row once per
// time it was read; empty with `err` set when the scan failed.
std::multimap<int, int> oc_rows(ZmClient &cl, const std::string &t, std::string *err) {
  std::multimap<int, int> m;
  ZmResult r = cl.exec("SELECT K, V FROM " + t);
  if (!r.ok()) {
    *err = r.error;
    return m;
  }
  for (size_t j = 0; j < r.rows.size(); ++j) m.emplace(std::stoi(r.text(j, 0)), std::stoi(r.text(j, 1)));
  return m;
}

// True once every key of `want` reads back its one row, by key and by a
// full scan, from session cl before `end`.
bool oc_served(ZmClient &cl, const std::string &t, const std::multimap<int, int> &want,
               std::chrono::steady_clock::time_point end, std::string *why) {
  for (;;) {
    std::string err;
    const auto got = oc_rows(cl, t, &err);
    bool all = got == want;
    if (!all && err.empty()) *why = "the scan read " + std::to_string(got.size()) + " rows";
    for (auto it = want.begin(); all && it != want.end(); ++it) {
      ZmResult r = cl.exec("SELECT V FROM " + t + " WHERE K = " + std::to_string(it->first));
      if (!r.ok() || r.rows.size() != 1 || r.text(0, 0) != std::to_string(it->second)) {
        *why = "key " + std::to_string(it->first) + ": " + (r.ok() ? std::to_string(r.rows.size()) + " rows" : r.error);
        all = false;
      }
    }
    if (all) return true;
    if (!err.empty()) *why = err;
    // Once at least, however late.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Makes table t (`cols` after its name) from session cl and fills it with
// OC_KEYS rows (i, mul * i + add), which `want` receives.
::testing::AssertionResult oc_fill(ZmClient &cl, const std::string &t, const std::string &cols, int mul, int add,
                                   std::multimap<int, int> &want) {
  std::string ins = "INSERT INTO " + t + " VALUES ";
  for (int i = 0; i < OC_KEYS; ++i) {
    want.emplace(i, mul * i + add);
    ins += std::string(i ? "," : "") + "(" + std::to_string(i) + ", " + std::to_string(mul * i + add) + ")";
  }
  for (const std::string &sql : {"CREATE TABLE " + t + cols, std::string("COMMIT"), ins, std::string("COMMIT")}) {
    ZmResult r = cl.exec(sql);
    if (!r.ok()) return ::testing::AssertionFailure() << sql << ": " << r.error;
  }
  return ::testing::AssertionSuccess();
}

constexpr const char *OC_HASHED = "(K INT, V INT) PARTITION BY HASH (K) PARTITIONS 6 COPY NUMBER 1";

// Every node's session serves `want` by `end` (oc_served).
void oc_expect_served(Cluster &c, ZmClient *cl, const std::string &t, const std::multimap<int, int> &want,
                      std::chrono::steady_clock::time_point end) {
  for (int k = 1; k <= 3; ++k) {
    std::string why;
    EXPECT_TRUE(oc_served(cl[k], t, want, end, &why)) << "node " << k << ": " << why << "\n" << c.outs(true);
  }
}

}  // namespace

// A node killed and started again holds the only copy of its one-copy
// stores: once it is back, nothing else can hold newer rows, so its
// stores serve again within seconds, every row there exactly once.
TEST(ClusterOnlyCopy, StoresOfAReturnedNodeServeAgain) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(oc_started(c)) << c.outs();
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(oc_login(c, k, cl[k])) << cl[k].refusal();
  const std::string t = "T_BACK";
  std::multimap<int, int> want;
  ASSERT_TRUE(oc_fill(cl[1], t, OC_HASHED, 3, 1, want));
  ZmResult where = cl[1].exec("SELECT COUNT(*) FROM SYS_GSTORES g, SYS_TABLES t WHERE g.OBJ_ID = t.TABLE_ID AND "
                              "t.TABLE_NAME = '" + t + "' AND g.NODE_ID1 = 2");
  ASSERT_TRUE(where.ok()) << where.error;
  ASSERT_NE(where.text(0, 0), "0") << "no store of " << t << " on node 2";

  size_t from = c.out_size(1);
  c.kill9(2);
  ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", OC_WAIT_MS, from)) << c.outs();
  c.restart(2);
  ASSERT_TRUE(c.wait_for(2, "Listening at port", OC_WAIT_MS)) << c.outs();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ASSERT_TRUE(oc_login(c, 2, cl[2])) << cl[2].refusal();
  oc_expect_served(c, cl, t, want, end);
  // Served for writes as well: the returned stores are majors again.
  ZmResult up = cl[3].exec("UPDATE " + t + " SET V = V + 1");
  EXPECT_TRUE(up.ok()) << up.error;
  EXPECT_EQ(up.count, (int64_t)OC_KEYS);
  EXPECT_TRUE(cl[3].exec("COMMIT").ok());
}

// The only storage node (node 1; node 3 the master, storing nothing) is
// killed and started again: every store of the cluster, the system
// tables' among them, had its one copy there. It opens its database and
// serves again within a minute, its system indexes open, every row there
// exactly once.
TEST(ClusterOnlyCopy, TheOnlyStorageNodeOpensAgain) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"SQW", "QW", "MQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(3, "Handshake ok,3 nodes detected", OC_WAIT_MS)) << c.outs();
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", OC_WAIT_MS)) << c.outs();
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(oc_login(c, k, cl[k])) << cl[k].refusal();
  const std::string t = "T_ONE";
  std::multimap<int, int> want;
  ASSERT_TRUE(oc_fill(cl[3], t, "(K INT PRIMARY KEY, V INT) COPY NUMBER 1", 5, 2, want));
  size_t from = c.out_size(3);
  c.kill9(1);
  ASSERT_TRUE(c.wait_for(3, "On node(1) dead done.", OC_WAIT_MS, from)) << c.outs();
  from = c.out_size(3);
  c.restart(1);
  ASSERT_TRUE(c.wait_for(3, "Node 1 joined.", OC_WAIT_MS, from)) << c.outs();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ASSERT_TRUE(c.wait_for(1, "Listening at port", 60000)) << c.outs(true);
  ASSERT_TRUE(oc_login(c, 1, cl[1])) << cl[1].refusal() << "\n" << c.outs(true) << c.trace_log(1) << c.trace_log(3);
  oc_expect_served(c, cl, t, want, end);
  EXPECT_EQ(c.trace_log(1).find("SYS_IDX_OPEN_ERR"), std::string::npos) << c.trace_log(1);
}

// The whole cluster killed and started again, node 2 late: the others
// form the cluster without it (the operator's 'x' at the handshake), and
// its one-copy stores, which nobody could change meanwhile, serve as soon
// as it has joined, every row there exactly once.
TEST(ClusterOnlyCopy, ANodeLateAfterAWholeClusterRestartServes) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(oc_started(c)) << c.outs();
  ZmClient cl[4];
  ASSERT_TRUE(oc_login(c, 1, cl[1])) << cl[1].refusal();
  const std::string t = "T_LATE";
  std::multimap<int, int> want;
  ASSERT_TRUE(oc_fill(cl[1], t, OC_HASHED, 7, 3, want));
  for (int k = 3; k >= 1; --k) c.kill9(k);
  size_t from1 = c.out_size(1), from3 = c.out_size(3);
  c.restart(1);
  c.restart(3);
  ASSERT_TRUE(c.wait_for(1, "2 nodes detected", OC_WAIT_MS, from1)) << c.outs();
  c.post(1, "x");
  ASSERT_TRUE(c.wait_for(1, "Listening at port", OC_WAIT_MS, from1)) << c.outs(true);
  ASSERT_TRUE(c.wait_for(3, "Listening at port", OC_WAIT_MS, from3)) << c.outs(true);
  c.restart(2);
  ASSERT_TRUE(c.wait_for(2, "Listening at port", OC_WAIT_MS)) << c.outs(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(oc_login(c, k, cl[k])) << cl[k].refusal() << c.outs(true);
  oc_expect_served(c, cl, t, want, end);
}
