// Scheduler jobs of a three-node `zamo` cluster made from nodes that are not
// the database's scheduling master: the master's queue gets them through
// the job-queue calls and runs them on their rules, so a job created on
// node 3 adds its rows, disabling it there stops them, enabling it on node
// 2 (the master reads the row once the change is committed) starts them
// again, an END_DATE in the past set on node 3 takes it off, and a job
// dropped on node 2 stops. After a kill -9 of the scheduling master its
// partner, now the acting master, runs the jobs of its databases, and the
// jobs made, changed and dropped afterwards follow their new rules there.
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
  for (int k = 1; k <= c.nodes(); ++k)
    s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n--- node " + std::to_string(k) + "'s trace:\n" +
         c.trace_log(k) + "\n";
  return s;
}

void jb_wait_s(double s) { std::this_thread::sleep_for(std::chrono::milliseconds((int)(s * 1000))); }

int64_t jb_count(ZmClient &cl, const std::string &where = "") {
  ZmResult r = cl.exec("SELECT COUNT(*) FROM JLOG" + where);
  if (!r.ok() || r.rows.empty()) return -1;
  return std::stoll(r.text(0, 0));
}

// Waits up to `ms` for at least `n` rows of JLOG matching `where`: a run
// every two seconds may lag on a loaded machine, so counts are awaited.
int64_t jb_wait_count(ZmClient &cl, const std::string &where, int64_t n, int ms = 30000) {
  int64_t got = -1;
  wait_until([&] { return (got = jb_count(cl, where)) >= n; }, ms);
  return got;
}

std::string jb_last_run(ZmClient &cl, const std::string &job) {
  ZmResult r = cl.exec("SELECT LAST_RUN_T FROM SYS_JOBS WHERE JOB_NAME = '" + job + "'");
  return r.ok() && !r.rows.empty() ? r.text(0, 0) : "";
}

std::string jb_create(const std::string &name, const std::string &action) {
  return "CALL ZM_JOB.CREATE_JOB('" + name + "', 'PLSQL_COMMAND', '" + action +
         "', 0, SYSDATE, 'FREQ=SECONDLY;INTERVAL=2;', CAST('2099-01-01 00:00:00' AS DATETIME), NULL, TRUE, FALSE, "
         "NULL)";
}

// Starts `c` and logs cl[k] in to node k, for k = 1 .. 3.
void jb_start(Cluster &c, ZmClient cl[4]) {
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, JB_WAIT_MS)) << jb_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(cluster_login(c, k, cl[k])) << k << ": " << cl[k].refusal() << jb_outs(c);
}

// `sql` ran on node k's session cl; a failure is recorded.
bool jb_ok(Cluster &c, ZmClient &cl, int k, const std::string &sql) {
  ZmResult r = cl.exec(sql);
  EXPECT_TRUE(r.ok()) << "node " << k << ": " << sql << ": " << r.error << jb_outs(c);
  return r.ok();
}

}  // namespace

TEST(ClusterJob, JobsFromOtherNodesRunOnTheSchedulingMaster) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  ZmClient cl[4];
  ASSERT_NO_FATAL_FAILURE(jb_start(c, cl));
  auto ok = [&](int k, const std::string &sql) { return jb_ok(c, cl[k], k, sql); };
  ASSERT_TRUE(ok(1, "CREATE TABLE JLOG(T DATETIME)"));
  ASSERT_TRUE(ok(1, "COMMIT"));
  ASSERT_TRUE(ok(3, "CALL ZM_JOB.CREATE_JOB('J1', 'PLSQL_COMMAND', 'INSERT INTO JLOG VALUES (SYSDATE)', 0, SYSDATE, "
                    "'FREQ=SECONDLY;INTERVAL=2;', CAST('2099-01-01 00:00:00' AS DATETIME), NULL, TRUE, FALSE, NULL)"));
  int64_t n = jb_wait_count(cl[2], "", 2);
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
  int64_t m = jb_wait_count(cl[1], "", n + 2);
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
  EXPECT_GE(jb_wait_count(cl[1], "", n + 1) - n, 1) << "the second job did not run";
  ASSERT_TRUE(ok(2, "CALL ZM_JOB.DROP_JOB('J2')"));
  ASSERT_TRUE(ok(2, "COMMIT"));
  jb_wait_s(2.5);
  n = jb_count(cl[1]);
  jb_wait_s(4.5);
  EXPECT_EQ(jb_count(cl[1]), n) << "dropped on node 2, the job still ran";
}

