// Scheduler jobs of a three-node `zamo` cluster made from nodes that are not
// the database's scheduling master: the master's queue gets them through
// the job-queue calls and runs them on their rules, so a job created on
// node 3 adds its rows, disabling it there stops them, enabling it on node
// 2 (the master reads the row once the change is committed) starts them
// again, an END_DATE in the past set on node 3 takes it off, and a job
// dropped on node 2 stops.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int JB_WAIT_MS = 120000;

std::string jb_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

void jb_wait_s(double s) { std::this_thread::sleep_for(std::chrono::milliseconds((int)(s * 1000))); }

int64_t jb_count(ZmClient &cl) {
  ZmResult r = cl.exec("SELECT COUNT(*) FROM JLOG");
  if (!r.ok() || r.rows.empty()) return -1;
  return std::stoll(r.text(0, 0));
}

}  // namespace

TEST(ClusterJob, JobsFromOtherNodesRunOnTheSchedulingMaster) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", JB_WAIT_MS)) << jb_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(c.wait_for(k, "Listening at port", JB_WAIT_MS)) << jb_outs(c);
    cl[k].set_timeout(120);
    ASSERT_TRUE(cl[k].connect(c.listen_port(k)) && sysdba_login(cl[k], c.home(k), "SYSTEM", "RESULT=CHAR"))
        << k << ": " << cl[k].refusal() << jb_outs(c);
  }
  auto ok = [&](int k, const std::string &sql) {
    ZmResult r = cl[k].exec(sql);
    EXPECT_TRUE(r.ok()) << "node " << k << ": " << sql << ": " << r.error << jb_outs(c);
    return r.ok();
  };
  ASSERT_TRUE(ok(1, "CREATE TABLE JLOG(T DATETIME)"));
  ASSERT_TRUE(ok(1, "COMMIT"));
  ASSERT_TRUE(ok(3, "CALL ZM_JOB.CREATE_JOB('J1', 'PLSQL_COMMAND', 'INSERT INTO JLOG VALUES (SYSDATE)', 0, SYSDATE, "
                    "'FREQ=SECONDLY;INTERVAL=2;', CAST('2099-01-01 00:00:00' AS DATETIME), NULL, TRUE, FALSE, NULL)"));
  jb_wait_s(7);
  int64_t n = jb_count(cl[2]);
  EXPECT_GE(n, 2) << "a job created on node 3 did not run" << jb_outs(c);
  ZmResult last = cl[3].exec("SELECT LAST_RUN_T FROM SYS_JOBS WHERE JOB_NAME = 'J1'");
  ASSERT_TRUE(last.ok() && !last.rows.empty()) << last.error;
  EXPECT_NE(last.text(0, 0), "0");

  ASSERT_TRUE(ok(3, "CALL ZM_JOB.DISABLE('J1')"));
  ASSERT_TRUE(ok(3, "COMMIT"));
  jb_wait_s(0.5);
  n = jb_count(cl[1]);
  jb_wait_s(4.5);
  EXPECT_EQ(jb_count(cl[1]), n) << "disabled on node 3, the job still ran";

  ASSERT_TRUE(ok(2, "CALL ZM_JOB.ENABLE('J1')"));
  ASSERT_TRUE(ok(2, "COMMIT"));
  jb_wait_s(5);
  int64_t m = jb_count(cl[1]);
  EXPECT_GE(m - n, 2) << "enabled on node 2, the job was not queued again" << jb_outs(c);

  ASSERT_TRUE(ok(3, "CALL ZM_JOB.SET_ATTRIBUTE('J1', 'END_DATE', CAST('2000-01-01 00:00:00' AS DATETIME))"));
  ASSERT_TRUE(ok(3, "COMMIT"));
  jb_wait_s(0.5);
  n = jb_count(cl[1]);
  jb_wait_s(4.5);
  EXPECT_EQ(jb_count(cl[1]), n) << "an END_DATE in the past set on node 3 left the job running";

  // Made on node 3 again and dropped on node 2: the master's queue lets
  // it go with its row.
  ASSERT_TRUE(ok(3, "CALL ZM_JOB.CREATE_JOB('J2', 'PLSQL_COMMAND', 'INSERT INTO JLOG VALUES (SYSDATE)', 0, SYSDATE, "
                    "'FREQ=SECONDLY;INTERVAL=2;', CAST('2099-01-01 00:00:00' AS DATETIME), NULL, TRUE, FALSE, NULL)"));
  jb_wait_s(4.5);
  EXPECT_GE(jb_count(cl[1]) - n, 1) << "the second job did not run";
  ASSERT_TRUE(ok(2, "CALL ZM_JOB.DROP_JOB('J2')"));
  ASSERT_TRUE(ok(2, "COMMIT"));
  jb_wait_s(2.5);
  n = jb_count(cl[1]);
  jb_wait_s(4.5);
  EXPECT_EQ(jb_count(cl[1]), n) << "dropped on node 2, the job still ran";
}
