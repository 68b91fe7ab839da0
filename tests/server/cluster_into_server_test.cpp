// CREATE TABLE ... AS SELECT on a three-node `zamo` cluster, whose rows go
// through the queue importer: the copy is seen by every node's session
// after the commit, every row once, and an index built on it answers as a
// full scan does on every node; the rows a copy had handed over before its
// query failed are taken back with the statement (the table itself is made
// apart and stays).
#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int CI_WAIT_MS = 120000;

std::string ci_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool ci_started(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok,3 nodes detected", CI_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "All service started.", CI_WAIT_MS)) return false;
  for (int k = 1; k <= 3; ++k)
    if (!c.wait_for(k, "Listening at port", CI_WAIT_MS)) return false;
  return true;
}

}  // namespace

TEST(ClusterInto, CopiedRowsAndIndexAgreeOnEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(ci_started(c)) << ci_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    cl[k].set_timeout(60);
    ASSERT_TRUE(cl[k].connect(c.listen_port(k))) << k;
    ASSERT_TRUE(sysdba_login(cl[k], c.home(k), "SYSTEM", "RESULT=CHAR")) << k << ": " << cl[k].refusal() << ci_outs(c);
  }
  auto ok = [&](int k, const std::string &sql) {
    ZmResult r = cl[k].exec(sql);
    EXPECT_TRUE(r.ok()) << "node " << k << ": " << sql << ": " << r.error;
    return r.ok();
  };
  ASSERT_TRUE(ok(1, "CREATE TABLE ci_src (a INT, b VARCHAR(200))"));
  ASSERT_TRUE(ok(1, "COMMIT"));
  // Rows from every node, long enough for the copy to fill several blocks.
  for (int k = 1; k <= 3; ++k) {
    for (int i = 0; i < 400; ++i)
      ASSERT_TRUE(ok(k, "INSERT INTO ci_src VALUES(" + std::to_string(k * 1000 + i) + ", '" +
                            std::string((size_t)(20 + i % 150), (char)('a' + i % 26)) + "')"));
    ASSERT_TRUE(ok(k, "COMMIT"));
  }
  // The copy made on another node than the source.
  ASSERT_TRUE(ok(2, "CREATE TABLE ci_copy AS SELECT a, b FROM ci_src WHERE MOD(a, 3) <> 0"));
  ASSERT_TRUE(ok(2, "COMMIT"));
  ASSERT_TRUE(ok(3, "CREATE INDEX ci_copy_a ON ci_copy (a)"));
  ASSERT_TRUE(ok(3, "COMMIT"));

  const std::string want_sql = "SELECT COUNT(*), SUM(a), SUM(LENGTH(b)) FROM ci_src WHERE MOD(a, 3) <> 0";
  ZmResult want = cl[1].exec(want_sql);
  ASSERT_TRUE(want.ok()) << want.error;
  ASSERT_EQ(want.text(0, 0), "800");
  for (int k = 1; k <= 3; ++k) {
    ZmResult full = cl[k].exec("SELECT /*+ FULL(ci_copy) */ COUNT(*), SUM(a), SUM(LENGTH(b)) FROM ci_copy");
    ZmResult idx =
        cl[k].exec("SELECT /*+ INDEX(ci_copy ci_copy_a) */ COUNT(*), SUM(a), SUM(LENGTH(b)) FROM ci_copy WHERE a >= 0");
    ASSERT_TRUE(full.ok()) << "node " << k << ": " << full.error;
    ASSERT_TRUE(idx.ok()) << "node " << k << ": " << idx.error;
    for (size_t col = 0; col < 3; ++col) {
      EXPECT_EQ(full.text(0, col), want.text(0, col)) << "node " << k << " column " << col;
      EXPECT_EQ(idx.text(0, col), want.text(0, col)) << "node " << k << " column " << col;
    }
    // Every row once: no key twice.
    ZmResult dup = cl[k].exec("SELECT COUNT(*) FROM (SELECT a FROM ci_copy GROUP BY a HAVING COUNT(*) > 1)");
    ASSERT_TRUE(dup.ok()) << dup.error;
    EXPECT_EQ(dup.text(0, 0), "0") << "node " << k;
  }
  // A query failing part way (division by zero on one row) fails the copy
  // after rows went to the importer: the rollback takes them back on every
  // node.
  ZmResult bad = cl[1].exec("CREATE TABLE ci_bad AS SELECT a / (a - 2100) AS q FROM ci_src");
  EXPECT_FALSE(bad.ok());
  ASSERT_TRUE(ok(1, "ROLLBACK"));
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k].exec("SELECT COUNT(*) FROM ci_bad");
    ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error;
    EXPECT_EQ(r.text(0, 0), "0") << "node " << k;
  }
}