// Node 1 acts as the scheduling master, node 2 is its standby partner, the
// jobs are made on node 3. JF's action fails, so each of its runs leaves
// "JOB(ID=..)" in the trace of the node that ran it.
TEST(ClusterJob, JobsRunOnTheNewSchedulingMasterAfterASwitch) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  ZmClient cl[4];
  ASSERT_NO_FATAL_FAILURE(jb_start(c, cl));
  auto ok = [&](int k, const std::string &sql) { return jb_ok(c, cl[k], k, sql); };
  ASSERT_TRUE(ok(3, "CREATE TABLE JLOG(T DATETIME, J INT)"));
  ASSERT_TRUE(ok(3, "COMMIT"));
  ASSERT_TRUE(ok(3, jb_create("JA", "INSERT INTO JLOG VALUES (SYSDATE, 1)")));
  ASSERT_TRUE(ok(3, jb_create("JF", "INSERT INTO JNONE VALUES (1)")));
  ASSERT_TRUE(ok(3, "COMMIT"));
  ZmResult id = cl[3].exec("SELECT JOB_ID FROM SYS_JOBS WHERE JOB_NAME = 'JF'");
  ASSERT_TRUE(id.ok() && !id.rows.empty()) << id.error;
  const std::string jf = "JOB(ID=" + id.text(0, 0) + ")";
  EXPECT_GE(jb_wait_count(cl[3], " WHERE J = 1", 2), 2) << "the job did not run on the master" << jb_outs(c);
  EXPECT_TRUE(wait_until([&] { return c.trace_log(1).find(jf) != std::string::npos; }, 20000))
      << "JF's runs are not node 1's";
  EXPECT_EQ(c.trace_log(2).find(jf), std::string::npos) << "the standby ran JF";

  cl[1].close();
  const size_t from2 = c.out_size(2), from3 = c.out_size(3);
  const size_t doubt2 = c.trace_log(2).size(), doubt3 = c.trace_log(3).size();
  c.kill9(1);
  ASSERT_TRUE(c.wait_for(2, "Switch master from node 1 to node 2.", JB_WAIT_MS, from2)) << jb_outs(c);
  ASSERT_TRUE(c.wait_for(2, "On node(1) dead done.", JB_WAIT_MS, from2)) << jb_outs(c);
  ASSERT_TRUE(c.wait_for(3, "On node(1) dead done.", JB_WAIT_MS, from3)) << jb_outs(c);
  // A kill inside a run's commit leaves that transaction prepared on the
  // survivors, in doubt and holding the job's row (so the scheduler's next
  // run of it waits) until its root returns: node 1 is started again then,
  // as the standby, and its recovery settles the transaction.
  const char *doubt = "stays in doubt";
  if (c.trace_log(2, doubt2).find(doubt) != std::string::npos ||
      c.trace_log(3, doubt3).find(doubt) != std::string::npos) {
    c.restart(1);
    ASSERT_TRUE(c.wait_for(1, "Listening at port", JB_WAIT_MS)) << jb_outs(c);
  }
  const size_t trace2 = c.trace_log(2).size();
  const std::string before = jb_last_run(cl[3], "JA");
  ASSERT_FALSE(before.empty()) << jb_outs(c);
  const int64_t ran = jb_count(cl[3], " WHERE J = 1");
  EXPECT_TRUE(wait_until([&] { return jb_last_run(cl[3], "JA") != before; }, 30000))
      << "LAST_RUN_T stood still after the switch" << jb_outs(c);
  // A run's row comes with its action's commit, and the first run after
  // the death may still meet a store being switched: wait for rows.
  EXPECT_GT(jb_wait_count(cl[3], " WHERE J = 1", ran + 1), ran) << "no row of the job's runs after the switch"
                                                                << jb_outs(c);
  EXPECT_TRUE(wait_until([&] { return c.trace_log(2, trace2).find(jf) != std::string::npos; }, 10000))
      << "node 2 did not run JF" << jb_outs(c);

  // Made after the switch: queued on node 2 and run there.
  ASSERT_TRUE(ok(3, jb_create("JB", "INSERT INTO JLOG VALUES (SYSDATE, 2)")));
  ASSERT_TRUE(ok(3, "COMMIT"));
  EXPECT_GE(jb_wait_count(cl[3], " WHERE J = 2", 2), 2) << "a job made after the switch did not run" << jb_outs(c);

  // Changed and dropped after the switch: both stop.
  ASSERT_TRUE(ok(3, "CALL ZM_JOB.SET_ATTRIBUTE('JA', 'END_DATE', CAST('2000-01-01 00:00:00' AS DATETIME))"));
  ASSERT_TRUE(ok(3, "CALL ZM_JOB.DROP_JOB('JB')"));
  ASSERT_TRUE(ok(3, "COMMIT"));
  jb_wait_s(2.5);
  const int64_t a = jb_count(cl[3], " WHERE J = 1"), b = jb_count(cl[3], " WHERE J = 2");
  jb_wait_s(4.5);
  EXPECT_EQ(jb_count(cl[3], " WHERE J = 1"), a) << "an END_DATE in the past left JA running";
  EXPECT_EQ(jb_count(cl[3], " WHERE J = 2"), b) << "dropped after the switch, JB still ran";
}
