// ZM_DIAG.MIGRATE_STORE on a three-node `zamo` cluster: a table with two
// copies has one node without a copy, and a copy (a plain one, then the
// major) moved there is listed there by SYS_GSTORES on every node and by
// SYS_STORES of the target, while the rows read the same from every node,
// also after writes following the move. Arguments the routine refuses
// answer its parameter-error text and move nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int MG_WAIT_MS = 120000;
const std::string kParaErr = "ERR:para error.";

std::string mg_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool mg_login(Cluster &c, ZmClient &cl, int k) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

std::string mg_one(ZmClient &cl, const std::string &sql) {
  ZmResult r = cl.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return r.ok() && r.rows.size() == 1 ? r.text(0, 0) : "?";
}

std::set<std::string> mg_gstores(ZmClient &cl) {
  std::set<std::string> s;
  ZmResult r = cl.exec("SELECT GSTO_NO FROM SYS_GSTORES");
  EXPECT_TRUE(r.ok()) << r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) s.insert(r.text(i, 0));
  return s;
}

// One entry as a node's SYS_GSTORES lists it: its three copies' node,
// store number and, from STORE_STA, the place of the major (-1 when the
// entry is not listed).
struct MgEntry {
  int node[3] = {0, 0, 0};
  long long store[3] = {0, 0, 0};
  int major = -1;
  bool holds(int n) const {
    for (int i = 0; i < 3; ++i)
      if (node[i] == n && store[i] != 0) return true;
    return false;
  }
  std::string text() const {
    std::string s;
    for (int i = 0; i < 3; ++i) s += std::to_string(node[i]) + "/" + std::to_string(store[i]) + " ";
    return s + "major " + std::to_string(major);
  }
};

MgEntry mg_entry(ZmClient &cl, const std::string &gsto) {
  MgEntry e;
  ZmResult r = cl.exec(
      "SELECT NODE_ID1, NODE_ID2, NODE_ID3, STORE_NO1, "
      "STORE_NO2, STORE_NO3, STORE_STA FROM "
      "SYS_GSTORES WHERE GSTO_NO = " +
      gsto);
  EXPECT_TRUE(r.ok()) << r.error;
  if (!r.ok() || r.rows.size() != 1) return e;
  for (int i = 0; i < 3; ++i) {
    e.node[i] = std::stoi(r.text(0, i));
    e.store[i] = std::stoll(r.text(0, 3 + i));
  }
  // Two bits per copy place, the major's state 1.
  const long long sta = std::stoll(r.text(0, 6));
  for (int i = 0; i < 3; ++i)
    if (((sta >> (2 * i)) & 3) == 1) e.major = i;
  return e;
}

// The live stores node cl holds for gsto.
int mg_live_stores(ZmClient &cl, const std::string &gsto) {
  return std::stoi(mg_one(
      cl, "SELECT COUNT(*) FROM SYS_STORES WHERE GSTO_NO = " + gsto + " AND STORE_STA IN (1, 2) AND DELAY_DROP = 0"));
}

std::string mg_rows(ZmClient &cl, const std::string &t) {
  return mg_one(cl, "SELECT COUNT(*) || ',' || SUM(A) FROM " + t);
}

}  // namespace

