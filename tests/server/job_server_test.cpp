// Scheduler jobs over the wire, through the system package ZM_JOB over the
// job built-ins: a PLSQL_COMMAND job on a 2-second rule adds its
// rows on time, disable stops it, enable queues it again from its row, an
// END_DATE in the past and a drop retire it; a run held on a row lock shows
// RUNNING, the runs due meanwhile are skipped and IDLE comes back with
// LAST_RUN_T at the run's start; AUTO_DROP deletes the row after the last
// run; and the errors of the built-ins and the job operations.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr const char *kFarEnd = "CAST('2099-01-01 00:00:00' AS DATETIME)";

std::string create_sql(const std::string &name, const std::string &type, const std::string &action, int argc,
                       const std::string &rule, const std::string &end = kFarEnd, bool auto_drop = false) {
  return "CALL ZM_JOB.CREATE_JOB('" + name + "', '" + type + "', '" + action + "', " + std::to_string(argc) +
         ", SYSDATE, '" + rule + "', " + end + ", NULL, TRUE, " + (auto_drop ? "TRUE" : "FALSE") + ", NULL)";
}

void wait_s(double s) { std::this_thread::sleep_for(std::chrono::milliseconds((int)(s * 1000))); }

class JobServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.open());
  }
  void TearDown() override {
    if (!stopped) {
      EXPECT_TRUE(s.stop());
    }
  }
  int64_t one(const std::string &sql) { return sql_one(s.c, sql); }
  // `sql`'s count once it reaches `n`, or after 30 s: the runs a rule owes
  // may lag on a loaded machine, while a count above its bound is wrong at
  // any load, so upper bounds are read at their time and lower ones awaited.
  int64_t await_at_least(const std::string &sql, int64_t n) {
    int64_t got = -1;
    wait_until([&] { return (got = one(sql)) >= n; }, 30000);
    return got;
  }
  std::string state(const char *job) {
    return s.rows(std::string("SELECT STATE FROM SYS_JOBS WHERE JOB_NAME = '") + job + "'");
  }

  TempDir dir{false};
  SqlServer s{dir.path()};
  bool stopped = false;
};

// Rows every 2 s; disable stops them, enable queues the job again from its
// row, an END_DATE in the past takes it off at once, drop deletes the row.
TEST_F(JobServer, CommandJob_RunsOnRule_DisableEnableEndDateDrop) {
  s.ok("CREATE TABLE jlog (t DATETIME)");
  s.ok(create_sql("J1", "PLSQL_COMMAND", "INSERT INTO jlog VALUES (SYSDATE)", 0, "FREQ=SECONDLY;INTERVAL=2;"));
  wait_s(7);
  // Runs at 0, 2, 4, 6 s, one scheduler pass either way.
  int64_t n = one("SELECT COUNT(*) FROM jlog");
  EXPECT_LE(n, 5);
  n = await_at_least("SELECT COUNT(*) FROM jlog", 3);
  EXPECT_GE(n, 3);
  s.ok("CALL ZM_JOB.DISABLE('J1')");
  wait_s(0.5);
  n = one("SELECT COUNT(*) FROM jlog");
  wait_s(4.5);
  EXPECT_EQ(one("SELECT COUNT(*) FROM jlog"), n) << "a disabled job ran";
  s.ok("CALL ZM_JOB.ENABLE('J1')");
  wait_s(4.5);
  int64_t m = one("SELECT COUNT(*) FROM jlog");
  EXPECT_LE(m - n, 4);
  m = await_at_least("SELECT COUNT(*) FROM jlog", n + 2);
  EXPECT_GE(m - n, 2) << "enable did not queue the job again";
  s.ok("CALL ZM_JOB.SET_ATTRIBUTE('J1', 'END_DATE', CAST('2000-01-01 00:00:00' AS DATETIME))");
  wait_s(0.5);
  n = one("SELECT COUNT(*) FROM jlog");
  wait_s(4.5);
  EXPECT_EQ(one("SELECT COUNT(*) FROM jlog"), n) << "a job past its end ran";
  // Back to running, then dropped: its row goes, and so do its runs.
  s.ok("CALL ZM_JOB.SET_ATTRIBUTE('J1', 'END_DATE', " + std::string(kFarEnd) + ")");
  s.ok("CALL ZM_JOB.DISABLE('J1')");
  s.ok("CALL ZM_JOB.ENABLE('J1')");
  EXPECT_GT(await_at_least("SELECT COUNT(*) FROM jlog", n + 1), n) << "the job did not come back";
  s.ok("CALL ZM_JOB.DROP_JOB('J1')");
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'J1'"), 0);
  wait_s(0.5);
  n = one("SELECT COUNT(*) FROM jlog");
  wait_s(4.5);
  EXPECT_EQ(one("SELECT COUNT(*) FROM jlog"), n) << "a dropped job ran";
}

