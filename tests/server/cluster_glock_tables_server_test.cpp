// The global-lock system tables over three `zamo` nodes, nodes 1 and 2 the
// masters of group 0 (node 1 acting): while a session on node 2 holds a
// table in exclusive mode and one on node 3 waits for it, the acting
// master lists the lock, its owner and its waiter; the mirror lists its
// copies of the owners; an ordinary node lists nothing; the SYS_ALL_ form
// gathers the master's and the mirror's rows.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

std::string gt_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool gt_login(Cluster &c, ZmClient &cl, int k, const char *props = "RESULT=CHAR") {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", props);
}

// The rows of `sql` as "a|b|...", one a line.
std::string gt_rows(ZmClient &cl, const std::string &sql) {
  ZmResult r = cl.exec(sql);
  if (!r.ok()) return "error: " + r.error;
  std::string s;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    for (size_t j = 0; j < r.rows[i].size(); ++j) s += (j ? "|" : "") + r.text(i, j);
    s += "\n";
  }
  return s;
}

}  // namespace

TEST(ClusterGlockTables, HoldersAndWaitersOnTheMasterAndItsMirror) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected")) << gt_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port")) << gt_outs(c);
  ZmClient one, two, three, mirror, plain;
  ASSERT_TRUE(gt_login(c, one, 1)) << one.refusal();
  ASSERT_TRUE(one.exec("CREATE TABLE T_GL(A INT)").ok());
  ASSERT_TRUE(one.exec("COMMIT").ok());
  ASSERT_TRUE(gt_login(c, two, 2, "RESULT=CHAR AUTO_COMMIT=OFF")) << two.refusal();
  ASSERT_TRUE(gt_login(c, three, 3, "RESULT=CHAR AUTO_COMMIT=OFF")) << three.refusal();
  ASSERT_TRUE(gt_login(c, mirror, 2)) << mirror.refusal();
  ASSERT_TRUE(gt_login(c, plain, 3)) << plain.refusal();

  ZmResult held = two.exec("LOCK TABLE T_GL IN EXCLUSIVE MODE");
  ASSERT_TRUE(held.ok()) << held.error;
  ZmResult waited;
  std::jthread t3([&] { waited = three.exec("LOCK TABLE T_GL IN EXCLUSIVE MODE"); });

  // The waiter's lock names the table's lock on the master.
  std::string wait;
  for (int i = 0; i < 100; ++i) {
    wait = gt_rows(one, "SELECT LOCK_TYPE, LOCK_ID, WAIT_LKS FROM SYS_GWAITERS WHERE WAIT_NID = 3");
    if (!wait.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(wait.empty()) << gt_outs(c);
  ASSERT_EQ(wait.find("error"), std::string::npos) << wait;
  ASSERT_EQ(std::count(wait.begin(), wait.end(), '\n'), 1) << wait;
  const std::string type = wait.substr(0, wait.find('|'));
  const std::string rest = wait.substr(wait.find('|') + 1);
  const std::string id = rest.substr(0, rest.find('|'));
  EXPECT_EQ(rest.substr(rest.find('|') + 1), "X\n") << wait;
  const std::string of_lock = " WHERE LOCK_TYPE = " + type + " AND LOCK_ID = " + id;

  struct Case {
    const char *what;
    ZmClient *on;
    std::string sql, want;
  } cases[] = {
      {"master's item", &one, "SELECT NODEID, REF FROM SYS_GLOCKS" + of_lock, "1|[S]0,[X]1,[IS]0,[IX]0,[SIX]0\n"},
      {"master's owner", &one, "SELECT NODEID, OWNER_NID, OWN_LKS FROM SYS_GOWNERS" + of_lock, "1|2|X\n"},
      {"master's waiter", &one, "SELECT NODEID, WAIT_NID FROM SYS_GWAITERS" + of_lock, "1|3\n"},
      {"mirror's owner copy", &mirror, "SELECT NODEID, OWNER_NID, OWN_LKS FROM SYS_GOWNERS" + of_lock, "2|2|X\n"},
      {"ordinary node's items", &plain, "SELECT COUNT(*) FROM SYS_GLOCKS", "0\n"},
      {"ordinary node's owners", &plain, "SELECT COUNT(*) FROM SYS_GOWNERS", "0\n"},
      {"both gathered", &plain, "SELECT NODEID, OWNER_NID, OWN_LKS FROM SYS_ALL_GOWNERS" + of_lock + " ORDER BY NODEID",
       "1|2|X\n2|2|X\n"},
  };
  for (const Case &k : cases) EXPECT_EQ(gt_rows(*k.on, k.sql), k.want) << k.what << ": " << k.sql;

  // The holder's commit lets the waiter in; its own commit empties the table.
  ASSERT_TRUE(two.exec("COMMIT").ok());
  t3.join();
  EXPECT_TRUE(waited.ok()) << waited.error;
  EXPECT_EQ(gt_rows(one, "SELECT OWNER_NID FROM SYS_GOWNERS" + of_lock), "3\n");
  ASSERT_TRUE(three.exec("COMMIT").ok());
}
