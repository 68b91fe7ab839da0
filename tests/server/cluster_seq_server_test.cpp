// NEXTVAL of one sequence from every node of a three-node `zamo` cluster:
// the nodes without the major copy of the sequence's store reserve their
// blocks there, so the values of all nodes never repeat; a sequence at
// its bound fails with its name on every node.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int SQ_WAIT_MS = 120000;

std::string sq_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

}  // namespace

TEST(ClusterSeq, ValuesFromEveryNodeNeverRepeatAndTheBoundNamesTheSequence) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", SQ_WAIT_MS)) << sq_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(c.wait_for(k, "Listening at port", SQ_WAIT_MS)) << sq_outs(c);
    cl[k].set_timeout(120);
    ASSERT_TRUE(cl[k].connect(c.listen_port(k)) && sysdba_login(cl[k], c.home(k), "SYSTEM", "RESULT=CHAR"))
        << k << ": " << cl[k].refusal() << sq_outs(c);
  }
  for (const char *sql : {"CREATE SEQUENCE Q_ALL START WITH 1 INCREMENT BY 1", "CREATE SEQUENCE Q_BOUND MAXVALUE 2",
                          "CREATE TABLE Q_ROWS(A INT)", "INSERT INTO Q_ROWS VALUES(1)", "COMMIT"}) {
    ZmResult r = cl[1].exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error << sq_outs(c);
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(cl[1].exec("INSERT INTO Q_ROWS SELECT A FROM Q_ROWS").ok());
  ASSERT_TRUE(cl[1].exec("COMMIT").ok());

  std::set<std::string> seen;
  size_t total = 0;
  for (int round = 0; round < 10; ++round)
    for (int k = 1; k <= 3; ++k) {
      ZmResult r = cl[k].exec("SELECT Q_ALL.NEXTVAL FROM Q_ROWS");
      ASSERT_TRUE(r.ok()) << "node " << k << ": " << r.error << sq_outs(c);
      ASSERT_EQ(r.rows.size(), 1024u);
      for (size_t i = 0; i < r.rows.size(); ++i) seen.insert(r.text(i, 0));
      total += r.rows.size();
    }
  EXPECT_EQ(total, 30720u);
  EXPECT_EQ(seen.size(), total) << "a value was handed out twice";

  // Two values, then the bound, whichever node asks.
  int got = 0;
  for (int k = 1; k <= 3; ++k) {
    ZmResult r = cl[k].exec("SELECT Q_BOUND.NEXTVAL FROM DUAL");
    if (r.ok()) {
      ++got;
      continue;
    }
    EXPECT_NE(r.error.find("Q_BOUND"), std::string::npos) << "node " << k << ": " << r.error;
  }
  EXPECT_EQ(got, 2);
}