// A run held 5 s on a row lock: RUNNING meanwhile, the runs due inside it
// are skipped (not stacked), IDLE after with LAST_RUN_T = the run's start.
TEST_F(JobServer, SlowRun_ShowsRunning_SkipsRunsDueInside) {
  ZmClient holder;
  ASSERT_NO_FATAL_FAILURE(sql_login(holder, dir.path()));
  s.ok("CREATE TABLE jslow (id INT PRIMARY KEY, v INT)");
  s.ok("INSERT INTO jslow VALUES (1, 0)");
  s.ok("CREATE TABLE jstart (t DATETIME)");
  ASSERT_NO_FATAL_FAILURE(sql_ok(holder, "BEGIN"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(holder, "UPDATE jslow SET v = v + 100 WHERE id = 1"));
  s.ok("INSERT INTO jstart VALUES (SYSDATE)");
  s.ok(create_sql("JS", "PLSQL_COMMAND", "UPDATE jslow SET v = v + 1 WHERE id = 1", 0,
                  "FREQ=SECONDLY;INTERVAL=2;"));
  wait_s(2.5);
  EXPECT_EQ(state("JS"), "RUNNING;");
  wait_s(3);
  EXPECT_EQ(state("JS"), "RUNNING;");
  // The run's internal session is listed while it runs.
  const int64_t sessions_running = one("SELECT COUNT(*) FROM SYS_SESSIONS");
  ASSERT_NO_FATAL_FAILURE(sql_ok(holder, "COMMIT"));
  // The held run and at most the one next due: stacked runs would add 3,
  // read a moment after the held run's row is in.
  EXPECT_GE(await_at_least("SELECT v FROM jslow", 101), 101);
  wait_s(0.3);
  int64_t v = one("SELECT v FROM jslow");
  EXPECT_LE(v, 102);
  s.ok("CALL ZM_JOB.DISABLE('JS')");
  wait_s(0.5);
  EXPECT_EQ(state("JS"), "IDLE;");
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_SESSIONS"), sessions_running - 1);
  // LAST_RUN_T is a run's start: not before the job was made, not after
  // the end of the hold (+ a run next due).
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_JOBS, jstart WHERE JOB_NAME = 'JS' AND LAST_RUN_T >= jstart.t - 1 "
                "AND LAST_RUN_T <= SYSDATE"),
            1);
  holder.close();
}

