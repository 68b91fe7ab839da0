// A root transaction whose participant dies before the commit: the
// participant's work was never prepared, so the commit is refused with
// 1125 and the transaction's rows on the live nodes are rolled back, not
// committed without the part that died.
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int PL_WAIT_MS = 120000;
constexpr int PL_KEYS = 30;

bool pl_login(Cluster &c, int k, ZmClient &cl, const char *keys = "RESULT=CHAR") {
  cl.set_timeout(60);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", keys);
}

}  // namespace

// Three store nodes; a one-copy table hashed over them, so each node's
// proxy stores some of the rows that a session on node 1, the root,
// inserts. Node 2 is killed before the COMMIT. The second case runs a
// statement after the death that touches no store of node 2 and ends
// without error: it must not make the transaction committable again.
// Afterwards each key of the transaction is absent wherever its piece is
// readable (node 2's pieces have no other copy), and the keys committed
// before it are all there.
TEST(ClusterPartLost, ParticipantKilledBeforeThePrepareFailsTheCommit) {
  for (bool statement_after : {false, true}) {
    SCOPED_TRACE(statement_after ? "a statement after the death" : "commit at once");
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(cluster_serving(c, PL_WAIT_MS)) << c.outs();
    ZmClient one;
    ASSERT_TRUE(pl_login(c, 1, one)) << one.refusal();
    for (const char *sql : {"CREATE TABLE T_L(A INT, B INT) PARTITION BY HASH (A) PARTITIONS 6 COPY NUMBER 1",
                            "CREATE INDEX T_L_B ON T_L(B)", "COMMIT"})
      ASSERT_TRUE(one.exec(sql).ok()) << sql;
    for (int k = 1; k <= PL_KEYS; ++k)
      ASSERT_TRUE(one.exec("INSERT INTO T_L VALUES(" + std::to_string(1000 + k) + ", 0)").ok());
    ZmClient tx;
    ASSERT_TRUE(pl_login(c, 1, tx, "RESULT=CHAR AUTO_COMMIT=OFF")) << tx.refusal();
    for (int k = 1; k <= PL_KEYS; ++k) {
      ZmResult r = tx.exec("INSERT INTO T_L VALUES(" + std::to_string(k) + ", " + std::to_string(k) + ")");
      ASSERT_TRUE(r.ok()) << k << ": " << r.error;
    }
    const size_t from = c.out_size(1);
    c.kill9(2);
    ASSERT_TRUE(c.wait_for(1, "On node(2) dead done.", PL_WAIT_MS, from)) << c.outs();
    if (statement_after) {
      ZmResult r = tx.exec("SELECT 1 FROM DUAL");
      ASSERT_TRUE(r.ok()) << r.error;
    }
    ZmResult commit = tx.exec("COMMIT");
    EXPECT_FALSE(commit.ok()) << "a commit acknowledged without its participant's prepare";
    EXPECT_EQ(commit.code, err_info_tab[1125].code) << commit.error;
    tx.close();

    for (int n : {1, 3}) {
      SCOPED_TRACE("node " + std::to_string(n));
      ZmClient cl;
      ASSERT_TRUE(pl_login(c, n, cl)) << cl.refusal();
      int readable = 0;
      std::string refused;
      for (int k = 1; k <= PL_KEYS; ++k) {
        ZmResult ours = cl.exec("SELECT COUNT(*) FROM T_L WHERE A = " + std::to_string(k));
        ZmResult seed = cl.exec("SELECT COUNT(*) FROM T_L WHERE A = " + std::to_string(1000 + k));
        if (!ours.ok() && refused.empty()) refused = ours.error;
        if (ours.ok()) {
          ++readable;
          EXPECT_EQ(ours.text(0, 0), "0") << "key " << k << " of the refused transaction";
        }
        if (seed.ok()) {
          EXPECT_EQ(seed.text(0, 0), "1") << "committed key " << 1000 + k;
        }
      }
      EXPECT_LT(readable, PL_KEYS) << "no key fell in a piece of node 2";
      // Node 3 opens the table afresh and may refuse it while node 2's
      // pieces are being switched; node 1 has it open and reads its own.
      if (n == 1) {
        EXPECT_GT(readable, 0) << "no key of the live nodes' pieces answered: " << refused;
      }
    }
  }
}