TEST(ClusterMigrate, CopiesMovedToAnotherNodeReadTheSameEverywhere) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", MG_WAIT_MS)) << mg_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(c.wait_for(k, "Listening at port", MG_WAIT_MS)) << mg_outs(c);
    ASSERT_TRUE(mg_login(c, cl[k], k)) << k << ": " << cl[k].refusal() << mg_outs(c);
  }

  const std::set<std::string> before = mg_gstores(cl[1]);
  for (const char *sql : {"CREATE TABLE T_MG(A INT, B VARCHAR(100)) COPY NUMBER 2", "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << mg_outs(c);
  }
  std::string g;
  for (const std::string &s : mg_gstores(cl[1]))
    if (!before.count(s)) g = s;
  ASSERT_FALSE(g.empty()) << "the table's gstore is not listed";
  for (int i = 1; i <= 300; ++i)
    ASSERT_TRUE(cl[1 + i % 3].exec("INSERT INTO T_MG VALUES(" + std::to_string(i) + ", 'r')").ok());
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(cl[k].exec("COMMIT").ok());
  const std::string want = "300," + std::to_string(300 * 301 / 2);
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(mg_rows(cl[k], "T_MG"), want) << "node " << k;

  MgEntry e = mg_entry(cl[1], g);
  ASSERT_GE(e.major, 0) << e.text();
  int free_node = 0;
  for (int n = 1; n <= 3 && !free_node; ++n)
    if (!e.holds(n)) free_node = n;
  ASSERT_NE(free_node, 0) << "two copies on three nodes: " << e.text();
  const int plain = e.major == 0 ? 1 : 0;  // the copy place that is not the major
  ASSERT_NE(e.store[plain], 0) << e.text();
  const std::string on_node = std::to_string(e.node[plain]);

  // Refusals, each with nothing moved. The first gstores of the group are
  // never moved (gstore 1 lies on every storage node).
  const std::string gs = std::to_string(free_node), cp = std::to_string(plain);
  struct Refused {
    const char *what;
    std::string args;
  } refused[] = {
      {"a NULL gstore", "NULL, " + cp + ", " + gs},
      {"a NULL copy", g + ", NULL, " + gs},
      {"a NULL node", g + ", " + cp + ", NULL"},
      {"node 0", g + ", " + cp + ", 0"},
      {"a node past the count", g + ", " + cp + ", 4"},
      {"an unknown gstore", "99999999, " + cp + ", " + gs},
      {"copy place 3", g + ", 3, " + gs},
      {"a node that holds a copy", g + ", " + cp + ", " + on_node},
      {"a gstore of the first 200", "1, 0, " + gs},
  };
  for (const Refused &r : refused)
    EXPECT_EQ(mg_one(cl[1], "SELECT ZM_DIAG.MIGRATE_STORE(" + r.args + ") FROM DUAL"), kParaErr) << r.what;
  EXPECT_EQ(mg_entry(cl[1], g).text(), e.text()) << "a refused call moved a copy";

  // The plain copy moves to the free node.
  const std::string moved = mg_one(cl[1], "SELECT ZM_DIAG.MIGRATE_STORE(" + g + ", " + cp + ", " + gs + ") FROM DUAL");
  EXPECT_EQ(moved, "Migrate store gsto=" + g + " src_nid=" + on_node + " src_sto=" + std::to_string(e.store[plain]) +
                       " targ_nid=" + gs + " ")
      << mg_outs(c);
  MgEntry after = mg_entry(cl[1], g);
  EXPECT_EQ(after.node[plain], free_node) << after.text();
  EXPECT_EQ(after.node[e.major], e.node[e.major]) << "the major stayed: " << after.text();
  EXPECT_FALSE(after.holds(e.node[plain])) << after.text();
  // Every node's cache learns of a move.
  auto learned = [&](const MgEntry &now) {
    for (int k = 1; k <= 3; ++k) {
      MgEntry seen;
      for (int tries = 0; tries < 60; ++tries) {
        seen = mg_entry(cl[k], g);
        if (seen.text() == now.text()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      EXPECT_EQ(seen.text(), now.text()) << "node " << k;
    }
  };
  learned(after);
  EXPECT_EQ(mg_live_stores(cl[free_node], g), 1) << "the target holds the new copy";
  EXPECT_EQ(mg_live_stores(cl[e.node[plain]], g), 0) << "the old copy is dropped";
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(mg_rows(cl[k], "T_MG"), want) << "node " << k;

  // The major moves to the node the plain copy left; the major role passes
  // to the copy in step at once.
  const int freed = e.node[plain];
  const std::string major_node = std::to_string(after.node[after.major]);
  const std::string move2 = "SELECT ZM_DIAG.MIGRATE_STORE(" + g + ", " + std::to_string(after.major) + ", " +
                            std::to_string(freed) + ") FROM DUAL";
  const std::string moved2 = mg_one(cl[1], move2);
  EXPECT_EQ(moved2.rfind("Migrate store gsto=" + g + " src_nid=" + major_node + " ", 0), 0u) << moved2 << mg_outs(c);
  MgEntry last = mg_entry(cl[1], g);
  EXPECT_TRUE(last.holds(freed)) << last.text();
  EXPECT_TRUE(last.holds(free_node)) << last.text();
  EXPECT_FALSE(last.holds(std::stoi(major_node))) << last.text();
  ASSERT_GE(last.major, 0) << last.text();
  EXPECT_EQ(last.node[last.major], free_node) << "the copy in step is the major: " << last.text();
  learned(last);
  EXPECT_EQ(mg_live_stores(cl[freed], g), 1) << "the target holds the new copy";
  EXPECT_EQ(mg_live_stores(cl[std::stoi(major_node)], g), 0) << "the old major is dropped";
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(mg_rows(cl[k], "T_MG"), want) << "node " << k;

  // Writes after the moves reach the new copies: every node reads them.
  for (int i = 301; i <= 400; ++i)
    ASSERT_TRUE(cl[1 + i % 3].exec("INSERT INTO T_MG VALUES(" + std::to_string(i) + ", 'r')").ok());
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(cl[k].exec("COMMIT").ok());
  const std::string want2 = "400," + std::to_string(400 * 401 / 2);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(mg_rows(cl[k], "T_MG"), want2) << "node " << k << mg_outs(c);
}