// AUTO_DROP: the row goes after the run that ends the job.
TEST_F(JobServer, AutoDrop_RowDeletedAfterLastRun) {
  s.ok("CREATE TABLE jad (n INT)");
  s.ok(create_sql("JA", "PLSQL_COMMAND", "INSERT INTO jad VALUES (1)", 0, "FREQ=ONCE;", kFarEnd, true));
  EXPECT_EQ(await_at_least("SELECT COUNT(*) FROM jad", 1), 1) << trace_tail(dir.path());
  EXPECT_TRUE(wait_until([&] { return one("SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'JA'") == 0; }, 30000))
      << "the row of a job past its last run stayed";
  wait_s(1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM jad"), 1) << "a job of one run ran again";
}

// The errors of creating and changing jobs, as their codes reach a client.
TEST_F(JobServer, Errors_OfCreateAndSetters) {
  s.ok("CREATE PROCEDURE jp(a INT, b VARCHAR, c INT) IS BEGIN NULL; END");
  s.ok(create_sql("JE", "PLSQL_COMMAND", "SELECT 1", 0, "FREQ=DAILY;"));
  s.ok(create_sql("JP", "STORED_PROCEDURE", "jp", 3, "FREQ=DAILY;"));
  const std::string long_name(128, 'N'), long_val(128, 'v');
  struct Case {
    const char *what;
    std::string sql;
    int err;
  } cases[] = {
      {"duplicate name", create_sql("JE", "PLSQL_COMMAND", "SELECT 1", 0, "FREQ=DAILY;"), 456},
      {"argument count of the procedure", create_sql("JX", "STORED_PROCEDURE", "jp", 2, "FREQ=DAILY;"), 1085},
      {"name of 128 bytes", create_sql(long_name, "PLSQL_COMMAND", "SELECT 1", 0, "FREQ=DAILY;"), 586},
      {"no type", "CALL ZM_JOB.CREATE_JOB('JY', NULL, 'x', 0, SYSDATE, '', " + std::string(kFarEnd) +
                      ", NULL, TRUE, FALSE, NULL)", 1112},
      {"unknown type", create_sql("JZ", "SHELL", "x", 0, "FREQ=DAILY;"), 1086},
      {"rule without its ;", create_sql("JR", "PLSQL_COMMAND", "SELECT 1", 0, "FREQ=DAILY"), 1088},
      {"argument position past the parameters", "CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JP', 4, 1)", 1104},
      {"argument of a command job", "CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JE', 1, 1)", 1102},
      {"value over 127 bytes", "CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JP', 2, '" + long_val + "')", 1279},
      {"unknown attribute", "CALL ZM_JOB.SET_ATTRIBUTE('JE', 'COLOUR', 'red')", 1113},
      {"attribute of another type", "CALL ZM_JOB.SET_ATTRIBUTE('JE', 'REPEAT_INTERVAL', SYSDATE)", 1108},
      {"drop of a missing job", "CALL ZM_JOB.DROP_JOB('NOPE')", 497},
      {"enable of a missing job", "CALL ZM_JOB.ENABLE('NOPE')", 1106},
  };
  for (const Case &c : cases) EXPECT_EQ(s.err(c.sql), slt_code_of_err(c.err)) << c.what << ": " << c.sql;
  // NULL position or name: nothing done, nothing raised.
  s.ok("CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JP', CAST(NULL AS INT), 1)");
  s.ok("CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE(CAST(NULL AS VARCHAR), 1, 1)");
  s.ok("CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JP', 2, '" + std::string(127, 'v') + "')");
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME IN ('JX', 'JY', 'JZ', 'JR')"), 0);

  // Another user may neither drop nor change SYSDBA's job (168).
  s.ok("CREATE USER ju IDENTIFIED BY \"Abc_12345\"");
  s.ok("GRANT EXECUTE ON ZM_JOB TO ju");
  ZmClient u;
  u.set_timeout(60);
  ASSERT_TRUE(u.connect(listen_port_of(dir.path())));
  ASSERT_TRUE(u.login("JU", "Abc_12345")) << u.refusal();
  for (const char *sql : {"CALL ZM_JOB.DROP_JOB('JE')", "CALL ZM_JOB.DISABLE('JE')",
                          "CALL ZM_JOB.SET_ATTRIBUTE('JE', 'COMMENTS', 'x')", "CALL ZM_JOB.RUN_JOB('JE', TRUE)",
                          "CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JP', 2, 'x')"})
    EXPECT_EQ(u.exec(sql).code, slt_code_of_err(168)) << sql;
  // Nor create a job without the right to.
  const std::string mine = create_sql("JU1", "PLSQL_COMMAND", "SELECT 1", 0, "FREQ=DAILY;");
  EXPECT_EQ(u.exec(mine).code, slt_code_of_err(168)) << mine;
  u.close();
  EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'JE' AND ENABLE = TRUE"), 1);
}

// Shutdown stops the scheduler, with a job due every second, before it
// closes the sessions.
TEST_F(JobServer, Shutdown_StopsTheSchedulerBeforeTheSessions) {
  s.ok("CREATE TABLE jtick (t DATETIME)");
  s.ok(create_sql("JT", "PLSQL_COMMAND", "INSERT INTO jtick VALUES (SYSDATE)", 0, "FREQ=SECONDLY;INTERVAL=1;"));
  wait_s(2.5);
  auto t0 = std::chrono::steady_clock::now();
  stopped = true;
  ASSERT_TRUE(s.stop());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string out = s.srv.output();
  size_t done = out.find("Shutting down job manager...done."), sess = out.find("Stopping sessions...");
  ASSERT_NE(done, std::string::npos) << out;
  EXPECT_LT(done, sess) << out;
  EXPECT_LT(took, 30) << "shutdown took " << took << " s";
}

// Run now in the session: a procedure job's unset argument takes the
// parameter's default (the procedure tells by the error it raises), one
// without a default is 1107; a command job runs its text; in the
// background a worker runs the job, its error traced.
TEST_F(JobServer, RunNow_ProcedureDefaultsAndCommand) {
  s.ok("CREATE TABLE jsum (n INT)");
  s.ok("CREATE PROCEDURE jd(a INT, b INT DEFAULT 5) IS e EXCEPTION; BEGIN IF b IS NULL THEN RAISE e 'b null'; "
       "END IF; RAISE e 'b set'; END");
  s.ok("CREATE PROCEDURE jn(a INT, b INT) IS BEGIN NULL; END");
  s.ok(create_sql("JD", "STORED_PROCEDURE", "jd", 2, "FREQ=YEARLY;"));
  s.ok(create_sql("JN", "STORED_PROCEDURE", "jn", 2, "FREQ=YEARLY;"));
  s.ok(create_sql("JC", "PLSQL_COMMAND", "INSERT INTO jsum VALUES (-1)", 0, "FREQ=YEARLY;"));
  s.ok("CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JD', 1, 10)");
  s.ok("CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JN', 1, 10)");
  ZmResult r = s.c.exec("CALL ZM_JOB.RUN_JOB('JD', TRUE)");
  EXPECT_NE(r.error.find("b set"), std::string::npos) << r.error;
  EXPECT_EQ(s.err("CALL ZM_JOB.RUN_JOB('JN', TRUE)"), slt_code_of_err(1107));
  s.ok("CALL ZM_JOB.SET_JOB_ARGUMENT_VALUE('JN', 2, 1)");
  s.ok("CALL ZM_JOB.RUN_JOB('JN', TRUE)");
  s.ok("CALL ZM_JOB.RUN_JOB('JC', TRUE)");
  EXPECT_EQ(s.rows("SELECT n FROM jsum"), "-1;");
  // A command of one byte is parsed as this server's SQL, never taken
  // for T-SQL (1277): its own syntax error comes back.
  s.ok(create_sql("J1", "PLSQL_COMMAND", "X", 0, "FREQ=YEARLY;"));
  const int one_byte = s.err("CALL ZM_JOB.RUN_JOB('J1', TRUE)");
  EXPECT_NE(one_byte, 0);
  EXPECT_NE(one_byte, slt_code_of_err(1277));
  EXPECT_EQ(s.err("CALL ZM_JOB.RUN_JOB('NOPE', TRUE)"), slt_code_of_err(1106));
  const int64_t job = one("SELECT JOB_ID FROM SYS_JOBS WHERE JOB_NAME = 'JD'");
  const std::string failed = "JOB(ID=" + std::to_string(job) + ")";
  const std::string trace = dir.path() + "/ZMLOG/TRACE.LOG";
  s.ok("CALL ZM_JOB.RUN_JOB('JD', FALSE)");
  for (int i = 0; i < 50 && read_file(trace).find(failed) == std::string::npos; ++i) wait_s(0.1);
  EXPECT_NE(read_file(trace).find(failed), std::string::npos) << trace_tail(dir.path());
}

// A restart queues the enabled jobs again from SYS_JOBS; a disabled one
// stays off.
TEST_F(JobServer, Restart_QueuesEnabledJobsFromTheirRows) {
  s.ok("CREATE TABLE jre (n INT)");
  s.ok(create_sql("JR1", "PLSQL_COMMAND", "INSERT INTO jre VALUES (1)", 0, "FREQ=SECONDLY;INTERVAL=1;"));
  s.ok(create_sql("JR2", "PLSQL_COMMAND", "INSERT INTO jre VALUES (2)", 0, "FREQ=SECONDLY;INTERVAL=1;"));
  s.ok("CALL ZM_JOB.DISABLE('JR2')");
  ASSERT_TRUE(s.stop());
  ASSERT_TRUE(s.open());
  const int64_t ones = one("SELECT COUNT(*) FROM jre WHERE n = 1"), twos = one("SELECT COUNT(*) FROM jre WHERE n = 2");
  EXPECT_GE(await_at_least("SELECT COUNT(*) FROM jre WHERE n = 1", ones + 2) - ones, 2)
      << "the enabled job did not come back";
  EXPECT_EQ(one("SELECT COUNT(*) FROM jre WHERE n = 2"), twos);
}

}  // namespace
