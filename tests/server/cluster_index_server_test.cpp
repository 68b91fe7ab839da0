// Indexes from every node of a three-node `zamo` cluster whose node 1 is
// the only master and the only storage node.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
