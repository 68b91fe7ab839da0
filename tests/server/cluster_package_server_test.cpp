// Packages on a three-node `zamo` cluster: a built-in package and a user
// package made on node 1 are called from every node, through a block and
// through SQL.
#include <gtest/gtest.h>

#include <string>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int PK_WAIT_MS = 120000;

// Output of nodes 1 to c.nodes(), each under its own heading, appended to failure messages so that
// a failed step shows what every node printed.
std::string pk_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

// Logs cl in on node k, with k choosing both the port and the home directory. A failed connect
// skips the login and returns false.
bool pk_login(Cluster &c, ZmClient &cl, int k) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

// The messages PUT_LINE sent while `block` ran, or its error.
std::string pk_lines(ZmClient &cl, const std::string &block) {
  // Each message ends in ';', so messages a and b give "a;b;" and a block that prints nothing
  // gives "". An error comes back as text, so the caller's comparison fails and shows it.
  ZmResult r = cl.exec(block);
  if (!r.ok()) return "error: " + r.error;
  std::string out;
  for (const std::string &m : r.messages) out += m + ";";
  return out;
}

}  // namespace

TEST(ClusterPackage, BuiltinAndUserPackagesCalledOnEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", PK_WAIT_MS)) << pk_outs(c);
  // Indexed by node number, so cl[0] stays unused.
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(c.wait_for(k, "Listening at port", PK_WAIT_MS)) << pk_outs(c);
    ASSERT_TRUE(pk_login(c, cl[k], k)) << k << ": " << cl[k].refusal() << pk_outs(c);
  }

  // Sessions on all three nodes are already open when node 1 creates the package. SAY itself calls
  // ZM_OUTPUT, so a built-in package is also reached from inside a user one.
  for (const char *sql : {"CREATE OR REPLACE PACKAGE PK_CLU AS\n"
                          "  FUNCTION TWICE(N INT) RETURN INT;\n"
                          "  PROCEDURE SAY(S VARCHAR);\n"
                          "END;",
                          "CREATE OR REPLACE PACKAGE BODY PK_CLU AS\n"
                          "  FUNCTION TWICE(N INT) RETURN INT IS BEGIN RETURN N * 2; END;\n"
                          "  PROCEDURE SAY(S VARCHAR) IS BEGIN ZM_OUTPUT.PUT_LINE('pk ' || S); END;\n"
                          "END;",
                          "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << pk_outs(c);
  }

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("node " + std::to_string(k));
    const std::string n = std::to_string(k);
    EXPECT_EQ(pk_lines(cl[k], "BEGIN ZM_OUTPUT.PUT_LINE('x" + n + "'); END;"), "x" + n + ";");
    EXPECT_EQ(pk_lines(cl[k], "BEGIN PK_CLU.SAY('" + n + "'); END;"), "pk " + n + ";");
    // No error is being handled here, so the backtrace is expected to be NULL and NVL turns it
    // into 'none'. On node 3 the row is 6 and none.
    ZmResult r = cl[k].exec("SELECT PK_CLU.TWICE(" + n + "), NVL(ZM_DIAG.FORMAT_ERROR_BACKTRACE, 'none') FROM DUAL");
    ASSERT_TRUE(r.ok()) << r.error << pk_outs(c);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.text(0, 0), std::to_string(2 * k));
    EXPECT_EQ(r.text(0, 1), "none");
  }
}
