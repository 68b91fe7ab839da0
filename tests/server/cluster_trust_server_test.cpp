// Connection rules changed from one node of a three-node `zamo` cluster:
// ON ALL NODE lands in every node's SETUP/trust.ini and refuses the login
// on every node; ON NODE n changes node n alone; a node the cluster does
// not have fails with 1125 and changes nothing.
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int CT_WAIT_MS = 120000;
// The client's address: loopback, but not the one the built-in SYSDBA
// rule always admits.
const char CT_HOST[] = "127.0.0.2";

std::string ct_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

std::string ct_trust(Cluster &c, int k) { return read_file(c.home(k) + "/SETUP/trust.ini"); }

// SYSDBA into SYSTEM on node k, from CT_HOST.
bool ct_login(Cluster &c, int k) {
  ZmClient cl;
  cl.set_timeout(60);
  return cl.connect(c.listen_port(k), "127.0.0.1", CT_HOST) && cl.login("SYSDBA", "SYSDBA");
}

}  // namespace

TEST(ClusterTrust, PolicyOnAllNodesAndOnOneNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", CT_WAIT_MS)) << ct_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", CT_WAIT_MS)) << ct_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(ct_login(c, k)) << "node " << k << " before any rule";

  ZmClient cl;
  cl.set_timeout(120);
  ASSERT_TRUE(cl.connect(c.listen_port(2)));
  ASSERT_TRUE(sysdba_login(cl, c.home(2))) << cl.refusal();
  const std::string line = " untrust SYSTEM SYSDBA from 127.0.0.2\r\n";
  ZmResult r = cl.exec("ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'SYSDBA' FROM '127.0.0.2' ON ALL NODE");
  ASSERT_TRUE(r.ok()) << r.error << ct_outs(c);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NE(ct_trust(c, k).find(line), std::string::npos) << "node " << k << ":\n" << ct_trust(c, k);
    EXPECT_FALSE(ct_login(c, k)) << "node " << k << " let the refused address in";
  }

  // Node 3 alone drops it: node 3 admits the address again, 1 and 2 still refuse.
  r = cl.exec("ALTER CONNECT POLICY DROP DISABLE 'SYSTEM' LOGIN 'SYSDBA' FROM '127.0.0.2' ON NODE 3");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(ct_trust(c, 3).find(line), std::string::npos) << ct_trust(c, 3);
  EXPECT_TRUE(ct_login(c, 3));
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NE(ct_trust(c, k).find(line), std::string::npos) << "node " << k;
    EXPECT_FALSE(ct_login(c, k)) << "node " << k;
  }

  std::string before = ct_trust(c, 1);
  r = cl.exec("ALTER CONNECT POLICY DROP ALL DISABLE ON NODE 9");
  EXPECT_EQ(r.code, 15002) << r.error;   // the client's number for 1125
  EXPECT_EQ(ct_trust(c, 1), before);
}
